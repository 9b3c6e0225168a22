// A file another program holds open and writes to slowly is never moved
// while it is open, whatever STABLETIMER says; once closed it is moved whole.
#include <QDir>
#include <QFile>
#include <csignal>

#include "system_support.h"

using namespace brv::test;

namespace {

bool waitFor(const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (done()) return true;
        QThread::msleep(20);
    }
    return done();
}

} // namespace

class SlowWriter : public ::testing::TestWithParam<const char *> {};

TEST_P(SlowWriter, OpenFileStaysUntilClosedThenMovesWhole) {
    Sandbox box;
    QDir(box.path()).mkpath(QStringLiteral("inbox"));
    const QString ini = box.write(QStringLiteral("brv5.ini"), moverConfig(box, moveCommand(box.file(QStringLiteral("outbox"))), {.stableTimer = GetParam()}));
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

INSTANTIATE_TEST_SUITE_P(StableTimer, SlowWriter, ::testing::Values("-1", "2"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param[0] == '-' ? "NoWait" : "TwoSeconds");
                         });
