#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include "test_support.h"

namespace brv {
namespace {

// Waits for a line in a log file without sleeping longer than it must.
bool waitForLine(const QString &path, const QString &line, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (test::readLines(path).filter(line).size() > 0) return true;
        QThread::msleep(100);
    }
    return false;
}

// The real daemon, auto-started into the tray state: it must put its event
// timers in place, report every Dirsifter's state and start processing, and
// end cleanly on SIGTERM.
TEST(AutoStartSystem, DaemonAutoStartsAndStopsOnTerm) {
    test::Sandbox box;
    const QString logs = box.file(QStringLiteral("logs"));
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
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRIMVALE_REGISTRY"), box.file(QStringLiteral("registry")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), box.file(QStringLiteral("runtime")));
    env.insert(QStringLiteral("HOME"), box.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), box.file(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("BRIMVALE_HEADLESS_BOXES"), QStringLiteral("1"));
    daemon.setProcessEnvironment(env);
    daemon.setProcessChannelMode(QProcess::ForwardedChannels);
    daemon.start(QStringLiteral(BRIMVALE_BIN_DIR "/brvd-nont"), {ini});
    ASSERT_TRUE(daemon.waitForStarted(5000));

    const QString systemLog = logs + QStringLiteral("/System.log");
    // Start-up waits two seconds before it reads the configuration.
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(systemLog) && t.elapsed() < 10000) QThread::msleep(100);
    const bool haveLog = QFile::exists(systemLog);
    const bool started = haveLog && waitForLine(systemLog, QStringLiteral("Processing Started"), 20000);
    const QStringList lines = test::readLines(systemLog);
    daemon.terminate(); // SIGTERM
    const bool ended = daemon.waitForFinished(10000);
    if (!ended) daemon.kill();
    ASSERT_TRUE(haveLog) << "no System.log: the daemon did not apply LOGDIRECTORY or wrote no log";
    ASSERT_TRUE(started) << lines.join(QLatin1Char('\n')).toStdString();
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
    EXPECT_GT(init, autostart);
    EXPECT_GT(state, init);
    EXPECT_GT(processing, state);

    ASSERT_TRUE(ended);
    EXPECT_EQ(daemon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(daemon.exitCode(), 0);
}

} // namespace
} // namespace brv
