/*
 * These tests drive the tray controller against a fake backend that records its calls, and at the
 * end the desktop wrapper on a platform without a tray. The shared DaemonState decides what is
 * shown: the controller reads its flags, picks a picture and tip, and sends them to the backend as
 * an add followed by a modify. Start-up order matters: the icon is initialised first, then
 * DaemonInitialized is set, then the idle frame is shown. Other tests cover a tray that is hidden,
 * refuses calls, or appears late, and clicks that arrive while one is still being handled.
 */
#include <QAction>
#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>

#include "desktop/menus.h"
#include "desktop/tray_icon.h"
#include "desktop/tray_model.h"
#include "test_support.h"

namespace brv {
namespace {

struct Call {
    QString Op; // "Add", "Modify", "Remove"
    TrayRecord Record;
};

class FakeTray : public TrayBackend {
public:
    bool Available = true;
    QString FailOn; // an operation that throws
    // Mutable because the query is const; it lets a test prove that the tray was not even asked
    // about.
    mutable int AvailabilityQueries = 0;
    std::vector<Call> Calls;

    bool SystemTrayAvailable() const override {
        ++AvailabilityQueries;
        return Available;
    }
    void Add(const TrayRecord &r) override { record("Add", r); }
    void Modify(const TrayRecord &r) override { record("Modify", r); }
    void Remove() override { record("Remove", {}); }

    // The picture and tip the desktop shows now.
    TrayRecord Shown() const {
        // Removals are skipped, so after a Remove this still gives the last record sent. With
        // nothing sent it gives an empty record.
        for (auto it = Calls.rbegin(); it != Calls.rend(); ++it)
            if (it->Op != QLatin1String("Remove")) return it->Record;
        return {};
    }

private:
    void record(const char *op, const TrayRecord &r) {
        // The throw comes before the call is recorded, so a refused operation does not show up in
        // Calls.
        if (FailOn == QLatin1String(op)) throw TrayError("refused");
        Calls.push_back({QString::fromLatin1(op), r});
    }
};

struct Counter {
    int n = 0;
    void hit() { ++n; }
    int count() const { return n; }
};

struct LogLine {
    QString Kind, Message;
    int Type;
};

class TrayTest : public ::testing::Test {
protected:
    DaemonState state;
    FakeTray fake;
    std::vector<LogLine> log;
    // Declared last, so the controller is destroyed before the state, backend and log it works
    // with.
    TrayController tray{state, fake, [this](const QString &k, const QString &m, int t) { log.push_back({k, m, t}); }};

    // A started daemon with its icon up, as after start-up.
    void StartUp() {
        tray.InitSystemTray();
        state.DaemonInitialized = true;
        tray.CycleSystemTrayIcon(5);
        // Start-up's own calls are dropped, so a test counts just what it causes itself.
        fake.Calls.clear();
    }
    // Expects exactly one add-then-modify of this record.
    void ExpectShown(const QString &picture, const QString &tip) {
        // A failed ASSERT leaves this helper but not the calling test; here it guards the two
        // index accesses below.
        ASSERT_EQ(fake.Calls.size(), 2u);
        EXPECT_EQ(fake.Calls[0].Op, "Add");
        EXPECT_EQ(fake.Calls[1].Op, "Modify");
        EXPECT_EQ(fake.Calls[0].Record, (TrayRecord{picture, tip}));
        EXPECT_EQ(fake.Calls[1].Record, (TrayRecord{picture, tip}));
    }
};

TEST_F(TrayTest, InitShowsTheFirstStartupPictureAsIdle) {
    // A leftover counter value, so that the check for 0 below proves Init resets it.
    state.TrayFrame = 3;
    tray.InitSystemTray();
    ASSERT_EQ(fake.Calls.size(), 1u);
    EXPECT_EQ(fake.Calls[0].Op, "Add");
    EXPECT_EQ(fake.Calls[0].Record, (TrayRecord{"startup5", "Brimvale Daemon is idle"}));
    EXPECT_TRUE(state.TrayIconShown);
    EXPECT_EQ(state.TrayFrame, 0);
    ASSERT_NE(tray.Tray(), nullptr);
    EXPECT_EQ(tray.Tray()->State(), 1);
}

TEST_F(TrayTest, RunStateChoosesIconAndTip) {
    StartUp();
    struct Case {
        bool running;
        const char *picture, *tip;
    } cases[] = {{true, "running", "Brimvale Daemon is running"}, {false, "idle", "Brimvale Daemon is idle"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.running);
        fake.Calls.clear();
        state.Running = c.running;
        tray.ModifySystemTray();
        ExpectShown(c.picture, c.tip);
        // The state was 1 after Init had added the icon; an update by run state moves it to 2.
        EXPECT_EQ(tray.Tray()->State(), 2);
    }
}

TEST_F(TrayTest, ActivityFramesAndTheirTips) {
    StartUp();
    // Running is not changed between the cases, so the tip follows from the frame alone: 5 is the
    // idle one and the others say running. Frame 4 has no picture and is tested separately.
    struct Case {
        int frame;
        const char *picture, *tip;
    } cases[] = {{0, "activity0", "Brimvale Daemon is running"}, {1, "activity1", "Brimvale Daemon is running"},
                 {2, "activity2", "Brimvale Daemon is running"}, {3, "activity3", "Brimvale Daemon is running"},
                 {5, "activity5", "Brimvale Daemon is idle"},    {6, "activity6", "Brimvale Daemon is running"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        fake.Calls.clear();
        tray.CycleSystemTrayIcon(c.frame);
        ExpectShown(c.picture, c.tip);
    }
}

TEST_F(TrayTest, FramesWithoutAPictureChangeNothingQuietly) {
    tray.InitSystemTray();
    // Cleared so that the last check shows that a frame without a picture does not mark the icon
    // as shown.
    state.TrayIconShown = false;
    fake.Calls.clear();
    testing::internal::CaptureStderr();
    // Frame 4 is a gap between valid frames, not just a value past the end, so a plain range check
    // from 0 to 6 would not do.
    for (int frame : {4, 7, -1, 32767}) tray.CycleSystemTrayIcon(frame);
    for (int frame : {6, -1}) tray.CycleStartupIcon(frame);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(fake.Calls.empty());
    EXPECT_FALSE(state.TrayIconShown);
}

TEST_F(TrayTest, LogLineBecomesTheTipWhileRunningCutAt63) {
    StartUp();
    // A log line replaces the tip only while the daemon runs, so this has to come before the
    // cases.
    state.Running = true;
    tray.ModifySystemTray();
    const QString smile = QString::fromUtf8("\xF0\x9F\x99\x82"); // two UTF-16 units
    // The limit counts UTF-16 units: 63 fit and the 64th is dropped. With 62 letters and the smile
    // the text has 64 units, and a cut at 63 would split the pair, so the whole smile goes and 62
    // remain. A null character ends the shown text early, whatever its length.
    struct Case {
        QString text, shown;
    } cases[] = {
        {"File copied", "File copied"},
        {QString(62, 'a'), QString(62, 'a')},
        {QString(63, 'b'), QString(63, 'b')},
        {QString(64, 'c'), QString(63, 'c')},
        {QString(63, 'd') + "tail that never shows", QString(63, 'd')},
        {QString(62, 'e') + smile, QString(62, 'e')}, // never half a character
        {QString("before") + QChar(u'\0') + "after", "before"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        fake.Calls.clear();
        tray.ModifyTrayTooltip(c.text);
        ExpectShown("running", c.shown);
        EXPECT_EQ(tray.Tray()->Tooltip(), c.text); // the icon keeps the whole text
    }
}

TEST_F(TrayTest, LogLineWhileStoppedLeavesTheIdleTip) {
    StartUp();
    state.Running = false;
    tray.ModifySystemTray();
    // Taken after ModifySystemTray, whose own calls would otherwise be counted against the log
    // line.
    const size_t before = fake.Calls.size();
    tray.ModifyTrayTooltip("Daemon stopped");
    EXPECT_EQ(fake.Calls.size(), before);
    EXPECT_EQ(fake.Shown().Tip, "Brimvale Daemon is idle");
}

TEST_F(TrayTest, StartupAnimationRunsFramesZeroToFour) {
    tray.InitSystemTray();
    fake.Calls.clear();
    tray.SetStartupAnimation(true);
    EXPECT_TRUE(tray.StartupAnimationRunning());
    QStringList pictures;
    for (int i = 0; i < 7; ++i) {
        // Called directly, so the test does not depend on the animation timer's pace.
        tray.StartupTick();
        EXPECT_EQ(fake.Shown().Tip, "Brimvale Daemon is starting up...");
        pictures << fake.Shown().Picture;
    }
    EXPECT_EQ(pictures, QStringList({"startup0", "startup1", "startup2", "startup3", "startup4", "startup0", "startup1"}));
    // The counter holds the next frame, not the one on show. Seven ticks over five frames leave it
    // at 2, while startup1 is shown.
    EXPECT_EQ(state.TrayFrame, 2);
    tray.SetStartupAnimation(false);
    EXPECT_FALSE(tray.StartupAnimationRunning());
}

TEST_F(TrayTest, StartupCounterOutOfRangeStartsOver) {
    tray.InitSystemTray();
    state.TrayFrame = 9;
    tray.StartupTick();
    // The tick that finds 9 resets to 0 and does not move on to 1, so frame 0 is left for the next
    // tick.
    EXPECT_EQ(state.TrayFrame, 0);
    tray.StartupTick();
    EXPECT_EQ(fake.Shown().Picture, "startup0");
}

TEST_F(TrayTest, NoTrayModeMakesNoTrayCalls) {
    // Set before Init, so that no icon is ever made and the later calls have nothing to update.
    state.TrayHidden = true;
    tray.InitSystemTray();
    state.DaemonInitialized = true;
    state.Running = true;
    tray.StartupTick();
    tray.CycleStartupIcon(0);
    tray.CycleSystemTrayIcon(5);
    tray.CycleSystemTrayIcon(0);
    tray.ModifySystemTray();
    tray.ModifyTrayTooltip("a line");
    EXPECT_TRUE(fake.Calls.empty());
    // Hidden mode is decided before the desktop is asked, which also keeps the "not available"
    // line out of the log.
    EXPECT_EQ(fake.AvailabilityQueries, 0);
    EXPECT_FALSE(state.TrayIconShown);
    EXPECT_TRUE(log.empty());
}

TEST_F(TrayTest, NoTrayModeAfterTheIconExistsOnlyRemoves) {
    StartUp();
    state.TrayHidden = true;
    tray.ModifySystemTray();
    tray.CycleSystemTrayIcon(0);
    EXPECT_TRUE(fake.Calls.empty());
    // A restart still takes the icon down, but with TrayHidden set it stops there: one Remove and
    // no Add.
    tray.RestartSystemTray();
    ASSERT_EQ(fake.Calls.size(), 1u);
    EXPECT_EQ(fake.Calls[0].Op, "Remove");
    EXPECT_FALSE(state.TrayIconShown);
    tray.RemoveSystemTray();
    EXPECT_EQ(fake.Calls.back().Op, "Remove");
    EXPECT_EQ(tray.Tray(), nullptr);
}

TEST_F(TrayTest, WithoutANotificationAreaTheDaemonRunsOnAndSaysSoOnce) {
    fake.Available = false;
    testing::internal::CaptureStderr();
    tray.InitSystemTray();
    tray.SetStartupAnimation(true);
    tray.StartupTick(); // before start-up ends there is no log to write to
    EXPECT_TRUE(log.empty());
    state.DaemonInitialized = true;
    tray.SetStartupAnimation(false);
    // The first update after start-up is where the missing tray can be logged; the attempts before
    // it stayed silent.
    tray.CycleSystemTrayIcon(5);
    state.Running = true;
    // Three different update paths are repeated, so a message tied to a single path or to each
    // attempt would push the log past one line.
    for (int i = 0; i < 50; ++i) {
        tray.ModifyTrayTooltip("line");
        tray.ModifySystemTray();
        tray.CycleSystemTrayIcon(i % 4);
    }
    tray.RemoveSystemTray();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // no error box
    EXPECT_TRUE(fake.Calls.empty());
    EXPECT_FALSE(state.TrayIconShown);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Kind, "S");
    EXPECT_EQ(log[0].Message, "SystemTray not available - running without tray icon");
}

TEST_F(TrayTest, FailuresOfAnExistingTray) {
    // Init and the frame cycles end quietly; the run-state and tip updates
    // report in a box and the daemon goes on.
    struct Case {
        const char *failOn;
        std::function<void(TrayController &)> call;
        bool box;
    } cases[] = {
        {"Add", [](TrayController &t) { t.InitSystemTray(); }, false},
        {"Modify", [](TrayController &t) { t.CycleSystemTrayIcon(0); }, false},
        {"Add", [](TrayController &t) { t.CycleStartupIcon(1); }, false},
        {"Modify", [](TrayController &t) { t.ModifySystemTray(); }, true},
        {"Add", [](TrayController &t) { t.ModifyTrayTooltip("x"); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failOn);
        DaemonState st;
        // ModifyTrayTooltip does nothing while the daemon is stopped, so its case would never
        // reach the failing Add.
        st.Running = true;
        FakeTray backend;
        TrayController t(st, backend);
        // Init has to succeed before FailOn is set, so that the failure hits a tray that already
        // exists.
        t.InitSystemTray();
        // Cleared so that the check at the end shows a failed call does not set it, even when Add
        // went through and Modify was refused.
        st.TrayIconShown = false;
        backend.FailOn = c.failOn;
        testing::internal::CaptureStderr();
        c.call(t);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.box ? "ERROR SYSTRAY: ERROR: SystemTray Error\n" : "");
        EXPECT_FALSE(st.TrayIconShown);
    }
}

TEST_F(TrayTest, RemoveEndsTheIconEvenWhenTheShellRefuses) {
    StartUp();
    fake.FailOn = "Remove";
    tray.RemoveSystemTray();
    EXPECT_FALSE(state.TrayIconShown);
    EXPECT_EQ(tray.Tray(), nullptr);
    // The backend accepts calls again, so an empty list below means that none were made, not that
    // they were refused.
    fake.FailOn.clear();
    state.Running = true;
    tray.ModifySystemTray();
    tray.CycleSystemTrayIcon(0);
    tray.ModifyTrayTooltip("late line");
    EXPECT_TRUE(fake.Calls.empty());
}

TEST_F(TrayTest, RestartPutsTheIconBackByRunState) {
    StartUp();
    state.Running = true;
    state.TrayIconShown = true;
    tray.RestartSystemTray();
    // One Remove, then two calls that put the icon back. The picture comes from the run state, not
    // from the start-up picture that Init uses.
    ASSERT_EQ(fake.Calls.size(), 3u);
    EXPECT_EQ(fake.Calls[0].Op, "Remove");
    EXPECT_EQ(fake.Calls[1].Op, "Add");
    EXPECT_EQ(fake.Shown(), (TrayRecord{"running", "Brimvale Daemon is running"}));
    EXPECT_TRUE(state.TrayIconShown);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Message, "SystemTray Restarted!");
    EXPECT_EQ(log[0].Type, 0);
}

TEST_F(TrayTest, RestartFindsANotificationAreaThatAppearedLater) {
    fake.Available = false;
    tray.InitSystemTray();
    state.DaemonInitialized = true;
    fake.Available = true;
    // Restart has to ask for the tray again; relying on the answer Init got would leave the daemon
    // without an icon.
    tray.RestartSystemTray();
    EXPECT_EQ(fake.Shown(), (TrayRecord{"idle", "Brimvale Daemon is idle"}));
    EXPECT_TRUE(state.TrayIconShown);
}

TEST_F(TrayTest, ANotificationAreaThatComesLaterGetsTheIcon) {
    // The panel starts after the daemon: the icon appears when it comes,
    // showing what the daemon is doing by then.
    struct Case {
        const char *name;
        bool initialized, running;
        TrayRecord shown;
    } cases[] = {
        {"still starting", false, false, {"startup5", "Brimvale Daemon is idle"}},
        {"idle", true, false, {"idle", "Brimvale Daemon is idle"}},
        {"running", true, true, {"running", "Brimvale Daemon is running"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own state and controller, because the missing tray is reported once
        // per controller and the flags differ.
        DaemonState st;
        FakeTray backend;
        std::vector<LogLine> lines;
        TrayController t(st, backend, [&](const QString &k, const QString &m, int ty) { lines.push_back({k, m, ty}); });
        backend.Available = false;
        t.InitSystemTray();
        EXPECT_TRUE(t.WatchingForTray());
        st.DaemonInitialized = c.initialized;
        st.Running = c.running;
        // With no tray this frame is not kept for later: the running case below gets the running
        // picture, not activity5. For an initialised daemon it is also what logs the missing tray.
        t.CycleSystemTrayIcon(5);
        t.WatchForTray(); // still none
        EXPECT_TRUE(backend.Calls.empty());
        EXPECT_TRUE(t.WatchingForTray());
        backend.Available = true;
        // Called by hand in place of the timer. Finding a tray both shows the icon and ends the
        // watch.
        t.WatchForTray();
        EXPECT_FALSE(t.WatchingForTray());
        ASSERT_FALSE(backend.Calls.empty());
        EXPECT_EQ(backend.Calls.front().Op, "Add");
        EXPECT_EQ(backend.Shown(), c.shown);
        EXPECT_TRUE(st.TrayIconShown);
        // From now on the icon follows the daemon as if it had always been there.
        backend.Calls.clear();
        if (!c.initialized) {
            // The animation begins at frame 0, although the late icon first appeared with
            // startup5.
            t.StartupTick();
            EXPECT_EQ(backend.Shown(), (TrayRecord{"startup0", "Brimvale Daemon is starting up..."}));
        } else if (c.running) {
            t.ModifyTrayTooltip("File copied");
            EXPECT_EQ(backend.Shown(), (TrayRecord{"running", "File copied"}));
        } else {
            t.CycleSystemTrayIcon(6);
            EXPECT_EQ(backend.Shown(), (TrayRecord{"activity6", "Brimvale Daemon is running"}));
        }
        // The missing tray was said once, and only where there was a log.
        ASSERT_EQ(lines.size(), c.initialized ? 1u : 0u);
        if (c.initialized) {
            EXPECT_EQ(lines[0].Message, "SystemTray not available - running without tray icon");
        }
    }
}

TEST_F(TrayTest, NoWatchForATrayInNoTrayModeOrAfterRemoval) {
    struct Case {
        const char *name;
        std::function<void(DaemonState &, TrayController &)> after;
    } cases[] = {
        {"no-tray mode", [](DaemonState &st, TrayController &) { st.TrayHidden = true; }},
        {"removed", [](DaemonState &, TrayController &t) { t.RemoveSystemTray(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DaemonState st;
        FakeTray backend;
        TrayController t(st, backend);
        backend.Available = false;
        t.InitSystemTray();
        ASSERT_TRUE(t.WatchingForTray());
        // The change comes after the watch has begun, so the watch itself must notice it and not
        // just refuse to start.
        c.after(st, t);
        backend.Available = true;
        t.WatchForTray();
        // The watch has to end here although a tray is now available, and without adding an icon.
        EXPECT_FALSE(t.WatchingForTray());
        EXPECT_TRUE(backend.Calls.empty());
        EXPECT_FALSE(st.TrayIconShown);
    }
    // A tray that is there from the start needs no watch.
    tray.InitSystemTray();
    EXPECT_FALSE(tray.WatchingForTray());
}

TEST_F(TrayTest, TheWatchLooksEveryFewSecondsOnItsOwn) {
    fake.Available = false;
    tray.InitSystemTray();
    ASSERT_TRUE(tray.WatchingForTray());
    // Made available after Init has given up, so the icon can only come from the watch.
    fake.Available = true;
    // The watch timer's own tick, not a call from the test.
    test::WaitUntil([&] { return !fake.Calls.empty(); }, 3 * kTrayWatchMs);
    // The result of the wait is not checked; had it timed out, Shown() would give an empty record
    // and fail here.
    EXPECT_EQ(fake.Shown(), (TrayRecord{"startup5", "Brimvale Daemon is idle"}));
    EXPECT_FALSE(tray.WatchingForTray());
}

TEST_F(TrayTest, ClicksOnTheIcon) {
    Counter main, menu;
    QObject::connect(&tray, &TrayController::ShowMainWindowRequested, [&] { main.hit(); });
    QObject::connect(&tray, &TrayController::TrayMenuRequested, [&] { menu.hit(); });
    tray.InitSystemTray();
    // Button 1 asks for the main window and waits for start-up to finish; button 2 asks for the
    // menu and does not.
    tray.MouseEvent(TrayMouse::Up, 1); // start-up not finished
    EXPECT_EQ(main.count(), 0);
    tray.MouseEvent(TrayMouse::Up, 2); // the menu at any time
    EXPECT_EQ(menu.count(), 1);
    state.DaemonInitialized = true;
    // Only the release acts. If the press or double click did too, one click would ask for the
    // window several times.
    tray.MouseEvent(TrayMouse::Down, 1);
    tray.MouseEvent(TrayMouse::DblClick, 1);
    EXPECT_EQ(main.count(), 0);
    tray.MouseEvent(TrayMouse::Up, 1);
    EXPECT_EQ(main.count(), 1);
    // Other buttons are ignored, so both counts stay as they were.
    tray.MouseEvent(TrayMouse::Up, 3);
    EXPECT_EQ(main.count(), 1);
    EXPECT_EQ(menu.count(), 1);
}

TEST_F(TrayTest, ClicksWhileAHandlerRunsAreDropped) {
    // Init is not called: click handling depends on this flag, not on an icon being up.
    state.DaemonInitialized = true;
    int shown = 0, menus = 0;
    QObject::connect(&tray, &TrayController::ShowMainWindowRequested, [&] { ++shown; });
    QObject::connect(&tray, &TrayController::TrayMenuRequested, [&] {
        ++menus;
        // A menu command still busy: further clicks go nowhere.
        tray.MouseEvent(TrayMouse::Up, 2);
        // If these clicks were not dropped, the first would call this handler again without end,
        // and the second would raise shown to 1.
        tray.MouseEvent(TrayMouse::Up, 1);
        throw std::runtime_error("a handler failing never escapes");
    });
    tray.MouseEvent(TrayMouse::Up, 2);
    EXPECT_EQ(menus, 1);
    EXPECT_EQ(shown, 0);
    // The hold must be released even when a handler throws; otherwise later clicks would be
    // dropped for good. The click at the end proves that one gets through.
    EXPECT_FALSE(tray.MouseHeld());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].Message, "SystemTray handler failed [a handler failing never escapes]");
    tray.MouseEvent(TrayMouse::Up, 1);
    EXPECT_EQ(shown, 1);
}

// The desktop wrapper under the offscreen platform, which has no tray.
TEST(TrayIconDesktop, EveryPictureCanBeDrawn) {
    for (const QString &name : AllTrayPictureNames()) {
        SCOPED_TRACE(name.toStdString());
        const QIcon icon = TrayPicture(name);
        EXPECT_FALSE(icon.pixmap(16, 16).isNull());
        // The icon check alone would not notice a missing file, because a picture that cannot be
        // loaded is painted instead.
        EXPECT_TRUE(QFile::exists(":/icons/tray_" + name + ".svg"));
    }
    // A picture that cannot be loaded is painted instead of left empty.
    EXPECT_FALSE(TrayPicture("startup9").pixmap(16, 16).isNull());
}

TEST(TrayIconDesktop, RunsWithoutATrayAndKeepsTheMenuInStep) {
    // The checks below count on no icon being shown and on one "not available" line, neither of
    // which holds with a real tray.
    if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "a real tray is present";
    DaemonState state;
    std::vector<QString> lines;
    TrayIcon tray(state, [&](const QString &, const QString &m, int) { lines.push_back(m); });
    QStringList actions;
    MenuActions menuActions;
    // Stands in for the daemon: the command changes Running, and the menu text has to follow from
    // that.
    menuActions.StartStop = [&](const QString &a) {
        actions << a;
        state.Running = a == QLatin1String("Start");
    };
    DaemonPorts ports;
    DaemonMenus menus(state, ports, menuActions);
    tray.InstallMenu(menus);
    tray.InitSystemTray();
    state.DaemonInitialized = true;
    tray.CycleSystemTrayIcon(5);
    EXPECT_FALSE(state.TrayIconShown);
    EXPECT_EQ(lines.size(), 1u);

    EXPECT_EQ(tray.StartStopAction()->text(), "Start");
    tray.StartStopAction()->trigger();
    // No refresh is called here. After "Start" has set Running, the action must already offer the
    // opposite command, which the second trigger then sends.
    EXPECT_EQ(tray.StartStopAction()->text(), "Stop");
    tray.StartStopAction()->trigger();
    EXPECT_EQ(actions, QStringList({"Start", "Stop"}));

    // A right click opens the menu; clicks while it is open go nowhere.
    Counter main;
    QObject::connect(&tray, &TrayIcon::ShowMainWindowRequested, [&] { main.hit(); });
    tray.IconClicked(TrayMouse::Up, 2);
    // IconClicked returns while the menu is still open, so the hold on clicks must last as long as
    // the menu is visible, not just as long as the call.
    EXPECT_TRUE(tray.Menu()->isVisible());
    tray.IconClicked(TrayMouse::Up, 1);
    EXPECT_EQ(main.count(), 0);
    // Hiding the menu ends the hold, so the same click that was dropped before now asks for the
    // main window.
    tray.Menu()->hide();
    tray.IconClicked(TrayMouse::Up, 1);
    EXPECT_EQ(main.count(), 1);
}

} // namespace
} // namespace brv
