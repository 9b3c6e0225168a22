/*
 * Tests the control that starts, stops, pauses and resumes processing by watching the calls it
 * makes on its ports. The fakes all append to one shared list, so a test can compare the exact
 * order of calls across window, manager, monitor, tray, log and engine. A Rig wires the fakes to a
 * RunState; reach() brings it to a starting state and clears the list, then the request under test
 * is made and the list is compared. Later tests cover NT builds, requests that arrive inside
 * another request, and automatic start.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <functional>
#include <utility>

#include "common/date_time.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/log_writer.h"
#include "core/null_ports.h"
#include "core/run_state.h"
#include "link_fakes.h"
#include "test_support.h"

namespace brv {
namespace {

// Every port call the run-state control makes, in order, as one list.
struct Recorder {
    // One list for all fakes, because separate lists would lose the order of calls between
    // different ports.
    QStringList events;
};

// Like the other fakes, it overrides only the calls the tests look at; the rest come from its base
// class and leave no event.
struct FakeWindow : NullMainWindow {
    Recorder &r;
    explicit FakeWindow(Recorder &rec) : r(rec) {}
    void ShowRunState(const QString &b, const QString &m, bool stop, bool start) override {
        // The event holds button caption, menu caption, stop enabled and start enabled. "view
        // Resume/Start/0/1" is thus the paused view: the button says Resume, the menu says Start,
        // and only start is enabled.
        r.events << QStringLiteral("view %1/%2/%3/%4").arg(b, m).arg(stop).arg(start);
    }
    void SetStartStopButtonEnabled(bool e) override { r.events << QStringLiteral("button enabled %1").arg(e); }
    void ShowMainWindow() override { r.events << QStringLiteral("show window"); }
    void ResetShellNotify() override { r.events << QStringLiteral("reset shell notify"); }
};
struct FakeManager : NullManagerLink {
    Recorder &r;
    explicit FakeManager(Recorder &rec) : r(rec) {}
    void SendManagerRunState(bool running) override {
        r.events << QStringLiteral("manager ") + test::ManagerRunStateMessage(running);
        // What arrives while the link waits for the acknowledgement, once.
        if (const auto inWait = std::exchange(duringWait, nullptr)) inWait();
    }
    std::function<void()> duringWait;
};
struct FakeMonitor : test::FrameRecordingMonitor {
    Recorder &r;
    explicit FakeMonitor(Recorder &rec) : r(rec) {}
    // The prefix lets tests pick out or drop frames by kind, such as "monitor DATA" for log lines.
    void record(const QString &f) override { r.events << QStringLiteral("monitor ") + f; }
};
struct FakeActivity : NullActivityMonitor {
    Recorder &r;
    explicit FakeActivity(Recorder &rec) : r(rec) {}
    void OpenActivityMonitor() override { r.events << QStringLiteral("open activity"); }
};
struct FakeTray : NullTray {
    Recorder &r;
    explicit FakeTray(Recorder &rec) : r(rec) {}
    void ModifySystemTray() override { r.events << QStringLiteral("tray"); }
};
struct FakeBar : NullMessageBar {
    Recorder &r;
    explicit FakeBar(Recorder &rec) : r(rec) {}
    void ShowLogLine(int, int, const QString &text) override { r.events << QStringLiteral("log ") + text; }
};
struct FakeEngine : NullEngine {
    Recorder &r;
    explicit FakeEngine(Recorder &rec) : r(rec) {}
    void StartProcessing() override { r.events << QStringLiteral("start processing"); }
    void StopTimers() override { r.events << QStringLiteral("stop timers"); }
};

// A run-state control wired to fakes that record every call in one list.
struct Rig {
    // By default this is a build that is not NT; passing true selects the NT behaviour, which adds
    // run-state frames to the monitor.
    explicit Rig(bool nt = false)
        : state(BuildInfo{nt}), window(rec), manager(rec), monitor(rec), activity(rec), tray(rec), bar(rec),
          engine(rec), log(state, ports, clock), run(state, ports, log) {
        ports.MainWindow = &window;
        ports.Manager = &manager;
        ports.Monitor = &monitor;
        ports.Activity = &activity;
        ports.Tray = &tray;
        ports.MessageBar = &bar;
        ports.Engine = &engine;
        // With these flags set, log lines get through to the bar and a request ends in a tray
        // refresh. Without TrayIconShown the closing "tray" event would be missing.
        state.DaemonInitialized = true;
        state.MessageBarShown = true;
        state.TrayIconShown = true;
    }
    // Expects a freshly built, stopped rig. Paused can only be reached through running, so it
    // takes a Start and then a Pause. The events of this setup are cleared, leaving just those of
    // the request under test.
    void reach(const QString &from) {
        if (from != QLatin1String("stopped")) run.StartStop(QStringLiteral("Start"));
        if (from == QLatin1String("paused")) run.StartStop(QStringLiteral("Pause"));
        rec.events.clear();
    }
    // Running is false both when paused and when stopped; the button caption "Resume" is what
    // tells them apart.
    QString current() const {
        if (state.Running) return QStringLiteral("running");
        return run.ButtonCaption() == QLatin1String("Resume") ? QStringLiteral("paused") : QStringLiteral("stopped");
    }

    FixedClock clock{QDateTime(QDate(2024, 3, 6), QTime(8, 0))};
    DaemonState state;
    // Must be declared before the fakes, which bind a reference to it when they are constructed.
    // In the same way state and ports come before log and run.
    Recorder rec;
    FakeWindow window;
    FakeManager manager;
    FakeMonitor monitor;
    FakeActivity activity;
    FakeTray tray;
    FakeBar bar;
    FakeEngine engine;
    DaemonPorts ports;
    LogWriter log;
    RunState run;
};

// Inheriting the Rig lets test bodies use run, rec and state directly, with a new set for each
// test.
class RunStateTest : public ::testing::Test, protected Rig {
protected:
    explicit RunStateTest(bool nt = false) : Rig(nt) {}
};

struct Transition {
    const char *from;
    const char *action;
    const char *to;
    QStringList events; // "tray" closes every call
};

TEST_F(RunStateTest, TransitionTable) {
    const QString tray = QStringLiteral("tray");
    const QStringList startEvents = {"view Stop/Stop/1/0", "manager CONTROL]~[START", "start processing", tray};
    const QStringList nothing = {tray};
    // Action names are case sensitive, so "start" and "STOP" do nothing. A request that does not
    // fit the state still refreshes the tray. Resume works from stopped as well as from paused and
    // differs from Start by its log line, while Stop is ignored when paused.
    const std::vector<Transition> table = {
        {"stopped", "Start", "running", startEvents},
        {"stopped", "Stop", "stopped", nothing},
        {"stopped", "Pause", "stopped", nothing},
        {"stopped", "Resume", "running",
         {"view Stop/Stop/1/0", "log [SYS] Processing Resumed", "manager CONTROL]~[START", "start processing", tray}},
        {"stopped", "start", "stopped", nothing},
        {"stopped", "STOP", "stopped", nothing},
        {"stopped", "", "stopped", nothing},
        {"running", "Start", "running", nothing},
        {"running", "Stop", "stopped",
         {"view Start/Start/0/1", "stop timers", "manager CONTROL]~[STOP", "log [SYS] Daemon stopped", tray}},
        {"running", "Pause", "paused",
         {"view Resume/Start/0/1", "stop timers", "manager CONTROL]~[STOP", "log [SYS] Processing Paused", tray}},
        {"running", "Resume", "running", nothing},
        {"running", "stop", "running", nothing},
        {"paused", "Start", "running", startEvents},
        {"paused", "Stop", "paused", nothing},
        {"paused", "Pause", "paused", nothing},
        {"paused", "Resume", "running",
         {"view Stop/Stop/1/0", "log [SYS] Processing Resumed", "manager CONTROL]~[START", "start processing", tray}},
    };
    for (const Transition &t : table) {
        SCOPED_TRACE(std::string(t.from) + " + \"" + t.action + "\"");
        // A new rig for each row, so that no row depends on where the one before it ended.
        Rig rig;
        rig.reach(QString::fromLatin1(t.from));
        rig.run.StartStop(QString::fromLatin1(t.action));
        EXPECT_EQ(rig.current(), QString::fromLatin1(t.to));
        EXPECT_EQ(rig.rec.events, t.events);
    }
}

TEST_F(RunStateTest, PausedStopKeepsResumeCaption) {
    reach(QStringLiteral("paused"));
    run.StartStop(QStringLiteral("Stop"));
    // Stop changed nothing, so the paused view stands, with a button caption that differs from the
    // menu caption.
    EXPECT_EQ(run.ButtonCaption(), QStringLiteral("Resume"));
    EXPECT_EQ(run.MenuCaption(), QStringLiteral("Start"));
    EXPECT_FALSE(run.View().StopButtonEnabled);
    EXPECT_TRUE(run.View().StartButtonEnabled);
}

TEST_F(RunStateTest, TrayRefreshOnlyWhenShownAndNotHidden) {
    state.TrayHidden = true;
    // Stopping a stopped daemon would record the tray refresh and nothing else, so an empty list
    // shows that the refresh was left out. Each condition is tried alone: first hidden, then not
    // shown.
    run.StartStop(QStringLiteral("Stop"));
    EXPECT_TRUE(rec.events.isEmpty());
    state.TrayHidden = false;
    state.TrayIconShown = false;
    run.StartStop(QStringLiteral("Stop"));
    EXPECT_TRUE(rec.events.isEmpty());
}

TEST_F(RunStateTest, StartStepsRunInOrderWithActivityMonitorAndServiceMode) {
    state.ActivityMonitorOpen = true;
    state.ServiceMode = true;
    // Any value but 0 will do: the start has to set the frame back to 0.
    state.TrayFrame = 4;
    run.StartStop(QStringLiteral("Start"));
    EXPECT_EQ(state.TrayFrame, 0);
    // Service mode disables the start/stop button, and this happens before the manager is told, as
    // does opening the activity monitor.
    EXPECT_EQ(rec.events, (QStringList{"view Stop/Stop/1/0", "open activity", "button enabled 0",
                                       "manager CONTROL]~[START", "start processing", "tray"}));
    EXPECT_FALSE(run.View().StartStopButtonEnabled);
}

TEST_F(RunStateTest, StopResetsShellNotifyWhenActive) {
    reach(QStringLiteral("running"));
    // Set after reach(), so that only the stop sees it. The log line and the tray refresh that
    // follow the first four events are not compared here.
    state.ShellNotifyActive = true;
    run.StartStop(QStringLiteral("Stop"));
    EXPECT_EQ(rec.events.mid(0, 4), (QStringList{"view Start/Start/0/1", "stop timers", "reset shell notify",
                                                 "manager CONTROL]~[STOP"}));
}

TEST_F(RunStateTest, NonNtBuildSendsNoRunStateFrames) {
    // The link is on, so the missing frames can only be due to the build.
    state.MonitorLinkOn = true;
    run.StartStop(QStringLiteral("Start"));
    run.StartStop(QStringLiteral("Stop"));
    EXPECT_TRUE(rec.events.filter(QStringLiteral("RUNNING>")).isEmpty());
    EXPECT_TRUE(rec.events.filter(QStringLiteral("IDLE>")).isEmpty());
}

class NtRunStateTest : public RunStateTest {
protected:
    NtRunStateTest() : RunStateTest(true) {}
};

TEST_F(NtRunStateTest, NtBuildTellsTheMonitorRightAfterTheManager) {
    state.MonitorLinkOn = true;
    run.StartStop(QStringLiteral("Start"));
    EXPECT_EQ(rec.events, (QStringList{"view Stop/Stop/1/0", "manager CONTROL]~[START", "monitor RUNNING>~<DUMMY",
                                       "start processing", "tray"}));
    rec.events.clear();
    run.StartStop(QStringLiteral("Pause"));
    // With the monitor link on, each log line also goes out as a DATA frame. These are dropped to
    // leave the run-state frames in view.
    rec.events.removeIf([](const QString &e) { return e.startsWith(QLatin1String("monitor DATA")); });
    // Skips the view event at index 0 and compares the three that follow it.
    EXPECT_EQ(rec.events.mid(1, 3),
              (QStringList{"stop timers", "manager CONTROL]~[STOP", "monitor IDLE>~<DUMMY"}));
    rec.events.clear();
    run.StartStop(QStringLiteral("Resume"));
    EXPECT_EQ(rec.events.filter(QStringLiteral("monitor DATA")).size(), 1); // the log line itself
    rec.events.removeIf([](const QString &e) { return e.startsWith(QLatin1String("monitor DATA")); });
    EXPECT_EQ(rec.events.mid(1, 4), (QStringList{"log [SYS] Processing Resumed", "manager CONTROL]~[START", "monitor RUNNING>~<DUMMY",
                                                 "start processing"}));
    rec.events.clear();
    // With the link off, even an NT build sends no IDLE frame.
    state.MonitorLinkOn = false;
    run.StartStop(QStringLiteral("Stop"));
    EXPECT_TRUE(rec.events.filter(QStringLiteral("IDLE>")).isEmpty());
}

// A request handled while the Configuration Manager's acknowledgement of a
// run-state change is awaited wins: the change underneath takes none of
// its later steps, so the daemon is in the state last reported to
// everyone. Before, a stop inside a start's wait logged "Daemon stopped"
// and told IDLE while the start went on to switch polling on.
TEST_F(NtRunStateTest, ARequestInsideTheManagersWaitLeavesTheStateItReports) {
    const QString tray = QStringLiteral("tray");
    // In the first row the Start shows its view and tells the manager, then the Stop inside the
    // wait runs through completely. Back in the Start, the RUNNING frame and "start processing"
    // are skipped, but its tray refresh still happens, hence two "tray" events at the end.
    const struct Case {
        const char *from;
        const char *first;
        const char *inWait;
        const char *to;
        QStringList events;
    } cases[] = {
        {"stopped", "Start", "Stop", "stopped",
         {"view Stop/Stop/1/0", "manager CONTROL]~[START", "view Start/Start/0/1", "stop timers",
          "manager CONTROL]~[STOP", "monitor IDLE>~<DUMMY", "log [SYS] Daemon stopped", tray, tray}},
        {"running", "Stop", "Start", "running",
         {"view Start/Start/0/1", "stop timers", "manager CONTROL]~[STOP", "view Stop/Stop/1/0",
          "manager CONTROL]~[START", "monitor RUNNING>~<DUMMY", "start processing", tray, tray}},
        {"paused", "Resume", "Stop", "stopped",
         {"view Stop/Stop/1/0", "log [SYS] Processing Resumed", "manager CONTROL]~[START", "view Start/Start/0/1",
          "stop timers", "manager CONTROL]~[STOP", "monitor IDLE>~<DUMMY", "log [SYS] Daemon stopped", tray, tray}},
        {"running", "Pause", "Start", "running",
         {"view Resume/Start/0/1", "stop timers", "manager CONTROL]~[STOP", "view Stop/Stop/1/0",
          "manager CONTROL]~[START", "monitor RUNNING>~<DUMMY", "start processing", tray, tray}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " + " + c.first + " with " + c.inWait + " in its wait");
        Rig rig(true);
        rig.state.MonitorLinkOn = true;
        rig.reach(QString::fromLatin1(c.from));
        // Set after reach(), whose own requests also go through the manager and would use up the
        // hook.
        rig.manager.duringWait = [&rig, &c] { rig.run.StartStop(QString::fromLatin1(c.inWait)); };
        rig.run.StartStop(QString::fromLatin1(c.first));
        rig.rec.events.removeIf([](const QString &e) { return e.startsWith(QLatin1String("monitor DATA")); });
        EXPECT_EQ(rig.current(), QString::fromLatin1(c.to));
        EXPECT_EQ(rig.rec.events, c.events);
        // A further request works as it always does.
        rig.rec.events.clear();
        // Shows that the abandoned request left nothing behind: a Stop ends in stopped from either
        // state the rows finish in.
        rig.run.StartStop(QStringLiteral("Stop"));
        EXPECT_EQ(rig.current(), QStringLiteral("stopped"));
    }
}

TEST_F(RunStateTest, AutoStartByState) {
    struct Case {
        int autostart, autostartState;
        const char *line; // empty: nothing happens
        bool window, trayHidden;
    };
    // Any AUTOSTART other than 0 counts as on, including 2 and -1. State 1 also shows the window,
    // 2 starts in the tray, and 4 starts with the tray icon hidden; with 0, 3 or 5 nothing starts.
    const Case cases[] = {
        {0, 2, "", false, false},
        {1, 1, "AutoStarting - Normal", true, false},
        {1, 2, "AutoStarting - SystemTray", false, false},
        {2, 2, "AutoStarting - SystemTray", false, false},
        {-1, 4, "AutoStarting - SystemTray", false, true},
        {1, 3, "", false, false},
        {1, 0, "", false, false},
        {1, 5, "", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.autostart << "/" << c.autostartState);
        // The cases share one rig, so what an earlier start changed is put back by hand. Writing
        // the state directly avoids the events a Stop would record.
        state.Running = false;
        state.TrayHidden = false;
        rec.events.clear();
        state.Settings.AUTOSTART = c.autostart;
        state.Settings.AUTOSTARTSTATE = c.autostartState;
        run.AutoStartDaemon();
        const bool starts = *c.line != 0;
        EXPECT_EQ(state.Running, starts);
        EXPECT_EQ(rec.events.contains(QStringLiteral("show window")), c.window);
        EXPECT_EQ(state.TrayHidden, c.trayHidden);
        if (starts) {
            // With a window, "show window" comes first and the log line second; otherwise the log
            // line is first. value() gives an empty string past the end, so a short list fails the
            // comparison and does not crash.
            EXPECT_EQ(rec.events.value(c.window ? 1 : 0), QStringLiteral("log [SYS] ") + QString::fromLatin1(c.line));
            EXPECT_TRUE(rec.events.contains(QStringLiteral("start processing")));
        } else {
            EXPECT_TRUE(rec.events.isEmpty());
        }
    }
}

} // namespace
} // namespace brv
