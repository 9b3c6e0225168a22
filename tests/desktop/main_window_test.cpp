/*
 * Tests the main window at three depths: alone, with the core's log window or run state behind it,
 * and wired to a real Daemon. Log lines go into the core's buffers and from there to the window's
 * list, which a hidden window builds only when it is shown or its rows are asked for. Clicks
 * travel the other way, from the window through MainWindowController to a set of actions. The
 * handler tests replace those actions with a recorder, while the daemon tests use the real ones.
 * In each setup the window is entered in the ports before the object that works through them is
 * built.
 */
#include <gtest/gtest.h>

#include <QScreen>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>

#include <memory>
#include <stdexcept>

#include "core/daemon.h"
#include "core/log_window.h"
#include "core/log_writer.h"
#include "core/null_ports.h"
#include "core/run_state.h"
#include "desktop/main_window.h"
#include "link_fakes.h"
#include "test_support.h"

using namespace brv;

TEST(MainWindow, HasTheNamedControls) {
    frmMain w;
    ASSERT_TRUE(w.findChild<QStatusBar *>(QStringLiteral("sbStatusBar")));
    ASSERT_TRUE(w.findChild<QComboBox *>(QStringLiteral("cmbSelectLog")));
    ASSERT_TRUE(w.findChild<QCheckBox *>(QStringLiteral("chkLogWindow")));
    QTreeWidget *list = w.findChild<QTreeWidget *>(QStringLiteral("lvLogwindow"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Timestamp"));
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Message"));
    EXPECT_TRUE(w.chkLogWindow->isChecked());
}

TEST(MainWindow, RowsCarryIconAndColourByType) {
    frmMain w;
    struct Case { int type, icon; QColor colour; };
    // Type 3 gets the same icon and colour as type 0.
    const Case cases[] = {{0, 1, QColor(0, 128, 0)}, {1, 3, QColor(128, 128, 0)}, {2, 2, QColor(128, 0, 0)},
                          {3, 1, QColor(0, 128, 0)}};
    for (const Case &c : cases) w.AddRow(QStringLiteral("05-03-2024 08:30.15"), QStringLiteral("text"), c.type);
    // RowCount() comes before the direct reads below: on a hidden window it brings the rows up to
    // date, which reading lvLogwindow does not.
    ASSERT_EQ(w.RowCount(), 4);
    for (int i = 0; i < 4; ++i) {
        QTreeWidgetItem *row = w.lvLogwindow->topLevelItem(i);
        EXPECT_EQ(row->text(0), QStringLiteral("05-03-2024 08:30.15"));
        EXPECT_EQ(row->text(1), QStringLiteral("text"));
        // The icon's number is kept in the item's user data, because a QIcon cannot be compared
        // with an expected one.
        EXPECT_EQ(row->data(0, Qt::UserRole).toInt(), cases[i].icon);
        EXPECT_FALSE(row->icon(0).isNull());
        EXPECT_EQ(row->foreground(0).color(), cases[i].colour);
        EXPECT_EQ(row->foreground(1).color(), cases[i].colour);
    }
    w.RemoveFirstRow();
    // The former second row, of type 1 and icon 3, now leads the list.
    EXPECT_EQ(w.lvLogwindow->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 3);
    w.Clear();
    EXPECT_EQ(w.RowCount(), 0);
    w.RemoveFirstRow(); // on an empty list: nothing
}

// The main window's list driven by the core's log window, buffers of three
// lines; the window is made once the ports and the size are set.
struct ListParts {
    ListParts() {
        ports.MainWindow = &w;
        ports.LogList = &w;
        state.LogBufferSize = 3;
    }
    frmMain w;
    DaemonState state;
    DaemonPorts ports;
};
// A base class is finished, constructor body included, before the members of the derived class are
// made. As a member of ListParts, the log window would be built before that body had set the ports
// and the buffer size.
struct ListRig : ListParts {
    LogWindow window{state, ports};
};

TEST(MainWindow, RowsNobodySeesAreBuiltWhenTheListIsShownOrRead) {
    ListRig rig;
    frmMain &w = rig.w;
    DaemonState &state = rig.state;
    LogWindow &window = rig.window;
    const auto line = [&](int i) {
        window.AddLogLine(QStringLiteral("S"), QStringLiteral("line %1").arg(i), 0, QString(), -1);
    };
    // Reads the widget directly instead of through RowCount(), so it shows which rows exist
    // without causing any to be built.
    const auto texts = [&] {
        QStringList t;
        for (int i = 0; i < w.lvLogwindow->topLevelItemCount(); ++i) t << w.lvLogwindow->topLevelItem(i)->text(1);
        return t;
    };
    for (int i = 1; i <= 5; ++i) line(i);
    // Hidden: no row is made, but the count is what the list would hold.
    EXPECT_EQ(w.lvLogwindow->topLevelItemCount(), 0);
    // The number of the next row, counted from 1: five lines went into a buffer of three, three
    // remain, so the next is the fourth.
    EXPECT_EQ(state.NextLogRow, 4);
    w.show();
    EXPECT_EQ(texts(), QStringList({QStringLiteral("line 3"), QStringLiteral("line 4"), QStringLiteral("line 5")}));
    // Seen: the line is a row by the next frame.
    line(6);
    EXPECT_TRUE(test::WaitUntil([&] {
        return texts() == QStringList({QStringLiteral("line 4"), QStringLiteral("line 5"), QStringLiteral("line 6")});
    }, 2000));
    w.hide();
    line(7);
    EXPECT_EQ(texts().last(), QStringLiteral("line 6"));
    // Whoever reads the rows gets them current.
    EXPECT_EQ(w.RowCount(), 3);
    EXPECT_EQ(texts(), QStringList({QStringLiteral("line 5"), QStringLiteral("line 6"), QStringLiteral("line 7")}));
    // A cleared list stays empty when shown.
    line(8);
    window.ClearLogWindow();
    w.show();
    EXPECT_EQ(w.lvLogwindow->topLevelItemCount(), 0);
}

// A shown list follows its buffer at the screen's pace: a burst of lines
// costs the view one removal and one insertion a frame, not one of each a
// line, and the list then holds what a refill from the buffer would.
TEST(MainWindow, AShownListTakesABurstOfLinesOnceAFrame) {
    // With two old lines and a buffer of three, a burst of 2 leaves one old line, a burst of 3
    // replaces the whole list, and 250 run through the buffer many times between two frames.
    for (const int burst : {2, 3, 250}) {
        SCOPED_TRACE(burst);
        ListRig rig;
        frmMain &w = rig.w;
        LogWindow &window = rig.window;
        const auto texts = [&] {
            QStringList t;
            for (int i = 0; i < w.lvLogwindow->topLevelItemCount(); ++i) t << w.lvLogwindow->topLevelItem(i)->text(1);
            return t;
        };
        w.show();
        for (int i = 1; i <= 2; ++i) window.AddLogLine(QStringLiteral("S"), QStringLiteral("old %1").arg(i), 0, QString(), -1);
        // This read also turns the old lines into rows before the counters are connected, so their
        // insertion is not counted.
        ASSERT_EQ(w.RowCount(), 2);
        int inserted = 0, removed = 0;
        QObject::connect(w.lvLogwindow->model(), &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
        QObject::connect(w.lvLogwindow->model(), &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
        // The type runs through 0, 1 and 2, so rows that end up out of step with their lines show
        // up in the colour comparison as well.
        for (int i = 1; i <= burst; ++i)
            window.AddLogLine(QStringLiteral("S"), QStringLiteral("line %1").arg(i), i % 3, QString(), -1);
        // Nothing may reach the view while the lines are being added; the insertion comes later,
        // from the event loop.
        EXPECT_EQ(inserted, 0);
        EXPECT_TRUE(test::WaitUntil([&] { return inserted > 0; }, 2000));
        EXPECT_EQ(inserted, 1);
        EXPECT_LE(removed, 1);
        // Taken before the refill, which rebuilds the list and would otherwise be compared with
        // itself.
        const QStringList followed = texts();
        QList<QColor> colours;
        for (int i = 0; i < w.lvLogwindow->topLevelItemCount(); ++i)
            colours << w.lvLogwindow->topLevelItem(i)->foreground(1).color();
        EXPECT_EQ(rig.state.NextLogRow, 4);
        window.RefillLogWindow();
        EXPECT_EQ(followed, texts());
        for (int i = 0; i < w.lvLogwindow->topLevelItemCount(); ++i)
            EXPECT_EQ(colours.value(i), w.lvLogwindow->topLevelItem(i)->foreground(1).color()) << i;
        EXPECT_EQ(followed.last(), QStringLiteral("line %1").arg(burst));
    }
}

TEST(MainWindow, DrivenByTheCoreLogWindow) {
    ListRig rig;
    frmMain &w = rig.w;
    LogWindow &window = rig.window;
    for (int i = 1; i <= 5; ++i) window.AddLogLine(QStringLiteral("S"), QStringLiteral("line %1").arg(i), 0, QString(), -1);
    ASSERT_EQ(w.RowCount(), 3);
    EXPECT_EQ(w.lvLogwindow->topLevelItem(0)->text(1), QStringLiteral("line 3"));
    window.RefillLogWindow();
    EXPECT_EQ(w.fraMain->title(), QStringLiteral("[Total Log]"));
    EXPECT_EQ(w.RowCount(), 3);
    // The refill has to leave the window enabled and the ordinary pointer in place.
    EXPECT_TRUE(w.isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(MainWindow, PlacementAndColumnsInTwips) {
    frmMain w;
    // The window's interface counts in twips, 15 to a pixel here, so 3000 is 200 pixels and comes
    // back without rounding loss.
    w.SetLogColumns(3000, 6000);
    int a = 0, b = 0;
    ASSERT_TRUE(w.GetLogColumns(a, b));
    EXPECT_EQ(a, 3000);
    EXPECT_EQ(b, 6000);
    // Too narrow for a whole timestamp in today's fonts: widened to fit one.
    w.SetLogColumns(300, 6000);
    ASSERT_TRUE(w.GetLogColumns(a, b));
    EXPECT_GT(a, 300);
    EXPECT_GE(a / 15, QFontMetrics(w.lvLogwindow->font()).horizontalAdvance(QStringLiteral("05-03-2024 08:30.15")));
    w.SetPlacement(1500, 750, 9000, 4500);
    int top, left, width, height;
    ASSERT_TRUE(w.GetPlacement(top, left, width, height));
    EXPECT_EQ(width, 9000);
    EXPECT_EQ(height, 4500);
    // A stored size of nothing (a fresh machine) gives the smallest usable window.
    w.SetPlacement(0, 0, 0, 0);
    w.GetPlacement(top, left, width, height);
    // One pixel, 15 twips, is allowed for rounding on the way to pixels and back.
    EXPECT_GE(width, frmMain::kMinWidthTwips - 15);
    EXPECT_GE(height, frmMain::kMinHeightTwips - 15);
    EXPECT_FALSE(w.IsMinimizedOrMaximized());
    // A stored size of a million pixels (the largest reading the registry
    // layer lets through) stays within the screens: such a window could
    // not be drawn, and showing it crashed the daemon.
    w.SetPlacement(0, 0, 15000000, 15000000);
    const QSize screens = QGuiApplication::primaryScreen()->availableVirtualSize();
    // On a screen smaller than the window's minimum size the minimum wins, hence the larger of the
    // two.
    EXPECT_LE(w.width(), std::max(screens.width(), w.minimumWidth()));
    EXPECT_LE(w.height(), std::max(screens.height(), w.minimumHeight()));
    w.show();
    QCoreApplication::processEvents();
    w.hide();
}

TEST(MainWindow, SelectorStatusAndEnableBox) {
    frmMain w;
    QList<int> picked, toggled;
    QObject::connect(&w, &frmMain::SelectLogClicked, [&](int i) { picked << i; });
    QObject::connect(&w, &frmMain::LogWindowClicked, [&](int s) { toggled << s; });
    w.SetSelectorItems({QStringLiteral("All"), QStringLiteral("[DS1] Inbox")});
    w.SelectSelectorItem(1);
    EXPECT_EQ(w.cmbSelectLog->currentText(), QStringLiteral("[DS1] Inbox"));
    EXPECT_TRUE(picked.isEmpty()); // only the user's own choice is a click
    w.SetStatusText(QStringLiteral("Reload complete"));
    EXPECT_EQ(w.sbPanel1->text(), QStringLiteral("Reload complete"));
    // The box starts out checked, so 0 is a change and the first 2 is another, while the second 2
    // changes nothing and sends no signal. Here 2 means greyed; it is not Qt::Checked, which has
    // the same value.
    w.SetLogWindowCheckState(0);
    w.SetLogWindowCheckState(2);
    w.SetLogWindowCheckState(2);
    EXPECT_EQ(toggled, QList<int>({0, 2})); // a change of state only
    // Busy requests are counted: after two of them, one release leaves the busy pointer up and the
    // second takes it down. A further release does nothing, so the count does not go below zero.
    w.SetBusyPointer(true);
    w.SetBusyPointer(true);
    w.SetBusyPointer(false);
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
    w.SetBusyPointer(false);
    w.SetBusyPointer(false);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// ---------------------------------------------------------------------------
// The toolbar and the handlers.

namespace {

using brv::test::Sandbox;

// Sends the release alone, without a press before it. The set of held buttons is empty because in
// a release event the button is already up.
void releaseOver(QWidget *widget, Qt::MouseButton button) {
    const QPointF at(5, 5);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), button, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

TEST(MainWindowToolbar, ButtonsInOrderWithTooltips) {
    frmMain w;
    struct Button { int index; const char *key, *tooltip; };
    // Positions count from 1 and include the separators, which is why the numbers have gaps. The
    // last button is at 15, so asking for 16 gives null.
    const Button buttons[] = {{2, "exit", "End Daemon"},        {4, "save", "Save Configuration"},
                              {5, "load", "Reload Configuration"}, {7, "manager", "Configuration Manager"},
                              {9, "stop", "Stop Daemon"},       {10, "start", "Start Daemon"},
                              {12, "clear", "Clear Logwindow"}, {14, "monitor", "Toggle Monitor"},
                              {15, "launchpad", "Toggle Launchpad"}};
    for (const Button &b : buttons) {
        QAction *a = w.ToolbarButtonAt(b.index);
        ASSERT_TRUE(a) << b.key;
        EXPECT_EQ(a, w.ToolbarButton(QString::fromLatin1(b.key)));
        EXPECT_EQ(a->toolTip(), QString::fromLatin1(b.tooltip));
        EXPECT_FALSE(a->icon().isNull()) << b.key;
        // At load everything is enabled but "stop": processing is not running.
        EXPECT_EQ(a->isEnabled(), QLatin1String(b.key) != QLatin1String("stop")) << b.key;
    }
    for (int separator : {1, 3, 6, 8, 11, 13}) EXPECT_TRUE(w.ToolbarButtonAt(separator)->isSeparator());
    EXPECT_EQ(w.ToolbarButtonAt(16), nullptr);
    EXPECT_EQ(w.ToolbarButton(QStringLiteral("bogus")), nullptr);
    EXPECT_EQ(w.txtSelect->text(), QStringLiteral("Select Dirsifter :"));
    EXPECT_EQ(w.cmdStartStop->toolTip(), QStringLiteral("start/stop Dirsifters"));
    // The window is never shown in this test, so isVisible() would be false in any case;
    // isVisibleTo() tells whether the button would appear along with the window.
    EXPECT_FALSE(w.cmdStartStop->isVisibleTo(&w));
}

TEST(MainWindowToolbar, EnabledStatesFollowTheRunState) {
    frmMain w;
    DaemonState state;
    DaemonPorts ports;
    ports.MainWindow = &w;
    FixedClock clock(QDateTime(QDate(2024, 3, 5), QTime(8, 30)));
    LogWriter log(state, ports, clock);
    RunState run(state, ports, log);
    QAction *stop = w.ToolbarButton(QStringLiteral("stop"));
    QAction *start = w.ToolbarButton(QStringLiteral("start"));
    struct Step { const char *action, *caption; bool stopOn, startOn; };
    // One RunState goes through all the steps, so each starts from where the last one ended. The
    // caption names what the button would do next, for example "Resume" after a pause, and the
    // repeated "Stop" shows that stopping twice changes nothing.
    const Step steps[] = {{"Start", "Stop", true, false},  {"Pause", "Resume", false, true},
                          {"Resume", "Stop", true, false}, {"Stop", "Start", false, true},
                          {"Stop", "Start", false, true},  {"Start", "Stop", true, false}};
    for (const Step &s : steps) {
        run.StartStop(QString::fromLatin1(s.action));
        EXPECT_EQ(w.cmdStartStop->text(), QString::fromLatin1(s.caption)) << s.action;
        EXPECT_EQ(stop->isEnabled(), s.stopOn) << s.action;
        EXPECT_EQ(start->isEnabled(), s.startOn) << s.action;
    }
}

// Records which action a handler called.
struct ActionLog {
    QStringList calls;
    // The returned functions write into this object, so it has to outlive each controller that was
    // given them.
    MainWindowActions actions() {
        MainWindowActions a;
        a.StartStop = [this](const QString &s) { calls << QStringLiteral("StartStop ") + s; };
        a.Reload = [this] { calls << QStringLiteral("Reload"); };
        a.EndDaemon = [this] { calls << QStringLiteral("EndDaemon"); };
        a.SaveWindowSettings = [this] { calls << QStringLiteral("Save"); };
        a.StartConfigurationManager = [this] { calls << QStringLiteral("Manager"); };
        a.ClearLogWindow = [this] { calls << QStringLiteral("Clear"); };
        a.RefillLogWindow = [this] { calls << QStringLiteral("Refill"); };
        a.WriteDaemonSetting = [this](const QString &n, const QString &v) { calls << n + QLatin1Char('=') + v; };
        // The point is ignored; only the offer to start now makes a difference, and it shows in
        // the recorded text.
        a.ShowLogWindowMenu = [this](const QPoint &, bool startNow) {
            calls << (startNow ? QStringLiteral("Menu+StartNow") : QStringLiteral("Menu"));
        };
        a.ReportError = [this](const QString &t) { calls << t; };
        return a;
    }
};

using FakeMonitor = brv::test::FrameRecordingMonitor;
// Opening sets the flag in the state but hiding does not clear it, so a cleared flag after the
// second click is the work of the handler under test. The state pointer has to be set before the
// first opening.
struct FakeActivity : NullActivityMonitor {
    DaemonState *state = nullptr;
    QStringList calls;
    void OpenActivityMonitor() override {
        calls << QStringLiteral("open");
        state->ActivityMonitorOpen = true;
    }
    void HideActivityMonitor() override { calls << QStringLiteral("hide"); }
};
struct FakeTrayMenu : NullTray {
    QList<bool> checks;
    void SetMonitorMenuChecked(bool c) override { checks << c; }
};
// Leaves LaunchPadShown alone, so a change to that flag comes from the handler.
struct FakeLaunchPad : NullLaunchPad {
    QStringList calls;
    void ShowLaunchPad() override { calls << QStringLiteral("show"); }
    void UnloadLaunchPad() override { calls << QStringLiteral("unload"); }
};

// A window with its controller, where the ports lead to recording fakes and the operations to an
// ActionLog. The default BuildInfo gives the build that is not NT; the derived fixture below
// passes the other one.
class MainWindowHandlers : public ::testing::Test {
protected:
    explicit MainWindowHandlers(BuildInfo build = {}) : state(build) {
        activity.state = &state;
        ports.MainWindow = &w;
        ports.LogList = &w;
        ports.Monitor = &monitor;
        ports.Activity = &activity;
        ports.Tray = &tray;
        ports.LaunchPad = &pad;
        controller = std::make_unique<MainWindowController>(w, state, ports, log.actions());
    }
    frmMain w;
    DaemonState state;
    DaemonPorts ports;
    FakeMonitor monitor;
    FakeActivity activity;
    FakeTrayMenu tray;
    FakeLaunchPad pad;
    ActionLog log;
    // Declared last so that it is destroyed first, while the window, state, ports and recorder it
    // works with still exist.
    std::unique_ptr<MainWindowController> controller;
};

TEST_F(MainWindowHandlers, EachButtonCallsItsOperation) {
    // Enables "stop" and "start" together, a combination the run state does not produce, because a
    // click on a greyed button would be ignored and its row in the table would fail.
    w.ShowRunState(QStringLiteral("Stop"), QStringLiteral("Stop"), true, true);
    // A null operation means that no call is expected: an unknown key and an empty one are passed
    // over silently.
    const QPair<const char *, const char *> table[] = {
        {"exit", "EndDaemon"},  {"save", "Save"},           {"load", "Reload"},
        {"manager", "Manager"}, {"stop", "StartStop Stop"}, {"start", "StartStop Start"},
        {"clear", "Clear"},     {"bogus", nullptr},         {"", nullptr}};
    for (const auto &row : table) {
        log.calls.clear();
        w.ClickToolbarButton(QString::fromLatin1(row.first));
        EXPECT_EQ(log.calls, row.second ? QStringList{QString::fromLatin1(row.second)} : QStringList{}) << row.first;
    }
    // Through the toolbar's own button, as a user click arrives.
    log.calls.clear();
    w.ToolbarButton(QStringLiteral("load"))->trigger();
    EXPECT_EQ(log.calls, QStringList{QStringLiteral("Reload")});
    // A greyed button does nothing.
    w.ShowRunState(QStringLiteral("Start"), QStringLiteral("Start"), false, true);
    log.calls.clear();
    w.ClickToolbarButton(QStringLiteral("stop"));
    EXPECT_TRUE(log.calls.isEmpty());
    // Nothing starts once the shutdown has begun.
    state.ShuttingDown = true;
    w.ClickToolbarButton(QStringLiteral("start"));
    EXPECT_TRUE(log.calls.isEmpty());
}

TEST_F(MainWindowHandlers, AFailingOperationIsLoggedNotThrown) {
    MainWindowActions a = log.actions();
    a.StartStop = [](const QString &) { throw std::runtime_error("timer refused"); };
    MainWindowController failing(w, state, ports, a);
    // Called directly and not by a click on the window, because the fixture's own controller
    // serves the same window. The exception ends up as one reported line that names the button's
    // key and the exception's text.
    EXPECT_NO_THROW(failing.ToolbarButtonClick(QStringLiteral("start")));
    ASSERT_EQ(log.calls.size(), 1);
    EXPECT_EQ(log.calls.first(), QStringLiteral("ERROR-MAINWINDOW: Error during toolbar action [start] [timer refused]"));
}

TEST_F(MainWindowHandlers, ExitTellsTheMonitorOnlyInTheNtBuild) {
    // With the link on, the missing frame can only be due to the build.
    state.MonitorLinkOn = true;
    controller->ToolbarButtonClick(QStringLiteral("exit"));
    EXPECT_TRUE(monitor.frames.isEmpty()); // the shutdown itself says END
    EXPECT_EQ(log.calls, QStringList{QStringLiteral("EndDaemon")});
}

class NtMainWindowHandlers : public MainWindowHandlers {
protected:
    NtMainWindowHandlers() : MainWindowHandlers(BuildInfo{true}) {}
};

TEST_F(NtMainWindowHandlers, ExitSendsEndFirstWhileTheLinkIsOn) {
    state.MonitorLinkOn = true;
    controller->ToolbarButtonClick(QStringLiteral("exit"));
    EXPECT_EQ(monitor.frames, QStringList{QStringLiteral("END>~<DUMMY")});
    EXPECT_EQ(log.calls, QStringList{QStringLiteral("EndDaemon")});
    state.MonitorLinkOn = false;
    // With this flag down the second exit is not held back by a shutdown in progress, so the
    // unchanged frame count is due to the link being off.
    state.ShuttingDown = false;
    controller->ToolbarButtonClick(QStringLiteral("exit"));
    EXPECT_EQ(monitor.frames.size(), 1);
}

TEST_F(NtMainWindowHandlers, SelectorWithoutSelectionDoesNothing) {
    // Starts from a real selection, so that both a stored -1 and a reset to 0 would be noticed.
    state.SelectedLog = 1;
    controller->SelectLogClick(-1);
    EXPECT_EQ(state.SelectedLog, 1);
    EXPECT_TRUE(log.calls.isEmpty());
}

TEST_F(MainWindowHandlers, SelectorStoresTheIndexAndRefills) {
    w.SetSelectorItems({QStringLiteral("All"), QStringLiteral("[DS1] A"), QStringLiteral("[DS2] B")});
    // The combo box sends activated() only for a choice by the user, not when code changes the
    // index, so the test sends it by hand.
    Q_EMIT w.cmbSelectLog->activated(2);
    EXPECT_EQ(state.SelectedLog, 2);
    // The other build passes "nothing selected" on unchanged.
    controller->SelectLogClick(-1);
    EXPECT_EQ(state.SelectedLog, -1);
    EXPECT_EQ(log.calls, QStringList({QStringLiteral("Refill"), QStringLiteral("Refill")}));
}

// The first click opens and the second hides, decided by ActivityMonitorOpen. The tray menu's
// check mark follows both times.
TEST_F(MainWindowHandlers, ToggleActivityMonitor) {
    w.ClickToolbarButton(QStringLiteral("monitor"));
    EXPECT_TRUE(state.ActivityMonitorOpen);
    w.ClickToolbarButton(QStringLiteral("monitor"));
    EXPECT_FALSE(state.ActivityMonitorOpen);
    EXPECT_EQ(activity.calls, QStringList({QStringLiteral("open"), QStringLiteral("hide")}));
    EXPECT_EQ(tray.checks, QList<bool>({true, false}));
}

TEST_F(MainWindowHandlers, ToggleLaunchPadStoresShowLP) {
    state.LaunchPadShown = false;
    w.ClickToolbarButton(QStringLiteral("launchpad"));
    EXPECT_TRUE(state.LaunchPadShown);
    // Set to a real target so that the reset to -1 on hiding can be seen.
    state.LaunchPadTarget = 1;
    w.ClickToolbarButton(QStringLiteral("launchpad"));
    EXPECT_FALSE(state.LaunchPadShown);
    EXPECT_EQ(state.LaunchPadTarget, -1);
    EXPECT_EQ(pad.calls, QStringList({QStringLiteral("show"), QStringLiteral("unload")}));
    EXPECT_EQ(log.calls, QStringList({QStringLiteral("ShowLP=True"), QStringLiteral("ShowLP=False")}));
}

// Selector entry n belongs to Dirsifter n - 1, and only ENABLED = 1 brings the offer: entry 1 is
// Dirsifter 0 and gets it, entry 2 is disabled and entry 3 is on standby. Entry 4 lies beyond the
// table of three and still has to give the plain menu without reading past its end.
TEST_F(MainWindowHandlers, StartNowOnlyForAnEnabledDirsifter) {
    state.Dirsifters.resize(3);
    state.DirsifterCount = 3;
    state.Dirsifters[0].ENABLED = 1;
    state.Dirsifters[1].ENABLED = 0;
    state.Dirsifters[2].ENABLED = 2; // standby
    w.SetSelectorItems({QStringLiteral("All"), QStringLiteral("[DS1] A"), QStringLiteral("[DS2] B"),
                        QStringLiteral("[DS3] C"), QStringLiteral("[DS4] gone")});
    const QPair<int, const char *> table[] = {{0, "Menu"}, {1, "Menu+StartNow"}, {2, "Menu"}, {3, "Menu"}, {4, "Menu"}};
    for (const auto &row : table) {
        w.SelectSelectorItem(row.first);
        log.calls.clear();
        controller->LogWindowMenu(QPoint());
        EXPECT_EQ(log.calls, QStringList{QString::fromLatin1(row.second)}) << row.first;
    }
    // The right button's release over the list asks for it; the left does nothing.
    w.show();
    log.calls.clear();
    releaseOver(w.lvLogwindow->viewport(), Qt::LeftButton);
    releaseOver(w.lvLogwindow->viewport(), Qt::RightButton);
    // Just one call, from the right button. It is the plain menu because entry 4 is still selected
    // from the loop.
    EXPECT_EQ(log.calls, QStringList{QStringLiteral("Menu")});
}

TEST_F(MainWindowHandlers, CloseAndMinimiseHideTheWindow) {
    w.show();
    ASSERT_TRUE(w.isVisible());
    // close() returns false because the window turns the close event down and hides instead.
    EXPECT_FALSE(w.close());
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(log.calls.isEmpty()); // nothing ends
    w.ShowMainWindow();
    EXPECT_TRUE(w.isVisible());
    w.showMinimized();
    // The handling of the minimise may still be waiting in the event queue, so the queue is run
    // before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.isVisible());
    // Has to undo the minimised state as well as the hiding, or the window would come back as an
    // icon.
    w.ShowMainWindow();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
}

TEST_F(MainWindowHandlers, SizeLimitsAndColumnClicks) {
    w.show();
    w.resize(100, 40);
    QCoreApplication::processEvents();
    // The least size is the frame's, title bar included.
    EXPECT_EQ(w.frameGeometry().width(), 8070 / 15);
    EXPECT_GE(w.frameGeometry().height(), 2745 / 15);
    // At the smallest size the message column is wider than the list
    // (beyond that it stretches to the list's edge).
    w.lvLogwindow->setColumnWidth(0, 500);
    w.lvLogwindow->setColumnWidth(1, 50);
    Q_EMIT w.lvLogwindow->header()->sectionClicked(1);
    EXPECT_EQ(w.lvLogwindow->columnWidth(1), 6000 / 15);
    Q_EMIT w.lvLogwindow->header()->sectionClicked(0);
    // The exact width of the timestamp column depends on the font, so only a range is checked:
    // narrower than before, but at least 126 pixels.
    EXPECT_LT(w.lvLogwindow->columnWidth(0), 500);
    EXPECT_GE(w.lvLogwindow->columnWidth(0), 1900 / 15);
    w.resize(1000, 600);
    EXPECT_EQ(w.width(), 1000);
    // Wider than the list needs, the message column takes the width the
    // click gives it instead of filling the list.
    Q_EMIT w.lvLogwindow->header()->sectionClicked(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.lvLogwindow->columnWidth(1), 6000 / 15);
}

// Places the window from stored twips and compares the resulting frame, title bar included, in
// pixels. Each case runs once on a visible window and once on a hidden one that is shown
// afterwards, since both have to end in the same place.
TEST(MainWindow, TheStoredPlaceIsTheFramesAndStaysOnScreen) {
    frmMain w;
    w.show();
    QCoreApplication::processEvents();
    const QRect screen = w.screen()->availableGeometry();
    struct Case {
        const char *name;
        int top, left, width, height;
        QRect frame; // pixels; empty: anywhere whole on the screen
    } cases[] = {
        // The smallest window: as high as its controls need, at least.
        {"a fresh machine", 0, 0, 0, 0, QRect(0, 0, 8070 / 15, 0)},
        {"stored", 1500, 750, 9000, 4500, QRect(50, 100, 600, 300)},
        {"below and right of every screen", 150000, 150000, 9000, 4500, QRect()},
        {"above and left of every screen", -30000, -30000, 9000, 4500, QRect()},
        {"title bar above the screen", -150, 750, 9000, 4500, QRect(50, 0, 600, 300)},
        {"most of the title bar left of the screen", 1500, -6000, 9000, 4500, QRect(0, 100, 600, 300)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool shown : {true, false}) {
            SCOPED_TRACE(shown ? "shown" : "hidden, then shown");
            if (!shown) w.hide();
            w.SetPlacement(c.top, c.left, c.width, c.height);
            w.show();
            QCoreApplication::processEvents();
            const QRect frame = w.frameGeometry();
            EXPECT_GT(w.geometry().top(), frame.top()); // the title bar above the inside
            // A height of 0 with a real width marks the case where only a least height is known.
            // It has to be tested first, because isEmpty() is true for such a rectangle too.
            if (c.frame.height() == 0 && c.frame.width() > 0) {
                EXPECT_EQ(frame.topLeft(), c.frame.topLeft());
                EXPECT_EQ(frame.width(), c.frame.width());
                EXPECT_GE(frame.height(), 2745 / 15);
            } else if (!c.frame.isEmpty()) {
                EXPECT_EQ(frame, c.frame);
            } else {
                EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y();
            }
            int top, left, width, height;
            ASSERT_TRUE(w.GetPlacement(top, left, width, height));
            // What is read back describes the same frame that was set, so saving and restoring the
            // place again and again does not make the window wander.
            EXPECT_EQ(QRect(left / 15, top / 15, width / 15, height / 15), frame);
        }
    }
}

// ---------------------------------------------------------------------------
// Against the real daemon parts, wired as the program wires them.

class MainWindowOnDaemon : public ::testing::Test {
protected:
    // The ports are filled before the daemon is made from them. The state belongs to the daemon,
    // so the configuration path can be set only afterwards.
    MainWindowOnDaemon() {
        ports.MainWindow = &w;
        ports.LogList = &w;
        Daemon::Options options;
        options.StartupWaitMs = 0;
        // Keeps the exit test from ending the test process along with the daemon.
        options.EndProcessOnStop = false;
        daemon = std::make_unique<Daemon>(options, ports, clock);
        controller = std::make_unique<MainWindowController>(w, daemon->state(), ports, DaemonMainWindowActions(*daemon));
        state().ConfigurationPath = box.file(QStringLiteral("brv5.ini"));
        state().DaemonInitialized = true;
    }
    DaemonState &state() { return daemon->state(); }
    // Replaces the whole configuration file with one enabled section per name. The daemon notices
    // nothing until the "load" button is clicked.
    void writeConfig(const QStringList &sections) {
        QByteArray text = "; test\r\n[CONFIGURATION]\r\nENABLELOGGING=0\r\n";
        for (const QString &s : sections) text += "[" + s.toUtf8() + "]\r\nENABLED=1\r\nINTERVAL=5\r\n";
        box.write(QStringLiteral("brv5.ini"), text);
    }
    QStringList selector() const {
        QStringList items;
        for (int i = 0; i < w.cmbSelectLog->count(); ++i) items << w.cmbSelectLog->itemText(i);
        return items;
    }
    QStringList rowTexts() const {
        QStringList t;
        // The window is never shown in these tests, so RowCount() in the loop condition is what
        // brings the rows up to date before each one is read.
        for (int i = 0; i < w.RowCount(); ++i) t << w.lvLogwindow->topLevelItem(i)->text(1);
        return t;
    }

    Sandbox box;
    FixedClock clock{QDateTime(QDate(2024, 3, 5), QTime(8, 30))};
    frmMain w;
    DaemonPorts ports;
    // Declared after the window and the ports and before the controller, so that destruction runs
    // from the controller to the daemon and only then to what the daemon uses.
    std::unique_ptr<Daemon> daemon;
    std::unique_ptr<MainWindowController> controller;
};

TEST_F(MainWindowOnDaemon, SelectorAndFrameCaptionsAfterAReload) {
    writeConfig({QStringLiteral("Alpha"), QStringLiteral("Beta")});
    w.ClickToolbarButton(QStringLiteral("load"));
    EXPECT_EQ(selector(), QStringList({QStringLiteral("All"), QStringLiteral("[DS1] Alpha"), QStringLiteral("[DS2] Beta")}));
    EXPECT_EQ(w.cmbSelectLog->currentIndex(), 0);
    EXPECT_EQ(w.fraMain->title(), QStringLiteral("[Total Log]"));

    // Entry 2 is the second section. The frame caption shows the bare name, without the [DS2] that
    // the selector puts before it.
    Q_EMIT w.cmbSelectLog->activated(2);
    EXPECT_EQ(state().SelectedLog, 2);
    EXPECT_EQ(w.fraMain->title(), QStringLiteral("[Beta]"));

    // The reload brings the new table and goes back to "All".
    writeConfig({QStringLiteral("Gamma"), QStringLiteral("Alpha"), QStringLiteral("Delta")});
    w.ClickToolbarButton(QStringLiteral("load"));
    EXPECT_EQ(selector(), QStringList({QStringLiteral("All"), QStringLiteral("[DS1] Gamma"), QStringLiteral("[DS2] Alpha"),
                                       QStringLiteral("[DS3] Delta")}));
    EXPECT_EQ(state().SelectedLog, 0);
    EXPECT_EQ(w.fraMain->title(), QStringLiteral("[Total Log]"));
    EXPECT_TRUE(w.isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// While PollBusy is set, a reload is only noted: the selector keeps "All" and Alpha although the
// file already names Beta too. No real polling round ends in this test, so it clears the flag and
// runs the pending reload itself, after which there are three entries.
TEST_F(MainWindowOnDaemon, ReloadNeverLoadsOnTopOfARound) {
    writeConfig({QStringLiteral("Alpha")});
    w.ClickToolbarButton(QStringLiteral("load"));
    w.ClickToolbarButton(QStringLiteral("start"));
    ASSERT_TRUE(state().Running);
    writeConfig({QStringLiteral("Alpha"), QStringLiteral("Beta")});
    state().PollBusy = true; // a polling round is under way
    w.ClickToolbarButton(QStringLiteral("load"));
    EXPECT_EQ(selector().size(), 2);
    EXPECT_TRUE(daemon->loader().ReloadPending());
    state().PollBusy = false;
    daemon->loader().RunPendingReload();
    EXPECT_EQ(selector().size(), 3);
}

TEST_F(MainWindowOnDaemon, ReloadWhileRunningStopsAndStartsAgain) {
    writeConfig({QStringLiteral("Alpha")});
    w.ClickToolbarButton(QStringLiteral("load"));
    w.ClickToolbarButton(QStringLiteral("start"));
    ASSERT_TRUE(state().Running);
    EXPECT_FALSE(w.ToolbarButton(QStringLiteral("start"))->isEnabled());
    w.ClickToolbarButton(QStringLiteral("load"));
    EXPECT_TRUE(state().Running);
    EXPECT_TRUE(w.ToolbarButton(QStringLiteral("stop"))->isEnabled());
    // The reload's own clear leaves the lines logged after it.
    EXPECT_TRUE(rowTexts().contains(QStringLiteral("Reload complete")));
}

TEST_F(MainWindowOnDaemon, ExitStopsProcessingBeforeTheShutdown) {
    writeConfig({QStringLiteral("Alpha")});
    w.ClickToolbarButton(QStringLiteral("load"));
    w.ClickToolbarButton(QStringLiteral("start"));
    w.ClickToolbarButton(QStringLiteral("exit"));
    EXPECT_FALSE(state().Running);
    EXPECT_TRUE(daemon->StopTimerArmed());
    const QStringList rows = rowTexts();
    // indexOf() gives -1 for a missing line. The assertion below rules that out for the first
    // text, and the comparison after it fails if the second is missing or comes too early.
    const qsizetype stopped = rows.indexOf(QStringLiteral("Daemon stopped"));
    ASSERT_GE(stopped, 0);
    EXPECT_GT(rows.indexOf(QStringLiteral("Program Stopped.")), stopped);
}

TEST_F(MainWindowOnDaemon, LogListShowsNewLinesAndStaysBounded) {
    writeConfig({QStringLiteral("Alpha")});
    w.ClickToolbarButton(QStringLiteral("load"));
    // Lowered only after the load, so that 40 lines run through a buffer of five and just the last
    // five, 36 to 40, remain. The startup and reload lines are pushed out as well.
    state().LogBufferSize = 5;
    for (int i = 1; i <= 40; ++i) daemon->log().WriteLog(QStringLiteral("S"), QStringLiteral("line %1").arg(i));
    EXPECT_EQ(rowTexts(), QStringList({QStringLiteral("line 36"), QStringLiteral("line 37"), QStringLiteral("line 38"),
                                       QStringLiteral("line 39"), QStringLiteral("line 40")}));
    w.ClickToolbarButton(QStringLiteral("clear"));
    EXPECT_EQ(w.RowCount(), 0);
    // Clearing empties the list but does not stop it: the next line appears as its only row.
    daemon->log().WriteLog(QStringLiteral("S"), QStringLiteral("after clear"));
    EXPECT_EQ(rowTexts(), QStringList{QStringLiteral("after clear")});
}

TEST_F(MainWindowOnDaemon, EnableBoxSwitchesTheListAndKeepsTheBuffers) {
    writeConfig({QStringLiteral("Alpha")});
    w.ClickToolbarButton(QStringLiteral("load"));
    daemon->log().WriteLog(QStringLiteral("S"), QStringLiteral("before"));
    // Selects a single Dirsifter first, so that the return to "All" when the box is checked again
    // is a visible change.
    Q_EMIT w.cmbSelectLog->activated(1);
    ASSERT_EQ(w.fraMain->title(), QStringLiteral("[Alpha]"));

    w.chkLogWindow->click();
    EXPECT_FALSE(w.chkLogWindow->isChecked());
    EXPECT_FALSE(state().LogWindowEnabled);
    EXPECT_EQ(w.RowCount(), 0);
    EXPECT_FALSE(w.cmbSelectLog->isEnabled());
    EXPECT_FALSE(w.lvLogwindow->isEnabled());
    EXPECT_FALSE(w.ToolbarButton(QStringLiteral("clear"))->isEnabled());
    daemon->log().WriteLog(QStringLiteral("S"), QStringLiteral("while off"));
    EXPECT_EQ(w.RowCount(), 0);

    w.chkLogWindow->click();
    EXPECT_TRUE(state().LogWindowEnabled);
    EXPECT_TRUE(w.cmbSelectLog->isEnabled());
    EXPECT_TRUE(w.ToolbarButton(QStringLiteral("clear"))->isEnabled());
    EXPECT_EQ(w.cmbSelectLog->currentIndex(), 0);
    EXPECT_EQ(state().SelectedLog, 0);
    EXPECT_EQ(w.fraMain->title(), QStringLiteral("[Total Log]"));
    // The list is refilled from the buffers, so a line logged before the box was unchecked comes
    // back.
    const QStringList rows = rowTexts();
    EXPECT_TRUE(rows.contains(QStringLiteral("before")));
    EXPECT_FALSE(rows.contains(QStringLiteral("while off"))); // the writer skipped the buffers too

    // The configuration greys the box: the list is off as when unchecked,
    // and the user's next click checks it.
    w.SetLogWindowCheckState(2);
    EXPECT_FALSE(state().LogWindowEnabled);
    EXPECT_FALSE(w.cmbSelectLog->isEnabled());
    w.chkLogWindow->click();
    EXPECT_EQ(w.chkLogWindow->checkState(), Qt::Checked);
    // From here on, clicks only switch between checked and unchecked; the user cannot bring back
    // the greyed state.
    w.chkLogWindow->click();
    EXPECT_EQ(w.chkLogWindow->checkState(), Qt::Unchecked);
    w.chkLogWindow->click();
    EXPECT_EQ(w.chkLogWindow->checkState(), Qt::Checked);
}

} // namespace
