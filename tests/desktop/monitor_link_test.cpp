#include <algorithm>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUdpSocket>
#include <gtest/gtest.h>
#include <stdexcept>

#include "core/access_list.h"
#include "core/core_fakes.h"
#include "core/registry_settings.h"
#include "desktop/monitor_link.h"
#include "desktop/refusal_notes.h"
#include "test_support.h"

using namespace brv;

namespace {

const QString kStamp = QStringLiteral("01-01-2024 12:00.00");

// A monitor on a loopback address of its own.
class Monitor {
public:
    explicit Monitor(const char *address) { socket_.bind(QHostAddress(QString::fromLatin1(address)), 0); }
    // To the daemon's port at the address the monitor dials.
    void Send(const QByteArray &frame, quint16 port) { socket_.writeDatagram(frame, dialled_, port); }
    void Dial(const QHostAddress &address) { dialled_ = address; }
    // The next frame, or "" when none came in time.
    QString Next(int ms = 3000) {
        test::WaitUntil([&] { return socket_.hasPendingDatagrams(); }, ms);
        if (!socket_.hasPendingDatagrams()) return QString();
        QByteArray data(qMax<qint64>(socket_.pendingDatagramSize(), 0), '\0');
        const qint64 n = socket_.readDatagram(data.data(), data.size(), &lastSender_);
        return QString::fromLatin1(data.left(qMax<qint64>(n, 0)));
    }
    quint16 Port() const { return socket_.localPort(); }
    // Where the frame Next gave last came from.
    QHostAddress LastSender() const { return lastSender_; }

private:
    QUdpSocket socket_;
    QHostAddress dialled_{QStringLiteral("127.0.0.1")};
    QHostAddress lastSender_;
};

// One local monitor object as the link uses it.
struct FakeComObject : MonitorComObject {
    QStringList *calls;
    explicit FakeComObject(QStringList *c) : calls(c) {}
    void Command(const QString &keyword) override { *calls << QStringLiteral("Command ") + keyword; }
    void SetMessage(const QString &kind, const QString &message, int mType, const QString &timestamp,
                    const QString &dsIndex, const QString &dsName) override {
        *calls << QStringLiteral("SetMessage %1|%2|%3|%4|%5|%6")
                      .arg(kind, message, QString::number(mType), timestamp, dsIndex, dsName);
    }
};

class MonitorLinkTest : public ::testing::Test {
protected:
    MonitorLinkTest()
        : store(qEnvironmentVariable("BRIMVALE_REGISTRY")), access(store, key, daemon.state, &daemon.log) {
        access.SetComputerNameSource([] { return QStringLiteral("buildhost"); });
        // Only 127.0.0.1 may talk to the daemon.
        Allow(QStringLiteral("127.0.0.1"));
        daemon.state.Build.NtBuild = false;
        daemon.state.Settings.MONITORPORT = 0;
        MonitorLinkActions actions;
        actions.StartStop = [this](const QString &a) {
            actionsCalled << a;
            if (onStartStop) onStartStop(a);
        };
        actions.CreateMonitorObject = [this]() -> std::unique_ptr<MonitorComObject> {
            ++objectsCreated;
            if (!comAvailable) return nullptr;
            return std::make_unique<FakeComObject>(&comCalls);
        };
        link = std::make_unique<MonitorLink>(daemon.state, daemon.log, access, actions);
        link->SetBindAddress(QHostAddress(QStringLiteral("127.0.0.1")));
        daemon.ports.Monitor = link.get();
        link->BindMonitorSocket();
    }

    void Allow(const QString &prefixes) {
        WriteRegistrySetting(store, kDaemonRegistryKey, kAccessListValue, key.ScrambleText(prefixes));
        WriteRegistrySetting(store, kDaemonRegistryKey, kDefaultAccessValue,
                             key.ScrambleText(QStringLiteral("BUILDHOSTDeny")));
        access.LoadAccessList();
    }

    void Send(Monitor &m, const QByteArray &frame) { m.Send(frame, link->LocalPort()); }

    // Proves that nothing was sent before: the answer to a CONNECT must be
    // the next thing the monitor gets.
    void ExpectNothingBeforeConnectAnswer(Monitor &m) {
        Send(m, "CONNECT>~<UDP");
        EXPECT_EQ(m.Next(), daemon.state.Running ? QStringLiteral("RUNNING>~<DUMMY") : QStringLiteral("IDLE>~<DUMMY"));
        EXPECT_EQ(m.Next(), QStringLiteral("CONNECT>~<DUMMY"));
    }

    QStringList Lines() const {
        QStringList out;
        for (const auto &l : daemon.bar.lines) out << QString::number(l.mType) + QLatin1Char(' ') + l.text;
        return out;
    }
    bool Logged(const QString &line) const { return Lines().contains(line); }

    test::Sandbox sandbox;
    test::LoggingDaemon daemon;
    RegistryStore store;
    Scrambler key{QByteArrayLiteral("K3yOfTwentyChars0xyz")};
    AccessList access;
    std::unique_ptr<MonitorLink> link;
    QStringList actionsCalled;
    std::function<void(const QString &)> onStartStop;
    QStringList comCalls;
    bool comAvailable = true;
    int objectsCreated = 0;
};

TEST_F(MonitorLinkTest, BindsAndStartsWithForwardingOff) {
    daemon.state.MonitorLinkOn = true;
    link->BindMonitorSocket();
    EXPECT_NE(link->LocalPort(), 0);
    EXPECT_FALSE(daemon.state.MonitorLinkOn);
}

TEST_F(MonitorLinkTest, ConnectAnswersRunStateThenConnect) {
    for (bool running : {false, true}) {
        daemon.state.Running = running;
        Monitor m("127.0.0.1");
        Send(m, "CONNECT>~<UDP");
        EXPECT_EQ(m.Next(), running ? QStringLiteral("RUNNING>~<DUMMY") : QStringLiteral("IDLE>~<DUMMY"));
        EXPECT_EQ(m.Next(), QStringLiteral("CONNECT>~<DUMMY"));
        EXPECT_TRUE(Logged(QStringLiteral("1 [SYS] Receiving CONNECT-request from remote-monitor 127.0.0.1")));
        // CONNECT alone does not switch the forwarding on.
        EXPECT_FALSE(daemon.state.MonitorLinkOn);
        EXPECT_EQ(link->ReplyPort(), m.Port());
    }
}

// Between the answer to its CONNECT and its START a monitor already counts
// itself connected; a shutdown in between must still tell it the end.
TEST_F(MonitorLinkTest, AnsweredConnectIsPendingUntilTheMonitorSpeaksAgain) {
    Monitor m("127.0.0.1");
    auto connect = [&] {
        ExpectNothingBeforeConnectAnswer(m);
        while (!m.Next(50).isEmpty()) { // the list
        }
    };
    EXPECT_FALSE(link->MonitorConnectPending());
    for (const char *next : {"START>~<DUMMY", "STOP>~<DUMMY", "STARTD>~<DUMMY"}) {
        SCOPED_TRACE(next);
        connect();
        EXPECT_TRUE(link->MonitorConnectPending());
        Send(m, next);
        ASSERT_TRUE(test::WaitUntil([&] { return !link->MonitorConnectPending(); }, 3000));
        Send(m, "STOP>~<DUMMY");
        test::Settle(50);
        while (!m.Next(50).isEmpty()) {
        }
    }
    connect();
    link->BindMonitorSocket();
    EXPECT_FALSE(link->MonitorConnectPending());
}

TEST_F(MonitorLinkTest, StartForwardsLogLinesUntilStop) {
    Monitor m("127.0.0.1");
    Send(m, "START>~<DUMMY");
    // The flag is on before the START line is logged, so that line comes first.
    EXPECT_EQ(m.Next(), QStringLiteral("DATA>~<0>~<0>~<Receiving START-request from remote-monitor 127.0.0.1>~<1>~<") +
                            kStamp);
    EXPECT_TRUE(daemon.state.MonitorLinkOn);

    daemon.log.WriteLog(QStringLiteral("M"), QStringLiteral("file a.txt done"), 0, QString(), 0);
    EXPECT_EQ(m.Next(), QStringLiteral("DATA>~<1>~<JOB>~<file a.txt done>~<0>~<") + kStamp);
    daemon.log.WriteLog(QStringLiteral("S"), QStringLiteral("disk full"), 2);
    EXPECT_EQ(m.Next(), QStringLiteral("DATA>~<0>~<0>~<disk full>~<2>~<") + kStamp);

    Send(m, "STOP>~<DUMMY");
    ASSERT_TRUE(test::WaitUntil([&] { return !daemon.state.MonitorLinkOn; }, 3000));
    EXPECT_TRUE(Logged(QStringLiteral("1 [SYS] Receiving STOP-request from remote-monitor 127.0.0.1")));
    daemon.log.WriteLog(QStringLiteral("S"), QStringLiteral("not forwarded"));
    // Neither the STOP line nor the later one reaches the monitor.
    ExpectNothingBeforeConnectAnswer(m);
}

// The monitor reads Latin-1: a character beyond it travels as "?" on this
// link only (the log files keep it).
TEST_F(MonitorLinkTest, LogLinesTravelAsLatin1) {
    Monitor m("127.0.0.1");
    Send(m, "START>~<DUMMY");
    m.Next();
    daemon.log.WriteLog(QStringLiteral("S"), QStringLiteral(u"\u20acuro-Gr\u00fc\u00dfe.txt"));
    EXPECT_EQ(m.Next(), QStringLiteral(u"DATA>~<0>~<0>~<?uro-Gr\u00fc\u00dfe.txt>~<0>~<") + kStamp);
}

TEST_F(MonitorLinkTest, StartdAndStopdSwitchProcessing) {
    Monitor m("127.0.0.1");
    Send(m, "STARTD>~<DUMMY");
    Send(m, "STOPD>~<DUMMY");
    ASSERT_TRUE(test::WaitUntil([&] { return actionsCalled.size() == 2; }, 3000));
    EXPECT_EQ(actionsCalled, (QStringList{QStringLiteral("Start"), QStringLiteral("Stop")}));
}

TEST_F(MonitorLinkTest, IgnoredWhileReloading) {
    for (const char *frame : {"STARTD>~<DUMMY", "STOPD>~<DUMMY"}) {
        actionsCalled.clear();
        daemon.bar.lines.clear();
        daemon.state.Reloading = true;
        Monitor m("127.0.0.1");
        Send(m, frame);
        ExpectNothingBeforeConnectAnswer(m); // the frame has been handled by then
        EXPECT_TRUE(actionsCalled.isEmpty()) << frame;
        // Nothing is logged for an ignored request.
        EXPECT_EQ(Lines().size(), 1) << Lines().join(QLatin1Char('\n')).toStdString();
    }
}

// A daemon on its way out has told the monitor it knows (END); nobody else
// may be told it is connected to it, and nothing is logged after its last
// line.
TEST_F(MonitorLinkTest, NothingIsAnsweredOnceTheShutdownHasBegun) {
    Monitor granted("127.0.0.1");
    Monitor refused("127.0.0.2");
    Send(granted, "STARTD>~<DUMMY"); // read before the shutdown, handled after it began
    daemon.state.ShuttingDown = true;
    for (const char *frame : {"CONNECT>~<UDP", "START>~<DUMMY", "STARTD>~<DUMMY", "STOPD>~<DUMMY"}) {
        Send(granted, frame);
        Send(refused, frame);
    }
    EXPECT_EQ(granted.Next(300), QString());
    EXPECT_EQ(refused.Next(50), QString());
    EXPECT_TRUE(actionsCalled.isEmpty());
    EXPECT_FALSE(daemon.state.MonitorLinkOn);
    EXPECT_EQ(link->ReplyPort(), 0);
    EXPECT_TRUE(Lines().isEmpty()) << Lines().join(QLatin1Char('\n')).toStdString();
}

// What only a daemon sends is an answer, never a request: answering it (or
// refusing it) would start two links, or one link and itself, answering
// each other for ever.
TEST_F(MonitorLinkTest, AnswerFramesAreNeitherAnsweredNorRefused) {
    const QByteArray answers[] = {
        "CONNECT>~<DUMMY", "RUNNING>~<DUMMY", "IDLE>~<DUMMY", "DENY>~<DUMMY", "END>~<DUMMY", "DSLIST>~<DUMMY",
        "DATA>~<-1>~<JOB>~< > JOB>~<0>~<01-01-2024 12:00.00", "DATA>~<0>~<0>~<a line>~<1>~<01-01-2024 12:00.00",
        "CONNECT>~<DUMMY>~<UDP", "END",
    };
    Monitor granted("127.0.0.1");
    Monitor refused("127.0.0.2");
    for (const QByteArray &f : answers) {
        Send(granted, f);
        Send(refused, f);
    }
    // Both requests below are handled after every answer above.
    ExpectNothingBeforeConnectAnswer(granted);
    Send(refused, "CONNECT>~<UDP");
    EXPECT_EQ(refused.Next(), QStringLiteral("DENY>~<DUMMY"));
    EXPECT_EQ(refused.Next(300), QString());
    EXPECT_EQ(Lines(), (QStringList{QStringLiteral("1 [SYS] Receiving CONNECT-request from remote-monitor 127.0.0.1"),
                                    QStringLiteral("1 [SYS] Remote-Access request from [127.0.0.2] denied")}));
    EXPECT_FALSE(daemon.state.MonitorLinkOn);
}

// A CONNECT chooses the channel only by naming one; with anything else in
// its place it is answered as a CONNECT without a channel.
TEST_F(MonitorLinkTest, OnlyAChannelsNameChoosesIt) {
    daemon.state.Build.NtBuild = true;
    for (const char *frame : {"CONNECT>~<udp", "CONNECT>~<", "CONNECT>~<IPCX", "CONNECT>~<dummy"}) {
        SCOPED_TRACE(frame);
        Monitor m("127.0.0.1");
        Send(m, frame);
        EXPECT_EQ(m.Next(), QStringLiteral("IDLE>~<DUMMY"));
        EXPECT_EQ(m.Next(), QStringLiteral("CONNECT>~<DUMMY"));
        // No list: no channel was chosen for it.
        EXPECT_EQ(m.Next(300), QString());
        EXPECT_FALSE(daemon.state.MonitorViaCom);
    }
}

TEST_F(MonitorLinkTest, FailingStartIsLogged) {
    onStartStop = [](const QString &) { throw std::runtime_error("no timers"); };
    Monitor m("127.0.0.1");
    Send(m, "STARTD>~<DUMMY");
    ASSERT_TRUE(test::WaitUntil([&] { return Logged(QStringLiteral("2 [SYS] ERROR-MONITOR_LINK: Error during STARTD [no timers]")); }, 3000));
}

TEST_F(MonitorLinkTest, UnknownMalformedAndEmptyDatagramsDoNothing) {
    Monitor m("127.0.0.1");
    const QByteArray frames[] = {
        "connect>~<UDP",                                    // keywords are case-sensitive
        "",                                                 // empty
        QByteArray("\0\xff\x01>~<>~<", 8),                  // binary junk
        ">~<>~<>~<",                                        // empty keyword
        "STARTDX>~<DUMMY",                                  // no prefix matching
        QByteArray(60000, 'x'),                             // large
    };
    for (const QByteArray &f : frames) Send(m, f);
    ExpectNothingBeforeConnectAnswer(m);
    EXPECT_TRUE(actionsCalled.isEmpty());
    EXPECT_FALSE(daemon.state.MonitorLinkOn);
}

TEST_F(MonitorLinkTest, OnlyTheFirstFieldCounts) {
    Monitor m("127.0.0.1");
    Send(m, QByteArray("START>~<") + QByteArray(50000, 'y'));
    EXPECT_TRUE(m.Next().startsWith(QStringLiteral("DATA>~<0>~<0>~<Receiving START-request")));
    Send(m, "STOP");
    ASSERT_TRUE(test::WaitUntil([&] { return !daemon.state.MonitorLinkOn; }, 3000));
}

TEST_F(MonitorLinkTest, RefusedSenderGetsDenyAndChangesNothingElse) {
    Monitor granted("127.0.0.1");
    Monitor refused("127.0.0.2");
    Send(granted, "START>~<DUMMY");
    ASSERT_TRUE(granted.Next().contains(QStringLiteral("START-request")));

    for (const char *frame : {"CONNECT>~<UDP", "STARTD>~<DUMMY", "STOP>~<DUMMY"}) {
        Send(refused, frame);
        EXPECT_EQ(refused.Next(), QStringLiteral("DENY>~<DUMMY")) << frame;
    }
    EXPECT_TRUE(actionsCalled.isEmpty());
    EXPECT_TRUE(Logged(QStringLiteral("1 [SYS] Remote-Access request from [127.0.0.2] denied")));
    // The granted monitor goes on receiving (the denials among the lines);
    // the refused one gets nothing but its DENY.
    EXPECT_TRUE(daemon.state.MonitorLinkOn);
    EXPECT_EQ(link->ReplyPort(), granted.Port());
    EXPECT_EQ(granted.Next(), QStringLiteral("DATA>~<0>~<0>~<Remote-Access request from [127.0.0.2] denied>~<1>~<") +
                                  kStamp);
    daemon.log.WriteLog(QStringLiteral("S"), QStringLiteral("still here"));
    QString last;
    while (!(last = granted.Next(1000)).isEmpty() && !last.contains(QStringLiteral("still here"))) {
    }
    EXPECT_TRUE(last.contains(QStringLiteral("still here")));
}

// One datagram holds at most 65,507 bytes. A longer line arrives cut, saying
// so, and forwarding goes on: a line's size says nothing about the monitor.
TEST_F(MonitorLinkTest, ALineTooLongForADatagramArrivesCutAndForwardingGoesOn) {
    Monitor m("127.0.0.1");
    Send(m, "START>~<DUMMY");
    ASSERT_TRUE(m.Next().contains(QStringLiteral("START-request")));
    // The longest text a D-Bus caller may log, and a longer one.
    for (int length : {65536, 200000}) {
        SCOPED_TRACE(length);
        daemon.log.WriteLog(QStringLiteral("S"), QString(length, QLatin1Char('x')));
        const QString frame = m.Next();
        EXPECT_LE(frame.size(), kMaxMonitorDatagram);
        EXPECT_TRUE(frame.startsWith(QStringLiteral("DATA>~<0>~<0>~<xxx")));
        EXPECT_TRUE(frame.endsWith(QStringLiteral("xxx [... cut from %1 characters]>~<0>~<").arg(length) + kStamp))
            << frame.right(80).toStdString();
        EXPECT_TRUE(daemon.state.MonitorLinkOn);
        daemon.log.WriteLog(QStringLiteral("S"), QStringLiteral("the next line"));
        EXPECT_EQ(m.Next(), QStringLiteral("DATA>~<0>~<0>~<the next line>~<0>~<") + kStamp);
    }
    // A Dirsifter whose name alone would not fit twice in a list entry.
    daemon.state.Build.NtBuild = true;
    daemon.state.Dirsifters[0].SectionName = QString(40000, QLatin1Char('n'));
    Send(m, "CONNECT>~<UDP");
    QString entry;
    for (int i = 0; i < 8 && !entry.startsWith(QStringLiteral("DATA>~<-1>~<")); ++i) entry = m.Next();
    const QString name(kMaxLinkNameLength, QLatin1Char('n'));
    EXPECT_EQ(entry, QStringLiteral("DATA>~<-1>~<") + name + QStringLiteral(">~< > ") + name +
                         QStringLiteral(">~<0>~<") + kStamp);
    EXPECT_TRUE(daemon.state.MonitorLinkOn);
    EXPECT_EQ(Lines().filter(QStringLiteral("COMCOMMANDMON")), QStringList());
    EXPECT_EQ(Lines().filter(QStringLiteral("SENDDSLIST")), QStringList());
}

// Bound to every address, the daemon answers each monitor from the address
// that monitor dialled: a monitor takes answers from nowhere else.
TEST_F(MonitorLinkTest, AnswersLeaveFromTheAddressTheMonitorDialled) {
    {
        QUdpSocket probe;
        if (!probe.bind(QHostAddress(QStringLiteral("127.0.1.1")), 0))
            GTEST_SKIP() << "127.0.1.1 cannot be bound here: " << probe.errorString().toStdString();
    }
    link->SetBindAddress(QHostAddress(QHostAddress::AnyIPv4));
    link->BindMonitorSocket();
    ASSERT_NE(link->LocalPort(), 0);
    for (const char *dialled : {"127.0.1.1", "127.0.0.1", "127.0.1.1"}) {
        SCOPED_TRACE(dialled);
        const QHostAddress address{QString::fromLatin1(dialled)};
        Allow(QStringLiteral("127.0.0.1"));
        Monitor m("127.0.0.1");
        m.Dial(address);
        ExpectNothingBeforeConnectAnswer(m);
        EXPECT_EQ(m.LastSender().toString(), address.toString());
        EXPECT_EQ(link->ReplySource().toString(), address.toString());
        // The Dirsifter list.
        EXPECT_TRUE(m.Next().startsWith(QStringLiteral("DATA>~<-1>~<JOB>~<")));
        EXPECT_EQ(m.LastSender().toString(), address.toString());
        Send(m, "START>~<DUMMY");
        EXPECT_TRUE(m.Next().contains(QStringLiteral("START-request")));
        EXPECT_EQ(m.LastSender().toString(), address.toString());
        daemon.log.WriteLog(QStringLiteral("S"), QStringLiteral("a line"));
        EXPECT_EQ(m.Next(), QStringLiteral("DATA>~<0>~<0>~<a line>~<0>~<") + kStamp);
        EXPECT_EQ(m.LastSender().toString(), address.toString());
        // A refused monitor hears its DENY from there too.
        Allow(QStringLiteral("10."));
        Send(m, "CONNECT>~<UDP");
        EXPECT_EQ(m.Next(), QStringLiteral("DENY>~<DUMMY"));
        EXPECT_EQ(m.LastSender().toString(), address.toString());
    }
}

TEST_F(MonitorLinkTest, ReloadThatWithdrawsAccessStopsForwarding) {
    Monitor m("127.0.0.1");
    Send(m, "START>~<DUMMY");
    ASSERT_TRUE(m.Next().contains(QStringLiteral("START-request")));
    Allow(QStringLiteral("10."));
    daemon.log.WriteLog(QStringLiteral("S"), QStringLiteral("secret"));
    daemon.log.WriteLog(QStringLiteral("S"), QStringLiteral("more"));
    EXPECT_FALSE(daemon.state.MonitorLinkOn);
    EXPECT_EQ(Lines().filter(QStringLiteral("Remote-Access for [127.0.0.1] withdrawn")).size(), 1);
    Send(m, "CONNECT>~<UDP");
    EXPECT_EQ(m.Next(), QStringLiteral("DENY>~<DUMMY"));
}

// A handler that waits (a run-state change waiting on the Configuration
// Manager) must not hold up the datagrams behind it.
TEST_F(MonitorLinkTest, DatagramsAreHandledWhileAHandlerWaits) {
    Monitor m("127.0.0.1");
    Send(m, "START>~<DUMMY");
    ASSERT_TRUE(m.Next().contains(QStringLiteral("START-request")));
    bool stopSeenInside = false;
    onStartStop = [&](const QString &) {
        Send(m, "STOP>~<DUMMY");
        stopSeenInside = test::WaitUntil([&] { return !daemon.state.MonitorLinkOn; }, 3000);
    };
    Send(m, "STARTD>~<DUMMY");
    ASSERT_TRUE(test::WaitUntil([&] { return !actionsCalled.isEmpty(); }, 3000));
    EXPECT_TRUE(stopSeenInside);
}

TEST_F(MonitorLinkTest, NtConnectChoosesChannelAndSendsList) {
    daemon.state.Build.NtBuild = true;
    daemon.state.Dirsifters[1].SectionName = QStringLiteral("SECOND");
    daemon.state.DirsifterCount = 2;
    Monitor m("127.0.0.1");
    Send(m, "CONNECT>~<UDP");
    EXPECT_EQ(m.Next(), QStringLiteral("IDLE>~<DUMMY"));
    EXPECT_EQ(m.Next(), QStringLiteral("CONNECT>~<DUMMY"));
    EXPECT_EQ(m.Next(), QStringLiteral("DATA>~<-1>~<JOB>~< > JOB>~<0>~<") + kStamp);
    EXPECT_EQ(m.Next(), QStringLiteral("DATA>~<-1>~<SECOND>~< > SECOND>~<0>~<") + kStamp);

    // "IPC": the answers and the list go by the local channel.
    Send(m, "CONNECT>~<IPC");
    ASSERT_TRUE(test::WaitUntil([&] { return comCalls.size() == 4; }, 3000));
    EXPECT_EQ(objectsCreated, 3);
    EXPECT_EQ(comCalls.at(0), QStringLiteral("Command IDLE"));
    EXPECT_EQ(comCalls.at(1), QStringLiteral("Command CONNECT"));
    EXPECT_EQ(comCalls.at(2), QStringLiteral("SetMessage M| > JOB|0|") + kStamp + QStringLiteral("|-1|JOB"));
    EXPECT_TRUE(daemon.state.MonitorViaCom);
    EXPECT_EQ(m.Next(300), QString());

    // A CONNECT without a channel is answered and chooses nothing.
    daemon.state.MonitorViaCom = false;
    Send(m, "CONNECT");
    EXPECT_EQ(m.Next(), QStringLiteral("IDLE>~<DUMMY"));
    EXPECT_EQ(m.Next(), QStringLiteral("CONNECT>~<DUMMY"));
    EXPECT_EQ(m.Next(300), QString());
}

TEST_F(MonitorLinkTest, UdpConnectIsAnsweredByUdpAfterALocalMonitorInBothBuilds) {
    for (const bool nt : {false, true}) {
        SCOPED_TRACE(nt ? "NT build" : "non-NT build");
        daemon.state.Build.NtBuild = nt;
        comCalls.clear();
        // A local monitor used D-Bus before: the link went local, with
        // forwarding on.
        daemon.state.MonitorViaCom = true;
        daemon.state.MonitorLinkOn = true;
        Monitor m("127.0.0.1");
        Send(m, "CONNECT>~<UDP");
        // Its own log line comes first, by UDP as well.
        EXPECT_EQ(m.Next(), QStringLiteral("DATA>~<0>~<0>~<Receiving CONNECT-request from remote-monitor 127.0.0.1>~<1>~<") +
                                kStamp);
        EXPECT_EQ(m.Next(), QStringLiteral("IDLE>~<DUMMY"));
        EXPECT_EQ(m.Next(), QStringLiteral("CONNECT>~<DUMMY"));
        EXPECT_EQ(m.Next(), QStringLiteral("DATA>~<-1>~<JOB>~< > JOB>~<0>~<") + kStamp);
        EXPECT_FALSE(daemon.state.MonitorViaCom);
        EXPECT_TRUE(comCalls.isEmpty());
        // Log lines now follow the UDP monitor too.
        Send(m, "START>~<DUMMY");
        EXPECT_TRUE(m.Next().startsWith(QStringLiteral("DATA>~<0>~<0>~<Receiving START-request")));
        Send(m, "STOP>~<DUMMY");
        ASSERT_TRUE(test::WaitUntil([&] { return !daemon.state.MonitorLinkOn; }, 3000));
    }
}

// A CONNECT of a few bytes, from a source nobody vouches for, brings back
// the whole Dirsifter list at most once a second per sender: repeats within
// the second are answered with the run state and CONNECT alone, and a
// monitor that reconnected meanwhile (a new port at the same address) gets
// its list once the second is over.
TEST_F(MonitorLinkTest, TheListGoesToOneSenderAtMostOnceASecond) {
    daemon.state.Dirsifters.resize(22);
    for (int i = 1; i < 20; ++i) daemon.state.Dirsifters[i].SectionName = QStringLiteral("JOB%1").arg(i);
    daemon.state.DirsifterCount = 20;
    const auto countFrames = [](Monitor &m, int ms, int *entries, int *connects) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            const QString f = m.Next(50);
            if (f.startsWith(QLatin1String("DATA>~<-1>~<"))) ++*entries;
            if (f == QLatin1String("CONNECT>~<DUMMY")) ++*connects;
        }
    };
    Monitor flood("127.0.0.1");
    for (int i = 0; i < 100; ++i) Send(flood, "CONNECT>~<UDP");
    int entries = 0;
    int connects = 0;
    countFrames(flood, 600, &entries, &connects);
    EXPECT_EQ(connects, 100);
    EXPECT_EQ(entries, 20) << "one list";
    // The second is over: one more list, for all the repeats together.
    daemon.clock.AdvanceMs(1000);
    countFrames(flood, 1200, &entries, &connects);
    EXPECT_EQ(entries, 40);

    // A monitor that reconnects within the second still gets its list.
    Monitor again("127.0.0.1");
    Send(again, "CONNECT>~<UDP");
    int newEntries = 0;
    int newConnects = 0;
    countFrames(again, 1500, &newEntries, &newConnects);
    EXPECT_EQ(newConnects, 1);
    EXPECT_EQ(newEntries, 20);
}

TEST_F(MonitorLinkTest, LocalChannelFramesAndLines) {
    daemon.state.MonitorViaCom = true;
    daemon.state.MonitorLinkOn = true;
    link->SendRunState(true);
    link->SendEnd();
    daemon.log.WriteLog(QStringLiteral("M"), QStringLiteral("hello"), 1, QString(), 0);
    EXPECT_EQ(comCalls, (QStringList{QStringLiteral("Command RUNNING"), QStringLiteral("Command END"),
                                     QStringLiteral("SetMessage M|hello|1|") + kStamp + QStringLiteral("|1|JOB")}));
    EXPECT_EQ(objectsCreated, 3);
}

TEST_F(MonitorLinkTest, FailedSendSwitchesOffAndLogsOnce) {
    struct Case {
        bool viaCom;
        std::function<void(MonitorLink &)> send;
        const char *prefix;
    };
    const Case cases[] = {
        {true, [](MonitorLink &l) { l.SendRunState(false); }, "COMCOMMANDMON: "},
        {true, [](MonitorLink &l) { l.SendLogLine(MonitorLogLine::System("x", 0, "")); }, "IPCMESSAGE: "},
        {true, [](MonitorLink &l) { l.SendDirsifterList(); }, "SENDDSLIST: "},
        // No monitor has spoken yet: nowhere to send to.
        {false, [](MonitorLink &l) { l.SendEnd(); }, "COMCOMMANDMON: "},
    };
    comAvailable = false;
    for (const auto &c : cases) {
        daemon.bar.lines.clear();
        daemon.state.MonitorViaCom = c.viaCom;
        daemon.state.MonitorLinkOn = true;
        c.send(*link);
        EXPECT_FALSE(daemon.state.MonitorLinkOn) << c.prefix;
        ASSERT_EQ(Lines().size(), 1) << c.prefix;
        EXPECT_TRUE(Lines().at(0).startsWith(QStringLiteral("2 [SYS] ") + QString::fromLatin1(c.prefix)))
            << Lines().at(0).toStdString();
    }
}

TEST_F(MonitorLinkTest, EmptyTableSendsNoList) {
    daemon.state.DirsifterCount = 0;
    daemon.state.MonitorViaCom = true;
    link->SendDirsifterList();
    EXPECT_TRUE(comCalls.isEmpty());
}

TEST_F(MonitorLinkTest, AllowedMonitorIsAnsweredDuringAFloodFromARefusedAddress) {
    Monitor stranger("127.0.0.2");
    Monitor m("127.0.0.1");
    // In bursts the kernel's buffer holds, with the link running between
    // them: the test and the link share one thread.
    auto flood = [&](int count) {
        for (int i = 0; i < count; ++i) {
            Send(stranger, "CONNECT>~<UDP");
            if (i % 100 == 99) test::Settle(5);
        }
    };
    flood(1500);
    // The allowed monitor asks in the middle of the flood.
    Send(m, "CONNECT>~<UDP");
    flood(1500);
    EXPECT_EQ(m.Next(10000), QStringLiteral("IDLE>~<DUMMY"));
    EXPECT_EQ(m.Next(), QStringLiteral("CONNECT>~<DUMMY"));
    EXPECT_EQ(m.Next(), QStringLiteral("DATA>~<-1>~<JOB>~< > JOB>~<0>~<") + kStamp);
    // And after it.
    ExpectNothingBeforeConnectAnswer(m);
    // The stranger was told no, and the log got one line for it.
    EXPECT_EQ(stranger.Next(), QStringLiteral("DENY>~<DUMMY"));
    QCoreApplication::processEvents();
    EXPECT_EQ(Lines().filter(QStringLiteral("Remote-Access request from [127.0.0.2] denied")).size(), 1);
    EXPECT_EQ(Lines().filter(QStringLiteral("127.0.0.2")).size(), 1);
}

TEST_F(MonitorLinkTest, FloodIsSurvived) {
    // However many datagrams arrive, the link never holds more than its
    // queue's bound: each handled datagram looks at what is still queued.
    qsizetype mostQueued = 0;
    onStartStop = [&](const QString &) { mostQueued = std::max(mostQueued, link->QueuedDatagrams()); };
    Monitor m("127.0.0.1");
    // Bursts the kernel's buffer holds, each read at once while the link
    // handles one datagram per pass: the queue fills faster than it drains,
    // well past its bound, without the kernel dropping anything first.
    for (int i = 0; i < 4000; ++i) {
        Send(m, "STOPD>~<DUMMY");
        if (i % 40 == 39) QCoreApplication::processEvents();
    }
    // Let the link work through whatever it kept.
    ASSERT_TRUE(test::WaitUntil([&] { return link->QueuedDatagrams() == 0; }, 10000));
    ExpectNothingBeforeConnectAnswer(m);
    EXPECT_GE(mostQueued, MonitorLink::kMaxQueuedDatagrams - 1) << "the flood never reached the bound";
    EXPECT_LE(mostQueued, MonitorLink::kMaxQueuedDatagrams);
    // What was dropped is told, not lost in silence.
    ASSERT_TRUE(test::WaitUntil([&] { return !Lines().filter(QStringLiteral("dropped, too many were waiting")).isEmpty(); }, 3000));
}

// However many addresses a flood comes from, the log gets a few lines.
TEST_F(MonitorLinkTest, ManyRefusedSendersCostAFewLines) {
    constexpr int kSenders = 120;
    std::vector<std::unique_ptr<Monitor>> senders;
    for (int i = 0; i < kSenders; ++i) {
        const QByteArray address = "127.0.1." + QByteArray::number(i + 1);
        senders.push_back(std::make_unique<Monitor>(address.constData()));
    }
    for (int round = 0; round < 3; ++round) {
        for (auto &s : senders) Send(*s, "CONNECT>~<UDP");
        test::Settle(20);
    }
    // Every one was told no ...
    for (auto &s : senders) ASSERT_EQ(s->Next(), QStringLiteral("DENY>~<DUMMY"));
    test::Settle(100);
    // ... and the log named a few of them and counts the rest.
    const QStringList denied = Lines().filter(QStringLiteral("] denied"));
    EXPECT_EQ(denied.size(), RefusalNotes::kMaxSenders) << Lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_LE(Lines().size(), RefusalNotes::kMaxSenders + 1);
    EXPECT_LE(link->Notes().Senders(), RefusalNotes::kMaxSenders + 1);
}

// Datagrams forged to come from this machine at the link's own port: the
// link would answer itself, its answers reading as new requests.
TEST_F(MonitorLinkTest, DatagramsFromItsOwnPortAreNotHandled) {
    const quint16 own = link->LocalPort();
    // 127.0.0.2 is refused: its DENY would come back as another refusal.
    for (const char *from : {"127.0.0.1", "127.0.0.2"}) {
        for (const QByteArray &frame : {QByteArray("CONNECT>~<UDP"), QByteArray("START>~<DUMMY")}) {
            if (!test::SendForgedDatagram(from, own, own, frame)) GTEST_SKIP() << "no raw socket allowed";
        }
    }
    test::Settle(300);
    EXPECT_TRUE(Lines().isEmpty()) << Lines().mid(0, 5).join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(daemon.state.MonitorLinkOn);
    EXPECT_EQ(link->ReplyPort(), 0);
    // The link still serves a real monitor.
    Monitor m("127.0.0.1");
    ExpectNothingBeforeConnectAnswer(m);
}

// Two daemons that allow each other, and one datagram forged by a third
// host to come from one of them: the other answers once, and that is all.
TEST_F(MonitorLinkTest, TwoDaemonsDoNotAnswerEachOther) {
    test::LoggingDaemon otherDaemon;
    otherDaemon.state.Settings.MONITORPORT = 0;
    MonitorLinkActions none;
    MonitorLink other(otherDaemon.state, otherDaemon.log, access, none);
    other.SetBindAddress(QHostAddress(QStringLiteral("127.0.0.1")));
    otherDaemon.ports.Monitor = &other;
    other.BindMonitorSocket();
    ASSERT_NE(other.LocalPort(), 0);
    if (!test::SendForgedDatagram("127.0.0.1", other.LocalPort(), link->LocalPort(), "CONNECT>~<UDP"))
        GTEST_SKIP() << "no raw socket allowed";
    test::Settle(300);
    EXPECT_EQ(Lines(), QStringList{QStringLiteral("1 [SYS] Receiving CONNECT-request from remote-monitor 127.0.0.1")});
    EXPECT_TRUE(otherDaemon.bar.lines.isEmpty());
    EXPECT_EQ(other.ReplyPort(), 0);
}

} // namespace
