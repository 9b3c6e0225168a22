/*
 * Runs the daemon's D-Bus class and a fake monitor against each other over a real session bus, in
 * one process. The daemon side uses the shared session connection and the monitor a connection of
 * its own, so calls travel both ways as between two programs. Requests enter through IpcDaemon,
 * change the link flags in the daemon state, and log lines go out through MonitorLink and
 * IpcMonitorChannel to the fake, which records them. Both sides share a thread, so calls are
 * asynchronous and a test must wait for the answers before it compares. Service names differ from
 * test to test.
 */
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>

#include "core/access_list.h"
#include "core/core_fakes.h"
#include "core/null_ports.h"
#include "desktop/ipc_daemon.h"
#include "desktop/ipc_monitor_client.h"
#include "desktop/monitor_link.h"
#include "test_support.h"

using namespace brv;

namespace {

// The time that lines logged by the test daemon carry, and also the one shown when a caller's
// timestamp cannot be read.
const QString kStamp = QStringLiteral("01-01-2024 12:00.00");

// Names of this test program alone, so programs running at once never meet.
QString UniqueSuffix() {
    static int n = 0;
    // Process 4711 gets ".t4711n1" for its first test, then ".t4711n2". The letter after the dot
    // is needed, as a part of a D-Bus service name may not begin with a digit.
    return QStringLiteral(".t%1n%2").arg(::getpid()).arg(++n);
}

} // namespace

// The monitor program's class as the daemon sees it: records every call.
// Like the real monitor, CONNECT makes it ask the daemon for START, from
// inside the daemon's own call, and without waiting for the answer.
class FakeMonitor : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "BrimvaleMon.IPCmonitor")
public:
    FakeMonitor(QDBusConnection c, QString daemonService) : bus(std::move(c)), daemon(std::move(daemonService)) {}

    QDBusPendingCall CallDaemon(const QString &member, const QList<QVariant> &args) {
        QDBusMessage m = QDBusMessage::createMethodCall(daemon, QStringLiteral("/IPCdaemon"),
                                                        QStringLiteral("brvd.IPCdaemon"), member);
        m.setArguments(args);
        // A blocking call would wait for a daemon that lives on this same thread and could never
        // answer.
        return bus.asyncCall(m);
    }

    QDBusConnection bus;
    QString daemon;
    QStringList calls;
    bool failSetMessage = false;

public Q_SLOTS:
    Q_SCRIPTABLE void Command(const QString &CommandID) {
        // Recorded before the START request goes out, so the list keeps the order in which the
        // calls arrived.
        calls << QStringLiteral("Command ") + CommandID;
        if (CommandID == QLatin1String("CONNECT"))
            CallDaemon(QStringLiteral("Command"), {QStringLiteral("START"), QStringLiteral("deskhost")});
    }
    // The parameter types form the D-Bus signature, so Status has to stay a 16-bit integer to
    // match what the daemon sends.
    Q_SCRIPTABLE void SetMessage(const QString &mType, const QString &Message, qint16 Status,
                                 const QString &ModTimeStamp, const QString &DSindex, const QString &DSname) {
        if (failSetMessage) {
            // The error reply takes the place of the normal answer. QDBusContext allows this only
            // while a bus call is being handled, and the failed call is not added to the list.
            sendErrorReply(QDBusError::Failed, QStringLiteral("the log view is gone"));
            return;
        }
        // One arg call with all the strings fills the places in a single pass, so a percent sign
        // inside a message is not taken for a placeholder.
        calls << QStringLiteral("SetMessage %1|%2|%3|%4|%5|%6")
                     .arg(mType, Message, QString::number(Status), ModTimeStamp, DSindex, DSname);
    }
};

namespace {

struct FakeTray : NullTray {
    QList<int> frames;
    void CycleSystemTrayIcon(int frame) override { frames << frame; }
};

class IpcTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here leaves out the test body, but TearDown still runs, with the pointers below
        // still null.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no D-Bus session bus; run the tests under dbus-run-session";
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        const QString suffix = UniqueSuffix();
        daemonService = QStringLiteral("brvd.IPCdaemon") + suffix;
        monitorService = QStringLiteral("BrimvaleMon.IPCmonitor") + suffix;

        access = std::make_unique<AccessList>(store, key, daemon.state, &daemon.log);
        channel = std::make_unique<IpcMonitorChannel>(QDBusConnection::sessionBus(), monitorService);
        // As the daemon's wiring does it.
        channel->SetLateFailureHandler([this](const QString &prefix, const QString &description) {
            // The link goes off before the error is logged, so that the error line is not itself
            // forwarded to the monitor that just failed. The link is created further down, which
            // is fine as the handler runs only after a call has been sent.
            daemon.state.MonitorLinkOn = false;
            link->LogIpcError(prefix + description);
        });
        MonitorLinkActions linkActions;
        linkActions.CreateMonitorObject = channel->Factory();
        link = std::make_unique<MonitorLink>(daemon.state, daemon.log, *access, linkActions);
        // The ports hold a bare pointer; the fixture's unique_ptr stays the owner.
        daemon.ports.Monitor = link.get();
        daemon.ports.Tray = &tray;

        IpcDaemonActions actions;
        actions.StartStop = [this](const QString &a) {
            // Noted before the throw, so a failing action counts as called too.
            actionsCalled << a;
            if (startStopFailure) throw std::runtime_error("the timer could not start");
        };
        actions.SendDirsifterList = [this] { link->SendDirsifterList(); };
        ipc = std::make_unique<IpcDaemon>(daemon.state, daemon.ports, daemon.log, actions);
        ASSERT_TRUE(ipc->Register(daemonService));

        // A separate named connection gives the monitor its own identity on the bus instead of
        // sharing the daemon's.
        monitorBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("monitor") + suffix));
        ASSERT_TRUE(monitorBus->isConnected());
        monitor = std::make_unique<FakeMonitor>(*monitorBus, daemonService);
    }

    void TearDown() override {
        // Null when SetUp stopped early. The name is copied before the objects go, and both
        // holders of the connection, the monitor and the pointer, are released before the bus is
        // told to drop it.
        if (monitorBus) {
            monitorBus->unregisterService(monitorService);
            monitorBus->unregisterObject(QStringLiteral("/IPCmonitor"));
            const QString name = monitorBus->name();
            monitor.reset();
            monitorBus.reset();
            QDBusConnection::disconnectFromBus(name);
        }
        ipc.reset();
    }

    void StartMonitor() {
        // Not part of SetUp, because some tests need the monitor to be absent. The object is
        // registered before the name, so whoever finds the name also finds the object, and only
        // slots marked Q_SCRIPTABLE are exported.
        ASSERT_TRUE(monitorBus->registerObject(QStringLiteral("/IPCmonitor"), monitor.get(),
                                               QDBusConnection::ExportScriptableSlots));
        ASSERT_TRUE(monitorBus->registerService(monitorService));
    }

    // Calls the daemon's Command over the bus, as the monitor does, and
    // waits for its (empty) answer.
    void Command(const QString &id, const QString &client = QStringLiteral("deskhost")) {
        QDBusPendingCall call = monitor->CallDaemon(QStringLiteral("Command"), {id, client});
        ASSERT_TRUE(test::WaitUntil([&] { return call.isFinished(); }, 5000));
        // An error reply fails the test here, so each use of this helper also checks that no
        // failure inside the daemon reaches the caller.
        EXPECT_FALSE(call.isError()) << call.error().message().toStdString();
    }

    // Waits until every call the daemon sent is answered.
    void Settle() { ASSERT_TRUE(test::WaitUntil([&] { return channel->PendingCalls() == 0; }, 5000)); }

    // One string per line on the message bar, the type number first, as in "1 [DS1] first".
    QStringList Lines() const {
        QStringList out;
        for (const auto &l : daemon.bar.lines) out << QString::number(l.mType) + QLatin1Char(' ') + l.text;
        return out;
    }

    // The sandbox is declared first, so it exists before the store below reads its path from the
    // environment.
    test::Sandbox sandbox;
    test::LoggingDaemon daemon;
    RegistryStore store{qEnvironmentVariable("BRIMVALE_REGISTRY")};
    Scrambler key{QByteArrayLiteral("K3yOfTwentyChars0xyz")};
    FakeTray tray;
    std::unique_ptr<AccessList> access;
    std::unique_ptr<IpcMonitorChannel> channel;
    std::unique_ptr<MonitorLink> link;
    std::unique_ptr<IpcDaemon> ipc;
    std::unique_ptr<QDBusConnection> monitorBus;
    std::unique_ptr<FakeMonitor> monitor;
    QString daemonService, monitorService;
    QStringList actionsCalled;
    bool startStopFailure = false;
};

TEST_F(IpcTest, SetMessageLogsEachLineOfTheCurrentDirsifter) {
    struct Case {
        QString text;
        QStringList lines;
    };
    const Case cases[] = {
        {QStringLiteral("first\r\nsecond\r\n"), {QStringLiteral("1 [DS1] first"), QStringLiteral("1 [DS1] second")}},
        {QStringLiteral("one whole line"), {QStringLiteral("1 [DS1] one whole line")}},
        // A bare LF does not split, nor is it kept (one piece, one line); a
        // last line without CRLF is kept.
        {QStringLiteral("a\nb\r\nlast"), {QStringLiteral("1 [DS1] a?b"), QStringLiteral("1 [DS1] last")}},
        {QStringLiteral("\r\n"), {QStringLiteral("1 [DS1] ")}},
    };
    for (const auto &c : cases) {
        daemon.bar.lines.clear();
        QDBusPendingReply<bool> reply = monitor->CallDaemon(
            QStringLiteral("SetMessage"), {QVariant::fromValue<qint16>(1), c.text, QString()});
        ASSERT_TRUE(test::WaitUntil([&] { return reply.isFinished(); }, 5000));
        ASSERT_FALSE(reply.isError()) << reply.error().message().toStdString();
        EXPECT_TRUE(reply.value());
        // A closing CRLF adds no empty line after it, yet a text of CRLF alone still gives one
        // line with nothing behind the prefix.
        EXPECT_EQ(Lines(), c.lines) << c.text.toStdString();
    }
}

TEST_F(IpcTest, SetMessageCutsHugeArgumentsWithOneLine) {
    struct Case {
        QString text, stamp;
        QString warning; // "" when nothing is cut
    };
    // The second text is 50000 times 3 characters, 150000 in all, and is cut by characters, not
    // lines. The third is exactly at the limit and must pass without a warning. The last one shows
    // that the timestamp has its own, smaller limit.
    const Case cases[] = {
        {QString(1000000, QLatin1Char('x')), QString(),
         QStringLiteral("1 [SYS] WARNING-IPCDAEMON: SetMessage text of 1000000 characters cut to 65536")},
        {QStringLiteral("a\r\n").repeated(50000), QString(),
         QStringLiteral("1 [SYS] WARNING-IPCDAEMON: SetMessage text of 150000 characters cut to 65536")},
        {QString(kMaxSetMessageText, QLatin1Char('y')), QString(), QString()},
        {QStringLiteral("hi"), QString(1000, QLatin1Char('9')),
         QStringLiteral("1 [SYS] WARNING-IPCDAEMON: SetMessage timestamp of 1000 characters cut to 255")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.warning.toStdString());
        daemon.bar.lines.clear();
        QDBusPendingReply<bool> reply =
            monitor->CallDaemon(QStringLiteral("SetMessage"), {QVariant::fromValue<qint16>(1), c.text, c.stamp});
        ASSERT_TRUE(test::WaitUntil([&] { return reply.isFinished(); }, 5000));
        ASSERT_FALSE(reply.isError()) << reply.error().message().toStdString();
        EXPECT_TRUE(reply.value());
        const QStringList lines = Lines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.filter(QStringLiteral("WARNING-IPCDAEMON")), c.warning.isEmpty() ? QStringList()
                                                                                        : QStringList{c.warning});
        qsizetype logged = 0;
        for (const auto &l : daemon.bar.lines)
            if (!l.text.contains(QLatin1String("WARNING-IPCDAEMON"))) logged += l.text.size();
        // The prefix takes 6 characters and 8 are allowed per line. For the second case 65536
        // characters hold some 21845 groups of three, so the prefixes outweigh the text and have
        // to be counted.
        EXPECT_LE(logged, kMaxSetMessageText + 8 * lines.size()); // the text, and a "[DS1] " per line
        EXPECT_GT(logged, 0);
    }
}

// A caller's text and time reach the monitor, as every other output, as one
// line per piece and a real date.
TEST_F(IpcTest, SetMessageCannotForgeLinesOrTimes) {
    StartMonitor();
    // The flags are set by hand rather than through CONNECT, whose greeting would also land in the
    // recorded calls.
    daemon.state.MonitorLinkOn = true;
    daemon.state.MonitorViaCom = true;
    // An unreadable stamp, or one with extra text around a date, is replaced by the current time.
    // A readable one is kept but rewritten, with a dot before the seconds: 04:05:06 becomes
    // 04:05.06.
    const struct {
        QString stamp;
        QString shown;
    } cases[] = {
        {QStringLiteral("garbage"), kStamp},
        {QStringLiteral("[01-01-2000 00:00.00] forged"), kStamp},
        {QStringLiteral("02-03-2020 04:05:06"), QStringLiteral("02-03-2020 04:05.06")},
    };
    for (const auto &c : cases) {
        monitor->calls.clear();
        QDBusPendingReply<bool> reply = monitor->CallDaemon(
            QStringLiteral("SetMessage"),
            {QVariant::fromValue<qint16>(0), QStringLiteral("evil\rpart\nforged\r\nsecond\x01\r\n"), c.stamp});
        ASSERT_TRUE(test::WaitUntil([&] { return reply.isFinished(); }, 5000));
        EXPECT_TRUE(reply.value());
        ASSERT_TRUE(test::WaitUntil([&] { return monitor->calls.size() >= 2; }, 5000));
        // Two calls are expected, but waiting for the rest as well lets a surplus third one show
        // up in the comparison.
        Settle();
        // Only CRLF separates lines. The lone CR, the lone LF and the control character each turn
        // into a question mark, so the caller's text yields two lines and not four.
        EXPECT_EQ(monitor->calls, (QStringList{QStringLiteral("SetMessage M|evil?part?forged|0|") + c.shown +
                                                   QStringLiteral("|1|JOB"),
                                               QStringLiteral("SetMessage M|second?|0|") + c.shown +
                                                   QStringLiteral("|1|JOB")}))
            << c.stamp.toStdString();
    }
}

TEST_F(IpcTest, SetMessageAdvancesTheTrayFrameOnlyWhileTheIconShows) {
    daemon.state.TrayIconShown = false;
    // Called directly and not over the bus, so the result can be checked at once.
    EXPECT_TRUE(ipc->SetMessage(0, QStringLiteral("quiet"), QString()));
    EXPECT_TRUE(tray.frames.isEmpty());
    EXPECT_EQ(daemon.state.TrayFrame, 0);
    EXPECT_EQ(Lines(), QStringList{QStringLiteral("0 [DS1] quiet")});

    daemon.state.TrayIconShown = true;
    for (int i = 0; i < 5; ++i) ipc->SetMessage(0, QStringLiteral("x"), QString());
    // The state holds the next frame to show: five calls use 0, 1, 2, 3 and 0 again, which leaves
    // 1. While the icon was hidden the counter stayed at 0.
    EXPECT_EQ(tray.frames, (QList<int>{0, 1, 2, 3, 0}));
    EXPECT_EQ(daemon.state.TrayFrame, 1);
}

TEST_F(IpcTest, ConnectAnswersThroughTheMonitorsClassInOrder) {
    StartMonitor();
    daemon.state.Dirsifters[1].SectionName = QStringLiteral("Orders");
    daemon.state.DirsifterCount = 2;
    for (bool running : {false, true}) {
        monitor->calls.clear();
        daemon.state.Running = running;
        // Both flags are cleared in each round, so CONNECT has to switch them on itself.
        daemon.state.MonitorLinkOn = false;
        daemon.state.MonitorViaCom = false;
        Command(QStringLiteral("CONNECT"));
        // The monitor's START, sent from inside its CONNECT, comes back as a line.
        const QString startLine = QStringLiteral("SetMessage S|Receiving START-request from remote-monitor deskhost|1|") +
                                  kStamp + QStringLiteral("|0|0");
        ASSERT_TRUE(test::WaitUntil([&] { return monitor->calls.contains(startLine); }, 5000))
            << monitor->calls.join(QLatin1Char('\n')).toStdString();
        Settle();
        // The request's own line arrives first, so the link is already on when it is logged. Then
        // come the run state, the CONNECT answer and one line per Dirsifter with index -1. The
        // START line is last because the fake's request waits until the daemon has finished with
        // CONNECT.
        const QStringList expected{
            QStringLiteral("SetMessage S|Receiving CONNECT-request from remote-monitor deskhost|1|") + kStamp +
                QStringLiteral("|0|0"),
            running ? QStringLiteral("Command RUNNING") : QStringLiteral("Command IDLE"),
            QStringLiteral("Command CONNECT"),
            QStringLiteral("SetMessage M| > JOB|0|") + kStamp + QStringLiteral("|-1|JOB"),
            QStringLiteral("SetMessage M| > Orders|0|") + kStamp + QStringLiteral("|-1|Orders"),
            startLine,
        };
        EXPECT_EQ(monitor->calls, expected);
        EXPECT_TRUE(daemon.state.MonitorLinkOn);
        EXPECT_TRUE(daemon.state.MonitorViaCom);
    }
}

TEST_F(IpcTest, EveryCommandMovesTheLinkToTheBusAndStopEndsForwarding) {
    StartMonitor();
    // Unknown and lower-case keywords log nothing, yet switch forwarding on.
    Command(QStringLiteral("start"));
    EXPECT_TRUE(daemon.state.MonitorLinkOn);
    EXPECT_TRUE(daemon.state.MonitorViaCom);
    EXPECT_TRUE(Lines().isEmpty());

    // Forwarded because the unknown keyword above switched the link on; this is the one call the
    // monitor should receive.
    daemon.log.WriteLog(QStringLiteral("S"), QStringLiteral("disk full"), 2);
    Command(QStringLiteral("STOP"));
    EXPECT_FALSE(daemon.state.MonitorLinkOn);
    EXPECT_TRUE(Lines().contains(QStringLiteral("1 [SYS] Receiving STOP-request from remote-monitor deskhost")));
    daemon.log.WriteLog(QStringLiteral("S"), QStringLiteral("not forwarded"));
    Settle();
    // The STOP line itself is logged after forwarding stopped.
    EXPECT_EQ(monitor->calls, QStringList{QStringLiteral("SetMessage S|disk full|2|") + kStamp +
                                          QStringLiteral("|0|0")});
}

TEST_F(IpcTest, StartdAndStopdGoThroughTheGuardedSwitch) {
    struct Case {
        const char *id;
        bool reloading, shuttingDown;
        const char *action; // nullptr: ignored
    };
    // Either flag alone is enough to block both keywords. An ignored request is still answered
    // without an error and leaves no line in the log.
    const Case cases[] = {
        {"STARTD", false, false, "Start"}, {"STOPD", false, false, "Stop"}, {"STARTD", true, false, nullptr},
        {"STOPD", true, false, nullptr},   {"STARTD", false, true, nullptr}, {"STOPD", false, true, nullptr},
    };
    for (const auto &c : cases) {
        actionsCalled.clear();
        daemon.bar.lines.clear();
        daemon.state.Reloading = c.reloading;
        daemon.state.ShuttingDown = c.shuttingDown;
        Command(QString::fromLatin1(c.id));
        EXPECT_EQ(actionsCalled, c.action ? QStringList{QString::fromLatin1(c.action)} : QStringList())
            << c.id << " reloading " << c.reloading << " shutting down " << c.shuttingDown;
        EXPECT_TRUE(Lines().isEmpty()) << Lines().join(QLatin1Char('\n')).toStdString();
    }
}

// A daemon on its way out must not tell a local monitor it is connected.
TEST_F(IpcTest, NothingIsAnsweredOnceTheShutdownHasBegun) {
    StartMonitor();
    daemon.state.ShuttingDown = true;
    for (const char *id : {"CONNECT", "START"}) {
        // The helper still expects an ordinary reply: the request is accepted, but it changes no
        // flag, logs nothing and sends nothing.
        Command(QString::fromLatin1(id));
        Settle();
        EXPECT_TRUE(monitor->calls.isEmpty()) << id << ": " << monitor->calls.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(daemon.state.MonitorLinkOn) << id;
        EXPECT_TRUE(Lines().isEmpty()) << Lines().join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(IpcTest, AFailingStartIsLoggedAndNeverReachesTheCaller) {
    startStopFailure = true;
    Command(QStringLiteral("STARTD"));
    EXPECT_FALSE(daemon.state.MonitorLinkOn);
    // No monitor runs here, so an attempt to forward this line would have added an IPCMESSAGE
    // error. The single line shows that the link was off by then.
    EXPECT_EQ(Lines(), QStringList{QStringLiteral("2 [SYS] IPCDAEMON.COMMAND: the timer could not start")});
}

TEST_F(IpcTest, AnAbsentMonitorCostsOneLineAndStopsForwarding) {
    // No monitor owns its name: the class cannot be created.
    daemon.state.MonitorLinkOn = true;
    daemon.state.MonitorViaCom = true;
    // No waiting is needed: the missing name is noticed while the line is being written, and the
    // link is off before the second call.
    daemon.log.WriteLog(QStringLiteral("M"), QStringLiteral("file a.txt done"));
    daemon.log.WriteLog(QStringLiteral("M"), QStringLiteral("file b.txt done"));
    EXPECT_FALSE(daemon.state.MonitorLinkOn);
    // The monitor is served before the line's other outputs, so the error
    // comes first; the second line is not tried again.
    EXPECT_EQ(Lines(), (QStringList{QStringLiteral("2 [SYS] IPCMESSAGE: Cannot create the object"),
                                    QStringLiteral("0 [DS1] file a.txt done"),
                                    QStringLiteral("0 [DS1] file b.txt done")}));

    daemon.bar.lines.clear();
    // Tried although the link is already off, and reported under a prefix of its own.
    link->SendEnd();
    EXPECT_EQ(Lines(), QStringList{QStringLiteral("2 [SYS] COMCOMMANDMON: Cannot create the object")});
}

TEST_F(IpcTest, AMonitorThatFailsLaterIsReportedOnce) {
    StartMonitor();
    monitor->failSetMessage = true;
    daemon.state.MonitorLinkOn = true;
    daemon.state.MonitorViaCom = true;
    // Sent before any answer comes back: all fail, one line tells it.
    for (int i = 0; i < 3; ++i) daemon.log.WriteLog(QStringLiteral("S"), QStringLiteral("line %1").arg(i));
    Settle();
    EXPECT_FALSE(daemon.state.MonitorLinkOn);
    QStringList errors = Lines().filter(QStringLiteral("IPCMESSAGE: "));
    EXPECT_EQ(errors, QStringList{QStringLiteral("2 [SYS] IPCMESSAGE: the log view is gone")});
}

TEST_F(IpcTest, ANameThatIsTakenLeavesTheDaemonRunningWithOneLine) {
    // SetUp already registered this name for the first daemon object, so the second one has to be
    // refused.
    IpcDaemon second(daemon.state, daemon.ports, daemon.log, {});
    daemon.bar.lines.clear();
    EXPECT_FALSE(second.Register(daemonService));
    ASSERT_EQ(Lines().size(), 1);
    EXPECT_TRUE(Lines().at(0).startsWith(QStringLiteral("1 [SYS] WARNING-IPCDAEMON: The class ") + daemonService));
    // The first one still answers.
    Command(QStringLiteral("START"));
    // Looks for the line instead of comparing the whole list, since START turns forwarding on and
    // no monitor is there to take it, which adds an error line.
    EXPECT_TRUE(Lines().contains(QStringLiteral("1 [SYS] Receiving START-request from remote-monitor deskhost")));
}

TEST_F(IpcTest, NoSessionBusLeavesTheDaemonRunningWithOneLine) {
    const QString name = QStringLiteral("nobus") + UniqueSuffix();
    // The address leads to no socket, so the connection object exists but is never connected.
    QDBusConnection none = QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), name);
    ASSERT_FALSE(none.isConnected());
    {
        // The inner block ends both objects that use the connection before its name is dropped
        // below.
        IpcDaemon offline(daemon.state, daemon.ports, daemon.log, {}, none);
        daemon.bar.lines.clear();
        EXPECT_FALSE(offline.Register());
        EXPECT_EQ(Lines().size(), 1);
        IpcMonitorChannel nowhere(none, monitorService);
        try {
            nowhere.Create();
            // Reached only if Create returns; without a bus it has to throw, with the same text as
            // for an absent monitor.
            ADD_FAILURE() << "an object without a bus";
        } catch (const std::exception &e) {
            EXPECT_STREQ(e.what(), "Cannot create the object");
        }
    }
    QDBusConnection::disconnectFromBus(name);
}

TEST_F(IpcTest, ClientNamesCannotBreakTheLogLine) {
    // START switches forwarding on, so without a monitor an error line would join the one compared
    // below.
    StartMonitor();
    Command(QStringLiteral("START"), QStringLiteral("evil\r\nhost"));
    // CR and LF each become a space, hence the two spaces; in SetMessage text such characters
    // become question marks instead.
    EXPECT_EQ(Lines(), QStringList{QStringLiteral("1 [SYS] Receiving START-request from remote-monitor evil  host")});
}

} // namespace

#include "ipc_daemon_test.moc"
