/*
 * Starts the daemon on a configuration with one timed job, waits for its start-up to reach the
 * log, sends SIGTERM, then checks the order of the logged steps and the exit. The log is the only
 * view into the running daemon, so each wait polls it with a time limit. Those results are kept in
 * flags and asserted only after the daemon has been stopped, so a failed start-up does not end the
 * test early.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "system_support.h"

namespace brv {
namespace {

// The real daemon, auto-started into the tray state: it must put its event
// timers in place, report every Dirsifter's state and start processing, and
// end cleanly on SIGTERM.
TEST(AutoStartSystem, DaemonAutoStartsAndStopsOnTerm) {
    test::Sandbox box;
    const QString logs = box.file(QStringLiteral("logs"));
    // Clock is the only job, so the log calls it DS1, followed by its DESCRIPTION.
    const QString ini = box.write(QStringLiteral("brv5.ini"),
                                  QStringLiteral("; autostart test\r\n"
                                                 "[CONFIGURATION]\r\n"
                                                 "LOGDIRECTORY=%1\r\n"
                                                 "ENABLELOGGING=1\r\n"
                                                 "POLLINGRATE=1\r\n"
                                                 "AUTOSTART=1\r\n"
                                                 "AUTOSTARTSTATE=2\r\n"
                                                 "[Clock]\r\n"
                                                 "DESCRIPTION=Runs every minute\r\n"
                                                 "TRIGGER=TIME\r\n"
                                                 "INTERVAL=60\r\n"
                                                 "ENABLED=1\r\n")
                                      .arg(logs)
                                      .toLatin1());

    QProcess daemon;
    daemon.setProcessEnvironment(test::daemonEnvironment(box));
    daemon.setProcessChannelMode(QProcess::ForwardedChannels);
    daemon.start(QStringLiteral(BRIMVALE_BIN_DIR "/brvd-nont"), {ini});
    ASSERT_TRUE(daemon.waitForStarted(5000));

    const QString systemLog = logs + QStringLiteral("/System.log");
    // Start-up waits two seconds before it reads the configuration.
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(systemLog) && t.elapsed() < 10000) QThread::msleep(100);
    const bool haveLog = QFile::exists(systemLog);
    const bool started = haveLog && test::waitForLines(systemLog, {QStringLiteral("Processing Started")}, 20000);
    // Copied before SIGTERM, so the search below covers start-up and not the stop.
    const QStringList lines = test::readLines(systemLog);
    daemon.terminate(); // SIGTERM
    const bool ended = daemon.waitForFinished(10000);
    if (!ended) daemon.kill();
    ASSERT_TRUE(haveLog) << "no System.log: the daemon did not apply LOGDIRECTORY or wrote no log";
    ASSERT_TRUE(started) << lines.join(QLatin1Char('\n')).toStdString();
    // Gives the first line that ends in the text right after "] ", whatever stands before it, or
    // -1.
    const auto index = [&](const QString &text) {
        for (int k = 0; k < lines.size(); ++k)
            if (lines[k].endsWith(QStringLiteral("] ") + text)) return k;
        return -1;
    };
    const int autostart = index(QStringLiteral("AutoStarting - SystemTray"));
    const int init = index(QStringLiteral("Initializing Event Timers"));
    const int state = index(QStringLiteral("  > [DS1] [Runs every minute] is enabled"));
    const int processing = index(QStringLiteral("Processing Started"));
    EXPECT_GE(autostart, 0);
    // A missing line fails too: with autostart at 4, an init of -1 is not greater.
    EXPECT_GT(init, autostart);
    EXPECT_GT(state, init);
    EXPECT_GT(processing, state);

    // A daemon that had to be killed ends the test here, before its exit status is judged.
    ASSERT_TRUE(ended);
    EXPECT_EQ(daemon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(daemon.exitCode(), 0);
}

} // namespace
} // namespace brv
