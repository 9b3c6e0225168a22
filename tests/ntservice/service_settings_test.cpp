#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <memory>

#include "common/registry_store.h"
#include "ntservice/service_settings.h"
#include "ntservice_support.h"
#include "system/system_support.h"

using namespace brv;
using namespace brv::test;

// The NT build itself, run as an administrator would: -install leaves an
// enabled unit that starts this very program with the configuration, and
// -uninstall takes it away again. Neither run may touch the real system.
TEST(ServiceProgram, InstallThenUninstallWithTheRealProgram) {
    Sandbox box;
    const QString units = box.file(QStringLiteral("units"));
    const QString systemctl = writeStandInSystemctl(box);
    // The stored name decides the unit file, so the install must write BrimTest.service.
    RegistryStore(box.file(QStringLiteral("registry")))
        .Write(kServiceRegistryKey, QStringLiteral("ServiceName"), QStringLiteral("BrimTest"));
    // ConvertStartupMode turns this into "auto"; the install is then expected to enable the unit.
    RegistryStore(box.file(QStringLiteral("registry")))
        .Write(kServiceRegistryKey, QStringLiteral("StartupMode"), QStringLiteral("Automatic"));
    // A marker that is looked for in the unit file below, where a password must not appear.
    RegistryStore(box.file(QStringLiteral("registry")))
        .Write(kServiceLogonRegistryKey, QStringLiteral("LogonPassword"), QStringLiteral("NeverWritten7"));

    QProcessEnvironment env = daemonEnvironment(box);
    env.insert(QStringLiteral("BRIMVALE_SYSTEMD_UNIT_DIR"), units);
    env.insert(QStringLiteral("BRIMVALE_SYSTEMCTL"), systemctl);
    env.insert(QStringLiteral("windir"), box.file(QStringLiteral("win")));
    // An inherited socket would belong to whatever started the test, so the child must not see it.
    env.remove(QStringLiteral("NOTIFY_SOCKET"));
    const QString program = QStringLiteral(BRIMVALE_BIN_DIR "/brvd-nt");

    // Returns -1 for a crash or a timeout, which no expected exit code equals. The error text is
    // filled in only when the child finished in time.
    const auto run = [&](const QString &arg, QString *err) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, {arg});
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        *err = QString::fromLocal8Bit(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };

    QString err;
    // Stops the test on failure, since the unit checks and the uninstall need a finished install.
    ASSERT_EQ(run(QStringLiteral("-install"), &err), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Brimvale Daemon Service Installed"))) << err.toStdString();
    const QString unitFile = units + QStringLiteral("/BrimTest.service");
    const QString unit = QString::fromUtf8(readFile(unitFile));
    // Expects two quoted arguments: the program's path with links resolved, then brv5.ini in the
    // windir folder.
    EXPECT_TRUE(unit.contains(QStringLiteral("ExecStart=\"") + QFileInfo(program).canonicalFilePath() +
                              QStringLiteral("\" \"") + box.file(QStringLiteral("win/brv5.ini")) + QStringLiteral("\"")))
        << unit.toStdString();
    EXPECT_FALSE(unit.contains(QStringLiteral("NeverWritten7")));
    EXPECT_TRUE(readFile(box.file(QStringLiteral("calls.txt"))).contains("[enable][BrimTest.service]"));

    ASSERT_EQ(run(QStringLiteral("-uninstall"), &err), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Brimvale Daemon Service Removed"))) << err.toStdString();
    // Disabling alone is not enough; the unit file must be gone too.
    EXPECT_FALSE(QFileInfo::exists(unitFile));
    EXPECT_TRUE(readFile(box.file(QStringLiteral("calls.txt"))).contains("[disable][BrimTest.service]"));
}

// The NT build started as a notify service (a stand-in notification socket
// in a temporary folder, or one that is missing): every way the service run
// ends before or inside the main loop ends the process, and the stop
// request right after the start never waits for a second signal.
TEST(ServiceProgram, AStopOrAServiceErrorAlwaysEndsTheProcess) {
    // The moment at which the test sends its signal. None sends nothing, because the service error
    // has to end the process unaided.
    enum class Stop { DuringTheServiceWait, AfterReady, None };
    const struct {
        const char *name;
        bool socketThere;
        Stop stop;
        QByteArray told; // what the service manager hears first
        bool serviceError;
    } cases[] = {
        {"SIGTERM during the service's wait", true, Stop::DuringTheServiceWait, QByteArray(), false},
        {"SIGTERM once the service runs", true, Stop::AfterReady, "STOPPING=1", false},
        {"a notification socket that is missing", false, Stop::None, QByteArray(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const QString logs = box.file(QStringLiteral("logs"));
        // Auto-start with state 3 leads into the service run, and the log folder lies in the
        // sandbox, where the test can follow System.log.
        const QString ini = box.write(QStringLiteral("brv5.ini"),
                                      "; service test\n[CONFIGURATION]\nLOGDIRECTORY=" + logs.toLocal8Bit() +
                                          "\nENABLELOGGING=1\nMAXLINESLOGFILE=0\nPOLLINGRATE=1\nAUTOSTART=1\n"
                                          "AUTOSTARTSTATE=3\n");
        const QByteArray socketPath = box.file(QStringLiteral("notify")).toLocal8Bit();
        std::unique_ptr<NotifySink> sink;
        // The socket must be bound before the program starts. In the row without one,
        // NOTIFY_SOCKET still names the path, so the program finds the variable but no socket
        // behind it.
        if (c.socketThere) {
            sink = std::make_unique<NotifySink>(socketPath);
            ASSERT_TRUE(sink->bound());
        }
        QProcessEnvironment env = daemonEnvironment(box);
        env.insert(QStringLiteral("BRIMVALE_SYSTEMD_UNIT_DIR"), box.file(QStringLiteral("units")));
        env.insert(QStringLiteral("BRIMVALE_SYSTEMCTL"), writeStandInSystemctl(box));
        env.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(socketPath));

        QProcess daemon;
        daemon.setProcessEnvironment(env);
        daemon.start(QStringLiteral(BRIMVALE_BIN_DIR "/brvd-nt"), {ini});
        ASSERT_TRUE(daemon.waitForStarted(10000));
        const QString systemLog = logs + QStringLiteral("/System.log");
        // This line shows that the service run has begun, so the signal sent next can fall into
        // its wait. The result is checked only after the process has ended, so that a failure
        // leaves no child running.
        const bool autoStarted = waitForLines(systemLog, {QStringLiteral("AutoStarting - Service")}, 30000);
        QByteArray first;
        if (c.stop == Stop::DuringTheServiceWait) {
            daemon.terminate();
        } else if (c.stop == Stop::AfterReady) {
            // Blocks until the program has sent its first message, so the signal cannot arrive
            // before it is ready.
            first = sink->receive(30000);
            daemon.terminate();
        }
        // One signal at most: the process must end by itself after it.
        const bool ended = daemon.waitForFinished(30000);
        // A child that did not end by itself is killed before the checks, which then report the
        // failure through ended.
        if (!ended) {
            daemon.kill();
            daemon.waitForFinished();
        }
        const QString err = QString::fromLocal8Bit(daemon.readAllStandardError());
        const QStringList lines = readLines(systemLog);
        // Also guards the use of lines.last() below: once the auto-start line was seen, the log is
        // not empty.
        ASSERT_TRUE(autoStarted) << lines.join(QLatin1Char('\n')).toStdString() << err.toStdString();
        EXPECT_TRUE(ended) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(daemon.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(daemon.exitCode(), 0);
        // The last line shows that the program went through its regular stop, even when the
        // service run failed.
        EXPECT_TRUE(lines.last().endsWith(QStringLiteral("] Program Stopped.")))
            << lines.join(QLatin1Char('\n')).toStdString();
        // Compared in both directions: the error must appear for the missing socket and must be
        // absent in the other rows.
        EXPECT_EQ(err.contains(QStringLiteral("ERROR-SERVICE: Brimvale Service Error: ")), c.serviceError)
            << err.toStdString();
        // The ready message was taken from the socket before the signal, so the next receive gives
        // the one sent on stopping. Without a socket, sink is null and neither branch runs.
        if (c.stop == Stop::AfterReady) {
            EXPECT_TRUE(first.startsWith("READY=1\n")) << first.constData();
            EXPECT_EQ(sink->receive(), c.told);
        } else if (sink) {
            // Stopped before it was ready: the manager is never told "ready".
            EXPECT_EQ(sink->receive(100), QByteArray());
        }
    }
}
