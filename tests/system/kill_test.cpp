// The daemon killed (SIGKILL) at random moments while it moves files, and
// started again each time: in the end every file is there exactly once, in
// the inbox or the outbox, whole and unchanged.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <sys/stat.h>

#include "system_support.h"

using namespace brv::test;

namespace {

constexpr int kFiles = 2000;

QByteArray contentOf(int i) {
    // Unique per file, and long enough that a copy across file systems can
    // be caught half-way.
    const QByteArray head = "file " + QByteArray::number(i) + " ";
    return head + QCryptographicHash::hash(head, QCryptographicHash::Sha256).toHex().repeated(64 + i % 64);
}

QByteArray nameOf(int i) { return "f" + QByteArray::number(i) + ".dat"; }

QByteArray config(const Sandbox &box, const QString &outbox, const MoverOptions &o = {}) {
    return moverConfig(box, moveCommand(outbox), o);
}

int visibleFiles(const QString &folder) {
    return static_cast<int>(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot).size());
}

// Files still to be moved: visible ones, and sources a kill caught set
// aside, which the next scan puts back.
int filesLeft(const QString &inbox) {
    return visibleFiles(inbox) +
           static_cast<int>(QDir(inbox).entryList({QStringLiteral(".brvaside-*")}, QDir::Files | QDir::Hidden).size());
}

// Starts the daemon; false when it did not come up.
bool startDaemon(QProcess &p, const Sandbox &box, const QString &ini, int startNumber) {
    p.setProcessEnvironment(daemonEnvironment(box));
    p.start(daemonBinary(), {ini});
    if (!p.waitForStarted(10000)) return false;
    // "Processing Started" once per start: wait for this start's line.
    const QString log = box.file(QStringLiteral("logs/System.log"));
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 20000) {
        if (readLines(log).filter(QStringLiteral("Processing Started")).size() >= startNumber) return true;
        QThread::msleep(20);
    }
    return false;
}

// Kills the daemon at random moments while it moves files, at least
// `kills` times, then lets it finish; checks every file.
void killAndCheck(Sandbox &box, const QString &outbox) {
    const QString inbox = box.file(QStringLiteral("inbox"));
    QDir().mkpath(inbox);
    for (int i = 0; i < kFiles; ++i) {
        QFile f(inbox + QLatin1Char('/') + QString::fromLatin1(nameOf(i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(contentOf(i)), contentOf(i).size());
    }
    const QString ini = box.write(QStringLiteral("brv5.ini"), config(box, outbox));
    QRandomGenerator random(20240305);

    int starts = 0, kills = 0;
    while (kills < 5 && filesLeft(inbox) > 0) {
        QProcess p;
        ASSERT_TRUE(startDaemon(p, box, ini, ++starts)) << "start " << starts;
        // Into the middle of the moving: once files start to leave, a
        // random moment later.
        const int before = visibleFiles(inbox);
        QElapsedTimer t;
        t.start();
        while (visibleFiles(inbox) == before && t.elapsed() < 10000) QThread::usleep(500);
        QThread::usleep(random.bounded(0, 30000));
        p.kill();
        ASSERT_TRUE(p.waitForFinished(10000));
        ++kills;
    }
    {
        // Then once to the end, and a proper stop. One round takes what is
        // left, which on a crowded machine outlasts a one-second tick and
        // would take the busy pause: the polling rate is longer than a round.
        box.write(QStringLiteral("brv5.ini"), config(box, outbox, {.progressLines = false, .pollingRate = 10}));
        QProcess p;
        ASSERT_TRUE(startDaemon(p, box, ini, ++starts));
        QElapsedTimer t;
        t.start();
        // A round that outlasts POLLINGRATE on a loaded machine takes the
        // busy path, a 60-second pause, so allow for more than one of those.
        while (filesLeft(inbox) > 0 && t.elapsed() < 180000) QThread::msleep(20);
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        p.waitForFinished(10000);
    }
    EXPECT_GE(kills, 5) << "the daemon moved every file before it could be killed five times";

    int inInbox = 0, inOutbox = 0;
    for (int i = 0; i < kFiles; ++i) {
        const QString name = QString::fromLatin1(nameOf(i));
        const QString a = inbox + QLatin1Char('/') + name, b = outbox + QLatin1Char('/') + name;
        const bool hasA = QFile::exists(a), hasB = QFile::exists(b);
        ASSERT_NE(hasA, hasB) << name.toStdString() << (hasA ? " is in both folders" : " is lost");
        ASSERT_EQ(readFile(hasA ? a : b), contentOf(i)) << name.toStdString() << " is not whole";
        (hasA ? inInbox : inOutbox) += 1;
    }
    EXPECT_EQ(inInbox, 0);
    // Nothing but the moved files is visible; a copy a kill interrupted is a
    // hidden temporary file, never a file of its own.
    EXPECT_EQ(visibleFiles(outbox), kFiles);
    EXPECT_EQ(visibleFiles(inbox), 0);
    const QStringList hidden = QDir(outbox).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot).filter(
        QRegularExpression(QStringLiteral("^\\.")));
    for (const QString &h : hidden) EXPECT_TRUE(h.startsWith(QLatin1String(".brvmove-"))) << h.toStdString();
    if (!hidden.isEmpty())
        std::printf("note: %lld hidden temporary copies left by interrupted moves\n",
                    static_cast<long long>(hidden.size()));
    // A source that a kill caught set aside was put back by the next scan
    // and moved then: none is left behind in the inbox.
    EXPECT_EQ(QDir(inbox).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
    const qsizetype putBack =
        readLines(box.file(QStringLiteral("logs/DS1_Mover.log"))).filter(QStringLiteral("set aside by an interrupted delete or move")).size();
    if (putBack > 0) std::printf("note: %lld set-aside sources put back after a kill\n", static_cast<long long>(putBack));
}

} // namespace

TEST(KillTest, FilesSurviveKillsWithinOneFileSystem) {
    Sandbox box;
    killAndCheck(box, box.file(QStringLiteral("outbox")));
}

TEST(KillTest, FilesSurviveKillsAcrossFileSystems) {
    struct stat shm, here;
    Sandbox box;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(box.path()).constData(), &here) != 0)
        GTEST_SKIP() << "no /dev/shm to put the outbox on";
    if (shm.st_dev == here.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system as the sandbox";
    QTemporaryDir outbox(QStringLiteral("/dev/shm/brv-kill-XXXXXX"));
    ASSERT_TRUE(outbox.isValid());
    killAndCheck(box, outbox.path());
}
