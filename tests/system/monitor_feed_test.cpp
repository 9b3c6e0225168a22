// The real daemon's monitor link, end to end: a line too long for one
// datagram, a monitor that dials another of the machine's loopback
// addresses or its name, and a Dirsifter whose name holds the field
// separator, seen by the monitor over UDP and over the session bus.
#include <QComboBox>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusReply>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <memory>

#include "common/ipc_names.h"
#include "common/link_frames.h"
#include "common/registry_store.h"
#include "monitor/ipc_monitor.h"
#include "monitor/link_client.h"
#include "monitor/monitor_program.h"
#include "monitor/monitor_state.h"
#include "monitor/monitor_window.h"
#include "platform/x11_windows.h"
#include "monitor_views.h"
#include "system_support.h"

using namespace brv;
using namespace brv::test;

namespace {

// A bus-name suffix of this test process's own, for the daemon and for
// whatever in this process reaches it over the bus.
QString busSuffix() { return QStringLiteral(".feed%1").arg(QCoreApplication::applicationPid()); }

// A sandbox whose access list lets every loopback address connect, and a
// daemon there with the monitor port and `sections` (after its own
// [CONFIGURATION]) that logs to <box>/logs.
struct LinkedDaemon {
    Sandbox box;
    quint16 port = 0;
    QProcess daemon;
    QString log;

    ::testing::AssertionResult Start(const QByteArray &configuration, const QByteArray &sections) {
        QString out;
        if (runAccessListScript(box, {QStringLiteral("deny"), QStringLiteral("127.")}, &out) != 0)
            return ::testing::AssertionFailure() << out.toStdString();
        port = freePort();
        if (port == 0) return ::testing::AssertionFailure() << "no free port";
        QDir().mkpath(box.file(QStringLiteral("inbox")));
        const QByteArray root = box.path().toLocal8Bit();
        const QString ini = box.write(QStringLiteral("brv5.ini"),
                                      "; monitor feed\n[CONFIGURATION]\nLOGDIRECTORY=" + root +
                                          "/logs\nENABLELOGGING=1\nMAXLINESLOGFILE=0\nMONITORPORT=" +
                                          QByteArray::number(port) + "\n" + configuration + sections);
        log = box.file(QStringLiteral("logs/System.log"));
        QProcessEnvironment env = daemonEnvironment(box);
        env.insert(QStringLiteral("BRIMVALE_DBUS_SUFFIX"), busSuffix());
        daemon.setProcessEnvironment(env);
        daemon.start(daemonBinary(), {ini});
        if (!daemon.waitForStarted(10000)) return ::testing::AssertionFailure() << "the daemon did not start";
        if (!waitForLines(log, {QStringLiteral("Daemon initialized")}, 20000))
            return ::testing::AssertionFailure() << Lines().toStdString();
        return ::testing::AssertionSuccess();
    }
    QString Lines() const { return readLines(log).join(QLatin1Char('\n')); }
    ~LinkedDaemon() { endProcess(daemon); }
};

// A monitor of the test's own on loopback: every datagram it received.
struct ListeningMonitor {
    QUdpSocket socket;
    QStringList frames;
    ListeningMonitor() {
        socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            while (socket.hasPendingDatagrams()) frames << QString::fromLatin1(socket.receiveDatagram().data());
        });
    }
    bool WaitForFrame(const QString &start, int timeoutMs = 10000) {
        return WaitUntil([&] { return !frames.filter(start).isEmpty(); }, timeoutMs);
    }
};

bool sessionBusThere() { return QDBusConnection::sessionBus().isConnected(); }

// The daemon's bus object, once it is offered.
std::unique_ptr<QDBusInterface> daemonObject() {
    const QString service = QString::fromLatin1(kIpcDaemonService) + busSuffix();
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    if (!bus || !WaitUntil([&] { return bus->isServiceRegistered(service).value(); }, 10000)) return nullptr;
    return std::make_unique<QDBusInterface>(service, QString::fromLatin1(kIpcDaemonPath),
                                            QString::fromLatin1(kIpcDaemonInterface), QDBusConnection::sessionBus());
}

} // namespace

// The longest text a local program may log is more than one datagram holds:
// it reaches a UDP monitor cut, and the lines after it still come.
TEST(MonitorFeed, ALineTooLongForADatagramLeavesTheFeedRunning) {
    if (!sessionBusThere()) GTEST_SKIP() << "no session bus to log a long line through";
    LinkedDaemon d;
    ASSERT_TRUE(d.Start("POLLINGRATE=2\nAUTOSTART=0\n", {}));
    ListeningMonitor m;
    const QHostAddress daemonAddress(QHostAddress::LocalHost);
    m.socket.writeDatagram("CONNECT>~<UDP", daemonAddress, d.port);
    ASSERT_TRUE(m.WaitForFrame(QStringLiteral("CONNECT>~<DUMMY"))) << m.frames.join(QLatin1Char('\n')).toStdString();
    m.socket.writeDatagram("START>~<DUMMY", daemonAddress, d.port);
    ASSERT_TRUE(m.WaitForFrame(QStringLiteral("Receiving START-request")));

    const auto daemon = daemonObject();
    ASSERT_TRUE(daemon) << "the daemon offers no bus object";
    for (const QString &text : {QString(65536, QLatin1Char('x')), QStringLiteral("the line after it")}) {
        const QDBusReply<bool> logged = daemon->callWithArgumentList(
            QDBus::Block, QStringLiteral("SetMessage"), {QVariant::fromValue<qint16>(0), text, QString()});
        ASSERT_TRUE(logged.isValid()) << logged.error().message().toStdString();
    }
    EXPECT_TRUE(m.WaitForFrame(QStringLiteral("the line after it"))) << d.Lines().toStdString();
    const QStringList cut = m.frames.filter(QStringLiteral(" [... cut from 65536 characters]>~<"));
    ASSERT_EQ(cut.size(), 1) << d.Lines().toStdString();
    EXPECT_LE(cut.first().size(), kMaxMonitorDatagram);
    EXPECT_FALSE(d.Lines().contains(QStringLiteral("COMCOMMANDMON"))) << d.Lines().toStdString();
}

namespace {

// The real monitor, set to connect to `host` at start, is answered, starts
// the feed and stops it at its end.
void connectTheRealMonitorTo(const QString &host) {
    LinkedDaemon d;
    ASSERT_TRUE(d.Start("POLLINGRATE=2\nAUTOSTART=0\n", {}));
    RegistryStore store(d.box.file(QStringLiteral("registry")));
    store.Write(kMonitorRegistryKey, QStringLiteral("AutoConnect"), QStringLiteral("True"));
    store.Write(kMonitorRegistryKey, QStringLiteral("AutoConnectHost"), host + QLatin1Char(':') + QString::number(d.port));
    QProcess monitor;
    monitor.setProcessEnvironment(daemonEnvironment(d.box));
    monitor.start(QStringLiteral(BRIMVALE_BIN_DIR "/BrimvaleMon"), {});
    ASSERT_TRUE(monitor.waitForStarted(10000));
    const bool started = waitForLines(d.log, {QStringLiteral("Receiving CONNECT-request from remote-monitor "),
                                              QStringLiteral("Receiving START-request from remote-monitor ")},
                                      20000);
    endProcess(monitor);
    EXPECT_TRUE(started) << d.Lines().toStdString();
    EXPECT_TRUE(waitForLines(d.log, {QStringLiteral("Receiving STOP-request from remote-monitor ")}, 10000))
        << d.Lines().toStdString();
    EXPECT_EQ(monitor.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(readLines(d.log).filter(QStringLiteral("Receiving CONNECT-request")).size(), 1) << d.Lines().toStdString();
}

} // namespace

// Debian's hosts file puts the machine's own name at 127.0.1.1, an address
// the daemon listening on every address does not answer from by itself.
TEST(MonitorFeed, TheRealMonitorConnectsByAnotherLoopbackAddress) {
    {
        QUdpSocket probe;
        if (!probe.bind(QHostAddress(QStringLiteral("127.0.1.1")), 0))
            GTEST_SKIP() << "127.0.1.1 cannot be bound here: " << probe.errorString().toStdString();
    }
    connectTheRealMonitorTo(QStringLiteral("127.0.1.1"));
}

TEST(MonitorFeed, TheRealMonitorConnectsByTheMachinesName) {
    const QString name = QHostInfo::localHostName();
    const QHostInfo info = QHostInfo::fromName(name);
    QHostAddress first;
    for (const QHostAddress &a : info.addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            first = a;
            break;
        }
    // Tests talk to loopback addresses only.
    if (first.isNull() || !first.isLoopback())
        GTEST_SKIP() << "the name " << name.toStdString() << " is no loopback address here ("
                     << first.toString().toStdString() << ")";
    connectTheRealMonitorTo(name);
}

namespace {

// A monitor program of this process, as BrimvaleMon runs it, over UDP or
// the session bus; what its list and its selector show.
struct InProcessMonitor {
    Sandbox box;
    RegistryStore registry{box.file(QStringLiteral("registry"))};
    WindowSystem windows;
    std::unique_ptr<MonitorProgram> program;
    std::unique_ptr<MonitorIpc> ipc;

    explicit InProcessMonitor(bool bus) {
        MonitorOptions o;
        o.ProgramFolder = box.file(QStringLiteral("bin"));
        o.Windows = &windows;
        o.EndProcess = [] {};
        o.RunModal = [](QDialog &) {};
        program = std::make_unique<MonitorProgram>(o, registry);
        program->state().UseIPC = bus;
        if (bus) {
            ipc = std::make_unique<MonitorIpc>(*program, QDBusConnection::sessionBus(),
                                               QString::fromLatin1(kIpcMonitorService) + busSuffix(),
                                               QString::fromLatin1(kIpcDaemonService) + busSuffix());
            ipc->Register();
        }
    }
    ~InProcessMonitor() {
        if (program->state().Connected) program->link().ToggleConnection();
        if (ipc) ipc->daemon().WaitForPending(2000);
    }
    frmLogwindow &window() { return program->window(); }
    QStringList Rows() { return ShownRows(window()); }
    QStringList Selector() { return SelectorEntries(window()); }
};

} // namespace

// The configuration reader takes a section named "Tw>~<o"; a datagram holds
// that name unescaped. The monitor shows that Dirsifter's name and lines as
// the daemon logged them, the same over UDP as over the bus.
TEST(MonitorFeed, ADirsifterNamedWithTheSeparatorShowsTheSameOnBothChannels) {
    if (!sessionBusThere()) GTEST_SKIP() << "no session bus for the second channel";
    LinkedDaemon d;
    const QByteArray inbox = d.box.file(QStringLiteral("inbox")).toLocal8Bit();
    const QString outbox = d.box.file(QStringLiteral("outbox"));
    QDir().mkpath(outbox);
    ASSERT_TRUE(d.Start("AUTOLOGINTERNALCOMMANDS=1\nPOLLINGRATE=1\nAUTOSTART=1\nAUTOSTARTSTATE=2\n",
                        "[Tw>~<o]\nTRIGGER=FILE\nSCANDIRECTORY=" + inbox +
                            "\nINPUTFILTER=*\nINTERVAL=1\nSTABLETIMER=-1\nENABLED=1\n" + moveCommand(outbox)));
    const QString file = d.box.file(QStringLiteral("inbox/a.txt"));
    // What each channel shows once the Dirsifter has dealt with a file.
    const auto seen = [&](bool bus) {
        InProcessMonitor m(bus);
        EXPECT_TRUE(m.program->Startup());
        m.window().cmbRemote->setEditText(QStringLiteral("127.0.0.1:") + QString::number(d.port));
        m.program->link().ToggleConnection();
        EXPECT_TRUE(WaitUntil([&] { return m.Selector().size() == 2; }, 10000))
            << m.Selector().join(QLatin1Char('\n')).toStdString() << m.Rows().join(QLatin1Char('\n')).toStdString();
        QFile::remove(outbox + QStringLiteral("/a.txt"));
        d.box.write(QStringLiteral("inbox/a.txt"), "a");
        EXPECT_TRUE(WaitUntil([&] { return !QFileInfo::exists(file) && !m.Rows().filter(QStringLiteral("[DS1]")).isEmpty(); },
                              20000))
            << d.Lines().toStdString();
        // The rest of that file's lines.
        Settle(1500);
        return QStringList{m.Selector().join(QStringLiteral(" | "))} + m.Rows().filter(QStringLiteral("[DS1]"));
    };
    const QStringList udp = seen(false);
    const QStringList bus = seen(true);
    EXPECT_EQ(udp, bus);
    ASSERT_FALSE(udp.isEmpty());
    EXPECT_EQ(udp.first(), QStringLiteral("All | [DS1] Tw>~<o"));
    EXPECT_GE(udp.size(), 2);
    // Every line is the Dirsifter's own, none begins with the name's tail.
    EXPECT_TRUE(udp.filter(QStringLiteral("[DS1] o>~<")).isEmpty()) << udp.join(QLatin1Char('\n')).toStdString();
}
