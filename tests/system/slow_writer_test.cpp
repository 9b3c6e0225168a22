// A file another program holds open and writes to slowly is never moved
// while it is open, whatever STABLETIMER says; once closed it is moved whole.
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "system_support.h"

using namespace brv::test;

namespace {

QByteArray config(const Sandbox &box, const char *stableTimer) {
    return moverConfig(box, moveCommand(box.file(QStringLiteral("outbox"))), {.stableTimer = stableTimer});
}

bool waitFor(const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (done()) return true;
        QThread::msleep(20);
    }
    return done();
}

// Watches while the writer runs: the upload at `slow` must not reach `moved`
// before the writer has closed it, and must arrive whole (size bytes) after.
void expectHeldUntilClosed(QProcess &writer, const QString &slow, const QString &moved, qint64 size) {
    bool movedWhileOpen = false;
    while (writer.state() != QProcess::NotRunning) {
        if (QFile::exists(moved)) movedWhileOpen = true;
        writer.waitForFinished(20);
    }
    ASSERT_EQ(writer.exitCode(), 0);
    EXPECT_FALSE(movedWhileOpen) << "the upload was moved while its writer still had it open";
    EXPECT_TRUE(waitFor([&] { return QFile::exists(moved) && !QFile::exists(slow); }, 20000))
        << "the upload was not moved after its writer closed it";
    EXPECT_EQ(readFile(moved).size(), size);
}

} // namespace

class SlowWriter : public ::testing::TestWithParam<const char *> {};

TEST_P(SlowWriter, OpenFileStaysUntilClosedThenMovesWhole) {
    Sandbox box;
    QDir(box.path()).mkpath(QStringLiteral("inbox"));
    const QString ini = box.write(QStringLiteral("brv5.ini"), config(box, GetParam()));
    QProcess daemon;
    daemon.setProcessEnvironment(daemonEnvironment(box));
    daemon.start(daemonBinary(), {ini});
    ASSERT_TRUE(daemon.waitForStarted());
    ASSERT_TRUE(waitForLines(box.file(QStringLiteral("logs/System.log")), {QStringLiteral("Processing Started")},
                             20000));

    const QString slow = box.file(QStringLiteral("inbox/slow.txt"));
    const QString movedSlow = box.file(QStringLiteral("outbox/slow.txt"));
    constexpr int kLines = 20; // 4 s of writing: longer than STABLETIMER and several polls
    QProcess writer;
    writer.start(QStringLiteral("bash"),
                 {QStringLiteral("-c"),
                  QStringLiteral("exec 3>\"$1\"; for i in $(seq 1 %1); do echo x >&3; sleep 0.2; done").arg(kLines),
                  QStringLiteral("bash"), slow});
    ASSERT_TRUE(writer.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return QFile::exists(slow); }, 5000));
    // A closed file dropped beside it shows the daemon is moving files meanwhile.
    box.write(QStringLiteral("inbox/closed.txt"), "closed");

    bool movedWhileOpen = false;
    while (writer.state() != QProcess::NotRunning) {
        if (!QFile::exists(slow) || QFile::exists(movedSlow)) movedWhileOpen = true;
        writer.waitForFinished(20);
    }
    ASSERT_EQ(writer.exitCode(), 0);
    EXPECT_FALSE(movedWhileOpen) << "the file was moved while its writer still had it open";
    EXPECT_TRUE(QFile::exists(box.file(QStringLiteral("outbox/closed.txt"))))
        << "the closed file was not moved while the other was being written";

    EXPECT_TRUE(waitFor([&] { return QFile::exists(movedSlow) && !QFile::exists(slow); }, 20000))
        << "the file was not moved after its writer closed it";
    EXPECT_EQ(readFile(movedSlow), QByteArray("x\n").repeated(kLines));

    ::kill(static_cast<pid_t>(daemon.processId()), SIGTERM);
    daemon.waitForFinished(10000);
}

// A daemon that is not root cannot read the open-file lists of another
// user's processes: an upload by that user is still seen as it is written,
// and held until its writer closes it; so is one into a sub-folder the
// uploader makes first, whose writer stops for a while after its first part,
// and one begun in a new folder while the daemon was busy (here: stopped),
// whose open the watch never saw.
TEST(SlowWriterOfAnotherUser, DaemonThatIsNotRootWaitsForTheUpload) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the daemon as another user";
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) GTEST_SKIP() << "setpriv is not installed";
    const struct {
        const char *what;
        const char *upload; // below the inbox
        // $1: the upload's path. Writable by the daemon's user, or it would
        // be held back as read-only.
        const char *writer;
        qint64 size;
        bool busy = false;            // the daemon is stopped while the upload begins
        bool processReadOnly = false; // PROCESSREADONLYFILES=1
    } cases[] = {
        {"steady writer", "upload.dat",
         "umask 0; exec 3>\"$1\"; for i in $(seq 1 20); do head -c 2048 /dev/zero >&3; sleep 0.2; done", 2048 * 20},
        {"new sub-folder, then a pause", "new/upload.dat",
         "umask 0; mkdir \"${1%/*}\"; sleep 0.5; exec 3>\"$1\"; head -c 1024 /dev/zero >&3; sleep 3; "
         "head -c 29696 /dev/zero >&3",
         30 * 1024},
        {"begun in new folders while the daemon was busy", "a/b/c/upload.dat",
         "umask 0; mkdir -p \"${1%/*}\"; exec 3>\"$1\"; for i in $(seq 1 8); do head -c 1024 /dev/zero >&3; sleep 1.6; done",
         8 * 1024, true},
        // The usual umask: read-only to the daemon, which is let through, but
        // the upload's owner is still writing it.
        {"0644 upload, read-only files let through", "upload.dat",
         "umask 022; exec 3>\"$1\"; for i in $(seq 1 10); do head -c 2048 /dev/zero >&3; sleep 0.4; done", 2048 * 10,
         false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const QString ini = box.write(QStringLiteral("brv5.ini"),
                                      moverConfig(box, "INCLUDESUBDIR=1\n" + moveCommand(box.file(QStringLiteral("outbox"))),
                                                  {.stableTimer = "-1", .processReadOnly = c.processReadOnly}));
        QProcess daemon;
        // The daemon runs as "nobody"; the writer below is this test, as root.
        startDaemonAs(daemon, box, setpriv, 65534, ini);
        ASSERT_TRUE(daemon.waitForStarted());
        const QString systemLog = box.file(QStringLiteral("logs/System.log"));
        ASSERT_TRUE(waitForLines(systemLog, {QStringLiteral("Processing Started")}, 20000)) << readFile(systemLog).constData();
        EXPECT_TRUE(readFile(systemLog).contains("WARNING: Cannot see which files the processes of other users hold open"));
        // The first scan has watched the inbox.
        ::chmod(QFile::encodeName(box.write(QStringLiteral("inbox/first.txt"), "first")).constData(), 0666);
        ASSERT_TRUE(waitFor([&] { return QFile::exists(box.file(QStringLiteral("outbox/first.txt"))); }, 20000));

        const QString slow = box.file(QStringLiteral("inbox/") + QLatin1String(c.upload));
        const QString moved = box.file(QStringLiteral("outbox/upload.dat"));
        const pid_t daemonPid = static_cast<pid_t>(daemon.processId());
        if (c.busy) ::kill(daemonPid, SIGSTOP);
        QProcess writer;
        writer.start(QStringLiteral("bash"),
                     {QStringLiteral("-c"), QString::fromLatin1(c.writer), QStringLiteral("bash"), slow});
        ASSERT_TRUE(writer.waitForStarted());
        if (c.busy) {
            writer.waitForFinished(400);
            ::kill(daemonPid, SIGCONT);
        }
        expectHeldUntilClosed(writer, slow, moved, c.size);

        ::kill(static_cast<pid_t>(daemon.processId()), SIGTERM);
        daemon.waitForFinished(10000);
    }
}

// A daemon that is not root started while its user's inotify instances were
// all taken: until one is free, an upload is held until it has stayed
// unchanged for the quiet time; once one is free, the next scan makes the
// watch, says so, and an upload is held while its writer has it open.
TEST(SlowWriterOfAnotherUser, DaemonStartedWithoutAWatchWaitsForTheUpload) {
    if (!CanActAsOtherUsers()) GTEST_SKIP() << "needs root, to run the daemon as another user";
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) GTEST_SKIP() << "setpriv is not installed";
    const OtherUser user = UserOfItsOwn();
    InotifyInstancesTaken taken(user);
    ASSERT_TRUE(taken.Holding());
    Sandbox box;
    const QString ini = box.write(QStringLiteral("brv5.ini"),
                                  moverConfig(box, moveCommand(box.file(QStringLiteral("outbox"))), {.stableTimer = "-1"}));
    QProcess daemon;
    startDaemonAs(daemon, box, setpriv, user.uid, ini);
    ASSERT_TRUE(daemon.waitForStarted());
    const QString systemLog = box.file(QStringLiteral("logs/System.log"));
    ASSERT_TRUE(waitForLines(systemLog, {QStringLiteral("(fs.inotify.max_user_instances)")}, 20000))
        << readFile(systemLog).constData();
    // An upload of a part a second by this test, as root, into a file the
    // daemon may write: held until its writer closes it, then moved whole.
    const auto upload = [&](const QString &name) {
        SCOPED_TRACE(name.toStdString());
        QProcess writer;
        writer.start(QStringLiteral("bash"),
                     {QStringLiteral("-c"),
                      QStringLiteral("umask 0; exec 3>\"$1\"; for i in $(seq 1 5); do head -c 1024 /dev/zero >&3; sleep 1; done"),
                      QStringLiteral("bash"), box.file(QStringLiteral("inbox/") + name)});
        ASSERT_TRUE(writer.waitForStarted());
        expectHeldUntilClosed(writer, box.file(QStringLiteral("inbox/") + name), box.file(QStringLiteral("outbox/") + name),
                              5 * 1024);
    };
    upload(QStringLiteral("blind.dat")); // no watch yet
    taken.Release();
    ASSERT_TRUE(waitForLines(systemLog, {QStringLiteral("Watching scan folders for writers again")}, 20000))
        << readFile(systemLog).constData();
    upload(QStringLiteral("watched.dat"));
    EXPECT_EQ(readFile(systemLog).count("max_user_instances"), 1) << readFile(systemLog).constData();
    ::kill(static_cast<pid_t>(daemon.processId()), SIGTERM);
    daemon.waitForFinished(10000);
}

// A daemon in a PID namespace of its own (as in a container) sees in its
// /proc only its own namespace's processes, even as root: a writer on the
// host holding an upload is known from the kernel's lease alone.
TEST(SlowWriterOutsideTheNamespace, DaemonInAPidNamespaceWaitsForTheUpload) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a PID namespace";
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty()) GTEST_SKIP() << "unshare is not installed";
    const QStringList inNamespace{QStringLiteral("-p"), QStringLiteral("-f"), QStringLiteral("--mount-proc"),
                                  QStringLiteral("--kill-child=SIGTERM")};
    if (QProcess::execute(unshare, inNamespace + QStringList{QStringLiteral("true")}) != 0)
        GTEST_SKIP() << "no PID namespace can be made here";
    Sandbox box;
    QDir(box.path()).mkpath(QStringLiteral("inbox"));
    const QString ini = box.write(QStringLiteral("brv5.ini"), config(box, "-1"));
    QProcess daemon;
    daemon.setProcessEnvironment(daemonEnvironment(box));
    daemon.start(unshare, inNamespace + QStringList{daemonBinary(), ini});
    ASSERT_TRUE(daemon.waitForStarted());
    const QString systemLog = box.file(QStringLiteral("logs/System.log"));
    ASSERT_TRUE(waitForLines(systemLog, {QStringLiteral("Processing Started")}, 20000)) << readFile(systemLog).constData();
    EXPECT_TRUE(readFile(systemLog).contains("WARNING: Runs in a PID namespace"));

    const QString slow = box.file(QStringLiteral("inbox/up.bin"));
    const QString moved = box.file(QStringLiteral("outbox/up.bin"));
    QProcess writer; // outside the daemon's namespace
    writer.start(QStringLiteral("bash"),
                 {QStringLiteral("-c"),
                  QStringLiteral("exec 3>\"$1\"; for i in $(seq 1 6); do head -c 1024 /dev/zero >&3; sleep 1; done"),
                  QStringLiteral("bash"), slow});
    ASSERT_TRUE(writer.waitForStarted());
    expectHeldUntilClosed(writer, slow, moved, 6 * 1024);
    // The script ran once, on the whole file: the move's own last-moment
    // test never had to refuse it.
    const QByteArray jobLog = readFile(box.file(QStringLiteral("logs/DS1_Mover.log")));
    EXPECT_EQ(jobLog.count("Moving file ["), 1) << jobLog.constData();
    EXPECT_FALSE(jobLog.contains("ERROR_MOVE-FILE")) << jobLog.constData();

    daemon.terminate(); // unshare passes it on to the daemon
    daemon.waitForFinished(10000);
}

INSTANTIATE_TEST_SUITE_P(StableTimer, SlowWriter, ::testing::Values("-1", "2"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param[0] == '-' ? "NoWait" : "TwoSeconds");
                         });
