/*
 * Runs the monitor's D-Bus object on a real session bus against a fake daemon that has a
 * connection of its own, so calls cross the bus in both directions although both ends share one
 * thread. The fixture registers the object under names made for each test, starts the program, and
 * builds the daemon only where a test calls startDaemon(). The monitor's requests end up in the
 * daemon's list of calls; what the daemon sends ends up in the monitor's state, rows and selector.
 * Results that depend on bus traffic are awaited, since they arrive only while the event loop
 * turns.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QTreeWidget>
#include <memory>
#include <unistd.h>

#include "common/date_time.h"
#include "common/ipc_names.h"
#include "common/registry_store.h"
#include "monitor/ipc_monitor.h"
#include "monitor/link_client.h"
#include "monitor/monitor_log.h"
#include "monitor/monitor_program.h"
#include "monitor/monitor_state.h"
#include "monitor/monitor_window.h"
#include "monitor_views.h"
#include "platform/x11_windows.h"
#include "test_support.h"

namespace brv {

// The daemon's object on a connection of its own, as another process would
// hold it. Like the real daemon it answers Command before acting, and its
// calls into the monitor never wait.
class FakeIpcDaemon : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "brvd.IPCdaemon")
public:
    FakeIpcDaemon(QDBusConnection c, QString monitorService) : bus(std::move(c)), monitor(std::move(monitorService)) {}

    // Sends without keeping the pending reply, so an error from the monitor goes unnoticed here.
    // It must not block: the monitor lives on the same thread and could not answer meanwhile.
    void CallMonitor(const QString &member, const QList<QVariant> &args) {
        QDBusMessage m = QDBusMessage::createMethodCall(monitor, QStringLiteral("/IPCmonitor"),
                                                        QStringLiteral("BrimvaleMon.IPCmonitor"), member);
        m.setArguments(args);
        bus.asyncCall(m);
    }

    QDBusConnection bus;
    QString monitor;
    QStringList calls;
    // A Command with this id is answered with a D-Bus error, but it is recorded in calls first.
    QString failCommand;

public Q_SLOTS:
    Q_SCRIPTABLE void Command(const QString &CommandID, const QString &ClientID) {
        calls << CommandID + QLatin1Char('|') + ClientID;
        if (CommandID == failCommand) {
            // The explicit error reply replaces the empty one that a void slot would otherwise
            // send when it returns.
            sendErrorReply(QDBusError::Failed, QStringLiteral("the timer could not start"));
            return;
        }
        // On CONNECT the daemon reports IDLE, then CONNECT, then one list entry (index "-1"). IDLE
        // raises the link, CONNECT makes the monitor ask for START, and the entry becomes [DS1] in
        // the selector.
        if (CommandID == QLatin1String("CONNECT")) {
            CallMonitor(QStringLiteral("Command"), {QStringLiteral("IDLE")});
            CallMonitor(QStringLiteral("Command"), {QStringLiteral("CONNECT")});
            CallMonitor(QStringLiteral("SetMessage"), {QStringLiteral("M"), QStringLiteral(" > Orders"),
                                                       QVariant::fromValue(qint16(0)), QStringLiteral("t"),
                                                       QStringLiteral("-1"), QStringLiteral("Orders")});
        }
    }
    Q_SCRIPTABLE bool SetMessage(qint16, const QString &, const QString &) { return true; }
};

namespace {

// Process id plus a counter, so neither parallel runs nor successive tests compete for one bus
// name: process 4242 gets ".m4242n1", then ".m4242n2". The letter leads because an element of a
// bus name may not begin with a digit.
QString uniqueSuffix() {
    static int n = 0;
    return QStringLiteral(".m%1n%2").arg(::getpid()).arg(++n);
}

struct IpcMonitorFixture : ::testing::Test {
    test::Sandbox sandbox;
    RegistryStore registry{sandbox.file(QStringLiteral("reg"))};
    FixedClock clock{QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))};
    WindowSystem noWindows;
    std::unique_ptr<MonitorProgram> program;
    std::unique_ptr<MonitorIpc> ipc;
    QString suffix, monitorService, daemonService;
    std::unique_ptr<FakeIpcDaemon> daemon;
    QString daemonBusName;

    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no D-Bus session bus; run the tests under dbus-run-session";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        suffix = uniqueSuffix();
        monitorService = QString::fromLatin1(kIpcMonitorService) + suffix;
        daemonService = QString::fromLatin1(kIpcDaemonService) + suffix;
        MonitorOptions o;
        o.Major = 1;
        o.ProgramFolder = sandbox.file(QStringLiteral("bin"));
        o.Windows = &noWindows;
        o.clock = &clock;
        // Both hooks do nothing: the test process has to outlive the monitor's end, and no dialog
        // may block it.
        o.EndProcess = [] {};
        o.RunModal = [](QDialog &) {};
        program = std::make_unique<MonitorProgram>(o, registry);
        ipc = std::make_unique<MonitorIpc>(*program, QDBusConnection::sessionBus(), monitorService, daemonService);
        ASSERT_TRUE(ipc->Register());
        ASSERT_TRUE(program->Startup());
    }

    void TearDown() override {
        // ipc was built on *program, so it goes first. TearDown also runs after a skipped SetUp,
        // when these pointers are still null.
        ipc.reset();
        program.reset();
        if (daemon) {
            // Name and object leave the bus before the daemon is deleted. The disconnect comes
            // last because the connection closes only once no QDBusConnection copy, such as the
            // daemon's own member, is left.
            daemon->bus.unregisterService(daemonService);
            daemon->bus.unregisterObject(QStringLiteral("/IPCdaemon"));
            daemon.reset();
            QDBusConnection::disconnectFromBus(daemonBusName);
        }
    }

    void startDaemon() {
        daemonBusName = QStringLiteral("fake-daemon") + suffix;
        // A named connection is distinct from sessionBus(), which the monitor uses, so the two
        // ends meet as separate clients of the bus.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, daemonBusName);
        ASSERT_TRUE(bus.isConnected());
        daemon = std::make_unique<FakeIpcDaemon>(bus, monitorService);
        // The object is exported before the name is claimed, so whoever sees the name also finds
        // the object. Only the Q_SCRIPTABLE slots become callable.
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/IPCdaemon"), daemon.get(),
                                       QDBusConnection::ExportScriptableSlots));
        ASSERT_TRUE(bus.registerService(daemonService));
    }

    // A call into the monitor's object from the daemon's side of the bus.
    void callMonitor(const QString &member, const QList<QVariant> &args) {
        QDBusMessage m = QDBusMessage::createMethodCall(monitorService, QStringLiteral("/IPCmonitor"),
                                                        QStringLiteral("BrimvaleMon.IPCmonitor"), member);
        m.setArguments(args);
        // Asynchronous, because a blocking call would stop the thread on which the monitor must
        // answer. An error reply fails the test, so callers can rely on the call having been
        // handled.
        QDBusPendingCall reply = daemon->bus.asyncCall(m);
        ASSERT_TRUE(test::WaitUntil([&] { return reply.isFinished(); }, 5000));
        ASSERT_FALSE(reply.isError()) << qPrintable(reply.error().message());
    }

    MonitorState &st() { return program->state(); }
    frmLogwindow &win() { return program->window(); }
    QStringList rows() {
        QStringList out;
        for (int i = 0; i < win().RowCount(); ++i) out << win().RowText(i, 0) + QLatin1Char('|') + win().RowText(i, 1);
        return out;
    }
    QStringList selector() { return test::SelectorEntries(win()); }
};

} // namespace

TEST_F(IpcMonitorFixture, ConnectsToTheDaemonAndTakesItsAnswersWithoutWaiting) {
    startDaemon();
    st().UseIPC = true;
    win().ClickToolbarButton(QStringLiteral("connect"));
    // The daemon answers through the monitor's object while the monitor's
    // own request is still on its way: nothing may wait for the other.
    ASSERT_TRUE(test::WaitUntil([&] { return daemon->calls.size() == 2 && selector().size() == 2; }, 5000));
    // Only the part up to the bar is compared; the client id behind it is the monitor's own
    // choice.
    EXPECT_TRUE(daemon->calls[0].startsWith(QStringLiteral("CONNECT|")));
    EXPECT_TRUE(daemon->calls[1].startsWith(QStringLiteral("START|")));
    EXPECT_TRUE(st().Connected);
    EXPECT_EQ(win().ConnectPicture(), 9);
    EXPECT_FALSE(win().ToolbarButtonAt(10)->isEnabled());
    EXPECT_TRUE(win().ToolbarButtonAt(11)->isEnabled());
    EXPECT_EQ(selector(), (QStringList{"All", "[DS1] Orders"}));
    EXPECT_EQ(win().FrameCaption(), QStringLiteral("Log Window (IPC)"));

    win().ClickToolbarButton(QStringLiteral("start"));
    ASSERT_TRUE(test::WaitUntil([&] { return daemon->calls.size() == 3; }, 5000));
    EXPECT_TRUE(daemon->calls[2].startsWith(QStringLiteral("STARTD|")));
    // The daemon records STARTD before its reply has travelled back, so the outstanding call is
    // awaited as well.
    EXPECT_TRUE(ipc->daemon().WaitForPending(3000));
}

TEST_F(IpcMonitorFixture, SetMessageTakesItsTrailingArgumentsOrLeavesThemEmpty) {
    startDaemon();
    st().DirsifterLogBuffers.Reset(1);
    // D-Bus tells integer widths apart: a plain int would go out as 32 bits, while the status is
    // sent as a 16-bit value.
    const auto n = [](int v) { return QVariant::fromValue(qint16(v)); };
    callMonitor("SetMessage", {"M", "all six", n(2), "01-03-2024 10:00.00", "0", ""});
    callMonitor("SetMessage", {"M", "three only", n(0)});
    callMonitor("SetMessage", {"M", "with a stamp", n(1), "02-03-2024 11:00.00"});
    callMonitor("SetMessage", {"M", "", n(0), "t", "-1", "Orders"});
    // The call without a stamp takes the fixed clock's time, 14:07:09 written as 14:07.09. The
    // fourth call has index "-1" and so adds a selector entry instead of a row.
    EXPECT_EQ(rows(), (QStringList{"01-03-2024 10:00.00|all six", "05-03-2024 14:07.09|three only",
                                   "02-03-2024 11:00.00|with a stamp"}));
    // Statuses 2, 0, 1 and 0 were sent; only the 2 counts as an error.
    EXPECT_EQ(st().ErrorCount, 1);
    EXPECT_EQ(selector().last(), QStringLiteral("[DS1] Orders"));
    EXPECT_FALSE(st().Connected) << "a log line does not change the link state";
}

TEST_F(IpcMonitorFixture, CommandsMoveTheLinkStateAsTheirKeywordsSay) {
    startDaemon();
    callMonitor("Command", {"RUNNING"});
    EXPECT_TRUE(st().Connected);
    EXPECT_TRUE(win().ToolbarButtonAt(10)->isEnabled());
    callMonitor("Command", {"END"});
    EXPECT_FALSE(st().Connected);
    EXPECT_EQ(win().ConnectPicture(), 10);
    ASSERT_FALSE(rows().isEmpty());
    EXPECT_TRUE(rows().last().endsWith(QStringLiteral("|Remote-daemon has ended!")));
    const int lines = win().RowCount();
    // After END this changes neither the link state nor the number of rows.
    callMonitor("Command", {"running"});
    EXPECT_FALSE(st().Connected);
    EXPECT_FALSE(win().ToolbarButtonAt(10)->isEnabled());
    EXPECT_EQ(win().RowCount(), lines);
}

TEST_F(IpcMonitorFixture, WithoutTheDaemonTheObjectCannotBeCreated) {
    st().UseIPC = true;
    try {
        program->link().ToggleConnection();
        FAIL() << "a connect without the daemon must fail";
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Cannot create the object");
    }
    // The daemon's CONNECT arrives, but its START cannot be sent: the
    // member reports it as an error and the link still counts as up.
    startDaemon();
    // Only the name goes away. The daemon's connection stays open, so it can still call the
    // monitor, while the monitor no longer finds the daemon.
    daemon->bus.unregisterService(daemonService);
    callMonitor("Command", {"CONNECT"});
    EXPECT_TRUE(st().Connected);
    EXPECT_TRUE(rows().last().endsWith(QStringLiteral("|IPCMONITOR.COMMAND: Cannot create the object")));
    EXPECT_EQ(st().ErrorCount, 1);
}

TEST_F(IpcMonitorFixture, ARequestThatFailsAfterItLeftIsLogged) {
    startDaemon();
    daemon->failCommand = QStringLiteral("STOPD");
    st().UseIPC = true;
    // The call leaves without an exception; the failure comes back later in the reply and can only
    // be logged.
    program->link().SendRequest(MonitorKeyword::StopD);
    ASSERT_TRUE(test::WaitUntil([&] { return ipc->daemon().PendingCalls() == 0 && win().RowCount() > 0; }, 5000));
    EXPECT_TRUE(rows().last().endsWith(QStringLiteral("|DEBUGthe timer could not start")));
}

TEST_F(IpcMonitorFixture, ATakenNameLeavesTheMonitorRunningAndSaysSoOnce) {
    // Same connection, name and object path as the fixture's ipc, which already holds them, so
    // registering has to fail.
    MonitorIpc second(*program, QDBusConnection::sessionBus(), monitorService, daemonService);
    EXPECT_FALSE(second.Register());
    const int before = win().RowCount();
    second.ReportUnavailable();
    second.ReportUnavailable();
    ASSERT_EQ(win().RowCount(), before + 1);
    EXPECT_TRUE(rows().last().contains(QStringLiteral("WARNING-IPCMONITOR: The class ") + monitorService));
    // The first registration still answers.
    startDaemon();
    callMonitor("Command", {"IDLE"});
    EXPECT_TRUE(st().Connected);
}

} // namespace brv

#include "ipc_monitor_test.moc"
