/*
 * Checks how lines written through LogWriter reach the buffers of LogWindow and the list on
 * screen, with fakes standing in for the list, main window and message bar. The window is attached
 * to the writer, so one WriteLog call can fill the total buffer, a Dirsifter's buffer and the
 * visible list. SelectedLog in the shared state picks the view: 0 is the total log, and n is the
 * Dirsifter with index n - 1. Tests compare what arrives line by line with what RefillLogWindow
 * rebuilds from the buffers after a change of view.
 */
#include <gtest/gtest.h>

#include "common/date_time.h"
#include "core/log_window.h"
#include "core/log_writer.h"
#include "test_support.h"
#include "window_fakes.h"

using namespace brv;
using brv::test::FakeLogList;
using brv::test::FakeMainWindow;
using brv::test::FakeMessageBar;

namespace {

// A daemon with two Dirsifters, logging switched on, files off, the log
// window wired in as the writer's log-window step.
class LogWindowTest : public ::testing::Test {
protected:
    LogWindowTest() : clock(QDateTime(QDate(2024, 3, 5), QTime(8, 30, 15))), log(state, ports, clock), window(state, ports) {
        ports.LogList = &list;
        ports.MainWindow = &main;
        ports.MessageBar = &bar;
        state.DirsifterCount = 2;
        state.Dirsifters.resize(4);
        state.Dirsifters[0].SectionName = QStringLiteral("Inbox");
        state.Dirsifters[1].SectionName = QStringLiteral("Outbox");
        state.DaemonInitialized = true;
        // The size and the Dirsifter count are set before RecreateBuffers. With 3, the list shows
        // three lines and a buffer holds four.
        state.LogBufferSize = 3;
        window.RecreateBuffers();
        log.SetLogBuffers(&window);
    }
    void sys(const QString &m, int type = 0) { log.WriteLog(QStringLiteral("S"), m, type); }
    // The index counts from zero, while views, slots and prefixes count from one: index 1 is view
    // 2, Slot(2) and "[DS2]".
    void ds(int index, const QString &m, int type = 0) { log.WriteLog(QStringLiteral("M"), m, type, QString(), index); }
    // Setting SelectedLog alone leaves the old rows in the list; the refill replaces them.
    void select(int view) {
        state.SelectedLog = view;
        window.RefillLogWindow();
    }
    static QStringList texts(const LogBuffer &b) {
        QStringList out;
        for (const clsLogging &r : b.Records()) out << r.message;
        return out;
    }

    test::Sandbox sandbox;
    // The writer and the window are constructed from state, ports and clock, so those three must
    // stay declared ahead of them.
    DaemonState state;
    DaemonPorts ports;
    FixedClock clock;
    LogWriter log;
    LogWindow window;
    FakeLogList list;
    FakeMainWindow main;
    FakeMessageBar bar;
};

} // namespace

TEST_F(LogWindowTest, ListKeepsTheBoundAndTheBufferOneMore) {
    for (int i = 1; i <= 4; ++i) sys(QStringLiteral("line %1").arg(i));
    EXPECT_EQ(list.texts(), QStringList({"line 2", "line 3", "line 4"}));
    EXPECT_EQ(texts(window.TotalLogBuffer()), QStringList({"line 1", "line 2", "line 3", "line 4"}));
    // Row numbers start at 1, so three filled rows make 4 the next one.
    EXPECT_EQ(state.NextLogRow, 4);
    sys(QStringLiteral("line 5"));
    EXPECT_EQ(list.texts(), QStringList({"line 3", "line 4", "line 5"}));
    EXPECT_EQ(texts(window.TotalLogBuffer()), QStringList({"line 2", "line 3", "line 4", "line 5"}));
    EXPECT_EQ(list.rows.first().timestamp, QStringLiteral("05-03-2024 08:30.15"));
}

TEST_F(LogWindowTest, WhichViewShowsWhichLine) {
    struct Case {
        int view;              // SelectedLog while the line is logged
        bool system;           // else a line of Dirsifter index 1 ("[DS2]")
        QStringList expected;  // the list afterwards
    };
    const Case cases[] = {
        {0, false, {"[DS2] copied"}},
        {2, false, {"copied"}},
        {1, false, {}},          // another Dirsifter's view
        {0, true, {"started"}},  // system lines carry no prefix
        {2, true, {}},           // and never show in a Dirsifter's view
    };
    for (const Case &c : cases) {
        // Empties list and buffers, so each case sees only its own line.
        window.ClearLogWindow();
        state.SelectedLog = c.view;
        if (c.system) sys(QStringLiteral("started"));
        else ds(1, QStringLiteral("copied"));
        EXPECT_EQ(list.texts(), c.expected) << c.view << c.system;
    }
    // The buffers hold the Dirsifter line without its prefix, the total with it.
    window.ClearLogWindow();
    ds(1, QStringLiteral("copied"));
    EXPECT_EQ(texts(window.DirsifterLogBuffers().Slot(2)), QStringList({"copied"}));
    EXPECT_EQ(texts(window.TotalLogBuffer()), QStringList({"[DS2] copied"}));
    // Slot(1) belongs to index 0, which logged nothing since the clear.
    EXPECT_EQ(window.DirsifterLogBuffers().Slot(1).Count(), 0);
}

TEST_F(LogWindowTest, RefillShowsWhatTheLiveListWouldHave) {
    state.SelectedLog = 2;
    ds(0, QStringLiteral("one-a"));
    // The buffer ends up with two-2 to two-5, one more than the list may show, so a refill has to
    // skip two-2. The last line has type 2 to check that the type survives in the buffer.
    for (int i = 1; i <= 5; ++i) ds(1, QStringLiteral("two-%1").arg(i), i == 5 ? 2 : 0);
    sys(QStringLiteral("sys"));
    const QStringList live = list.texts();
    EXPECT_EQ(live, QStringList({"two-3", "two-4", "two-5"}));

    select(1); // the line logged while another view was shown is there
    EXPECT_EQ(list.caption, QStringLiteral("[Inbox]"));
    EXPECT_EQ(list.texts(), QStringList({"one-a"}));

    select(2);
    EXPECT_EQ(list.caption, QStringLiteral("[Outbox]"));
    EXPECT_EQ(list.texts(), live);
    EXPECT_EQ(list.rows.last().mType, 2);
    EXPECT_EQ(state.NextLogRow, 4);

    select(0);
    EXPECT_EQ(list.caption, QStringLiteral("[Total Log]"));
    // Seven lines were logged and the total buffer keeps the last four, from "[DS2] two-3" to
    // "sys"; the refill shows the newest three.
    EXPECT_EQ(list.texts(), QStringList({"[DS2] two-4", "[DS2] two-5", "sys"}));
    EXPECT_TRUE(main.inputEnabled);
    // Each busy pointer set during a refill has to be taken back, or the depth would stay above
    // zero.
    EXPECT_EQ(main.busyDepth, 0);
}

TEST_F(LogWindowTest, RefillOfAViewWithoutLinesOrWithoutARecord) {
    sys(QStringLiteral("sys"));
    select(1);
    EXPECT_EQ(list.caption, QStringLiteral("[Inbox]"));
    EXPECT_TRUE(list.texts().isEmpty());
    // No selection (-1) or a number past the table: nothing changes, and the
    // window comes back enabled with its normal pointer.
    select(0);
    // The table has four records, so 99 lies past its end. The expected rows and caption are those
    // left by the select(0) before the loop.
    for (int bad : {-1, 99}) {
        select(bad);
        EXPECT_EQ(list.texts(), QStringList({"sys"}));
        EXPECT_EQ(list.caption, QStringLiteral("[Total Log]"));
        EXPECT_TRUE(main.inputEnabled);
        EXPECT_EQ(main.busyDepth, 0);
    }
}

TEST_F(LogWindowTest, ClearEmptiesEverythingAndResetsTheErrorLabelEvenWhenHidden) {
    state.MessageBarShown = false;
    sys(QStringLiteral("bad"), 2);
    ds(0, QStringLiteral("worse"), 2);
    EXPECT_EQ(state.ErrorCount, 2);
    window.ClearLogWindow();
    EXPECT_EQ(state.ErrorCount, 0);
    // The single entry shows that the two errors sent nothing to the hidden label, while the clear
    // did send its zero.
    EXPECT_EQ(bar.errorLabels, QList<int>({0}));
    EXPECT_TRUE(list.rows.isEmpty());
    EXPECT_EQ(state.NextLogRow, 1);
    EXPECT_EQ(window.TotalLogBuffer().Count(), 0);
    EXPECT_EQ(window.DirsifterLogBuffers().Slot(1).Count(), 0);
    // The buffers take lines again afterwards.
    ds(0, QStringLiteral("again"));
    EXPECT_EQ(window.DirsifterLogBuffers().Slot(1).Count(), 1);
}

TEST_F(LogWindowTest, LinesWhileTheWindowIsOffAreNeitherBufferedNorListed) {
    state.LogWindowEnabled = false;
    sys(QStringLiteral("hidden"));
    ds(0, QStringLiteral("hidden too"));
    state.LogWindowEnabled = true;
    sys(QStringLiteral("shown"));
    EXPECT_EQ(texts(window.TotalLogBuffer()), QStringList({"shown"}));
    // Refilling from the buffer proves that the skipped lines were not just kept off the list.
    select(0);
    EXPECT_EQ(list.texts(), QStringList({"shown"}));
}

TEST_F(LogWindowTest, ALineForADirsifterBeyondTheBuffersIsStillKept) {
    // The table grew (a section read after the buffers were made).
    state.DirsifterCount = 5;
    state.Dirsifters.resize(7);
    // The buffers were made for two Dirsifters and are not recreated here, so logging for index 4
    // has to make room for slot 5 itself.
    ds(4, QStringLiteral("late"));
    EXPECT_EQ(texts(window.DirsifterLogBuffers().Slot(5)), QStringList({"late"}));
    EXPECT_EQ(list.texts(), QStringList({"[DS5] late"}));
}
