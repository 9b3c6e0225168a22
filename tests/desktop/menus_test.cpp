/*
 * Checks what the daemon's tray, message bar and log window menus show and what a click on them
 * sets off. MenusTest gives DaemonMenus recording callbacks and fake ports, so a click ends as
 * text in one shared call list, while the captions and checks are read back from the QMenu
 * objects. A separate test installs the menus in a TrayIcon. MenusOnDaemon then repeats the
 * riskier paths with a real Daemon, main window and controller that share one DaemonState. The
 * state is often changed behind a menu's back, so a test must open the menu, or emit its
 * aboutToShow, before it expects fresh captions.
 */
#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <stdexcept>

#include "common/date_time.h"
#include "core/daemon.h"
#include "core/null_ports.h"
#include "desktop/main_window.h"
#include "desktop/menus.h"
#include "desktop/tray_icon.h"
#include "test_support.h"

namespace brv {
namespace {

using brv::test::Sandbox;

// One row of a menu as the user sees it: "-" for a separator line, "[x]"
// after a checked caption, "(hidden)" after an item that does not show.
QStringList Rows(const QMenu &menu) {
    QStringList rows;
    for (const QAction *a : menu.actions()) {
        // Name and caption are joined by a bar, so a separator without an object name reads "|-"
        // and a named item reads "mnuSave|Save Configuration".
        QString row = a->objectName() + QLatin1Char('|') + (a->isSeparator() ? QStringLiteral("-") : a->text());
        if (a->isChecked()) row += QStringLiteral(" [x]");
        if (!a->isVisible()) row += QStringLiteral(" (hidden)");
        // Qt disables every hidden action; only a shown one tells.
        if (a->isVisible() && !a->isEnabled()) row += QStringLiteral(" (disabled)");
        rows << row;
    }
    return rows;
}

// The same rows as one text, so a failure shows them readably.
std::string Text(const QStringList &rows) { return rows.join(QLatin1Char('\n')).toStdString(); }

// Finds the first action with this object name. The names are what the tests hold on to, since
// captions such as "Start" and "Stop" change.
QAction *Item(const QMenu &menu, const QString &name) {
    for (QAction *a : menu.actions())
        if (a->objectName() == name) return a;
    // A non-fatal failure, because gtest's fatal macros can't be used in a function that returns a
    // value. click() tests for the null pointer that follows.
    ADD_FAILURE() << "no item " << name.toStdString();
    return nullptr;
}

// Records the calls and imitates the monitor's effect on the state: opening raises
// ActivityMonitorOpen.
class FakeActivity : public NullActivityMonitor {
public:
    explicit FakeActivity(QStringList &calls, DaemonState &state) : calls_(calls), state_(state) {}
    void OpenActivityMonitor() override {
        calls_ << QStringLiteral("OpenMonitor");
        state_.ActivityMonitorOpen = true;
    }
    // Leaves ActivityMonitorOpen as it is. When ActivityMonitorToggle finds the flag down after
    // the second click, the menu handler has lowered it and not this fake.
    void HideActivityMonitor() override { calls_ << QStringLiteral("HideMonitor"); }

private:
    QStringList &calls_;
    DaemonState &state_;
};

// Turns the number sent to the error field into a call entry, so a cleared counter shows up as
// "ErrorLabel:0" in order with the other calls.
class FakeMessageBar : public NullMessageBar {
public:
    explicit FakeMessageBar(QStringList &calls) : calls_(calls) {}
    void ShowErrorCount(int n) override { calls_ << QStringLiteral("ErrorLabel:%1").arg(n); }

private:
    QStringList &calls_;
};

// Holds a DaemonMenus whose operations are lambdas on the fixture. They read the fixture's fields
// when they run, so a test can change minimized, onTopFails or selectorIndex after construction
// and the next click sees it.
class MenusTest : public ::testing::Test {
protected:
    MenusTest() {
        ports.Activity = &activity;
        ports.MessageBar = &messageBar;
        MenuActions a;
        // Moves Running as a real start or stop would, because the captions of both start items
        // are derived from it. Another action text would be recorded but change nothing.
        a.StartStop = [this](const QString &action) {
            calls << QStringLiteral("StartStop:") + action;
            if (action == QLatin1String("Start")) state.Running = true;
            if (action == QLatin1String("Stop")) state.Running = false;
        };
        a.Reload = [this] { calls << QStringLiteral("Reload"); };
        a.EndDaemon = [this] { calls << QStringLiteral("EndDaemon"); };
        a.SaveWindowSettings = [this] { calls << QStringLiteral("Save"); };
        a.MainWindowMinimized = [this] { return minimized; };
        a.Beep = [this] { calls << QStringLiteral("Beep"); };
        a.StartConfigurationManager = [this] { calls << QStringLiteral("Manager"); };
        a.ClearLogWindow = [this] { calls << QStringLiteral("ClearLog"); };
        // The bool goes through arg() as a number, which is why the tests expect "MessageBar:0"
        // and "MessageBar:1".
        a.SetMessageBarShown = [this](bool shown) { calls << QStringLiteral("MessageBar:%1").arg(shown); };
        a.SetMessageBarOnTop = [this](bool onTop) {
            // Recorded before the throw, so a refused call still appears in the list.
            calls << QStringLiteral("OnTop:%1").arg(onTop);
            if (onTopFails) throw std::runtime_error("refused");
        };
        a.ShowAboutBox = [this] { calls << QStringLiteral("About"); };
        a.ShowBufferSizeDialog = [this](const QString &text) { calls << QStringLiteral("BufferSize:") + text; };
        a.SelectedLogIndex = [this] { return selectorIndex; };
        a.Time = &clock;
        // Kept apart from calls, so a test can tell an operation that ran from a failure that was
        // reported.
        a.ReportError = [this](const QString &text) { errors << text; };
        menus = std::make_unique<DaemonMenus>(state, ports, a);
        // Fills a menu the fixture owns. The other two menus belong to DaemonMenus and are reached
        // through mb() and lw().
        menus->BuildTrayMenu(tray);
    }

    QMenu &mb() { return *menus->MessageBarMenu(); }
    QMenu &lw() { return *menus->LogWindowMenu(); }
    // trigger() acts like a user's choice: a checkable item flips its check first, then the
    // handler runs. It also works while the menu is closed.
    void click(QMenu &menu, const QString &name) {
        if (QAction *a = Item(menu, name)) a->trigger();
    }
    // What a menu shows when it opens.
    QStringList opened(QMenu &menu) {
        // Emitted by hand, so the menu refreshes itself from the state without a popup appearing
        // on the screen.
        Q_EMIT menu.aboutToShow();
        return Rows(menu);
    }

    // The order matters. The two fakes keep references to calls and state, which therefore come
    // first, and menus comes last so that it is destroyed while the ports, the clock and the tray
    // menu still exist.
    DaemonState state;
    QStringList calls, errors;
    FakeActivity activity{calls, state};
    FakeMessageBar messageBar{calls};
    DaemonPorts ports;
    FixedClock clock{QDateTime(QDate(2024, 3, 5), QTime(8, 30, 15))};
    bool minimized = false;
    bool onTopFails = false;
    int selectorIndex = 0;
    QMenu tray;
    std::unique_ptr<DaemonMenus> menus;
};

TEST_F(MenusTest, ItemsInOrderWithExactCaptions) {
    EXPECT_EQ(tray.title(), "SysTray");
    EXPECT_EQ(tray.objectName(), "mnuSysTray");
    // Fourteen rows, five of them separators. The test of the tray icon below counts the same
    // fourteen.
    EXPECT_EQ(Text(Rows(tray)), Text(QStringList({"mnuAbout|About Brimvale Daemon", "|-", "mnuStartStop|Start", "|-",
                                       "mnuMonitor|Activity Monitor", "mnuShowLastMessageBar|MessageBar",
                                       "mnuSetup|Configuration Manager", "|-", "mnuReload|Reload Configuration",
                                       "mnuSave|Save Configuration", "|-", "mnuEndDaemon|End Daemon", "|-",
                                       "mnuCancel|Cancel"})));
    EXPECT_EQ(mb().title(), "MessageBar");
    EXPECT_EQ(mb().objectName(), "mnuMB");
    EXPECT_EQ(Text(Rows(mb())), Text(QStringList({"mnuOnTop|Always On Top", "|-", "mnuClearErrors|Clear Errorcounter", "|-",
                                       "mnuCM|Configuration Manager", "mnuRL|Reload Configuration", "|-",
                                       "mnuStartStopMB|Start", "|-", "mnuExit|End Daemon"})));
    EXPECT_EQ(lw().title(), "LogWindow");
    EXPECT_EQ(lw().objectName(), "mnuLogWindow");
    // The last two rows start hidden; ShowLogWindowMenu reveals them on request. The ampersands
    // are Qt's mark for the access key and are part of the text.
    EXPECT_EQ(Text(Rows(lw())), Text(QStringList({"mnuLWclear|&Clear", "mnuLWbuffersize|&Buffersize", "mnuBRshow|- (hidden)",
                                       "mnuStartNow|Start Dirsifter Now (hidden)"})));
    // Rows() marks a check only when it is set, so whether an unchecked item can be checked at all
    // has to be asked separately.
    for (const char *name : {"mnuMonitor", "mnuShowLastMessageBar"}) EXPECT_TRUE(Item(tray, name)->isCheckable());
    EXPECT_TRUE(Item(mb(), "mnuOnTop")->isCheckable());
}

TEST_F(MenusTest, EachItemCallsItsOperation) {
    // One click and the exact list of calls it must cause. The menu text is looked at only when
    // trayMenu is false.
    struct Case {
        bool trayMenu; // else the message bar's or the log window's
        const char *menu;
        const char *item;
        QStringList calls;
    };
    // An empty list, as for mnuCancel, means the click must reach no operation at all. The 75 is
    // the buffer size of a fresh DaemonState, which the fixture doesn't touch.
    const Case cases[] = {
        {true, "tray", "mnuAbout", {"About"}},
        {true, "tray", "mnuSetup", {"Manager"}},
        {true, "tray", "mnuReload", {"Reload"}},
        {true, "tray", "mnuSave", {"Save"}},
        {true, "tray", "mnuEndDaemon", {"EndDaemon"}},
        {true, "tray", "mnuCancel", {}},
        {false, "mb", "mnuCM", {"Manager"}},
        {false, "mb", "mnuRL", {"Reload"}},
        {false, "mb", "mnuExit", {"EndDaemon"}},
        {false, "mb", "mnuClearErrors", {"ErrorLabel:0"}},
        {false, "lw", "mnuLWclear", {"ClearLog"}},
        {false, "lw", "mnuLWbuffersize", {"BufferSize:75"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        // Emptied for each case, because the comparison is with the whole list and an entry from
        // the case before would fail it.
        calls.clear();
        QMenu &menu = c.trayMenu ? tray : QLatin1String(c.menu) == QLatin1String("mb") ? mb() : lw();
        click(menu, QLatin1String(c.item));
        EXPECT_EQ(calls, c.calls);
    }
    EXPECT_TRUE(errors.isEmpty());
}

// The caption decides which action a click asks for, and a click renews the caption in both menus,
// not just in the one that was clicked.
TEST_F(MenusTest, StartStopFollowsTheRunStateInBothMenus) {
    EXPECT_EQ(Item(tray, "mnuStartStop")->text(), "Start");
    click(tray, "mnuStartStop");
    EXPECT_TRUE(state.Running);
    // Read without opening the menu again: the fake has set Running, and the handler has updated
    // both items by the time trigger() returns.
    EXPECT_EQ(Item(tray, "mnuStartStop")->text(), "Stop");
    EXPECT_EQ(Item(mb(), "mnuStartStopMB")->text(), "Stop");
    click(mb(), "mnuStartStopMB");
    EXPECT_EQ(calls, QStringList({"StartStop:Start", "StartStop:Stop"}));
    EXPECT_EQ(Item(tray, "mnuStartStop")->text(), "Start");

    // Paused: processing is off and the item starts it anew.
    state.Running = false;
    state.Paused = true;
    // With Running false the caption is "Start" even though Paused is set, so this menu has no
    // "Resume".
    EXPECT_TRUE(opened(mb()).contains("mnuStartStopMB|Start"));
    calls.clear();
    click(mb(), "mnuStartStopMB");
    EXPECT_EQ(calls, QStringList{"StartStop:Start"});

    // Started elsewhere while the menu showed "Start": the click asks for
    // what the user saw, never for the opposite.
    state.Running = false;
    // Fixes the caption at "Start" before Running changes. If the handler looked at the state
    // instead of the caption, the click below would send "Stop" and end a running daemon.
    opened(tray);
    state.Running = true;
    calls.clear();
    click(tray, "mnuStartStop");
    EXPECT_EQ(calls, QStringList{"StartStop:Start"});
    EXPECT_TRUE(state.Running);
}

// The beep takes the place of the save: while minimised, the list holds "Beep" alone.
TEST_F(MenusTest, SaveOnlyBeepsWhileTheMainWindowIsMinimised) {
    minimized = true;
    click(tray, "mnuSave");
    EXPECT_EQ(calls, QStringList{"Beep"});
    minimized = false;
    calls.clear();
    click(tray, "mnuSave");
    EXPECT_EQ(calls, QStringList{"Save"});
}

TEST_F(MenusTest, ActivityMonitorToggle) {
    click(tray, "mnuMonitor");
    EXPECT_EQ(calls, QStringList{"OpenMonitor"});
    EXPECT_TRUE(Item(tray, "mnuMonitor")->isChecked());
    // The second click finds the monitor open and hides it. The flag and the check have to fall
    // together, or the next click would go the wrong way.
    click(tray, "mnuMonitor");
    EXPECT_EQ(calls, QStringList({"OpenMonitor", "HideMonitor"}));
    EXPECT_FALSE(Item(tray, "mnuMonitor")->isChecked());
    EXPECT_FALSE(state.ActivityMonitorOpen);

    // Opened by the toolbar or the monitor's own start: the check follows.
    state.ActivityMonitorOpen = true;
    EXPECT_TRUE(opened(tray).contains("mnuMonitor|Activity Monitor [x]"));
    // Moves the check at once, without the menu opening, although the flag was still true when the
    // call came.
    menus->SetMonitorChecked(false);
    EXPECT_FALSE(Item(tray, "mnuMonitor")->isChecked());
}

TEST_F(MenusTest, MessageBarToggleKeepsMessageBarShown) {
    state.MessageBarShown = true; // as the stored layout left it
    EXPECT_TRUE(opened(tray).contains("mnuShowLastMessageBar|MessageBar [x]"));
    click(tray, "mnuShowLastMessageBar");
    // The SetMessageBarShown callback only records, so it is the menu handler itself that has
    // flipped this flag.
    EXPECT_FALSE(state.MessageBarShown);
    EXPECT_FALSE(Item(tray, "mnuShowLastMessageBar")->isChecked());
    click(tray, "mnuShowLastMessageBar");
    EXPECT_TRUE(state.MessageBarShown);
    EXPECT_TRUE(Item(tray, "mnuShowLastMessageBar")->isChecked());
    EXPECT_EQ(calls, QStringList({"MessageBar:0", "MessageBar:1"}));
}

TEST_F(MenusTest, AlwaysOnTopIsWhatTheLayoutSaves) {
    // The check is taken from the layout when the menu opens, and a click writes the new value
    // back there, where saving the layout finds it.
    state.Layout.MessageWindowOnTop = true;
    EXPECT_TRUE(opened(mb()).contains("mnuOnTop|Always On Top [x]"));
    click(mb(), "mnuOnTop");
    EXPECT_FALSE(state.Layout.MessageWindowOnTop);
    EXPECT_FALSE(Item(mb(), "mnuOnTop")->isChecked());
    // A window that refuses ends the handler quietly; the check has moved.
    onTopFails = true;
    click(mb(), "mnuOnTop");
    EXPECT_TRUE(state.Layout.MessageWindowOnTop);
    EXPECT_TRUE(Item(mb(), "mnuOnTop")->isChecked());
    // "OnTop:1" is the refused call. Unlike a failing StartStop, it leaves nothing in errors, and
    // the layout keeps the new value.
    EXPECT_EQ(calls, QStringList({"OnTop:0", "OnTop:1"}));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(MenusTest, ClearErrorCounter) {
    // Starts from a count other than zero, so the test shows that the handler resets the number as
    // well as the error field.
    state.ErrorCount = 17;
    click(mb(), "mnuClearErrors");
    EXPECT_EQ(state.ErrorCount, 0);
    EXPECT_EQ(calls, QStringList{"ErrorLabel:0"});
}

TEST_F(MenusTest, BufferSizeDialogGetsTheCurrentSize) {
    // A value other than the default 75, to show that the size is read at the time of the click
    // and not when the menu was built.
    state.LogBufferSize = 250;
    click(lw(), "mnuLWbuffersize");
    EXPECT_EQ(calls, QStringList{"BufferSize:250"});
}

// Selector position 0 is "All", so position n stands for Dirsifters[n - 1]. Starting one now means
// setting its NextRun to one second after the clock's time.
TEST_F(MenusTest, StartNowMakesTheSelectedDirsifterDue) {
    state.Dirsifters.resize(3);
    state.DirsifterCount = 3;
    // The second argument decides whether the start item and the line above it show. The popup
    // doesn't block, so the test hides it before asking for the next one.
    menus->ShowLogWindowMenu(QPoint(10, 10), true);
    EXPECT_TRUE(Item(lw(), "mnuBRshow")->isVisible());
    EXPECT_TRUE(Item(lw(), "mnuStartNow")->isVisible());
    lw().hide();
    menus->ShowLogWindowMenu(QPoint(10, 10), false);
    EXPECT_FALSE(Item(lw(), "mnuBRshow")->isVisible());
    EXPECT_FALSE(Item(lw(), "mnuStartNow")->isVisible());
    lw().hide();

    selectorIndex = 2; // "[DS2] ..."
    // The item is hidden again by now, but trigger() still runs its handler. Position 2 leads to
    // Dirsifters[1], and 08:30:15 plus one second gives 08:30:16.
    click(lw(), "mnuStartNow");
    EXPECT_EQ(state.Dirsifters[1].NextRun, FormatMomentText(QDateTime(QDate(2024, 3, 5), QTime(8, 30, 16))));
    EXPECT_TRUE(state.Dirsifters[0].NextRun.isEmpty());

    // "All", nothing selected, or a selector left behind by a smaller table.
    for (int index : {0, -1, 4, 9}) {
        // With three entries the valid positions are 1 to 3, so 4 is the first one past the end.
        // -1 is what a combo box gives when nothing is selected.
        SCOPED_TRACE(index);
        state.Dirsifters[1].NextRun.clear();
        selectorIndex = index;
        click(lw(), "mnuStartNow");
        for (const Dirsifter &d : state.Dirsifters) EXPECT_TRUE(d.NextRun.isEmpty());
    }
}

TEST_F(MenusTest, AFailingOperationIsLoggedNotThrown) {
    // Only the two callbacks this test needs are set. StartStop throws, and ReportError collects
    // what the menu makes of it.
    MenuActions a;
    a.StartStop = [](const QString &) { throw std::runtime_error("no timers"); };
    a.ReportError = [this](const QString &text) { errors << text; };
    DaemonMenus failing(state, ports, a);
    QMenu menu;
    failing.BuildTrayMenu(menu);
    // Qt doesn't support exceptions that leave a slot through its signal delivery, so the handler
    // has to catch them. The report names the item and carries the exception's text.
    EXPECT_NO_THROW(Item(menu, "mnuStartStop")->trigger());
    EXPECT_EQ(errors, QStringList{"ERROR-MENU: Error during menu item [mnuStartStop] [no timers]"});
}

TEST_F(MenusTest, NothingRunsOnceTheShutdownHasBegun) {
    // Set after the menus were built, so the handlers must look at the flag on each click. One or
    // more items of all three menus are tried.
    state.ShuttingDown = true;
    click(tray, "mnuStartStop");
    click(mb(), "mnuRL");
    click(lw(), "mnuLWclear");
    click(tray, "mnuMonitor");
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_FALSE(state.Running);
}

// The tray icon holds its menu: the items come from DaemonMenus, their
// handlers run held against the icon's clicks, and the activity monitor's
// check reaches the menu through the tray port.
TEST(TrayMenu, InstalledInTheTrayIcon) {
    DaemonState state;
    DaemonPorts ports;
    TrayIcon tray(state, [](const QString &, const QString &, int) {});
    ports.Tray = &tray;
    // Before the installation the icon's menu holds a lone Cancel item.
    EXPECT_EQ(Rows(*tray.Menu()), QStringList{"mnuCancel|Cancel"});

    bool heldDuringHandler = false;
    MenuActions a;
    // Samples the flag from inside the handler, the only moment at which it should be set; the
    // checks after the click show that it is lowered again.
    a.ShowAboutBox = [&] { heldDuringHandler = tray.Controller().MouseHeld(); };
    DaemonMenus menus(state, ports, a);
    tray.InstallMenu(menus);
    // Fourteen in total, so the lone Cancel from before was replaced and not kept beside the new
    // one.
    EXPECT_EQ(tray.Menu()->actions().size(), 14);
    EXPECT_EQ(tray.StartStopAction(), tray.MenuItem("mnuStartStop"));

    tray.MenuItem("mnuAbout")->trigger();
    EXPECT_TRUE(heldDuringHandler);
    EXPECT_FALSE(tray.Controller().MouseHeld());

    ports.Tray->SetMonitorMenuChecked(true);
    EXPECT_TRUE(tray.MenuItem("mnuMonitor")->isChecked());
    ports.Tray->SetMonitorMenuChecked(false);
    EXPECT_FALSE(tray.MenuItem("mnuMonitor")->isChecked());
}

// ---------------------------------------------------------------------------
// Against the real daemon parts, wired as the program wires them.

class MenusOnDaemon : public ::testing::Test {
protected:
    // Wires the real parts together: the form serves as both main window and log list, and the
    // menus and the controller work on the daemon's own state.
    MenusOnDaemon() {
        ports.MainWindow = &w;
        ports.LogList = &w;
        Daemon::Options options;
        options.StartupWaitMs = 0;
        // Off, because EndDaemonStopsBeforeTheShutdown goes on checking after the shutdown has
        // begun.
        options.EndProcessOnStop = false;
        daemon = std::make_unique<Daemon>(options, ports, clock);
        menus = std::make_unique<DaemonMenus>(daemon->state(), ports, DaemonMenuActions(*daemon, w, clock));
        menus->BuildTrayMenu(tray);
        MainWindowActions actions = DaemonMainWindowActions(*daemon);
        // Joins the form's menu request to DaemonMenus. It is set before the controller receives
        // the actions.
        actions.ShowLogWindowMenu = [this](const QPoint &pos, bool offer) { menus->ShowLogWindowMenu(pos, offer); };
        controller = std::make_unique<MainWindowController>(w, daemon->state(), ports, actions);
        state().ConfigurationPath = box.file(QStringLiteral("brv5.ini"));
        state().DaemonInitialized = true;
    }
    DaemonState &state() { return daemon->state(); }
    // Writes a configuration with one enabled section per name. It only replaces the file; the
    // daemon's state changes when a test clicks a reload item.
    void writeConfig(const QStringList &sections) {
        QByteArray text = "; test\r\n[CONFIGURATION]\r\nENABLELOGGING=0\r\n";
        for (const QString &s : sections) text += "[" + s.toUtf8() + "]\r\nENABLED=1\r\nINTERVAL=5\r\n";
        box.write(QStringLiteral("brv5.ini"), text);
    }
    QStringList rowTexts() const {
        QStringList t;
        // Column 1 of the log list holds the message text.
        for (int i = 0; i < w.RowCount(); ++i) t << w.lvLogwindow->topLevelItem(i)->text(1);
        return t;
    }
    void click(QMenu &menu, const QString &name) {
        if (QAction *a = Item(menu, name)) a->trigger();
    }

    // The form, ports and clock are declared before the daemon, and the controller last, so that
    // each user of an object is destroyed before the object itself.
    Sandbox box;
    FixedClock clock{QDateTime(QDate(2024, 3, 5), QTime(8, 30))};
    frmMain w;
    DaemonPorts ports;
    QMenu tray;
    std::unique_ptr<Daemon> daemon;
    std::unique_ptr<DaemonMenus> menus;
    std::unique_ptr<MainWindowController> controller;
};

TEST_F(MenusOnDaemon, StartAfterAPauseStartsAnew) {
    writeConfig({QStringLiteral("Alpha")});
    click(tray, QStringLiteral("mnuReload"));
    click(tray, QStringLiteral("mnuStartStop"));
    ASSERT_TRUE(state().Running);
    // Paused past the menu, so the tray caption is renewed by the aboutToShow below. The main
    // window's button offers "Resume" while the tray offers "Start".
    daemon->runState().StartStop(QStringLiteral("Pause"));
    EXPECT_EQ(w.cmdStartStop->text(), "Resume");
    Q_EMIT tray.aboutToShow();
    EXPECT_EQ(Item(tray, "mnuStartStop")->text(), "Start");
    click(tray, QStringLiteral("mnuStartStop"));
    EXPECT_TRUE(state().Running);
    EXPECT_EQ(w.cmdStartStop->text(), "Stop");
    // A row with this text would mean that the click had resumed the paused run instead of
    // starting a new one.
    EXPECT_FALSE(rowTexts().contains(QStringLiteral("Processing Resumed")));
}

TEST_F(MenusOnDaemon, ReloadStopsAndStartsOnlyWhileRunning) {
    writeConfig({QStringLiteral("Alpha")});
    // Reloading while stopped still reads the file, hence one Dirsifter, but it neither starts the
    // daemon nor logs a stop.
    click(*menus->MessageBarMenu(), QStringLiteral("mnuRL"));
    EXPECT_FALSE(state().Running);
    EXPECT_FALSE(rowTexts().contains(QStringLiteral("Daemon stopped")));
    EXPECT_EQ(state().DirsifterCount, 1);

    click(tray, QStringLiteral("mnuStartStop"));
    // The second section shows that the reload reads the file anew: the count goes from 1 to 2 and
    // the daemon is running again afterwards.
    writeConfig({QStringLiteral("Alpha"), QStringLiteral("Beta")});
    click(tray, QStringLiteral("mnuReload"));
    EXPECT_TRUE(state().Running);
    EXPECT_EQ(state().DirsifterCount, 2);
    EXPECT_TRUE(rowTexts().contains(QStringLiteral("Reload complete")));
}

TEST_F(MenusOnDaemon, EndDaemonStopsBeforeTheShutdown) {
    writeConfig({QStringLiteral("Alpha")});
    click(tray, QStringLiteral("mnuReload"));
    click(tray, QStringLiteral("mnuStartStop"));
    click(*menus->MessageBarMenu(), QStringLiteral("mnuExit"));
    EXPECT_FALSE(state().Running);
    EXPECT_TRUE(daemon->StopTimerArmed());
    const QStringList rows = rowTexts();
    const qsizetype stopped = rows.indexOf(QStringLiteral("Daemon stopped"));
    // indexOf() gives -1 for a row that isn't there, and the comparison below would then pass for
    // any position, so the stop row has to be found first.
    ASSERT_GE(stopped, 0);
    EXPECT_GT(rows.indexOf(QStringLiteral("Program Stopped.")), stopped);
}

TEST_F(MenusOnDaemon, StartNowOnlyOfferedForAnEnabledDirsifter) {
    writeConfig({QStringLiteral("Alpha"), QStringLiteral("Beta")});
    click(tray, QStringLiteral("mnuReload"));
    QMenu &lw = *menus->LogWindowMenu();
    // Takes the whole path from the form's signal through the controller to DaemonMenus.
    // Visibility is read while the menu is open, and hide() clears the way for the next call.
    const auto offered = [&](int selector) {
        w.cmbSelectLog->setCurrentIndex(selector);
        Q_EMIT w.LogWindowMenuRequested(QPoint(5, 5));
        const bool shown = Item(lw, "mnuStartNow")->isVisible();
        lw.hide();
        return shown;
    };
    EXPECT_FALSE(offered(0)); // "All"
    EXPECT_TRUE(offered(2));
    // Position 2 is Dirsifters[1]. Of the values tried, only ENABLED 1 gets the offer; 0 and 2
    // don't.
    state().Dirsifters[1].ENABLED = 0;
    EXPECT_FALSE(offered(2));
    state().Dirsifters[1].ENABLED = 2; // standby
    EXPECT_FALSE(offered(2));
    EXPECT_TRUE(offered(1));

    // The last offered() call left the selector at 1, so the click makes Dirsifters[0] due at
    // 08:30:01.
    click(lw, QStringLiteral("mnuStartNow"));
    EXPECT_EQ(state().Dirsifters[0].NextRun, FormatMomentText(clock.Now().addSecs(1)));
}

} // namespace
} // namespace brv
