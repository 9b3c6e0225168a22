// The README's remote-monitor set-up on a fresh machine, step by step: the
// access-list script (which makes the key), a daemon with MONITORPORT, and
// the real monitor pointed at 127.0.0.1 over UDP.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>

#include "common/registry_store.h"
#include "monitor/monitor_state.h"
#include "system_support.h"

using namespace brv::test;

TEST(RemoteMonitor, TheReadmeStepsLetAMonitorConnectOverUdp) {
    const struct {
        const char *name;
        QStringList args;
        QByteArray key; // empty: the script makes one
        bool granted;
    } cases[] = {
        {"only the loopback address may connect", {QStringLiteral("deny"), QStringLiteral("127.0.0.1")}, {}, true},
        // A key of the operator's own, with blanks around it: the script
        // scrambles as the daemon unscrambles.
        {"everyone but the loopback address", {QStringLiteral("grant"), QStringLiteral("10.1.;127.0.0.1")},
         "  K3yOfThe0perat0r20ch \t\r\n2nd line\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        const QString registry = box.file(QStringLiteral("registry"));
        if (!c.key.isEmpty()) {
            box.write(QStringLiteral("registry/scrambler.key"), c.key);
            QFile::setPermissions(registry + QStringLiteral("/scrambler.key"), QFile::ReadOwner | QFile::WriteOwner);
        }
        QString out;
        ASSERT_EQ(runAccessListScript(box, c.args, &out), 0) << out.toStdString();
        // The key it made is the owner's alone, as the daemon demands.
        const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                            QFile::WriteOther | QFile::ExeOther;
        EXPECT_FALSE(QFile::permissions(registry + QStringLiteral("/scrambler.key")) & others);

        const quint16 port = freePort();
        ASSERT_NE(port, 0);
        const QString ini = writeInboxDaemonConfig(
            box, "remote monitor", "POLLINGRATE=2\nAUTOSTART=0\nMONITORPORT=" + QByteArray::number(port) + "\n");
        QProcess daemon;
        ASSERT_TRUE(startDaemonUntilInitialized(daemon, box, ini));
        const QString log = box.file(QStringLiteral("logs/System.log"));

        // The monitor pointed at the daemon's host and port.
        brv::RegistryStore store(registry);
        store.Write(brv::kMonitorRegistryKey, QStringLiteral("AutoConnect"), QStringLiteral("True"));
        store.Write(brv::kMonitorRegistryKey, QStringLiteral("AutoConnectHost"),
                    QStringLiteral("127.0.0.1:") + QString::number(port));
        QProcess monitor;
        monitor.setProcessEnvironment(daemonEnvironment(box));
        monitor.start(QStringLiteral(BRIMVALE_BIN_DIR "/BrimvaleMon"), {});
        ASSERT_TRUE(monitor.waitForStarted(10000));

        // Granted, the daemon answers CONNECT and the monitor goes on to
        // START; refused, it answers DENY and logs the refusal.
        const QString answer = c.granted ? QStringLiteral("Receiving START-request from remote-monitor 127.0.0.1")
                                         : QStringLiteral("Remote-Access request from [127.0.0.1] denied");
        const bool seen = waitForLines(log, {answer}, 20000);
        endProcess(monitor);
        endProcess(daemon);
        const QStringList lines = readLines(log);
        EXPECT_TRUE(seen) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(lines.filter(QStringLiteral("] denied")).isEmpty(), c.granted) << lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(lines.filter(QStringLiteral("REMOTE_ACCESS")).isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
    }
}
