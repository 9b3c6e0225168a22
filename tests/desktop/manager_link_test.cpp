/*
 * Exercises a ManagerLink over real UDP sockets on the loopback, with a fake manager at the far
 * end that scrambles and unscrambles with the same key. A test sends a plain frame such as
 * "CONTROL]~[STOP>~<TE", runs the event loop until some effect shows, then checks the frames sent
 * back, the shared daemon state, the log lines and the recorded actions. Both ends live on one
 * thread, so nothing arrives unless events run. The link learns the manager's port from a
 * datagram, which is why tests that make the link speak first let the manager send a HELLO.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <functional>
#include <stdexcept>

#include "common/date_time.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/log_writer.h"
#include "core/null_ports.h"
#include "core/scrambler.h"
#include "desktop/manager_link.h"
#include "test_support.h"

using namespace brv;

namespace {

const QByteArray kTestKey = "Tq7Wm2Lx9Rb4Kc8Nz3Pv";
// The acknowledgement in plain text, compared with unscrambled frames. It ends in TR, so the fake
// manager's automatic answer, which looks for TE, does not acknowledge an acknowledgement and
// start an endless exchange.
const QString kAck = QStringLiteral("-]~[->~<TR");

// Keeps what the log writes to the message bar. The line is stored before events may run, so lines
// logged by nested handlers come after the one that let them run.
struct LogLines : NullMessageBar {
    void ShowLogLine(int, int mType, const QString &text) override {
        lines.push_back({mType, text});
        // A log line can reach a window or a monitor, which may run events.
        if (dispatching) QCoreApplication::processEvents();
    }
    // Matches part of a line's text. A negative mType accepts any type; Has(text, 1) passes over a
    // line of type 0 with the same text.
    bool Has(const QString &part, int mType = -1) const {
        for (const auto &l : lines)
            if (l.text.contains(part) && (mType < 0 || l.mType == mType)) return true;
        return false;
    }
    struct Line { int mType; QString text; };
    QList<Line> lines;
    // Off by default, so that logging runs no events; the flood test turns it on to have handlers
    // re-entered from inside a log call.
    bool dispatching = false;
};

// The Configuration Manager's side on the loopback: records every frame the
// daemon sends it and acknowledges those tagged "TE" while autoAck is on.
// It answers from its own readyRead, so it keeps working inside the
// daemon's nested waits.
struct FakeManager {
    // The scrambler is held by reference and must outlive this object, so the fixture declares its
    // scrambler before its manager.
    explicit FakeManager(const Scrambler &s) : scrambler(s) {
        socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            // Reads until the socket is empty: Qt does not signal readyRead again for later
            // datagrams while earlier ones are left unread.
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram d = socket.receiveDatagram();
                const QString frame = QString::fromLatin1(scrambler.UnscrambleBytes(d.data()));
                frames << frame;
                // END is tagged TE like the others but gets no acknowledgement here, as the daemon
                // does not wait for one after it.
                if (autoAck && frame.endsWith(QLatin1String(">~<TE")) && frame != QLatin1String("CONTROL]~[END>~<TE"))
                    Send(kAck);
                // Called last, when the frame is already in frames and its acknowledgement, if
                // any, has been sent.
                if (onFrame) onFrame(frame);
            }
        });
    }
    // Sends the bytes as they are, which lets tests deliver frames that no scrambler would
    // produce.
    void SendRaw(const QByteArray &bytes) { socket.writeDatagram(bytes, QHostAddress::LocalHost, daemonPort); }
    void Send(const QString &plain, const Scrambler *with = nullptr) {
        SendRaw((with ? *with : scrambler).ScrambleBytes(plain.toLatin1()));
    }
    int Count(const QString &frame) const { return int(frames.count(frame)); }

    const Scrambler &scrambler;
    QUdpSocket socket;
    // Where datagrams go. MakeLink sets it from the bound link, so it has to be set again whenever
    // a test uses another link.
    quint16 daemonPort = 0;
    bool autoAck = true;
    QStringList frames;
    std::function<void(const QString &)> onFrame;
};

// A daemon's state and log, the link bound to an ephemeral loopback port,
// and actions that record what they were asked to do.
struct LinkFixture : ::testing::Test {
    // The initialisers rely on declaration order: state, ports, clock and scrambler are declared
    // ahead of the log and manager that take them.
    LinkFixture() : scrambler(kTestKey), log(state, ports, clock), manager(scrambler) {
        // Log output ends up in logLines through this pointer, which is how the tests see it.
        ports.MessageBar = &logLines;
        state.MessageBarShown = true;
        state.DaemonInitialized = true;
        state.Settings.COMMUNICATIONTIMEOUT = 3000;
        // Port 0 lets the system pick a free port, so parallel runs do not collide; MakeLink then
        // asks the link which one it got.
        state.Settings.REMOTEACCESSPORT = 0;
    }
    // The link is made here and not in the constructor because MakeLink uses ASSERT_TRUE, which
    // returns from its function and cannot be used in a constructor.
    void SetUp() override { MakeLink(); }

    // Replaces the current link with a newly bound one and points the manager at its port. Without
    // an argument the link shares the manager's scrambler.
    void MakeLink(const Scrambler *s = nullptr) {
        ManagerLinkActions a;
        a.StartStop = [this](const QString &action) {
            // Recorded before the throw, so a failing start still appears in calls.
            calls << action;
            if (throwOnStartStop) throw std::runtime_error("start failed");
        };
        a.Reload = [this] { calls << QStringLiteral("Reload"); };
        a.EndDaemon = [this] { calls << QStringLiteral("EndDaemon"); };
        a.ShutdownDaemon = [this] { calls << QStringLiteral("ShutdownDaemon"); };
        a.IsRemoteAccessGranted = [this](const QString &address) {
            // Noted whatever the verdict. For datagrams that must have no visible effect, the size
            // of askedFor is the sign that they were reached.
            askedFor << address;
            return grant(address);
        };
        link = std::make_unique<ManagerLink>(state, log, s ? *s : scrambler, a);
        link->BindRemoteAccessSocket();
        ASSERT_TRUE(link->IsBound());
        manager.daemonPort = link->LocalPort();
    }

    test::Sandbox sandbox;
    DaemonState state;
    DaemonPorts ports;
    LogLines logLines;
    FixedClock clock{QDateTime(QDate(2024, 1, 1), QTime(12, 0))};
    Scrambler scrambler;
    LogWriter log;
    FakeManager manager;
    std::unique_ptr<ManagerLink> link;
    QStringList calls;
    QStringList askedFor;
    bool throwOnStartStop = false;
    std::function<bool(const QString &)> grant = [](const QString &a) { return a == QLatin1String("127.0.0.1"); };
};

TEST_F(LinkFixture, StatusIsAcknowledgedThenAnsweredAfterAPause) {
    struct Case { bool running; const char *answer; };
    for (const Case &c : {Case{false, "CONTROL]~[IDLE>~<TE"}, Case{true, "CONTROL]~[ACTIVE>~<TE"}}) {
        SCOPED_TRACE(c.answer);
        manager.frames.clear();
        state.Running = c.running;
        QElapsedTimer t;
        // Stays at -1 until the first acknowledgement arrives, so a later one cannot move the
        // time.
        qint64 ackAt = -1;
        manager.onFrame = [&](const QString &f) {
            if (f == kAck && ackAt < 0) ackAt = t.elapsed();
        };
        t.start();
        manager.Send(QStringLiteral("CONTROL]~[STATUS>~<TE"));
        ASSERT_TRUE(test::WaitUntil([&] { return manager.frames.size() >= 2; }, 3000));
        const qint64 answerAt = t.elapsed();
        EXPECT_EQ(manager.frames, (QStringList{kAck, QString::fromLatin1(c.answer)}));
        // The answer follows the acknowledgement after a pause of about 100 ms; 90 leaves room for
        // timer inaccuracy.
        EXPECT_GE(answerAt - ackAt, 90);
        EXPECT_TRUE(state.ManagerConnected);
        EXPECT_EQ(state.ManagerAddress, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(askedFor.value(0), QStringLiteral("127.0.0.1"));
    }
}

TEST_F(LinkFixture, StatusTaggedTRIsAnsweredOnlyWhenAlreadyConnected) {
    // With no link up, a STATUS tagged TR brings neither an acknowledgement nor an answer. The
    // HELLO tagged TE is then acknowledged and sets up the link, so one frame in total is
    // expected.
    manager.Send(QStringLiteral("CONTROL]~[STATUS>~<TR"));
    manager.Send(QStringLiteral("HELLO>~<TE")); // marks where the first was done
    ASSERT_TRUE(test::WaitUntil([&] { return manager.frames.size() >= 1; }, 3000));
    // Absence can't be waited for, so 200 ms of silence after the first frame stands for no second
    // one.
    EXPECT_TRUE(test::WaitUntil([&] { return manager.frames.size() >= 2; }, 200) == false);
    EXPECT_EQ(manager.frames, QStringList{kAck});

    manager.frames.clear();
    ASSERT_TRUE(state.ManagerConnected);
    manager.Send(QStringLiteral("CONTROL]~[STATUS>~<TR"));
    ASSERT_TRUE(test::WaitUntil([&] { return !manager.frames.isEmpty(); }, 3000));
    // Now that the link is up the same request is answered, still without an acknowledgement
    // because its tag is TR.
    EXPECT_EQ(manager.frames, QStringList{QStringLiteral("CONTROL]~[IDLE>~<TE")});
}

TEST_F(LinkFixture, CommandsGoThroughTheGuardedActions) {
    struct Case {
        const char *word;
        bool running, reloading, nt;
        QStringList expected;
    };
    const QStringList none;
    // Reloading blocks START, STOP and RELOAD but not END, which then goes to ShutdownDaemon
    // unless NtBuild is set. Words must match exactly: "start" and "START " cause no action.
    const Case cases[] = {
        {"START", false, false, false, {QStringLiteral("Start")}},
        {"START", false, true, false, none},
        {"STOP", true, false, false, {QStringLiteral("Stop")}},
        {"STOP", true, true, false, none},
        {"RELOAD", true, false, false, {QStringLiteral("Reload")}},
        {"RELOAD", false, true, false, none},
        {"END", true, false, false, {QStringLiteral("EndDaemon")}},
        {"END", true, true, false, {QStringLiteral("ShutdownDaemon")}},
        {"END", true, true, true, {QStringLiteral("EndDaemon")}},
        {"start", false, false, false, none},
        {"START ", false, false, false, none},
        {"NOSUCH", false, false, false, none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 running=%2 reloading=%3 nt=%4")
                         .arg(QLatin1String(c.word)).arg(c.running).arg(c.reloading).arg(c.nt).toStdString());
        calls.clear();
        manager.frames.clear();
        state.Running = c.running;
        state.Reloading = c.reloading;
        state.Build.NtBuild = c.nt;
        manager.Send(QStringLiteral("CONTROL]~[") + QLatin1String(c.word) + QStringLiteral(">~<TE"));
        manager.Send(QStringLiteral("HELLO>~<TE")); // handled after the command
        ASSERT_TRUE(test::WaitUntil([&] { return manager.frames.size() >= 2; }, 3000));
        // Two acknowledgements, one for the command and one for the HELLO: a command that is
        // blocked or unknown is acknowledged all the same.
        EXPECT_EQ(manager.frames, (QStringList{kAck, kAck}));
        EXPECT_EQ(calls, c.expected);
    }
}

// Once the shutdown has begun nothing is answered or carried out (the
// manager has been or is about to be told END); the acknowledgement that
// the stop's own message waits for still ends that wait.
TEST_F(LinkFixture, OnlyAcknowledgementsCountOnceTheShutdownHasBegun) {
    manager.Send(QStringLiteral("HELLO>~<TE"));
    ASSERT_TRUE(test::WaitUntil([&] { return state.ManagerConnected && !manager.frames.isEmpty(); }, 3000));
    manager.frames.clear();
    // Emptied after the HELLO, so that the count of five below belongs to the five words alone.
    askedFor.clear();
    state.ShuttingDown = true;
    // Logging of requests is switched on so that the empty log further down means something.
    state.Settings.AUTOLOGINTERNALCOMMANDS = 1;
    for (const char *word : {"END", "STATUS", "START", "RELOAD", "DISCONNECT"})
        manager.Send(QStringLiteral("CONTROL]~[") + QLatin1String(word) + QStringLiteral(">~<TE"));
    ASSERT_TRUE(test::WaitUntil([&] { return askedFor.size() == 5; }, 3000));
    // The access check comes before any reply, so a little more time is given for a wrong reply to
    // turn up.
    test::Settle(200);
    EXPECT_TRUE(manager.frames.isEmpty()) << manager.frames.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(logLines.lines.isEmpty());
    // DISCONNECT was among the five words, and it too was ignored.
    EXPECT_TRUE(state.ManagerConnected);

    // The stop's message is acknowledged well before its time-out.
    state.Settings.COMMUNICATIONTIMEOUT = 30000;
    QElapsedTimer t;
    t.start();
    // Returns when the acknowledgement arrives or the time-out passes, running events meanwhile so
    // that the fake manager can answer. The text is passed without a tag; the link adds ">~<TE",
    // as the frame checked below shows.
    link->SendManagerMessage(QStringLiteral("CONTROL]~[STOP"));
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_TRUE(state.ManagerConnected);
    EXPECT_EQ(manager.frames, QStringList{QStringLiteral("CONTROL]~[STOP>~<TE")});
}

// IDLE and ACTIVE are a daemon's answers to STATUS: another daemon's (or
// this one's own) is not a Configuration Manager making itself known.
TEST_F(LinkFixture, ADaemonsAnswersAreNotRequests) {
    state.Settings.AUTOLOGINTERNALCOMMANDS = 1;
    // The third frame carries an unknown tag, to show that it is the word and not the tag that
    // rules these out.
    for (const char *plain : {"CONTROL]~[IDLE>~<TE", "CONTROL]~[ACTIVE>~<TE", "CONTROL]~[IDLE>~<XX"})
        manager.Send(QString::fromLatin1(plain));
    ASSERT_TRUE(test::WaitUntil([&] { return askedFor.size() == 3; }, 3000));
    test::Settle(200);
    EXPECT_TRUE(manager.frames.isEmpty()) << manager.frames.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(state.ManagerConnected);
    EXPECT_TRUE(state.ManagerAddress.isEmpty());
    EXPECT_TRUE(logLines.lines.isEmpty());
}

// A datagram forged to come from this machine at the link's own port would
// make the daemon its own Configuration Manager, acknowledging itself.
TEST_F(LinkFixture, DatagramsFromItsOwnPortAreNotHandled) {
    state.Settings.AUTOLOGINTERNALCOMMANDS = 1;
    const quint16 own = link->LocalPort();
    for (const char *from : {"127.0.0.1", "127.0.0.2"})
        if (!test::SendForgedDatagram(from, own, own, scrambler.ScrambleBytes("CONTROL]~[STATUS>~<TE")))
            GTEST_SKIP() << "no raw socket allowed";
    // Nothing visible is expected, so there is no condition to wait for, just a fixed time.
    test::Settle(300);
    EXPECT_FALSE(state.ManagerConnected);
    EXPECT_TRUE(state.ManagerAddress.isEmpty());
    EXPECT_TRUE(logLines.lines.isEmpty()) << logLines.lines.value(0).text.toStdString();
    // The real manager is served as before.
    manager.Send(QStringLiteral("CONTROL]~[STATUS>~<TE"));
    ASSERT_TRUE(test::WaitUntil([&] { return manager.Count(QStringLiteral("CONTROL]~[IDLE>~<TE")) == 1; }, 3000));
}

TEST_F(LinkFixture, DisconnectAndLoggedRequests) {
    state.Settings.AUTOLOGINTERNALCOMMANDS = 1;
    // DISCONNECT is carried out during a reload as well, unlike START, STOP and RELOAD.
    state.Reloading = true;
    // The line break in the word must come out as "?" in the log, so that a sender cannot spread
    // one request over two log lines.
    manager.Send(QStringLiteral("CONTROL]~[NO\nSUCH>~<TE"));
    manager.Send(QStringLiteral("CONTROL]~[DISCONNECT>~<TE"));
    ASSERT_TRUE(test::WaitUntil([&] { return manager.frames.size() >= 2 && !state.ManagerConnected; }, 3000));
    EXPECT_TRUE(logLines.Has(QStringLiteral("Receiving NO?SUCH request from Configuration Manager [127.0.0.1]"), 0));
    EXPECT_TRUE(logLines.Has(QStringLiteral("Receiving DISCONNECT request from Configuration Manager [127.0.0.1]"), 0));
    // Not connected: the daemon's own messages are not sent.
    manager.frames.clear();
    link->SendManagerMessage(QStringLiteral("CONTROL]~[START"));
    EXPECT_TRUE(test::WaitUntil([&] { return !manager.frames.isEmpty(); }, 50) == false);
}

TEST_F(LinkFixture, RefusedSenderChangesNothing) {
    grant = [](const QString &) { return false; };
    // The link is preset with a different address, so that any change made by a refused sender
    // would show.
    state.ManagerConnected = true;
    state.ManagerAddress = QStringLiteral("10.9.9.9");
    // From an admitted sender these would in turn stop the daemon, drop the link as unreadable,
    // and drop it on request. A refusal has to come before all of that.
    for (const QByteArray &raw : {scrambler.ScrambleBytes("CONTROL]~[STOP>~<TE"), QByteArray("ABC"),
                                  scrambler.ScrambleBytes("CONTROL]~[DISCONNECT>~<TE")})
        manager.SendRaw(raw);
    ASSERT_TRUE(test::WaitUntil([&] { return askedFor.size() == 3; }, 3000));
    ASSERT_TRUE(test::WaitUntil([&] { return logLines.Has(QStringLiteral("Remote-Access request from [127.0.0.1] denied"), 1); }, 3000));
    EXPECT_EQ(logLines.lines.size(), 1); // the first refusal is told, the rest counted
    EXPECT_TRUE(manager.frames.isEmpty());
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(state.ManagerConnected);
    EXPECT_EQ(state.ManagerAddress, QStringLiteral("10.9.9.9"));
}

TEST_F(LinkFixture, NoAccessCheckMeansEverySenderIsRefused) {
    // A second link with no actions set at all. A missing access check must lead to a refusal, not
    // to a call of an empty function or to free access.
    ManagerLink bare(state, log, scrambler, ManagerLinkActions{});
    bare.BindRemoteAccessSocket();
    // The fixture's own link is still bound to its port, so the manager is redirected to this one.
    manager.daemonPort = bare.LocalPort();
    manager.Send(QStringLiteral("CONTROL]~[STATUS>~<TE"));
    ASSERT_TRUE(test::WaitUntil([&] { return logLines.Has(QStringLiteral("Remote-Access request from [127.0.0.1] denied")); }, 3000));
    EXPECT_TRUE(manager.frames.isEmpty());
}

TEST_F(LinkFixture, MalformedDatagramsDropTheLinkAndNothingElse) {
    const Scrambler otherKey(QByteArray("Zz9Yy8Xx7Ww6Vv5Uu4Tt"));
    struct Case { const char *name; QByteArray raw; bool acknowledged; };
    // Acknowledging depends on a readable TE tag alone: "no word" is acknowledged and the link
    // still drops, while a frame without a readable tag gets no reply.
    const Case cases[] = {
        {"odd length", scrambler.ScrambleBytes("CONTROL]~[STOP>~<TE") + "A", false},
        {"another key", otherKey.ScrambleBytes("CONTROL]~[STOP>~<TE"), false},
        {"not hex", QByteArray("ZZZZZZZZ"), false},
        {"empty", QByteArray(), false},
        {"no tag", scrambler.ScrambleBytes("CONTROL]~[STOP"), false},
        {"no word", scrambler.ScrambleBytes("CONTROL>~<TE"), true},
        {"binary noise", QByteArray("\x00\xff\x10\x80", 4), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        manager.frames.clear();
        // Raised again for each case, since the one before dropped the link.
        state.ManagerConnected = true;
        manager.SendRaw(c.raw);
        ASSERT_TRUE(test::WaitUntil([&] { return !state.ManagerConnected; }, 3000));
        EXPECT_EQ(manager.frames.size(), c.acknowledged ? 1 : 0);
        EXPECT_TRUE(calls.isEmpty());
    }
    // The link still works afterwards.
    manager.frames.clear();
    // A good frame is enough to bring the link back; no separate connect step is needed.
    manager.Send(QStringLiteral("CONTROL]~[START>~<TE"));
    ASSERT_TRUE(test::WaitUntil([&] { return !calls.isEmpty(); }, 3000));
    EXPECT_EQ(calls, QStringList{QStringLiteral("Start")});
    EXPECT_TRUE(state.ManagerConnected);
}

TEST_F(LinkFixture, UnknownTagIsNoAcknowledgementButTheCommandCounts) {
    state.Settings.AUTOLOGINTERNALCOMMANDS = 1;
    struct Case { const char *plain; QStringList expected; };
    const Case cases[] = {
        {"CONTROL]~[STOP>~<XX", {QStringLiteral("Stop")}},
        {"CONTROL]~[START>~<", {QStringLiteral("Start")}},
        {"CONTROL]~[RELOAD>~<te>~<TE", {QStringLiteral("Reload")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plain);
        calls.clear();
        manager.frames.clear();
        logLines.lines.clear();
        // Preset so that the check below proves an unknown tag does not drop the link, unlike a
        // frame with no tag.
        state.ManagerConnected = true;
        manager.Send(QString::fromLatin1(c.plain));
        ASSERT_TRUE(test::WaitUntil([&] { return !calls.isEmpty(); }, 3000));
        EXPECT_EQ(calls, c.expected);
        EXPECT_TRUE(state.ManagerConnected);
        EXPECT_TRUE(logLines.Has(QStringLiteral(" request from Configuration Manager [127.0.0.1]"), 0));
    }
    // Not acknowledged; STATUS is answered as the link stands.
    calls.clear();
    manager.Send(QStringLiteral("CONTROL]~[STATUS>~<??"));
    ASSERT_TRUE(test::WaitUntil([&] { return !manager.frames.isEmpty(); }, 3000));
    // The frames were last cleared before the RELOAD case, so the exact match also proves that
    // case was not acknowledged, although its text ends in TE.
    EXPECT_EQ(manager.frames, QStringList{QStringLiteral("CONTROL]~[IDLE>~<TE")});
}

TEST_F(LinkFixture, OversizedDatagramIsLoggedAndIgnored) {
    state.ManagerConnected = true;
    QByteArray big = scrambler.ScrambleBytes("CONTROL]~[STOP>~<TE");
    // A well-formed STOP at the front makes sure that size alone is the reason for ignoring the
    // datagram: the padding by itself already reaches the limit.
    big.append(QByteArray(ManagerLink::kMaxDatagramBytes, '0'));
    manager.SendRaw(big);
    ASSERT_TRUE(test::WaitUntil([&] { return logLines.Has(QStringLiteral("Configuration Manager datagram from [127.0.0.1] ignored"), 1); }, 3000));
    // Ignored means that the command is not carried out; the link is still dropped, as for a
    // malformed frame.
    EXPECT_FALSE(state.ManagerConnected);
    EXPECT_TRUE(manager.frames.isEmpty());
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(LinkFixture, DaemonWithoutAKeyReadsNoFrame) {
    const Scrambler none;
    MakeLink(&none);
    state.ManagerConnected = true;
    manager.SendRaw(Scrambler(QByteArray()).ScrambleBytes("CONTROL]~[START>~<TE"));
    ASSERT_TRUE(test::WaitUntil([&] { return !state.ManagerConnected; }, 3000));
    EXPECT_TRUE(state.ManagerAddress.isEmpty());
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(manager.frames.isEmpty());
}

TEST_F(LinkFixture, FailingActionIsLoggedAndDropsTheLink) {
    throwOnStartStop = true;
    manager.Send(QStringLiteral("CONTROL]~[START>~<TE"));
    // The link catches the exception, since one must not travel through Qt's event loop, and logs
    // its text in the brackets as type 2.
    ASSERT_TRUE(test::WaitUntil([&] { return logLines.Has(QStringLiteral("Configuration Manager request START failed [start failed]"), 2); }, 3000));
    EXPECT_FALSE(state.ManagerConnected);
}

TEST_F(LinkFixture, MissingAcknowledgementEndsTheWaitAtTheTimeoutWithoutBlocking) {
    manager.autoAck = false;
    state.ManagerConnected = true;
    state.ManagerAddress = QStringLiteral("127.0.0.1");
    manager.Send(QStringLiteral("HELLO>~<TE")); // the daemon learns the manager's port
    ASSERT_TRUE(test::WaitUntil([&] { return !manager.frames.isEmpty(); }, 3000));
    manager.frames.clear();
    state.Settings.COMMUNICATIONTIMEOUT = 250;

    // Counts a 10 ms timer that can fire only while events run, which tells a wait that runs
    // events from one that blocks the thread.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QElapsedTimer t;
    t.start();
    link->SendManagerMessage(QStringLiteral("CONTROL]~[STOP"));
    const qint64 took = t.elapsed();
    EXPECT_EQ(manager.frames, QStringList{QStringLiteral("CONTROL]~[STOP>~<TE")});
    EXPECT_FALSE(state.ManagerConnected);
    // A time-out drops the link but keeps the address, whereas a failed send clears it.
    EXPECT_EQ(state.ManagerAddress, QStringLiteral("127.0.0.1"));
    // The pause of 100 ms before the wait plus the time-out of 250 ms, less 5 ms for timer
    // rounding, makes at least 345 ms. About 34 ticks fit into that, so asking for more than 10 is
    // lenient.
    EXPECT_GE(took, 100 + 250 - 5);
    EXPECT_LT(took, 2000);
    EXPECT_GT(ticks, 10); // events ran during the pause and the wait
}

TEST_F(LinkFixture, AcknowledgementEndsTheWaitEarly) {
    manager.Send(QStringLiteral("HELLO>~<TE"));
    ASSERT_TRUE(test::WaitUntil([&] { return state.ManagerConnected && !manager.frames.isEmpty(); }, 3000));
    // Far above the 3000 ms allowed below, so a missed acknowledgement fails the test instead of
    // passing by time-out.
    state.Settings.COMMUNICATIONTIMEOUT = 30000;
    QElapsedTimer t;
    t.start();
    link->SendManagerMessage(QStringLiteral("CONTROL]~[START"));
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_TRUE(state.ManagerConnected);
    EXPECT_EQ(manager.frames.last(), QStringLiteral("CONTROL]~[START>~<TE"));
}

TEST_F(LinkFixture, ZeroTimeoutSendsAndDropsTheLinkAtOnce) {
    manager.Send(QStringLiteral("HELLO>~<TE"));
    ASSERT_TRUE(test::WaitUntil([&] { return state.ManagerConnected && !manager.frames.isEmpty(); }, 3000));
    // Zero and negative time-outs behave alike: the message goes out, no acknowledgement is
    // awaited and the link counts as dropped.
    for (int timeout : {0, -5}) {
        state.ManagerConnected = true;
        state.Settings.COMMUNICATIONTIMEOUT = timeout;
        manager.frames.clear();
        link->SendManagerMessage(QStringLiteral("CONTROL]~[STOP"));
        EXPECT_FALSE(state.ManagerConnected);
        // The call may return before the manager's socket has been read, so the frame is waited
        // for separately.
        ASSERT_TRUE(test::WaitUntil([&] { return !manager.frames.isEmpty(); }, 3000));
        EXPECT_EQ(manager.frames.value(0), QStringLiteral("CONTROL]~[STOP>~<TE"));
    }
}

TEST_F(LinkFixture, FloodOfRequestsInsideWaitsStaysBounded) {
    // Each request is handled inside the pause of the one before: the
    // nesting must stop at a bound, and every handler must unwind.
    constexpr int kBurst = 30;
    // Sent without running events in between, so the requests queue up at the socket and are met
    // during the pauses of earlier ones.
    for (int i = 0; i < kBurst; ++i) manager.Send(QStringLiteral("CONTROL]~[STATUS>~<TE"));
    // Checked only between outermost events, so true means all unwound.
    ASSERT_TRUE(test::WaitUntil([&] { return manager.Count(kAck) == kBurst; }, 5000));
    const int answered = manager.Count(QStringLiteral("CONTROL]~[IDLE>~<TE"));
    EXPECT_GE(answered, 1);
    // Requests beyond the bound are acknowledged but get no IDLE, so all 30 acknowledgements
    // arrive with fewer than 30 answers.
    EXPECT_LT(answered, kBurst);
    EXPECT_TRUE(logLines.Has(QStringLiteral("too many messages waiting for acknowledgement"), 1));
    EXPECT_TRUE(state.ManagerConnected);
    // A fresh request is served normally.
    manager.frames.clear();
    manager.Send(QStringLiteral("CONTROL]~[STATUS>~<TE"));
    ASSERT_TRUE(test::WaitUntil([&] { return manager.Count(QStringLiteral("CONTROL]~[IDLE>~<TE")) == 1; }, 3000));
}

TEST_F(LinkFixture, EndGoesOutDirectlyEvenWhenNotConnected) {
    manager.Send(QStringLiteral("HELLO>~<TE"));
    ASSERT_TRUE(test::WaitUntil([&] { return state.ManagerConnected && !manager.frames.isEmpty(); }, 3000));
    manager.frames.clear();
    // Cleared by hand after the HELLO: the link still knows where the manager is but counts it as
    // not connected, a state in which SendManagerMessage sends nothing.
    state.ManagerConnected = false;
    QElapsedTimer t;
    t.start();
    link->SendManagerEnd();
    // Less than the 100 ms pause, so END goes out with neither the pause nor a wait for an
    // acknowledgement.
    EXPECT_LT(t.elapsed(), 50);
    ASSERT_TRUE(test::WaitUntil([&] { return !manager.frames.isEmpty(); }, 3000));
    EXPECT_EQ(manager.frames, QStringList{QStringLiteral("CONTROL]~[END>~<TE")});
}

TEST_F(LinkFixture, BindingDropsTheLinkAndAFailedSendForgetsTheManager) {
    manager.Send(QStringLiteral("HELLO>~<TE"));
    ASSERT_TRUE(test::WaitUntil([&] { return state.ManagerConnected; }, 3000));
    state.Settings.REMOTEACCESSPORT = -1; // not a port: the socket stays unbound
    link->BindRemoteAccessSocket();
    EXPECT_FALSE(state.ManagerConnected);
    EXPECT_FALSE(link->IsBound());

    // Set by force, because otherwise the message would be skipped and the send on the unbound
    // socket not tried.
    state.ManagerConnected = true;
    link->SendManagerMessage(QStringLiteral("CONTROL]~[STOP"));
    EXPECT_TRUE(state.ManagerAddress.isEmpty());
    link->SendManagerEnd(); // nothing to send to: no effect, no crash
}

} // namespace

namespace {

// A sender on a loopback address of its own (127.0.0.x): the access list
// tells it apart from the Configuration Manager on 127.0.0.1.
struct Stranger {
    explicit Stranger(const char *address) { socket.bind(QHostAddress(QString::fromLatin1(address)), 0); }
    // Sends count datagrams, letting the daemon's side run now and then so
    // the kernel's buffer does not simply drop most of them.
    int Flood(const QByteArray &datagram, quint16 port, int count) {
        // Counts datagrams the local socket accepted in full; the daemon's side may still lose
        // some.
        int sent = 0;
        for (int i = 0; i < count; ++i) {
            if (socket.writeDatagram(datagram, QHostAddress::LocalHost, port) == datagram.size()) ++sent;
            // Runs events after the 200th, 400th and so on, which makes 15 times in a flood of
            // 3000.
            if (i % 200 == 199) QCoreApplication::processEvents();
        }
        return sent;
    }
    QUdpSocket socket;
};

// Has tells whether a line exists; this tells how often, which is what a limit on repeated lines
// needs.
int CountLines(const LogLines &l, const QString &part) {
    int n = 0;
    for (const auto &line : l.lines)
        if (line.text.contains(part)) ++n;
    return n;
}

TEST_F(LinkFixture, AllowedManagerIsAnsweredAfterAFloodOfRefusedAndOversizedDatagrams) {
    logLines.dispatching = true;
    Stranger stranger("127.0.0.2");
    ASSERT_EQ(stranger.socket.state(), QAbstractSocket::BoundState);
    // Scrambled with the right key, so the stranger's address is the one reason for refusing it.
    const QByteArray status = scrambler.ScrambleBytes("CONTROL]~[STATUS>~<TE");
    const int refused = stranger.Flood(status, manager.daemonPort, 3000);
    QByteArray big = status;
    big.append(QByteArray(ManagerLink::kMaxDatagramBytes, '0'));
    // These come from the admitted address, so they pass the access check and are turned away for
    // their size.
    for (int i = 0; i < 500; ++i) {
        manager.SendRaw(big);
        if (i % 200 == 199) QCoreApplication::processEvents();
    }
    ASSERT_GT(refused, 0);

    // After the flood the manager's request is acknowledged and answered.
    manager.frames.clear();
    manager.Send(QStringLiteral("CONTROL]~[STATUS>~<TE"));
    // A generous limit, as datagrams left over from the flood may have to be worked through first.
    ASSERT_TRUE(test::WaitUntil([&] { return manager.Count(QStringLiteral("CONTROL]~[IDLE>~<TE")) >= 1; }, 15000))
        << manager.frames.join(QLatin1Char(' ')).toStdString();
    EXPECT_GE(manager.Count(kAck), 1);
    // The stranger changed nothing and got nothing.
    EXPECT_EQ(state.ManagerAddress, QStringLiteral("127.0.0.1"));
    QCoreApplication::processEvents();
    // A few lines, not one per datagram.
    EXPECT_EQ(CountLines(logLines, QStringLiteral("Remote-Access request from [127.0.0.2] denied")), 1);
    EXPECT_EQ(CountLines(logLines, QStringLiteral("Configuration Manager datagram from [127.0.0.1] ignored")), 1);
}

} // namespace
