/*
 * Runs the real daemon binary as a child process and checks how it starts and how it ends, on
 * SIGTERM or by itself after a command-line switch. Each run gets a sandbox of its own, passed in
 * through the environment, so parallel runs share no log or registry. The verdict comes from
 * outside the process: its exit status, its error output and the lines of logs/System.log. The
 * log's end is judged only after the process has finished, since the stop line is written last.
 */
#include <QFile>
#include <csignal>
#include <memory>
#include <vector>

#include "system_support.h"

using namespace brv::test;

namespace {
// The two sections after [CONFIGURATION] are what the tests count as "2 Dirsifters loaded". Keep
// the "\r\n" after [CONFIGURATION]: the SIGTERM start-up test replaces that exact text, and with
// another line end the replacement would silently do nothing.
QByteArray plainConfig(const Sandbox &box) {
    return "; test configuration\r\n[CONFIGURATION]\r\nLOGDIRECTORY=" + box.file(QStringLiteral("logs")).toLatin1() +
           "\nENABLELOGGING=1\nMAXLINESLOGFILE=0\n[Alpha]\nDESCRIPTION=a\n[Beta]\nDESCRIPTION=b\n";
}
} // namespace

TEST(DaemonProcess, StartsLogsInOrderAndStopsOnSigterm) {
    Sandbox box;
    const QString ini = box.write(QStringLiteral("brv5.ini"), plainConfig(box));
    QProcess p;
    p.setProcessEnvironment(daemonEnvironment(box));
    p.start(daemonBinary(), {ini});
    ASSERT_TRUE(p.waitForStarted());
    const QString sys = box.file(QStringLiteral("logs/System.log"));
    ASSERT_TRUE(waitForLines(sys,
                             {QStringLiteral("Program Started, version 5.6.1"), QStringLiteral(" Plugins loaded"),
                              QStringLiteral("2 Dirsifters loaded"), QStringLiteral("Daemon initialized")},
                             20000))
        << readLines(sys).join(QLatin1Char('\n')).toStdString();
    // The configuration load's own lines never appear at start-up.
    EXPECT_FALSE(readLines(sys).join(QLatin1Char('\n')).contains(QStringLiteral("Reloading configuration")));
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    // Qt reports a process killed by a signal as CrashExit, so NormalExit shows that the daemon
    // handled SIGTERM instead of dying of it.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    const QStringList lines = readLines(sys);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("] Program Stopped.")));
}

TEST(DaemonProcess, UsageTextForEachHelpSwitch) {
    // Each run waits out the start-up pause and the stop timer: all at once.
    const char *switches[] = {"-H", "-h", "/H", "/h", "/?", "?"};
    // Declared before the processes, so destroyed after them: no sandbox goes while its daemon may
    // still run. QProcess can't be copied or moved, hence the pointers.
    std::vector<std::unique_ptr<Sandbox>> boxes;
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const char *sw : switches) {
        boxes.push_back(std::make_unique<Sandbox>());
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->setProcessEnvironment(daemonEnvironment(*boxes.back()));
        runs.back()->start(daemonBinary(), {QString::fromLatin1(sw)});
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        QProcess &p = *runs[i];
        const char *sw = switches[i];
        ASSERT_TRUE(p.waitForFinished(15000)) << sw;
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_TRUE(err.contains(QStringLiteral("Usage: BRVD {inifile}"))) << sw << err.toStdString();
        EXPECT_EQ(p.exitCode(), 0);
    }
}

TEST(DaemonProcess, NonNtBuildEndsAtOnceOnServiceSwitches) {
    Sandbox box;
    QProcess p;
    p.setProcessEnvironment(daemonEnvironment(box));
    p.start(daemonBinary(), {QStringLiteral("-install")});
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_EQ(p.exitCode(), 0);
    // The help switches also exit with 0, so only the missing usage text tells this path from
    // theirs.
    EXPECT_FALSE(QString::fromLocal8Bit(p.readAllStandardError()).contains(QStringLiteral("Usage")));
}

namespace {
// True once the process has its own handler for SIGTERM (its signal watcher
// is in place), read from /proc so the test never signals too early.
bool catchesSigterm(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith("SigCgt:")) continue;
        bool ok = false;
        // The mask is hexadecimal with signal n at bit n - 1: SIGTERM is 15, so bit 14, 0x4000.
        // The 7 skips "SigCgt:".
        const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
        return ok && (mask & (1ull << (SIGTERM - 1)));
    }
    return false;
}
} // namespace

TEST(DaemonProcess, SigtermDuringStartupEndsTheDaemon) {
    // The signal lands inside the start-up's wait, before logging is on and
    // before the program's main loop runs: the daemon must still end, must
    // not go on to start processing, and its log must end in order.
    Sandbox box;
    QByteArray config = plainConfig(box);
    // With autostart on, the missing "AutoStarting" line below means something; without it the
    // line might be absent anyway.
    config.replace("[CONFIGURATION]\r\n", "[CONFIGURATION]\r\nAUTOSTART=1\r\nAUTOSTARTSTATE=2\r\n");
    const QString ini = box.write(QStringLiteral("brv5.ini"), config);
    QProcess p;
    p.setProcessEnvironment(daemonEnvironment(box));
    p.start(daemonBinary(), {ini});
    ASSERT_TRUE(p.waitForStarted());
    QElapsedTimer t;
    t.start();
    while (!catchesSigterm(p.processId()) && t.elapsed() < 10000) QThread::msleep(5);
    // The loop also ends at its deadline, so the handler is checked again before signalling.
    ASSERT_TRUE(catchesSigterm(p.processId()));
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    const bool ended = p.waitForFinished(8000);
    if (!ended) p.kill(), p.waitForFinished(2000);
    ASSERT_TRUE(ended) << "the daemon ran on after SIGTERM during start-up";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    const QStringList lines = readLines(box.file(QStringLiteral("logs/System.log")));
    EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("AutoStarting")));
    // Four start-up lines and the stop line; this also keeps the at(i) calls below in range.
    ASSERT_GE(lines.size(), 5) << lines.join(QLatin1Char('\n')).toStdString();
    const QStringList expected{QStringLiteral("] Program Started, version 5.6.1"), QStringLiteral(" Plugins loaded"),
                               QStringLiteral("] 2 Dirsifters loaded"), QStringLiteral("] Daemon initialized")};
    // Stricter than waitForLines: these must be the first four lines, with nothing between them.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(lines.at(i).contains(expected.at(i))) << lines.at(i).toStdString();
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("] Program Stopped."))) << lines.last().toStdString();
}
