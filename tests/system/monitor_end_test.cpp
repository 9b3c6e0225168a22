// The real monitor, connected to a stand-in daemon on loopback, asked to end
// by a signal: it tells the daemon STOP, saves its host history and ends.
#include <QCoreApplication>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QElapsedTimer>
#include <csignal>
#include <memory>

#include "common/registry_store.h"
#include "monitor/monitor_state.h"
#include "system_support.h"

using namespace brv;
using namespace brv::test;

namespace {

TEST(MonitorEnd, ATerminationSignalSendsStopAndSavesTheHistory) {
    // Last, a store made 0755 whose folder another user holds locked (this
    // test itself where it cannot act as another user): no save waits on it.
    const struct {
        int sig;
        bool folderLocked;
    } cases[] = {{SIGTERM, false}, {SIGHUP, false}, {SIGINT, false}, {SIGTERM, true}};
    for (const auto &c : cases) {
        const int sig = c.sig;
        SCOPED_TRACE(sig);
        SCOPED_TRACE(c.folderLocked ? "folder locked" : "");
        Sandbox box;
        // The stand-in daemon: the monitor keeps ports in 16 signed bits.
        QUdpSocket daemon;
        // The process id spreads the starting port so that test processes running side by side
        // seldom collide: id 5003 gives 21000 + 1003 = 22003, then 22014 if that is taken. The
        // bound keeps every candidate under 32767.
        for (quint16 p = 21000 + quint16(QCoreApplication::applicationPid() % 4000); p < 32700; p += 11)
            if (daemon.bind(QHostAddress::LocalHost, p)) break;
        ASSERT_EQ(daemon.state(), QAbstractSocket::BoundState);
        QStringList received;
        QHostAddress peer;
        quint16 peerPort = 0;
        // Runs only while this thread's event loop does, so frames are collected during the
        // WaitUntil calls.
        QObject::connect(&daemon, &QUdpSocket::readyRead, [&] {
            while (daemon.hasPendingDatagrams()) {
                const QNetworkDatagram d = daemon.receiveDatagram();
                received << QString::fromLatin1(d.data());
                peer = d.senderAddress();
                peerPort = quint16(d.senderPort());
            }
        });
        const QString host = QStringLiteral("127.0.0.1:") + QString::number(daemon.localPort());
        RegistryStore registry(box.file(QStringLiteral("registry")));
        registry.Write(kMonitorRegistryKey, QStringLiteral("AutoConnect"), QStringLiteral("True"));
        registry.Write(kMonitorRegistryKey, QStringLiteral("AutoConnectHost"), host);
        std::unique_ptr<FolderLockHolder> holder;
        // Taken after the settings are written and held to the end of the case, so the monitor
        // starts and ends with the folder locked.
        if (c.folderLocked) {
            holder = std::make_unique<FolderLockHolder>(box);
            ASSERT_TRUE(holder->Holding());
        }

        QProcess monitor;
        monitor.setProcessEnvironment(daemonEnvironment(box));
        monitor.setProcessChannelMode(QProcess::ForwardedChannels);
        monitor.start(QStringLiteral(BRIMVALE_BIN_DIR "/BrimvaleMon"), {});
        ASSERT_TRUE(monitor.waitForStarted(10000));
        const bool asked = test::WaitUntil([&] { return received.contains(QStringLiteral("CONNECT>~<UDP")); }, 20000);
        if (asked) {
            // The peer is known by now, since the handler that recorded CONNECT also stored its
            // sender.
            daemon.writeDatagram("RUNNING>~<DUMMY", peer, peerPort);
            daemon.writeDatagram("CONNECT>~<DUMMY", peer, peerPort);
        }
        const bool started = asked && test::WaitUntil([&] { return received.contains(QStringLiteral("START>~<DUMMY")); }, 10000);
        QElapsedTimer ending;
        ending.start();
        ::kill(pid_t(monitor.processId()), sig);
        // Waited for before the process end, because waitForFinished does not run the event loop
        // that delivers datagrams to the handler.
        const bool stopped = test::WaitUntil([&] { return received.contains(QStringLiteral("STOP>~<DUMMY")); }, 10000);
        const bool ended = monitor.waitForFinished(10000);
        // Reaped ahead of the assertions: a failing ASSERT returns at once and would leave the
        // monitor running. The flag stays false, so the case still fails.
        if (!ended) {
            monitor.kill();
            monitor.waitForFinished();
        }
        ASSERT_TRUE(started) << received.join(QLatin1Char(',')).toStdString();
        EXPECT_TRUE(stopped) << received.join(QLatin1Char(',')).toStdString();
        ASSERT_TRUE(ended);
        // A save that sat out the full lock wait would reach this limit.
        EXPECT_LT(ending.elapsed(), RegistryStore::kLockWaitSeconds * 1000);
        EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(monitor.exitCode(), 0);
        EXPECT_EQ(received.count(QStringLiteral("STOP>~<DUMMY")), 1);
        // A missing entry reads as an empty string, which never equals the host.
        EXPECT_EQ(RegistryStore(box.file(QStringLiteral("registry")))
                      .Read(kMonitorHistoryKey, QStringLiteral("RemoteDaemon0"))
                      .value_or(QString()),
                  host);
    }
}

} // namespace
