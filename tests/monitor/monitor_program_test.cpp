/*
 * Runs the whole monitor inside the test process with a sandboxed registry, a fixed clock and a
 * loopback UDP socket that plays the daemon. A fixture test calls make(), then Startup(), acts
 * through the toolbar, the link or the log, and reads the outcome from the shared MonitorState,
 * the window and the registry. FakeDaemon records the monitor's frames and can answer only after a
 * first datagram has told it where the monitor is. The bus channel is tested without a bus, by
 * giving the link a command callback and calling its Ipc methods. Socket traffic is handled only
 * while the event loop turns, hence the waits before the checks.
 */
#include <gtest/gtest.h>

#include <QMap>
#include <QScreen>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QFile>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QTimer>
#include <QTreeWidget>
#include <QUdpSocket>

#include "common/date_time.h"
#include "common/registry_store.h"
#include "common_ui/message_bar.h"
#include "monitor/link_client.h"
#include "monitor/monitor_about.h"
#include "monitor/monitor_log.h"
#include "monitor/monitor_program.h"
#include "monitor/monitor_settings.h"
#include "monitor/monitor_state.h"
#include "monitor/monitor_window.h"
#include "monitor/setup_dialog.h"
#include "monitor/startup_shortcut.h"
#include "platform/manager_program.h"
#include "platform/x11_windows.h"
#include "monitor_views.h"
#include "test_support.h"

namespace brv {
namespace {

// A daemon's monitor socket on loopback that records what it receives and
// answers as the test tells it.
struct FakeDaemon {
    QUdpSocket socket;
    QStringList received;
    // Sender of the latest datagram, and so the target of send(). Until the monitor has sent
    // something there is no one to answer.
    QHostAddress peer;
    quint16 peerPort = 0;
    // Looks for a free port from a start that depends on the process id, so that parallel runs
    // rarely meet: process 12345 starts at 20000 + 2345 = 22345 and goes on with 22352, 22359 and
    // so on. If none can be bound, port() stays 0.
    FakeDaemon() {
        // The monitor holds ports in 16 bits, below the system's ephemeral range.
        for (quint16 p = 20000 + quint16(QCoreApplication::applicationPid() % 5000); p < 32700; p += 7)
            if (socket.bind(QHostAddress::LocalHost, p)) break;
        QObject::connect(&socket, &QUdpSocket::readyRead, [this] {
            // Reads until nothing is pending, because readyRead is not emitted again for datagrams
            // that were left unread.
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram d = socket.receiveDatagram();
                received << QString::fromLatin1(d.data());
                peer = d.senderAddress();
                peerPort = quint16(d.senderPort());
            }
        });
    }
    quint16 port() const { return socket.localPort(); }
    void send(const QByteArray &frame) { socket.writeDatagram(frame, peer, peerPort); }
    // Looks through everything received so far, so a frame that came earlier satisfies it at once.
    // To wait for a repeat, compare received.count() instead.
    bool waitFor(const QString &frame) {
        return test::WaitUntil([&] { return received.contains(frame); }, 3000);
    }
};

struct MonitorFixture : ::testing::Test {
    test::Sandbox sandbox;
    RegistryStore registry{sandbox.file(QStringLiteral("reg"))};
    FixedClock clock{QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))};
    // Number of times the monitor asked for its process to end; the hook only counts, so the test
    // goes on.
    int ended = 0;
    QList<QString> modals;
    // Runs while the dialog object exists, in place of its modal loop. This is the one moment when
    // a test can inspect a dialog the program opened.
    std::function<void(QDialog &)> whenModal;
    std::unique_ptr<MonitorProgram> program;

    // Builds the program but does not start it, so a test can write registry values first. A
    // second call replaces the program; the new one is constructed before the old one is
    // destroyed, and both use the same registry.
    void make(bool previous = false) {
        MonitorOptions o;
        o.Major = 1;
        o.Minor = 4;
        o.Revision = 0;
        o.ProgramFolder = sandbox.file(QStringLiteral("bin"));
        o.PreviousInstanceRunning = previous;
        o.Windows = &noWindows;
        o.clock = &clock;
        o.EndProcess = [this] { ++ended; };
        // Records the dialog and returns at once; a real modal loop would wait for a user.
        o.RunModal = [this](QDialog &d) {
            modals << d.objectName();
            if (whenModal) whenModal(d);
        };
        program = std::make_unique<MonitorProgram>(o, registry);
    }
    MonitorState &st() { return program->state(); }
    frmLogwindow &win() { return program->window(); }
    QStringList rows() { return test::ShownRows(win()); }
    QStringList selector() { return test::SelectorEntries(win()); }
    WindowSystem noWindows;
};

// --- Link over UDP with a fake daemon -------------------------------------

TEST_F(MonitorFixture, ConnectsOverLoopbackAndShowsTheDaemonsLines) {
    make();
    ASSERT_TRUE(program->Startup());
    FakeDaemon daemon;
    win().cmbRemote->setEditText(QStringLiteral("127.0.0.1:") + QString::number(daemon.port()));
    win().ClickToolbarButton(QStringLiteral("connect"));
    ASSERT_TRUE(daemon.waitFor(QStringLiteral("CONNECT>~<UDP")));
    EXPECT_FALSE(st().Connected) << "the link is up only from the daemon's first reply";
    // The host enters the history when the connect is sent, before the daemon has answered.
    EXPECT_EQ(st().HostHistory[0], QStringLiteral("127.0.0.1:") + QString::number(daemon.port()));

    // IDLE raises the link with start enabled and stop disabled. CONNECT is what the monitor
    // answers with START.
    daemon.send("IDLE>~<DUMMY");
    daemon.send("CONNECT>~<DUMMY");
    // The fields after DATA are index, name, message, status and stamp. Index -1 marks a list
    // entry, numbered in order of arrival: Orders becomes [DS1], Invoices [DS2].
    daemon.send("DATA>~<-1>~<Orders>~< > Orders>~<0>~<05-03-2024 14:07.09");
    daemon.send("DATA>~<-1>~<Invoices>~< > Invoices>~<0>~<05-03-2024 14:07.09");
    ASSERT_TRUE(daemon.waitFor(QStringLiteral("START>~<DUMMY")));
    // START may reach the daemon before the monitor has read the list entries, so the selector is
    // awaited separately: "All" plus two names.
    ASSERT_TRUE(test::WaitUntil([&] { return win().cmbSelectLog->count() == 3; }, 3000));
    EXPECT_TRUE(st().Connected);
    EXPECT_EQ(win().ConnectPicture(), 9);
    EXPECT_FALSE(win().ToolbarButtonAt(10)->isEnabled());
    EXPECT_TRUE(win().ToolbarButtonAt(11)->isEnabled());
    EXPECT_EQ(selector(), (QStringList{"All", "[DS1] Orders", "[DS2] Invoices"}));
    // Slot 0 takes the lines of all Dirsifters, and slots 1 and 2 belong to one Dirsifter each.
    EXPECT_EQ(st().DirsifterLogBuffers.SlotCount(), 3);
    EXPECT_EQ(daemon.received.count(QStringLiteral("START>~<DUMMY")), 1);

    // Index 2 gives the row its [DS2] prefix; index 0 in the next frame stands for the daemon
    // itself and gives none.
    daemon.send("DATA>~<2>~<Invoices>~<file a.txt done>~<0>~<05-03-2024 14:08.00");
    daemon.send("DATA>~<0>~<0>~<daemon says hi>~<1>~<05-03-2024 14:08.01");
    // The daemon does not escape its frames: the separator inside a text.
    daemon.send("DATA>~<1>~<Orders>~<odd >~< text>~<2>~<05-03-2024 14:08.02");
    // The monitor's own "Connecting with" row plus these three lines. The list entries added no
    // rows.
    ASSERT_TRUE(test::WaitUntil([&] { return win().RowCount() == 4; }, 3000));
    EXPECT_EQ(rows().mid(1), (QStringList{"[DS2] file a.txt done", "daemon says hi", "[DS1] odd >~< text"}));
    EXPECT_EQ(win().FrameCaption(), QStringLiteral("Log Window (UDP)"));
    EXPECT_EQ(st().DirsifterLogBuffers.Slot(2).Count(), 1);
    // Of the statuses 0, 1 and 2 just sent, only 2 raises the error count.
    EXPECT_EQ(st().ErrorCount, 1);

    // The selector's second Dirsifter shows its own lines without prefix.
    win().cmbSelectLog->setCurrentIndex(2);
    // The handler is called directly after the index is moved. As "All" sits at index 0, the
    // selector index equals the Dirsifter's slot number.
    program->SelectLogClick(2);
    EXPECT_EQ(st().SelectedLog, 2);
    EXPECT_EQ(win().FrameCaption(), QStringLiteral("[Invoices]"));
    EXPECT_EQ(rows(), QStringList{"file a.txt done"});

    win().ClickToolbarButton(QStringLiteral("start"));
    ASSERT_TRUE(daemon.waitFor(QStringLiteral("STARTD>~<DUMMY")));

    // While connected the same button disconnects: it sends STOP, lowers the link and empties both
    // the selector and the list.
    win().ClickToolbarButton(QStringLiteral("connect"));
    ASSERT_TRUE(daemon.waitFor(QStringLiteral("STOP>~<DUMMY")));
    EXPECT_FALSE(st().Connected);
    EXPECT_EQ(win().ConnectPicture(), 10);
    EXPECT_EQ(win().cmbSelectLog->count(), 0);
    EXPECT_EQ(win().RowCount(), 0);
}

TEST_F(MonitorFixture, RepliesOtherThanTheDaemonsAndBadFramesAreHandledSafely) {
    make();
    ASSERT_TRUE(program->Startup());
    FakeDaemon daemon;
    win().cmbRemote->setEditText(QStringLiteral("127.0.0.1:") + QString::number(daemon.port()));
    program->link().ToggleConnection();
    ASSERT_TRUE(daemon.waitFor(QStringLiteral("CONNECT>~<UDP")));

    // A stranger on another port is not the daemon: ignored.
    QUdpSocket stranger;
    // Port 0 lets the system choose, so the sender's port differs from the daemon's.
    stranger.bind(QHostAddress::LocalHost, 0);
    stranger.writeDatagram("RUNNING>~<DUMMY", QHostAddress::LocalHost, program->link().LocalPort());
    daemon.send("RUNNING>~<DUMMY");
    ASSERT_TRUE(test::WaitUntil([&] { return st().Connected; }, 3000));

    // Garbage of every shape: never a crash; a line that is no line is not shown.
    const int before = win().RowCount();
    // The frames go straight into the handler, so each one is finished before the next and no
    // waiting is needed. The last has an explicit length because its zero byte would end it as a C
    // string. Three of the seven have six fields, and one of those is turned down.
    for (const QByteArray &bad : {QByteArray(), QByteArray("DATA"), QByteArray("DATA>~<>~<x>~<y>~<0>~<t"),
                                  QByteArray("DATA>~<1>~<x>~<y>~<notanumber>~<t"), QByteArray(60000, 'x'),
                                  QByteArray("DATA>~<99999999999>~<x>~<y>~<0>~<t"), QByteArray("\xff\x00\x01", 3)})
        program->link().HandleDatagram(bad);
    // Only the two lines that split into six fields with a number reach the list.
    EXPECT_EQ(win().RowCount(), before + 2);
    // The last frame's keyword is unknown: the link counts as down again.
    EXPECT_FALSE(st().Connected);
    // An unknown keyword lowers the link and also switches off the stop button that RUNNING had
    // enabled.
    EXPECT_FALSE(win().ToolbarButtonAt(10)->isEnabled());

    program->link().HandleDatagram("DENY>~<DUMMY");
    // The host is named without the port that was typed after it.
    EXPECT_EQ(rows().last(), QStringLiteral("Access denied by 127.0.0.1"));
    EXPECT_EQ(win().ConnectPicture(), 10);
}

// A daemon sends its Dirsifter list and the lines of a busy round in bursts
// far bigger than one pass of the event loop handles; the kernel holds what
// the monitor has not read yet, and nothing is lost or reordered.
TEST_F(MonitorFixture, BurstsOfFramesArriveWholeNumberedAndInOrder) {
    make();
    ASSERT_TRUE(program->Startup());
    // The default bound of 75 would drop most of the 601 expected rows, so it is raised before any
    // line arrives.
    st().LogBufferSize = 1000;
    FakeDaemon daemon;
    win().cmbRemote->setEditText(QStringLiteral("127.0.0.1:") + QString::number(daemon.port()));
    program->link().ToggleConnection();
    ASSERT_TRUE(daemon.waitFor(QStringLiteral("CONNECT>~<UDP")));

    // More Dirsifters than files: 600 lines at five per file make 120 files, so numbers 121 to 303
    // stay without a line.
    const int dirsifters = 303, lines = 600;
    QList<QByteArray> frames{"RUNNING>~<DUMMY", "CONNECT>~<DUMMY"};
    QStringList wantSelector{QStringLiteral("All")}, wantRows;
    for (int k = 1; k <= dirsifters; ++k) {
        const QByteArray name = "Sifter" + QByteArray::number(k);
        // A list entry's message repeats the name behind " > ", but the selector text is built
        // from the name and the running number.
        frames << "DATA>~<-1>~<" + name + ">~< > " + name + ">~<0>~<05-03-2024 14:07.09";
        wantSelector << QStringLiteral("[DS%1] Sifter%1").arg(k);
    }
    // 120 files moved at once, five lines each, spread over the Dirsifters.
    for (int i = 1; i <= lines; ++i) {
        const int k = (i - 1) / 5 % dirsifters + 1;
        frames << "DATA>~<" + QByteArray::number(k) + ">~<Sifter" + QByteArray::number(k) + ">~<line " +
                      QByteArray::number(i) + ">~<0>~<05-03-2024 14:08.00";
        wantRows << QStringLiteral("[DS%1] line %2").arg(k).arg(i);
    }
    // Bursts of 150 with a single turn of the event loop between them.
    for (int i = 0; i < frames.size(); ++i) {
        daemon.send(frames[i]);
        // There are 2 + 303 + 600 = 905 frames, so the loop turns after the 150th, 300th and so on
        // up to the 900th; the last five wait for WaitUntil below.
        if (i % 150 == 149) QCoreApplication::processEvents();
    }
    // The first row is the monitor's own "Connecting with" line.
    ASSERT_TRUE(test::WaitUntil([&] { return win().RowCount() >= lines + 1; }, 20000)) << win().RowCount();
    // Gives surplus rows time to appear before the exact comparison.
    test::Settle(100);
    // Joined into one string, a mismatch is reported as a difference by line instead of two long
    // lists.
    EXPECT_EQ(selector().join(QLatin1Char('\n')).toStdString(), wantSelector.join(QLatin1Char('\n')).toStdString());
    EXPECT_EQ(st().DirsifterLogBuffers.SlotCount(), dirsifters + 1);
    EXPECT_EQ(rows().mid(1).join(QLatin1Char('\n')).toStdString(), wantRows.join(QLatin1Char('\n')).toStdString());
    EXPECT_EQ(st().DirsifterLogBuffers.Slot(dirsifters).Count(), 0);
    EXPECT_EQ(st().DirsifterLogBuffers.Slot(120).Count(), 5);
    EXPECT_EQ(daemon.received.count(QStringLiteral("START>~<DUMMY")), 1);
}

// Connects over loopback and takes the daemon's answer up to START.
void connectToFake(MonitorFixture &f, FakeDaemon &daemon) {
    // Needs a program that has been made and started. A failing ASSERT leaves only this helper,
    // not the test that called it.
    f.win().cmbRemote->setEditText(QStringLiteral("127.0.0.1:") + QString::number(daemon.port()));
    f.program->link().ToggleConnection();
    ASSERT_TRUE(daemon.waitFor(QStringLiteral("CONNECT>~<UDP")));
    daemon.send("RUNNING>~<DUMMY");
    daemon.send("CONNECT>~<DUMMY");
    // START answers the CONNECT sent after RUNNING, so once it arrives the monitor has handled
    // both frames.
    ASSERT_TRUE(daemon.waitFor(QStringLiteral("START>~<DUMMY")));
    ASSERT_TRUE(f.st().Connected);
}

// Connected, then the daemon ends: END, then its last line "Program Stopped.".
void connectThenEnd(MonitorFixture &f, FakeDaemon &daemon) {
    connectToFake(f, daemon);
    daemon.send("END>~<DUMMY");
    daemon.send("DATA>~<0>~<0>~<Program Stopped.>~<0>~<05-03-2024 14:09.00");
    // value() gives an empty string when there are no rows yet, where last() on an empty list
    // would not be allowed.
    ASSERT_TRUE(test::WaitUntil(
        [&] { return f.rows().value(f.rows().size() - 1) == QStringLiteral("Program Stopped."); }, 3000));
}

// An ending daemon sends END and then its last line "Program Stopped.": the
// line is shown, but the link stays down until a new connect is answered.
TEST_F(MonitorFixture, AfterEndOnlyAnAnswerToANewConnectBringsTheLinkUp) {
    make();
    ASSERT_TRUE(program->Startup());
    FakeDaemon daemon;
    connectThenEnd(*this, daemon);
    // The monitor's own notice about END comes before the daemon's last line, in the order of the
    // frames.
    EXPECT_EQ(rows().mid(rows().size() - 2),
              (QStringList{"Remote-daemon has ended!", "Program Stopped."}));
    EXPECT_FALSE(st().Connected);
    EXPECT_TRUE(program->link().DaemonEnded());
    EXPECT_EQ(win().ConnectPicture(), 10);
    EXPECT_FALSE(win().ToolbarButtonAt(10)->isEnabled());
    // With the daemon gone neither start nor stop is offered; an idle daemon would leave start
    // enabled.
    EXPECT_FALSE(win().ToolbarButtonAt(11)->isEnabled());
    // Late frames of any kind leave the link down.
    for (const QByteArray &late : {QByteArray("RUNNING>~<DUMMY"), QByteArray("CONNECT>~<DUMMY"), QByteArray("junk"),
                                   QByteArray("DATA>~<-1>~<X>~< > X>~<0>~<05-03-2024 14:09.00")})
        program->link().HandleDatagram(late);
    EXPECT_FALSE(st().Connected);
    EXPECT_EQ(win().ConnectPicture(), 10);
    // Only "All" remains, so the late list entry was not taken in.
    EXPECT_EQ(win().cmbSelectLog->count(), 1);
    // The late CONNECT gets no second START; the one counted here belongs to the first connection.
    EXPECT_EQ(daemon.received.count(QStringLiteral("START>~<DUMMY")), 1);

    // The next click connects again instead of disconnecting.
    win().ClickToolbarButton(QStringLiteral("connect"));
    // Waits for the count to reach two, because waitFor() would be satisfied by the first CONNECT.
    ASSERT_TRUE(test::WaitUntil([&] { return daemon.received.count(QStringLiteral("CONNECT>~<UDP")) == 2; }, 3000));
    EXPECT_FALSE(daemon.received.contains(QStringLiteral("STOP>~<DUMMY")));
    // The click alone does not raise the link; that takes the daemon's answer, here IDLE.
    EXPECT_FALSE(st().Connected);
    daemon.send("IDLE>~<DUMMY");
    ASSERT_TRUE(test::WaitUntil([&] { return st().Connected; }, 3000));
    EXPECT_FALSE(program->link().DaemonEnded());
    EXPECT_EQ(win().ConnectPicture(), 9);
    EXPECT_TRUE(win().ToolbarButtonAt(11)->isEnabled());
}

TEST_F(MonitorFixture, ClosingAfterTheDaemonEndedSendsNoStop) {
    make();
    ASSERT_TRUE(program->Startup());
    FakeDaemon daemon;
    connectThenEnd(*this, daemon);
    win().close();
    EXPECT_EQ(ended, 1);
    // Proving that nothing was sent needs time in which it could have arrived; without the pause
    // the next check would pass too early.
    test::Settle(200);
    EXPECT_FALSE(daemon.received.contains(QStringLiteral("STOP>~<DUMMY")));
    // Closing stores the history even though the link was already down, with the port kept as part
    // of the host.
    EXPECT_EQ(registry.Read(kMonitorHistoryKey, QStringLiteral("RemoteDaemon0")).value_or(QString()),
              QStringLiteral("127.0.0.1:") + QString::number(daemon.port()));
}

TEST_F(MonitorFixture, OnTheBusTooEndKeepsTheLinkDownUntilTheNextConnect) {
    make();
    ASSERT_TRUE(program->Startup());
    st().UseIPC = true;
    QStringList calls;
    // Takes the place of the bus call to the daemon and keeps only the command, not the second
    // argument. The Ipc methods called below are the opposite direction.
    program->link().SetDaemonCommand([&](const QString &c, const QString &) { calls << c; });
    program->link().ToggleConnection();
    program->link().IpcCommand(QStringLiteral("RUNNING"));
    program->link().IpcCommand(QStringLiteral("CONNECT"));
    ASSERT_TRUE(st().Connected);
    program->link().IpcCommand(QStringLiteral("END"));
    program->link().IpcSetMessage("S", "Program Stopped.", 0, "05-03-2024 14:09.00", "0", "0");
    // After END even a valid run state is ignored until the user connects again.
    program->link().IpcCommand(QStringLiteral("RUNNING"));
    EXPECT_FALSE(st().Connected);
    EXPECT_EQ(rows().last(), QStringLiteral("Program Stopped."));
    program->ToolbarButtonClick(QStringLiteral("connect"));
    program->link().IpcCommand(QStringLiteral("IDLE"));
    EXPECT_TRUE(st().Connected);
    // The second CONNECT comes from the toolbar click. There is no STOP, since the link was down,
    // and no second START, since the new answer was only IDLE.
    EXPECT_EQ(calls, (QStringList{"CONNECT", "START", "CONNECT"}));
}

// The daemon's replies and lines reach the monitor by datagram or by bus
// call; each one leaves the monitor in the same state on both channels.
// Among them a Dirsifter named with the field separator, whose lines a
// datagram carries unescaped, and a list entry that comes after END.
TEST_F(MonitorFixture, BothChannelsShowTheSameForEveryReplyAndLine) {
    const QString stamp = QStringLiteral("05-03-2024 14:08.00");
    struct Step {
        const char *reply;                      // a keyword, or null for a line
        const char *dsIndex, *dsName, *message; // the line: "-1" a list entry
        int status;
    };
    // The order matters. "Tw>~<o" is the second entry, so its lines carry index 2. DENY and BOGUS
    // each come between replies that raise the link again. After the END near the bottom a line, a
    // list entry and a RUNNING follow, so both channels are compared in the ended state too.
    const Step steps[] = {
        {"IDLE", nullptr, nullptr, nullptr, 0},
        {"CONNECT", nullptr, nullptr, nullptr, 0},
        {nullptr, "-1", "Orders", nullptr, 0},
        {nullptr, "-1", "Tw>~<o", nullptr, 0},
        {nullptr, "2", "Tw>~<o", "hello from one", 0},
        {nullptr, "2", "Tw>~<o", "a >~< b", 1},
        {nullptr, "1", "Orders", "file a.txt done", 2},
        {nullptr, "0", "0", "daemon says hi", 1},
        {"RUNNING", nullptr, nullptr, nullptr, 0},
        {"DENY", nullptr, nullptr, nullptr, 0},
        {"IDLE", nullptr, nullptr, nullptr, 0},
        {"BOGUS", nullptr, nullptr, nullptr, 0},
        {"CONNECT", nullptr, nullptr, nullptr, 0},
        {"END", nullptr, nullptr, nullptr, 0},
        {nullptr, "0", "0", "Program Stopped.", 0},
        {nullptr, "-1", "Late", nullptr, 0},
        {"RUNNING", nullptr, nullptr, nullptr, 0},
    };
    // What the monitor shows after each step, and the STARTs it sent.
    const auto run = [&](bool bus) {
        // Each run gets a fresh program, so the second does not inherit rows, selector or link
        // state from the first.
        make();
        // EXPECT and not ASSERT, because an ASSERT returns without a value and this lambda returns
        // a list.
        EXPECT_TRUE(program->Startup());
        FakeDaemon daemon;
        QStringList calls;
        if (bus) {
            st().UseIPC = true;
            program->link().SetDaemonCommand([&](const QString &c, const QString &) { calls << c; });
            program->link().ToggleConnection();
        } else {
            // The host the bus channel names, so the monitor's own lines agree.
            win().cmbRemote->setEditText(QStringLiteral("Localhost:") + QString::number(daemon.port()));
            win().ClickToolbarButton(QStringLiteral("connect"));
            EXPECT_TRUE(daemon.waitFor(QStringLiteral("CONNECT>~<UDP")));
        }
        QStringList shown;
        // Both channels are entered by a direct call, so a step is complete when its snapshot is
        // taken and no timing can make the runs differ.
        for (const Step &step : steps) {
            if (step.reply) {
                if (bus) program->link().IpcCommand(QString::fromLatin1(step.reply));
                else program->link().HandleDatagram(QByteArray(step.reply) + ">~<DUMMY");
            } else {
                const QString name = QString::fromLatin1(step.dsName);
                // List entries go through ListEntry(), which supplies the message itself; the
                // table leaves that column null for them.
                const bool entry = QLatin1String(step.dsIndex) == QLatin1String("-1");
                const MonitorLogLine line =
                    entry ? MonitorLogLine::ListEntry(name, stamp)
                          : MonitorLogLine{QStringLiteral("M"), QString::fromLatin1(step.dsIndex), name,
                                           QString::fromLatin1(step.message), step.status, stamp};
                if (bus) program->link().IpcSetMessage(line.Kind, line.Message, line.Status, line.ModTimeStamp, line.DsIndex, line.DsName);
                else program->link().HandleDatagram(BuildDataFrame(line).toLatin1());
            }
            // Labelled with the keyword, else the message, else the name. The first row is
            // skipped, and the flags print as 0 or 1. Rows and selector go into one arg() call, so
            // a place marker inside a row's text would not be replaced by the selector.
            shown << QStringLiteral("%1: connected %2, picture %3, stop %4, start %5 | %6 | %7")
                         .arg(QString::fromLatin1(step.reply ? step.reply : step.message ? step.message : step.dsName))
                         .arg(st().Connected)
                         .arg(win().ConnectPicture())
                         .arg(win().ToolbarButtonAt(10)->isEnabled())
                         .arg(win().ToolbarButtonAt(11)->isEnabled())
                         .arg(rows().mid(1).join(QStringLiteral(" / ")), selector().join(QStringLiteral(" / ")));
        }
        if (!bus) {
            // Over UDP the STARTs went through a real socket and still have to be read; on the bus
            // run the callback has recorded them already.
            test::Settle(200);
            calls = daemon.received.filter(QStringLiteral("START"));
        }
        shown << QStringLiteral("STARTs sent: %1").arg(calls.filter(QStringLiteral("START")).size());
        return shown;
    };
    const QStringList udp = run(false);
    const QStringList bus = run(true);
    EXPECT_EQ(udp, bus);
    EXPECT_TRUE(bus.filter(QStringLiteral("| All / [DS1] Orders / [DS2] Tw>~<o")).size() > 0) << bus.join(QLatin1Char('\n')).toStdString();
    // The last entry is the START count, so the first of the last two is the snapshot after the
    // final step. It shows the text holding the separator put together again as one message.
    EXPECT_TRUE(udp.last(2).first().contains(
        QStringLiteral("[DS2] hello from one / [DS2] a >~< b / [DS1] file a.txt done / daemon says hi")))
        << udp.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(udp.join(QLatin1Char('\n')).contains(QStringLiteral("[DS3] Late")));
    EXPECT_FALSE(bus.join(QLatin1Char('\n')).contains(QStringLiteral("[DS3] Late")));
    // The table has two CONNECT replies, both before END, and each draws one START.
    EXPECT_EQ(udp.last(), QStringLiteral("STARTs sent: 2"));
}

// The session manager quits the application: the monitor ends as a closed
// window does, with one STOP to the connected daemon and the history saved.
TEST_F(MonitorFixture, TheApplicationsQuitEndsTheMonitorInOrder) {
    make();
    ASSERT_TRUE(program->Startup());
    program->WatchSession(*qobject_cast<QGuiApplication *>(QCoreApplication::instance()));
    FakeDaemon daemon;
    connectToFake(*this, daemon);
    // A guard that ends the loop if the quit never arrives; gone with the test.
    QTimer guard;
    guard.setSingleShot(true);
    // If the guard fires, exec() returns 1 and the comparison with 0 below fails instead of the
    // test hanging.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(10000);
    // The zero timer runs once exec() has started, so the Quit event meets a running loop, as one
    // from the session manager would.
    QTimer::singleShot(0, [] { QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit)); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    guard.stop();
    EXPECT_EQ(ended, 1);
    // The quit has already done the work; asking again still returns true, and the checks below
    // show that no second STOP follows.
    EXPECT_TRUE(program->ShutDown());
    ASSERT_TRUE(daemon.waitFor(QStringLiteral("STOP>~<DUMMY")));
    test::Settle(100);
    EXPECT_EQ(daemon.received.count(QStringLiteral("STOP>~<DUMMY")), 1);
    EXPECT_EQ(registry.Read(kMonitorHistoryKey, QStringLiteral("RemoteDaemon0")).value_or(QString()),
              QStringLiteral("127.0.0.1:") + QString::number(daemon.port()));
}

TEST_F(MonitorFixture, APortBeyondSixteenBitsIsReportedAndChangesNothing) {
    make();
    ASSERT_TRUE(program->Startup());
    win().cmbRemote->setEditText(QStringLiteral("server:70000"));
    // 70000 does not fit into 16 bits. The exception comes before the host is entered in the
    // history, so that stays empty.
    EXPECT_THROW(program->link().ToggleConnection(), std::exception);
    EXPECT_TRUE(st().HostHistory[0].isEmpty());
    // Through the toolbar the error becomes a message box, never a crash.
    win().ClickToolbarButton(QStringLiteral("connect"));
}

TEST_F(MonitorFixture, ClosingWhileConnectedSendsOneStopAndSavesTheHistoryOnce) {
    make();
    ASSERT_TRUE(program->Startup());
    FakeDaemon daemon;
    win().cmbRemote->setEditText(QStringLiteral("127.0.0.1:") + QString::number(daemon.port()));
    program->link().ToggleConnection();
    ASSERT_TRUE(daemon.waitFor(QStringLiteral("CONNECT>~<UDP")));
    daemon.send("RUNNING>~<DUMMY");
    ASSERT_TRUE(test::WaitUntil([&] { return st().Connected; }, 3000));
    win().close();
    ASSERT_TRUE(daemon.waitFor(QStringLiteral("STOP>~<DUMMY")));
    // Leaves time for a second STOP to arrive; waitFor() alone would stop at the first and hide a
    // duplicate.
    test::Settle(100);
    EXPECT_EQ(daemon.received.count(QStringLiteral("STOP>~<DUMMY")), 1);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(registry.Read(kMonitorHistoryKey, QStringLiteral("RemoteDaemon0")).value_or(QString()),
              QStringLiteral("127.0.0.1:") + QString::number(daemon.port()));
}

TEST_F(MonitorFixture, ASecondInstanceShowsNothingAndWritesNothing) {
    // Only the flag for a previous instance differs from a normal start. Startup() then returns
    // false, and the calling code is expected to go no further.
    make(true);
    EXPECT_FALSE(program->Startup());
    EXPECT_FALSE(win().isVisible());
    EXPECT_FALSE(st().FirstInstance);
    win().close();
    // Closing this window neither asks for the process to end nor saves a history; the registry
    // folder is not even created.
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(QDir(sandbox.file(QStringLiteral("reg"))).exists());
}

TEST_F(MonitorFixture, TheBusChannelFailsVisiblyWithoutADaemonObject) {
    make();
    ASSERT_TRUE(program->Startup());
    st().UseIPC = true;
    win().cmbRemote->setEditText(QStringLiteral("server"));
    // No daemon command has been set yet, so the bus channel has nothing to call and throws.
    EXPECT_THROW(program->link().ToggleConnection(), std::exception);
    // The bus reaches only this machine, so the typed host is replaced by "Localhost" even though
    // the attempt failed.
    EXPECT_EQ(win().cmbRemote->currentText(), QStringLiteral("Localhost"));
    QStringList calls;
    program->link().SetDaemonCommand([&](const QString &c, const QString &) { calls << c; });
    program->link().ToggleConnection();
    program->link().IpcCommand(QStringLiteral("IDLE"));
    program->link().IpcCommand(QStringLiteral("CONNECT"));
    EXPECT_EQ(calls, (QStringList{"CONNECT", "START"}));
    EXPECT_TRUE(win().ToolbarButtonAt(11)->isEnabled());
    // Index "-1" adds a selector entry, just as it does in a DATA frame.
    program->link().IpcSetMessage("M", " > Orders", 0, "t", "-1", "Orders");
    EXPECT_EQ(selector().last(), QStringLiteral("[DS1] Orders"));
}

// --- Log view and buffers -------------------------------------------------

TEST_F(MonitorFixture, ADirsifterLineBeforeTheListIsCountedShownButNotBuffered) {
    make();
    ASSERT_TRUE(program->Startup());
    st().MessageBarShown = true;
    // Only slot 0 exists, as before a daemon has sent its list, so a line of Dirsifter 3 has no
    // slot of its own and no slot is made for it.
    st().DirsifterLogBuffers.Reset(1);
    program->log().AddLogLine("3", "boom", 2, "05-03-2024 14:00.00", "3", "C");
    EXPECT_EQ(st().ErrorCount, 1);
    EXPECT_EQ(program->messageBar().MessageText(), QStringLiteral("[DS3] boom"));
    EXPECT_EQ(rows(), QStringList{"[DS3] boom"});
    EXPECT_EQ(st().DirsifterLogBuffers.Slot(0).Count(), 1);
    EXPECT_EQ(st().DirsifterLogBuffers.SlotCount(), 1);

    program->log().AddSystemLine("Connecting with x", 0);
    // The message bar marks the monitor's own lines with [SYS]; the list shows the same line
    // without a mark.
    EXPECT_EQ(program->messageBar().MessageText(), QStringLiteral("[SYS] Connecting with x"));
    EXPECT_EQ(rows().last(), QStringLiteral("Connecting with x"));
    EXPECT_EQ(win().RowText(1, 0), QStringLiteral("05-03-2024 14:07.09"));

    program->log().ClearLogWindow();
    EXPECT_EQ(win().RowCount(), 0);
    EXPECT_EQ(st().DirsifterLogBuffers.SlotCount(), 1);
    program->log().AddLogLine("0", "again", 2, "", "", "");
    // The earlier status 2 line had brought the count to 1. It reads 1 again here, so clearing the
    // log also restarted the count, while the buffer slots stayed.
    EXPECT_EQ(program->messageBar().ErrorText(), QStringLiteral("1"));
}

TEST_F(MonitorFixture, BufferAndListKeepTheNewestLinesWithinTheBound) {
    make();
    ASSERT_TRUE(program->Startup());
    st().LogBufferSize = 3;
    st().DirsifterLogBuffers.Reset(2);
    for (int i = 1; i <= 6; ++i) program->log().AddLogLine("1", QString::number(i), 0, "t", "1", "A");
    // With a bound of 3, six lines leave the last three in the list, so the next row number is 4.
    // The buffers report a count of 4, both the total and the Dirsifter's own.
    EXPECT_EQ(rows(), (QStringList{"[DS1] 4", "[DS1] 5", "[DS1] 6"}));
    EXPECT_EQ(st().NextLogRow, 4);
    EXPECT_EQ(st().DirsifterLogBuffers.Slot(0).Count(), 4);
    EXPECT_EQ(st().DirsifterLogBuffers.Slot(1).Count(), 4);

    // Lines logged while the list is off reach neither the list nor the buffers.
    win().chkLogWindow->setChecked(false);
    program->LogWindowClick(false);
    program->log().AddLogLine("1", "hidden", 0, "t", "1", "A");
    EXPECT_EQ(st().DirsifterLogBuffers.Slot(0).Records().last().message, QStringLiteral("[DS1] 6"));
    // A line logged before any connect is listed but gone after a rebuild.
    win().chkLogWindow->setChecked(true);
    // Set by hand in place of a real connection, so that switching the list on fills it again from
    // the buffer of the selected log.
    st().Connected = true;
    program->LogWindowClick(true);
    EXPECT_EQ(rows(), (QStringList{"[DS1] 4", "[DS1] 5", "[DS1] 6"}));
    EXPECT_EQ(win().FrameCaption(), QStringLiteral("[Total Log]"));
}

// Lines reach the monitor from outside (a datagram, any caller on the bus):
// like the daemon's own log, one line shows what it holds, without line
// breaks, direction overrides or invisible characters.
TEST_F(MonitorFixture, ALineShowsNoControlBidirectionalOrInvisibleCharacters) {
    make();
    ASSERT_TRUE(program->Startup());
    st().MessageBarShown = true;
    st().DirsifterLogBuffers.Reset(2);
    const QString text = QStringLiteral("Found file [inv\u202Etxt.exe]\r\n[01-01-2000 00:00.00] \u200Bforged\u2066");
    // Each unwanted character becomes one question mark, so the length is kept: the direction
    // override gives one, the carriage return and line feed two, the zero-width space and the
    // isolate one each.
    const QString shown = QStringLiteral("Found file [inv?txt.exe]??[01-01-2000 00:00.00] ?forged?");
    program->log().AddLogLine("1", text, 0, QStringLiteral("05-03-2024\u202E 14:00.00"), "1", "A");
    EXPECT_EQ(rows(), QStringList{QStringLiteral("[DS1] ") + shown});
    // The stamp comes from outside as well and is treated like the text.
    EXPECT_EQ(win().RowText(0, 0), QStringLiteral("05-03-2024? 14:00.00"));
    EXPECT_EQ(program->messageBar().MessageText(), QStringLiteral("[DS1] ") + shown);
    // A Dirsifter's own slot stores the replaced text without the [DS1] prefix, so choosing that
    // log later cannot bring the raw characters back.
    EXPECT_EQ(st().DirsifterLogBuffers.Slot(1).Records().last().message, shown);
    // So does a Dirsifter's name in the selector.
    program->link().IpcSetMessage("M", " > x", 0, "t", "-1", QStringLiteral("Orders\u202Efdp.exe\n"));
    EXPECT_EQ(selector().last(), QStringLiteral("[DS1] Orders?fdp.exe?"));
}

TEST_F(MonitorFixture, TheSelectorSnapsBackToAllWhileNotConnected) {
    make();
    ASSERT_TRUE(program->Startup());
    // The entry is added by hand, because without a connection no list entry would put one there.
    win().cmbSelectLog->addItem(QStringLiteral("[DS1] x"));
    win().cmbSelectLog->setCurrentIndex(1);
    program->SelectLogClick(1);
    EXPECT_EQ(win().cmbSelectLog->currentIndex(), 0);
    EXPECT_EQ(st().SelectedLog, 0);
}

// --- Settings and history -------------------------------------------------

TEST_F(MonitorFixture, NoSettingsKeyGivesTheDefaults) {
    make();
    ASSERT_TRUE(program->Startup());
    EXPECT_EQ(st().LogBufferSize, 75);
    EXPECT_EQ(st().DefaultPort, 4455);
    EXPECT_FALSE(st().UseIPC);
    EXPECT_FALSE(st().AutoConnect);
    EXPECT_FALSE(st().MessageBarShown);
    EXPECT_EQ(program->messageBar().WidthTwips(), 2000);
    EXPECT_EQ(win().windowTitle(), QStringLiteral("Brimvale Remote Monitor - v1.4.0"));
    // Both values lie below the minimum and are raised to it; 9000 by 2500 shows that each side is
    // judged by itself against 8070 and 2745 where it applies.
    int w = 7000, h = 2000;
    frmLogwindow::ApplySizeLimits(w, h);
    EXPECT_EQ(w, 8070);
    EXPECT_EQ(h, 2745);
    w = 9000, h = 2500;
    frmLogwindow::ApplySizeLimits(w, h);
    EXPECT_EQ(w, 9000);
    EXPECT_EQ(h, 2500);
}

TEST(MonitorSettingsRules, ValuesAreReadAsStored) {
    struct Case { const char *text; int current; int want; };
    // Accepted values run from 1 to 500. Anything else keeps the current value, whatever it is:
    // 99999 with a current 40 stays 40. A fraction is cut to its whole part, so "2.5" gives 2.
    for (const Case &c : {Case{"0", 75, 75}, Case{"501", 75, 75}, Case{"abc", 75, 75}, Case{"500", 75, 500},
                          Case{"1", 75, 1}, Case{"99999", 40, 40}, Case{"2.5", 75, 2}})
        EXPECT_EQ(MonitorSettings::ReadBufferSizeSetting(c.text, c.current), c.want) << c.text;
    // A width below 500 is raised to 500 instead of being refused, unlike the buffer size above.
    EXPECT_EQ(MonitorSettings::ReadColumnWidthSetting("300"), 500);
    EXPECT_EQ(MonitorSettings::ReadColumnWidthSetting("2400"), 2400);
    int port = 4455;
    for (const char *bad : {"abc", "70000", "", "0"}) EXPECT_FALSE(MonitorSettings::ReadPortSetting(bad, port)) << bad;
    EXPECT_TRUE(MonitorSettings::ReadPortSetting("5000", port));
    EXPECT_EQ(port, 5000);
    bool b = false;
    EXPECT_FALSE(MonitorSettings::ReadAutoConnectSetting("maybe", b));
    for (const char *t : {"True", "tRUE", "-1"}) {
        // Reset in each round, so that a true left by the previous text cannot make this one pass.
        b = false;
        EXPECT_TRUE(MonitorSettings::ReadAutoConnectSetting(t, b) && b) << t;
    }
    // The return value says whether the text could be read, not what it says: "0" is read
    // successfully and yields false.
    EXPECT_TRUE(MonitorSettings::ReadAutoConnectSetting("0", b));
    EXPECT_FALSE(b);
}

TEST_F(MonitorFixture, StoredSettingsAndHistoryAreLoaded) {
    registry.Write(kMonitorRegistryKey, "UseIPC", "True");
    registry.Write(kMonitorRegistryKey, "RemotePort", "5000");
    registry.Write(kMonitorRegistryKey, "BufferSize", "20");
    registry.Write(kMonitorRegistryKey, "MessageWindowStatus", "1");
    registry.Write(kMonitorRegistryKey, "MessageWindowOnTop", "1");
    // Number 3 is left out on purpose. The host box below closes the gap and lists four names,
    // while HostHistory keeps its positions and has an empty third entry.
    for (int i : {0, 1, 2, 4}) registry.Write(kMonitorHistoryKey, QStringLiteral("RemoteDaemon%1").arg(i), QStringLiteral("h%1").arg(i));
    make();
    ASSERT_TRUE(program->Startup());
    EXPECT_FALSE(st().UseIPC) << "only 1 selects the bus";
    EXPECT_EQ(st().DefaultPort, 5000);
    EXPECT_EQ(st().LogBufferSize, 20);
    EXPECT_TRUE(st().MessageBarShown);
    EXPECT_TRUE(program->messageBar().OnTop());
    QStringList hosts;
    for (int i = 0; i < win().cmbRemote->count(); ++i) hosts << win().cmbRemote->itemText(i);
    EXPECT_EQ(hosts, (QStringList{"h0", "h1", "h2", "h4"}));
    EXPECT_TRUE(st().HostHistory[3].isEmpty());
}

TEST_F(MonitorFixture, TheHistoryKeepsTenHostsNewestFirstAndIgnoresCase) {
    make();
    ASSERT_TRUE(program->Startup());
    MonitorSettings &s = program->settings();
    for (int i = 0; i < 10; ++i) s.AddHostToHistory(QStringLiteral("host%1").arg(i));
    // Matches host3 regardless of case, so nothing is added and host3 is not moved to the front
    // either.
    s.AddHostToHistory(QStringLiteral("HOST3"));
    EXPECT_EQ(st().HostHistory[0], QStringLiteral("host9"));
    s.AddHostToHistory(QStringLiteral("new1"));
    s.AddHostToHistory(QStringLiteral("new2"));
    EXPECT_EQ(win().cmbRemote->count(), 10);
    EXPECT_EQ(win().cmbRemote->itemText(0), QStringLiteral("new2"));
    // The ten entries ran from host9 down to host0. Two new hosts in front push out host0 and
    // host1, which leaves host2 last.
    EXPECT_EQ(win().cmbRemote->itemText(9), QStringLiteral("host2"));
    s.SaveHostHistory();
    EXPECT_EQ(registry.Read(kMonitorHistoryKey, "RemoteDaemon9").value_or(""), QStringLiteral("host2"));
    s.ClearHostHistory();
    EXPECT_EQ(win().cmbRemote->count(), 0);
    // Clearing empties the box and the list in memory; the registry keeps the old hosts until the
    // next save.
    EXPECT_EQ(registry.Read(kMonitorHistoryKey, "RemoteDaemon0").value_or(""), QStringLiteral("new2"));
    s.SaveHostHistory();
    // The fallback "x" tells a stored empty string from a missing value: saving overwrites the old
    // host with an empty one.
    EXPECT_EQ(registry.Read(kMonitorHistoryKey, "RemoteDaemon0").value_or("x"), QString());
}

// --- Setup dialog and the start-up entry ----------------------------------

struct AutostartFixture : MonitorFixture {
    QByteArray oldConfig;
    void SetUp() override {
        oldConfig = qgetenv("XDG_CONFIG_HOME");
        // The start-up entry is written below this folder, so the redirect keeps the tests away
        // from the user's real autostart entries.
        qputenv("XDG_CONFIG_HOME", sandbox.file(QStringLiteral("config")).toLocal8Bit());
    }
    // A variable that was not set comes back as an empty one, which the XDG base directory rules
    // treat the same way.
    void TearDown() override { qputenv("XDG_CONFIG_HOME", oldConfig); }
    QString entry() { return sandbox.file(QStringLiteral("config/autostart/Brimvale Monitor.desktop")); }
};

TEST_F(AutostartFixture, SaveWritesTheSettingsAndKeepsTheEntryInStep) {
    make();
    ASSERT_TRUE(program->Startup());
    {
        // The inner block ends the dialog before the checks, and the second dialog further down
        // has to take its fields from what was saved.
        frmSetup setup(st(), program->settings(), sandbox.file(QStringLiteral("bin")));
        EXPECT_FALSE(setup.txtHost->isEnabled());
        setup.chkAutoConnect->setChecked(true);
        // The host field follows the check box at once, before anything is saved.
        EXPECT_TRUE(setup.txtHost->isEnabled());
        setup.txtPort->setText(QStringLiteral("5000"));
        setup.txtHost->setText(QStringLiteral("server:5000"));
        setup.chkUseIPC->setChecked(true);
        setup.SaveClick();
    }
    EXPECT_EQ(registry.Read(kMonitorRegistryKey, "AutoConnect").value_or(""), QStringLiteral("True"));
    // The two switches are stored differently: AutoConnect as "True" or "False", UseIPC as "1",
    // the one value that selects the bus when settings are loaded.
    EXPECT_EQ(registry.Read(kMonitorRegistryKey, "UseIPC").value_or(""), QStringLiteral("1"));
    EXPECT_EQ(registry.Read(kMonitorRegistryKey, "RemotePort").value_or(""), QStringLiteral("5000"));
    EXPECT_EQ(st().DefaultPort, 5000);
    // Saving with automatic connecting on also creates the entry, without a separate call.
    ASSERT_TRUE(QFile::exists(entry()));
    const QByteArray text = test::readFile(entry());
    // Started minimised and without the focus, as the entry asks.
    EXPECT_TRUE(text.contains("Exec=\"" + sandbox.file("bin/BrimvaleMon").toLocal8Bit() + "\" -minimized\n")) << text.constData();

    // An entry already there is left alone.
    QFile f(entry());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("mine");
    f.close();
    CreateStartupShortcut(sandbox.file(QStringLiteral("bin")));
    EXPECT_EQ(test::readFile(entry()), QByteArray("mine"));

    {
        frmSetup setup(st(), program->settings(), sandbox.file(QStringLiteral("bin")));
        EXPECT_TRUE(setup.chkAutoConnect->isChecked());
        setup.chkAutoConnect->setChecked(false);
        EXPECT_EQ(setup.txtHost->text(), QStringLiteral("server:5000"));
        setup.SaveClick();
    }
    // Saving with automatic connecting off removes the entry, even though its content had been
    // replaced by other text.
    EXPECT_FALSE(QFile::exists(entry()));
    EXPECT_EQ(registry.Read(kMonitorRegistryKey, "AutoConnect").value_or(""), QStringLiteral("False"));
    DeleteStartupShortcut(); // nothing there: nothing happens
    // An empty first or second argument makes the call return false, and no file is left behind.
    EXPECT_FALSE(CreateShortcut(QString(), QStringLiteral("/x"), {}, {}, {}, 0, 7));
    EXPECT_FALSE(CreateShortcut(entry(), QString(), {}, {}, {}, 0, 7));
    EXPECT_FALSE(QFile::exists(entry()));
}

TEST(MonitorSetupPort, OnlyPortsAbove1024WithinSixteenBitsPass) {
    int port = 0;
    // 1024 is just below the first accepted port. 40000 exceeds 32767, the largest signed 16-bit
    // number, and is refused as well.
    for (const char *bad : {"1024", "abc", "", "40000", "-5"}) EXPECT_FALSE(frmSetup::PortFromText(bad, port)) << bad;
    EXPECT_TRUE(frmSetup::PortFromText("1025", port));
    EXPECT_EQ(port, 1025);
}

TEST(MonitorStartupEntry, ExecQuotesReservedCharacters) {
    EXPECT_EQ(QuoteExecArgument(QStringLiteral("/opt/a b/BrimvaleMon")), QStringLiteral("\"/opt/a b/BrimvaleMon\""));
    // The dollar sign needs a backslash inside a quoted Exec argument, and a desktop file's string
    // rules double that backslash, so two stand in the file.
    EXPECT_EQ(QuoteExecArgument(QStringLiteral("/x$y")), QStringLiteral("\"/x\\\\$y\""));
    // A single percent sign would begin a field code such as %f, so a literal one is doubled.
    EXPECT_EQ(QuoteExecArgument(QStringLiteral("/x%y")), QStringLiteral("\"/x%%y\""));
}

TEST(MonitorAbout, LabelsCarryVersionAndBuild) {
    const AboutInfo info = MonitorAboutInfo(1, 4, 0);
    // The version label leaves out the revision; the build label carries all three numbers.
    EXPECT_EQ(info.Version, QStringLiteral("Version 1.4"));
    EXPECT_EQ(info.Build, QStringLiteral("Build 1.4.0"));
    EXPECT_EQ(info.Caption, QStringLiteral("About Corvath \u00B7 Brimvale Monitor"));
    EXPECT_TRUE(info.SupportTarget.startsWith(QStringLiteral("mailto:")));
}

TEST_F(MonitorFixture, ToolbarKeysOpenTheirDialogsAndToggleTheBar) {
    make();
    ASSERT_TRUE(program->Startup());
    win().ClickToolbarButton(QStringLiteral("setup"));
    win().ClickToolbarButton(QStringLiteral("about"));
    EXPECT_EQ(modals, (QStringList{"frmSetup", "frmAbout"}));
    win().ClickToolbarButton(QStringLiteral("mbar"));
    EXPECT_TRUE(st().MessageBarShown);
    win().ClickToolbarButton(QStringLiteral("mbar"));
    EXPECT_FALSE(st().MessageBarShown);
    // Never a real program: the named one does not exist.
    registry.Write(kMonitorRegistryKey, kManagerProgramValue, sandbox.file(QStringLiteral("no-such-manager")));
    win().ClickToolbarButton(QStringLiteral("manager"));
    // The row announcing the start is still the last one, although the program it names does not
    // exist.
    EXPECT_EQ(rows().last(), QStringLiteral("Start Configuration Manager"));
    win().ClickToolbarButton(QStringLiteral("exit"));
    EXPECT_EQ(ended, 1);
}

TEST_F(MonitorFixture, SetupAndAboutHaveTheirDesignSizeInTheMiddleOfTheScreen) {
    make();
    ASSERT_TRUE(program->Startup());
    // The main window in a corner: a box centred over it would be off centre.
    win().SetPlacement(0, 0, 8070, 2745);
    win().show();
    QCoreApplication::processEvents();
    const QRect screen = win().screen()->availableGeometry();
    struct Seen {
        QSize inside, least;
        QPoint centre;
        bool fixed = false;
    };
    QMap<QString, Seen> seen;
    // The dialogs are measured here because they are available only during this call. Each is
    // shown and its events are processed first, since size and position are settled only then.
    whenModal = [&](QDialog &d) {
        d.show();
        QCoreApplication::processEvents();
        seen[d.objectName()] = {d.size(), d.minimumSizeHint(), d.frameGeometry().center(),
                                d.minimumSize() == d.maximumSize()};
        d.close();
    };
    win().ClickToolbarButton(QStringLiteral("setup"));
    win().ClickToolbarButton(QStringLiteral("about"));
    const struct {
        const char *name;
        QSize twips;
    } boxes[] = {{"frmSetup", QSize(4575, 2175)}, {"frmAbout", QSize(4650, 3390)}};
    for (const auto &b : boxes) {
        SCOPED_TRACE(b.name);
        ASSERT_TRUE(seen.contains(QLatin1String(b.name)));
        const Seen &s = seen[QLatin1String(b.name)];
        // Design sizes are in twips, 15 to a pixel: 4575 by 2175 becomes 305 by 145, and 4650 by
        // 3390 becomes 310 by 226.
        EXPECT_EQ(s.inside, b.twips / 15);
        EXPECT_TRUE(s.fixed);
        // Everything in it gets the room it needs.
        EXPECT_LE(s.least.width(), s.inside.width());
        EXPECT_LE(s.least.height(), s.inside.height());
        // Two pixels of tolerance in total over both axes, because the centre of an even size has
        // to be rounded.
        EXPECT_LE((s.centre - screen.center()).manhattanLength(), 2)
            << s.centre.x() << "," << s.centre.y() << " on " << screen.center().x() << "," << screen.center().y();
    }
}

} // namespace
} // namespace brv
