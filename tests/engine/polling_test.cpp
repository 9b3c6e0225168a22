/*
 * Runs the Poller against a settable clock and fake ports and services, and checks which
 * Dirsifters run, what is logged and how DaemonState is left. A test fills the table through
 * add(), starts processing through RunState and then calls the tick methods by hand; a few tests
 * let the real polling timer tick instead. Start has to come before the first round, because it
 * works out the TimerType and NextRun that a round tests. During a round FakeServices scans,
 * judges files and records script runs, while onScript, onDispatch and onWait let a test stop,
 * reload, throw or tick again in the middle of it. The fixture's parts share one DaemonState, so a
 * change made in such a callback is seen by the round underneath.
 */
#include <gtest/gtest.h>

#include <QFileInfo>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>

#include "common/date_time.h"
#include "core/log_writer.h"
#include "core/null_ports.h"
#include "core/run_state.h"
#include "engine/file_in_use.h"
#include "engine/polling.h"
#include "engine/user_modules.h"
#include "link_fakes.h"
#include "test_support.h"

namespace brv {
namespace {

// Kept in order of arrival, so tests can compare whole logs; errors() picks out the lines whose
// mType is 2.
struct LogLine {
    int mType;
    QString text; // "[SYS] ..." or "[DSn] ..."
};

struct FakeBar : NullMessageBar {
    QList<LogLine> lines;
    // Flat list: each call adds three numbers, so a single call with 0, 100, 100 gives a list of
    // length three.
    QList<int> colours;
    void ShowLogLine(int, int mType, const QString &text) override { lines.append({mType, text}); }
    void SetBackColour(int r, int g, int b) override { colours << r << g << b; }
};
struct FakeTray : NullTray {
    QList<int> frames;
    void CycleSystemTrayIcon(int frame) override { frames << frame; }
};
struct FakeManager : NullManagerLink {
    QStringList sent;
    // Stores the finished message text, so a test compares what goes over the link, such as
    // "CONTROL]~[START", and not just the flag.
    void SendManagerRunState(bool running) override { sent << test::ManagerRunStateMessage(running); }
};
struct FakeActivity : NullActivityMonitor {
    QStringList updates;
    void UpdateActivityMonitor(int state, const QString &status, const QString &queue, const QString &last,
                               const QString &, const QString &message) override {
        if (!message.isEmpty()) return; // log lines echoed to the row
        // The second arg() fills %2 to %4 in one pass, so a percent sign inside a text is not
        // expanded again. State 1 with status "Active" and two empty texts reads "1|Active||".
        updates << QStringLiteral("%1|%2|%3|%4").arg(state).arg(status, queue, last);
    }
};

// The poller as the daemon's engine port.
struct PollerEngine : NullEngine {
    // Holds a reference, so the Poller has to be constructed first and outlive this port; the
    // fixture declares them in that order.
    Poller &poller;
    explicit PollerEngine(Poller &p) : poller(p) {}
    void StartProcessing() override { poller.StartProcessing(); }
    void StopTimers() override { poller.StopTimers(); }
    void EnableWakeupTimer(bool on) override { poller.EnableWakeupTimer(on); }
};

// Stands in for the scan, the state check, the variables and the
// interpreter; each step can be replaced per test.
struct FakeServices : NullRoundServices {
    // A Dirsifter without an entry scans as empty, because value() returns an empty list for a
    // missing key.
    QMap<int, QStringList> scanResult; // ds -> files the scan queues
    QStringList locked;                // paths reported "Locked"
    QList<QPair<int, QString>> runs;   // (ds, file or "") per script run
    // Called inside the script run, while the round is still on the stack; this is where tests
    // stop, reload, throw or tick again.
    std::function<void(int)> onScript;
    std::function<QString(const QString &, int)> substitute;
    // Has to be set before the first scan; the fixture's constructor does it.
    DaemonState *state = nullptr;

    void ScanDirsifterRoot(int ds) override {
        Dirsifter &d = state->Dirsifters[ds];
        // Each scan rebuilds the queue from scanResult, which stays unchanged. A second round
        // therefore finds the same paths again, even those already handled.
        d.FoundFiles.clear();
        for (const QString &p : scanResult.value(ds)) {
            FoundFile f;
            f.FullPath = p;
            d.FoundFiles.append(f);
        }
        // Count and list agree after a scan. A round may lower the count later, as single file
        // handling does.
        d.FoundFileCount = d.FoundFiles.size();
    }
    // Looks the path up by its queue index, so f must lie inside the present queue; any path not
    // listed in locked counts as free.
    FileState GetFileState(int ds, qsizetype f) override {
        return locked.contains(state->Dirsifters[ds].FoundFiles[f].FullPath) ? FileState::Locked : FileState::Free;
    }
    void ExecuteCommandScript(int ds) override {
        const Dirsifter &d = state->Dirsifters[ds];
        // A TIME Dirsifter may have an empty queue, so its run is recorded with an empty path and
        // CurrentFile is not used as an index. For other triggers CurrentFile must already point
        // at the file in turn.
        runs.append({ds, d.TRIGGER == QLatin1String("TIME") ? QString() : d.FoundFiles[d.CurrentFile].FullPath});
        // Comes last for two reasons: the callback sees its own run already counted, so
        // runs.size() == 1 means the first script, and it may replace the table that d refers to.
        if (onScript) onScript(ds);
    }
    QString SubstituteVariables(const QString &text, int ds) override {
        // Without a replacement the text passes through unchanged, so intervals in most tests are
        // taken as written.
        return substitute ? substitute(text, ds) : text;
    }
    int runsOf(int ds) const {
        int n = 0;
        // The comparison yields 0 or 1, so the sum is the number of runs of that Dirsifter.
        for (const auto &r : runs) n += r.first == ds;
        return n;
    }
};

// 6 March 2024 is a Wednesday.
const QDate kToday(2024, 3, 6);

// Wires one Poller to the fakes. Members are built in order of declaration, not in the order of
// the initializer list: clock, state and ports come first because log, run, files and ctx are
// built on them, and poller is built on ctx.
class PollingTest : public ::testing::Test {
protected:
    PollingTest()
        : log(state, ports, clock), run(state, ports, log),
          ctx{state, ports, log, clock, {}, files}, poller(ctx) {
        ports.MessageBar = &bar;
        ports.Tray = &tray;
        ports.Manager = &manager;
        ports.Activity = &activity;
        ports.Engine = &engine;
        // Stops and starts made by the poller itself go through the same RunState as those made by
        // a test, so both leave the same traces in state and log.
        ctx.hooks.StartStop = [this](const QString &a) { run.StartStop(a); };
        // Shutting down is merely counted, so the test carries on and can inspect what the round
        // left behind.
        ctx.hooks.ShutdownDaemon = [this] { ++shutdowns; };
        state.DaemonInitialized = true;
        state.MessageBarShown = true;
        state.Settings.POLLINGRATE = QStringLiteral("1");
        services.state = &state;
        poller.SetServices(&services);
        poller.SetDispatchFunction([this] { if (onDispatch) onDispatch(); });
        // Replaces the busy pause: the requested seconds are noted and the call returns at once.
        // onWait runs at the point where the pause would be, so a test can look at or change the
        // state halfway through the busy path.
        poller.SetWaitFunction([this](int s) {
            waits << s;
            if (onWait) onWait();
        });
    }

    // Appends a Dirsifter that is armed and allowed on all seven days, and returns its index.
    // Indexes count from 0 but names and log tags from 1: index 0 is "Job1" and logs as [DS1].
    int add(const QString &interval, const QString &trigger = QStringLiteral("TIME"), int enabled = 1) {
        const int i = state.DirsifterCount;
        // Keeps at least one spare element behind the last one in use. Growing the list may move
        // its elements, so tests keep the index and fetch the Dirsifter anew through ds().
        if (state.Dirsifters.size() < i + 2) state.Dirsifters.resize(i + 2);
        Dirsifter &d = state.Dirsifters[i];
        // Wipes the slot first. A test that sets DirsifterCount back to 0 gets slot 0 again, and
        // nothing of the earlier case may remain in it.
        d = Dirsifter{};
        d.SectionName = QStringLiteral("Job%1").arg(i + 1);
        d.DESCRIPTION = QStringLiteral("Job number %1").arg(i + 1);
        d.INTERVAL = interval;
        d.TRIGGER = trigger;
        d.ENABLED = enabled;
        d.Armed = true;
        d.RUNDAYS = QStringLiteral("1111111");
        ++state.DirsifterCount;
        return i;
    }
    // Sets the clock to a time on kToday plus an offset in days. An offset of 3 is Saturday, 5 is
    // the following Monday. The clock may also be set backwards.
    void at(const QTime &t, int dayOffset = 0) { clock.Set(QDateTime(kToday.addDays(dayOffset), t)); }
    void start() { run.StartStop(QStringLiteral("Start")); }
    void stop() { run.StartStop(QStringLiteral("Stop")); }
    QStringList texts() const {
        QStringList out;
        for (const LogLine &l : bar.lines) out << l.text;
        return out;
    }
    QStringList errors() const {
        QStringList out;
        for (const LogLine &l : bar.lines)
            if (l.mType == 2) out << l.text;
        return out;
    }
    Dirsifter &ds(int i) { return state.Dirsifters[i]; }

    FixedClock clock{QDateTime(kToday, QTime(8, 0, 0))};
    DaemonState state;
    DaemonPorts ports;
    FakeBar bar;
    FakeTray tray;
    FakeManager manager;
    FakeActivity activity;
    LogWriter log;
    RunState run;
    // Takes the fixture's clock, so it follows the time that at() sets.
    FileGuard files{clock};
    EngineContext ctx;
    FakeServices services;
    Poller poller;
    PollerEngine engine{poller};
    // The lambdas handed to the poller look these up at each call, so a test may set, change or
    // clear them at any time; an empty one does nothing.
    std::function<void()> onDispatch, onWait;
    QList<int> waits;
    int shutdowns = 0;
};

// ---------------------------------------------------------------------------
// Start of processing

TEST_F(PollingTest, StartIsRefusedWithoutDirsifters) {
    start();
    EXPECT_FALSE(state.Running);
    EXPECT_TRUE(texts().contains(QStringLiteral("[SYS] There are no Dirsifters defined!")));
    EXPECT_FALSE(poller.tmrPollingRate().isActive());
}

TEST_F(PollingTest, StartIsRefusedWhenNoneIsEnabled) {
    add(QStringLiteral("60"), QStringLiteral("TIME"), 0);
    // A value of 2 is not zero, yet it does not count as enabled either: the start is still
    // refused.
    add(QStringLiteral("60"), QStringLiteral("TIME"), 2);
    start();
    EXPECT_FALSE(state.Running);
    EXPECT_EQ(run.ButtonCaption(), QStringLiteral("Start"));
    EXPECT_EQ(texts(), (QStringList{"[SYS] There are no Dirsifters enabled!", "[SYS] Daemon stopped"}));
    // The refusal comes after the start was announced, so the manager gets START followed by STOP
    // and is not left believing that the daemon runs.
    EXPECT_EQ(manager.sent, (QStringList{"CONTROL]~[START", "CONTROL]~[STOP"}));
    EXPECT_FALSE(poller.tmrPollingRate().isActive());
}

TEST_F(PollingTest, StartResetsFirstLocalsLogsStatesAndArmsTimers) {
    add(QStringLiteral("60"), QStringLiteral("TIME"), 1);
    add(QStringLiteral("60"), QStringLiteral("TIME"), 0);
    // Neither 0 nor 1, so this one is logged as standby.
    add(QStringLiteral("60"), QStringLiteral("TIME"), 7);
    for (int i = 0; i < 3; ++i) {
        ds(i).INITIALLOCALSVALUE = QStringLiteral("init");
        // Fills every slot, so the checks below can tell the slots that a start rewrites from
        // those it leaves alone.
        ds(i).LocalVariables.fill(QStringLiteral("old"));
    }
    state.Settings.POLLINGRATE = QStringLiteral("1.5");
    state.Settings.IDLETIMESTAMP = 1;
    // As if a round had been broken off earlier; a start has to clear it, or later ticks would
    // find the poller busy.
    state.PollBusy = true;
    start();
    EXPECT_TRUE(state.Running);
    EXPECT_EQ(texts(), (QStringList{"[SYS] Initializing Event Timers", "[SYS]   > [DS1] [Job number 1] is enabled",
                                    "[SYS]   > [DS2] [Job number 2] is disabled",
                                    "[SYS]   > [DS3] [Job number 3] is standby", "[SYS] Processing Started"}));
    for (int i = 0; i < 3; ++i) {
        // A start overwrites slots 0 to 10 with INITIALLOCALSVALUE; from slot 11 on the values
        // survive.
        for (int slot = 0; slot <= 10; ++slot) EXPECT_EQ(ds(i).LocalVariables[slot], QStringLiteral("init"));
        for (int slot = 11; slot < kSlotCount; ++slot) EXPECT_EQ(ds(i).LocalVariables[slot], QStringLiteral("old"));
    }
    EXPECT_TRUE(poller.tmrPollingRate().isActive());
    // The rate is given in seconds, with fractions allowed: 1.5 becomes 1500 ms.
    EXPECT_EQ(poller.tmrPollingRate().interval(), 1500);
    EXPECT_TRUE(poller.tmrIdleIndicator().isActive());
    EXPECT_FALSE(state.PollBusy);
    stop();
    EXPECT_FALSE(poller.tmrPollingRate().isActive());
    EXPECT_FALSE(poller.tmrIdleIndicator().isActive());
}

TEST_F(PollingTest, ZeroOrEmptyPollingRateNeverTicks) {
    add(QStringLiteral("60"));
    // None of these gives a whole positive number of milliseconds; 0.0001 s, for instance, is a
    // tenth of one. A timer with interval 0 would fire without pause, so the timer must stay off,
    // while processing still counts as started.
    for (const char *rate : {"0", "", "abc", "0.0001", "-5"}) {
        SCOPED_TRACE(rate);
        state.Settings.POLLINGRATE = QString::fromLatin1(rate);
        start();
        EXPECT_TRUE(state.Running);
        EXPECT_FALSE(poller.tmrPollingRate().isActive());
        EXPECT_EQ(texts().last(), QStringLiteral("[SYS] Processing Started"));
        stop();
    }
}

// One interval text, the time at which processing starts, and the timer type, next moment and
// Armed flag expected right after the start.
struct InitCase {
    const char *interval; // {today}, {yesterday}, {tomorrow} stand for day texts
    QTime startAt;
    const char *timerType;
    int nextDayOffset; // -1: NextRun is the interval as written
    QTime nextTime;
    bool armed;
};

// Checks how a start reads the interval. A time of day already past moves to the next day: 23:59
// at 10:00 means today, at 23:59:30 it means tomorrow. A date that is past is not moved but
// disarmed, and a text such as "garbage" becomes a NORMAL timer due at once.
TEST_F(PollingTest, EventTimersByIntervalShape) {
    const InitCase cases[] = {
        {"60", QTime(10, 0), "NORMAL", 0, QTime(10, 0), true},
        {"garbage", QTime(10, 0), "NORMAL", 0, QTime(10, 0), true},
        {"*ON-STARTUP*", QTime(10, 0), "STARTUP", 0, QTime(10, 0), true},
        {"23:59", QTime(10, 0), "TIME", 0, QTime(23, 59), true},
        {"23:59", QTime(23, 59, 30), "TIME", 1, QTime(23, 59), true},
        {"8:30:15", QTime(8, 30, 15), "TIME", 0, QTime(8, 30, 15), true}, // equal to now is not past
        {"{today}", QTime(10, 0, 5), "DATE", 0, QTime(10, 0, 5), true},
        {"{yesterday}", QTime(10, 0), "DATE", -1, QTime(10, 0), false},
        {"{tomorrow}", QTime(10, 0), "DATE", 1, QTime(10, 0), true},
        {"{today} 09:59:59", QTime(10, 0), "DATETIME", -1, QTime(), false},
        {"{today} 10:00:00", QTime(10, 0), "DATETIME", -1, QTime(), true},
    };
    for (const InitCase &c : cases) {
        SCOPED_TRACE(c.interval);
        QString interval = QString::fromLatin1(c.interval);
        interval.replace(QStringLiteral("{today}"), FormatDayText(kToday))
            .replace(QStringLiteral("{yesterday}"), FormatDayText(kToday.addDays(-1)))
            .replace(QStringLiteral("{tomorrow}"), FormatDayText(kToday.addDays(1)));
        // Makes add() hand out slot 0 again, so each case runs with a single Dirsifter.
        state.DirsifterCount = 0;
        const int i = add(interval);
        at(c.startAt);
        start();
        EXPECT_EQ(ds(i).TimerType, QString::fromLatin1(c.timerType));
        // The fake substitution changes nothing, so the expanded text must equal the interval as
        // put in.
        EXPECT_EQ(ds(i).ExpandedInterval, interval);
        EXPECT_EQ(ds(i).Armed, c.armed);
        // A DATETIME interval is itself the next moment, so it is compared as text and the offset
        // and time columns are not used.
        if (QString::fromLatin1(c.timerType) == QLatin1String("DATETIME")) {
            EXPECT_EQ(ds(i).NextRun, interval);
        } else {
            // In the {yesterday} row the offset -1 is a real day: the expected moment is 5 March
            // at 10:00, the start time on the day named by the interval.
            const int off = c.nextDayOffset < 0 ? -1 : c.nextDayOffset;
            EXPECT_EQ(ds(i).NextRun, FormatMomentText(QDateTime(kToday.addDays(off), c.nextTime)));
        }
        EXPECT_TRUE(errors().isEmpty());
        stop();
    }
}

TEST_F(PollingTest, IntervalIsExpandedWithItsOwnDirsifter) {
    add(QStringLiteral("<LC1>"));
    add(QStringLiteral("<LC1>"));
    ds(0).Constants[1] = QStringLiteral("30");
    ds(1).Constants[1] = QStringLiteral("07:15");
    // Deliberately not 0: expanding the first interval needs the index switched to 0, and the old
    // value has to be back at the end.
    state.CurrentDirsifter = 1;
    services.substitute = [this](const QString &text, int d) {
        // Variables resolve through CurrentDirsifter, so it must match the index passed in. With a
        // stale 1 the first Dirsifter would read "07:15" and become a TIME timer.
        EXPECT_EQ(state.CurrentDirsifter, d);
        return text == QLatin1String("<LC1>") ? state.Dirsifters[state.CurrentDirsifter].Constants[1] : text;
    };
    start();
    EXPECT_EQ(ds(0).TimerType, QStringLiteral("NORMAL"));
    EXPECT_EQ(ds(1).TimerType, QStringLiteral("TIME"));
    EXPECT_EQ(state.CurrentDirsifter, 1); // left as it was
}

TEST_F(PollingTest, UnreadableIntervalDisarmsOnlyItsDirsifter) {
    add(QStringLiteral("*on-startup*")); // lower case: a "date" that is none
    // Contains a colon but no readable time. Unlike "garbage" in the table above, which is taken
    // as NORMAL without complaint, this and the entry before it each log an error and lose Armed.
    add(QStringLiteral("8:7x"));
    add(QStringLiteral("60"));
    start();
    EXPECT_TRUE(state.Running);
    EXPECT_FALSE(ds(0).Armed);
    EXPECT_FALSE(ds(1).Armed);
    EXPECT_TRUE(ds(2).Armed);
    ASSERT_EQ(errors().size(), 2);
    EXPECT_TRUE(errors()[0].startsWith(QStringLiteral("[SYS] ERROR-MAIN_EVENT_LOOP: Error during Main-Event-Loop [")));
    EXPECT_TRUE(errors()[0].endsWith(QLatin1Char(']')));
    EXPECT_TRUE(texts().contains(QStringLiteral("[SYS] Processing Started")));
    // The round passes over the two disarmed entries and reaches the third, so one bad interval
    // does not keep the others from running.
    poller.PollDirsifters();
    EXPECT_EQ(services.runs.size(), 1);
    EXPECT_EQ(services.runs[0].first, 2);
    EXPECT_EQ(shutdowns, 0);
}

// ---------------------------------------------------------------------------
// Due test and next moment, driven by a settable clock

enum class Op { Tick, Restart };
// Sets the clock, then ticks or restarts. runsAfter is the total since the start of the case, not
// the runs of this step, so an unchanged number means that nothing ran.
struct Step {
    int day;
    QTime time;
    Op op;
    int runsAfter;
};
struct ScheduleCase {
    const char *name;
    const char *interval;
    // How long the script takes: the clock is moved on by this much during the run.
    int scriptSeconds;
    QString runDays;
    std::vector<Step> steps;
};

// Plays each case step by step. In the first, the tick at 08:00 runs a script of 10 s, so the
// clock reads 08:00:10 and the next moment is 08:01:10: the tick at 08:01:09 runs nothing, the one
// at 08:01:10 does. "08:30" remembers across a restart that it ran today; "08:30:00" does not and
// runs again.
TEST_F(PollingTest, ScheduleTable) {
    const QString all = QStringLiteral("1111111");
    const std::vector<ScheduleCase> cases = {
        {"NORMAL counts from the end of the run", "60", 10, all,
         {{0, QTime(8, 0), Op::Tick, 1}, {0, QTime(8, 1, 9), Op::Tick, 1}, {0, QTime(8, 1, 10), Op::Tick, 2}}},
        {"NORMAL is due at once after a restart", "3600", 0, all,
         {{0, QTime(8, 0), Op::Tick, 1}, {0, QTime(8, 5), Op::Tick, 1}, {0, QTime(8, 5), Op::Restart, 1},
          {0, QTime(8, 5), Op::Tick, 2}}},
        {"08:30 runs once a day, also across stop and start", "08:30", 0, all,
         {{0, QTime(8, 29, 59), Op::Tick, 0}, {0, QTime(8, 30), Op::Tick, 1}, {0, QTime(8, 30), Op::Restart, 1},
          {0, QTime(8, 30), Op::Tick, 1}, {0, QTime(23, 0), Op::Tick, 1}, {1, QTime(8, 30), Op::Tick, 2}}},
        {"8:30 has the same daily guard", "8:30", 0, all,
         {{0, QTime(8, 30), Op::Tick, 1}, {0, QTime(8, 30), Op::Restart, 1}, {0, QTime(8, 30), Op::Tick, 1}}},
        {"08:30:00 has no daily guard", "08:30:00", 0, all,
         {{0, QTime(8, 30), Op::Tick, 1}, {0, QTime(8, 30), Op::Restart, 1}, {0, QTime(8, 30), Op::Tick, 2}}},
        {"DATE runs once per load", "{today}", 0, all,
         {{0, QTime(8, 0), Op::Tick, 1}, {0, QTime(9, 0), Op::Tick, 1}, {0, QTime(9, 0), Op::Restart, 1},
          {1, QTime(9, 0), Op::Tick, 1}}},
        {"DATETIME runs once per load", "{today} 09:00", 0, all,
         {{0, QTime(8, 59, 59), Op::Tick, 0}, {0, QTime(9, 0), Op::Tick, 1}, {0, QTime(9, 0, 1), Op::Tick, 1},
          {0, QTime(8, 0), Op::Restart, 1}, {0, QTime(9, 30), Op::Tick, 1}}},
        {"*ON-STARTUP* runs once per load", "*ON-STARTUP*", 0, all,
         {{0, QTime(8, 0), Op::Tick, 1}, {0, QTime(8, 1), Op::Tick, 1}, {0, QTime(8, 1), Op::Restart, 1},
          {0, QTime(8, 2), Op::Tick, 1}}},
        {"a past DATE is disarmed at start", "{yesterday}", 0, all,
         {{0, QTime(8, 0), Op::Tick, 0}, {0, QTime(9, 0), Op::Tick, 0}}},
        {"0000000 never runs", "60", 0, QStringLiteral("0000000"),
         {{0, QTime(8, 0), Op::Tick, 0}, {3, QTime(8, 0), Op::Tick, 0}}},
        {"weekdays only: not on Saturday", "60", 0, QStringLiteral("11111"),
         {{3, QTime(8, 0), Op::Tick, 0}, {5, QTime(8, 0), Op::Tick, 1}}},
    };
    for (const ScheduleCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Assigns into the same object, because log, run, ctx and services refer to it; this also
        // clears table and counters left by the case before.
        state = DaemonState{};
        state.DaemonInitialized = true;
        state.Settings.POLLINGRATE = QStringLiteral("1");
        services.runs.clear();
        QString interval = QString::fromLatin1(c.interval);
        interval.replace(QStringLiteral("{today}"), FormatDayText(kToday))
            .replace(QStringLiteral("{yesterday}"), FormatDayText(kToday.addDays(-1)));
        const int i = add(interval);
        ds(i).RUNDAYS = c.runDays;
        FixedClock &fixed = clock;
        services.onScript = [&fixed, &c](int) { fixed.AdvanceSeconds(c.scriptSeconds); };
        // The start happens at 08:00 in each case, before the first step sets its own time.
        at(QTime(8, 0));
        start();
        for (const Step &s : c.steps) {
            SCOPED_TRACE(testing::Message() << "day +" << s.day << " " << s.time.toString().toStdString());
            // Sets the time outright, so what the script added to the clock does not carry into
            // the next step. The DATETIME case even goes back to 08:00 for its restart: 09:00 lies
            // ahead again, yet it must not run a second time.
            at(s.time, s.day);
            if (s.op == Op::Restart) {
                stop();
                start();
            } else {
                const QString before = ds(i).NextRun;
                const qsizetype runsBefore = services.runs.size();
                poller.PollDirsifters();
                // Holds for the cases limited by RUNDAYS: a tick refused because of the weekday
                // must not move the next moment. That is why the job held back on Saturday is
                // still due on Monday.
                if (services.runs.size() == runsBefore && c.runDays != all) {
                    EXPECT_EQ(ds(i).NextRun, before);
                }
            }
            EXPECT_EQ(services.runs.size(), s.runsAfter);
        }
        stop();
        EXPECT_TRUE(errors().isEmpty());
    }
    // The callback refers to an entry of the local table, so it must not outlive this test body.
    services.onScript = nullptr;
}

// In Berlin the clocks went forward in the night to 31 March 2024, so only 23 hours lie between
// 08:30 on the 30th and 08:30 on the 31st. Adding 86400 seconds would give 09:30; the next moment
// has to be found by calendar day.
TEST_F(PollingTest, DailyTimeIsTheNextCalendarDayAcrossDaylightSaving) {
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    // The C library may keep the old zone after the variable has changed; tzset makes it read TZ
    // again.
    tzset();
    // Summer time in Berlin is two hours, 7200 s, ahead of UTC. Any other result means the zone
    // could not be loaded, and the test would prove nothing.
    if (QDateTime(QDate(2024, 7, 1), QTime(12, 0)).offsetFromUtc() != 7200) {
        qputenv("TZ", oldTz);
        tzset();
        GTEST_SKIP() << "no time zone data";
    }
    add(QStringLiteral("08:30"));
    clock.Set(QDateTime(QDate(2024, 3, 30), QTime(8, 0)));
    start();
    clock.Set(QDateTime(QDate(2024, 3, 30), QTime(8, 30)));
    poller.PollDirsifters();
    const QString next = ds(0).NextRun;
    stop();
    // qgetenv returns a null array for a variable that is not set. It has to be removed again
    // then, as an empty TZ is not the same as none.
    if (oldTz.isNull()) qunsetenv("TZ");
    else qputenv("TZ", oldTz);
    tzset();
    EXPECT_EQ(services.runs.size(), 1);
    EXPECT_EQ(next, FormatMomentText(QDateTime(QDate(2024, 3, 31), QTime(8, 30))));
}

// The next moment is kept as text with the month's name in it, so it must be readable again in all
// twelve months. Each month runs once at 12:00 and, if the text reads back as 12:01:00, once more
// 60 s later; otherwise the Dirsifter would be disarmed after its first run.
TEST_F(PollingTest, MomentsReadBackInEveryMonth) {
    add(QStringLiteral("60"));
    for (int month = 1; month <= 12; ++month) {
        SCOPED_TRACE(month);
        clock.Set(QDateTime(QDate(2024, month, 15), QTime(12, 0)));
        services.runs.clear();
        start();
        poller.PollDirsifters();
        clock.AdvanceSeconds(60);
        poller.PollDirsifters();
        stop();
        EXPECT_EQ(services.runs.size(), 2);
    }
    EXPECT_TRUE(errors().isEmpty());
}

TEST_F(PollingTest, UnreadableNextRunDisarmsThatDirsifterOnly) {
    add(QStringLiteral("60"));
    add(QStringLiteral("60"));
    start();
    // There is no month "Foo". The text is spoiled after the start, so the round itself has to
    // cope with it, not the setting up of the timers.
    ds(0).NextRun = QStringLiteral("31-Foo-2024 10:00:00");
    poller.PollDirsifters();
    EXPECT_FALSE(ds(0).Armed);
    EXPECT_EQ(services.runsOf(1), 1);
    EXPECT_EQ(errors().size(), 1);
    EXPECT_EQ(shutdowns, 0);
    EXPECT_EQ(tray.frames, QList<int>{6}); // the round reached its end
}

TEST_F(PollingTest, EachTickTestsTheNextMomentAsItNowReads) {
    add(QStringLiteral("60"));
    start();
    poller.PollDirsifters(); // due at the start: runs, next at 08:01:00
    EXPECT_EQ(services.runsOf(0), 1);
    at(QTime(8, 0, 30));
    poller.PollDirsifters();
    EXPECT_EQ(services.runsOf(0), 1);
    // Whoever changes the text between ticks is heard at the next one.
    ds(0).NextRun = FormatMomentText(QDateTime(kToday, QTime(8, 0, 10)));
    poller.PollDirsifters();
    EXPECT_EQ(services.runsOf(0), 2);
    // The new moment counts from the run at 08:00:30, not from the 08:00:10 that was due: 08:00:30
    // plus 60 s is 08:01:30.
    EXPECT_EQ(ds(0).NextRun, FormatMomentText(QDateTime(kToday, QTime(8, 1, 30))));
    at(QTime(8, 1, 29));
    poller.PollDirsifters();
    EXPECT_EQ(services.runsOf(0), 2);
    at(QTime(8, 1, 30));
    poller.PollDirsifters();
    EXPECT_EQ(services.runsOf(0), 3);
    ds(0).NextRun = QStringLiteral("31-Foo-2024 10:00:00");
    poller.PollDirsifters();
    EXPECT_FALSE(ds(0).Armed);
    EXPECT_EQ(errors().size(), 1);
}

// ---------------------------------------------------------------------------
// File-triggered rounds

class FileRoundTest : public PollingTest {
protected:
    // Writes real files, because a round passes over a queued path that no longer exists on disk.
    QStringList makeFiles(int n) {
        QStringList out;
        for (int k = 0; k < n; ++k) out << box.write(QStringLiteral("in/f%1.txt").arg(k), "x");
        return out;
    }
    test::Sandbox box;
};

TEST_F(FileRoundTest, EveryFreeFileOnceThenNextMoment) {
    const int i = add(QStringLiteral("60"), QStringLiteral("FILE"));
    const QStringList files = makeFiles(4);
    services.scanResult[i] = files;
    // The four files take different ways through the round: the first and last are free, the
    // second is locked and the third is gone.
    services.locked << files[1];
    QFile::remove(files[2]); // vanished between scan and turn
    state.Settings.AUTOLOGINTERNALCOMMANDS = 1;
    state.ActivityMonitorOpen = true;
    start();
    // Drops the lines of the start, so that the comparison below covers the round alone.
    bar.lines.clear();
    poller.PollDirsifters();
    ASSERT_EQ(services.runs.size(), 2);
    EXPECT_EQ(services.runs[0].second, files[0]);
    EXPECT_EQ(services.runs[1].second, files[3]);
    // Counts files whose script ran, not files queued.
    EXPECT_EQ(ds(i).ProcessedCount, 2.0);
    EXPECT_EQ(ds(i).LastRunDate, FormatDayText(kToday));
    EXPECT_EQ(ds(i).NextRun, FormatMomentText(QDateTime(kToday, QTime(8, 1))));
    // A locked file is announced but gets no "Done."; the vanished one leaves no line at all.
    EXPECT_EQ(texts(), (QStringList{"[DS1] Found file: [" + files[0] + "]", "[DS1] Done.",
                                    "[DS1] Found file: [" + files[1] + "]", "[DS1] Found file: [" + files[3] + "]",
                                    "[DS1] Done."}));
    // First the queue row after the scan, then "Active", then a row per file with the number still
    // waiting: 4, 3, 1. The 2 is missing because the vanished file gets no row. The idle row
    // closes the round.
    EXPECT_EQ(activity.updates, (QStringList{"-1||4|", "1|Active||", "-1||4|", "-1||3|", "-1||1|", "0|Idle|0| "}));
    EXPECT_FALSE(state.PollBusy);
    EXPECT_EQ(tray.frames, QList<int>{6});
    // The colours are not cleared after the start, so this one triple covers the start and the
    // whole round.
    EXPECT_EQ(bar.colours, (QList<int>{0, 100, 100}));
}

TEST_F(FileRoundTest, SingleFileHandlingTakesOneFilePerRound) {
    // With interval 0 the next moment is the present one, so a second round is due without moving
    // the clock.
    const int i = add(QStringLiteral("0"), QStringLiteral("FILE"));
    ds(i).SINGLEFILEHANDLING = 1;
    services.scanResult[i] = makeFiles(5);
    start();
    poller.PollDirsifters();
    EXPECT_EQ(services.runs.size(), 1);
    poller.PollDirsifters();
    EXPECT_EQ(services.runs.size(), 2);
}

// Hidden files are queued but never "Free": the one file of a round is
// the first that is not hidden, or a ".gitkeep" listed first holds the job.
TEST_F(FileRoundTest, SingleFileHandlingPassesOverHiddenFiles) {
    const int i = add(QStringLiteral("0"), QStringLiteral("FILE"));
    ds(i).SINGLEFILEHANDLING = 1;
    const QString keep = box.write(QStringLiteral("in/.gitkeep"), "");
    const QString dot = box.write(QStringLiteral("in/.partial"), "x");
    const QStringList files = makeFiles(2);
    services.scanResult[i] = {keep, dot, files[0], files[1]};
    // The fake state check knows nothing of hidden files, so they are listed as locked to get the
    // answer that is not "Free".
    services.locked << keep << dot;
    start();
    poller.PollDirsifters();
    ASSERT_EQ(services.runs.size(), 1);
    EXPECT_EQ(services.runs[0].second, files[0]);
    // The hidden files stay queued, behind the one that was handled.
    ASSERT_EQ(ds(i).FoundFiles.size(), 4);
    // The handled file now stands first and the hidden ones have moved back by one: files[0],
    // .gitkeep, .partial, files[1].
    EXPECT_EQ(ds(i).FoundFiles[1].FullPath, keep);
    EXPECT_EQ(ds(i).FoundFiles[2].FullPath, dot);
    // Count and list size differ here: the round is limited to one file while four entries remain
    // in the list. Neither may be taken for the other.
    EXPECT_EQ(ds(i).FoundFileCount, 1);

    QFile::remove(files[0]);
    services.scanResult[i] = {keep, dot, files[1]};
    poller.PollDirsifters();
    ASSERT_EQ(services.runs.size(), 2);
    EXPECT_EQ(services.runs[1].second, files[1]);

    // Only hidden files: nothing runs, as before.
    services.scanResult[i] = {keep, dot};
    poller.PollDirsifters();
    EXPECT_EQ(services.runs.size(), 2);
}

TEST_F(FileRoundTest, EmptyScanRunsNothingButGetsItsNextMoment) {
    const int i = add(QStringLiteral("120"), QStringLiteral("FILE"));
    state.ActivityMonitorOpen = true;
    start();
    poller.PollDirsifters();
    EXPECT_TRUE(services.runs.isEmpty());
    // The row with queue length 0 is the only one: without a file the round shows neither "Active"
    // nor "Idle".
    EXPECT_EQ(activity.updates, QStringList{"-1||0|"});
    // The moment moves on even though nothing ran, 08:00 plus 120 s; otherwise an empty folder
    // would be scanned again at each tick.
    EXPECT_EQ(ds(i).NextRun, FormatMomentText(QDateTime(kToday, QTime(8, 2))));
}

TEST_F(FileRoundTest, StopDuringAScriptEndsTheRoundWithoutClosingSteps) {
    const int i = add(QStringLiteral("60"), QStringLiteral("FILE"));
    const int j = add(QStringLiteral("60"));
    services.scanResult[i] = makeFiles(3);
    // Stops while the script is still running, so the round finds itself stopped as soon as the
    // script returns.
    services.onScript = [this](int) { stop(); };
    start();
    poller.PollDirsifters();
    EXPECT_EQ(services.runs.size(), 1);
    EXPECT_EQ(services.runsOf(j), 0);
    EXPECT_FALSE(state.PollBusy);
    EXPECT_TRUE(tray.frames.isEmpty());
    // The halt line belongs to a stop noticed between files, as in StopBetweenFilesHaltsTheRound;
    // after a stop inside a script the round ends without it.
    EXPECT_FALSE(texts().contains(QStringLiteral("[SYS] DAEMON HALTED!")));
}

TEST_F(FileRoundTest, QueueRefilledByANestedRunEndsTheWalk) {
    const int i = add(QStringLiteral("60"), QStringLiteral("FILE"));
    services.scanResult[i] = makeFiles(4);
    // These files really exist, so a walk that went on by index would run other/b.txt and the
    // count below would be 2.
    const QStringList others = {box.write(QStringLiteral("other/a.txt"), "x"), box.write(QStringLiteral("other/b.txt"), "x")};
    // The script forks back into its own Dirsifter, whose scan refills the queue.
    services.onScript = [&](int ds) {
        QList<FoundFile> refilled;
        for (const QString &p : others) refilled.append(FoundFile{p});
        state.Dirsifters[ds].FoundFiles = refilled;
        state.Dirsifters[ds].FoundFileCount = refilled.size();
    };
    start();
    poller.PollDirsifters();
    // The queue the walk began with is gone, so its position means nothing any more. The round
    // ends after the first file instead of continuing in a list it did not scan.
    EXPECT_EQ(services.runs.size(), 1);
    EXPECT_FALSE(state.PollBusy);
}

TEST_F(FileRoundTest, StopBetweenFilesHaltsTheRound) {
    const int i = add(QStringLiteral("60"), QStringLiteral("FILE"));
    services.scanResult[i] = makeFiles(3);
    // Dispatching happens between files, after a script has returned: one run is already recorded
    // when the pause arrives, and the other two files are left alone.
    onDispatch = [this] { run.StartStop(QStringLiteral("Pause")); };
    start();
    poller.PollDirsifters();
    EXPECT_EQ(services.runs.size(), 1);
    EXPECT_EQ(texts().last(), QStringLiteral("[SYS] DAEMON HALTED!"));
    EXPECT_TRUE(tray.frames.isEmpty());
    EXPECT_FALSE(poller.RoundInProgress());
    onDispatch = nullptr;
    run.StartStop(QStringLiteral("Resume"));
    EXPECT_FALSE(state.PollBusy);
}

TEST_F(FileRoundTest, ReloadDuringARoundMakesItGiveUp) {
    const int i = add(QStringLiteral("60"), QStringLiteral("FILE"));
    const int j = add(QStringLiteral("60"), QStringLiteral("FILE"));
    services.scanResult[i] = makeFiles(3);
    services.scanResult[j] = makeFiles(1);
    services.onScript = [this](int) {
        // What a reload does underneath: a new, shorter table.
        ++state.Generation;
        // Together with the raised Generation this pulls the table away under the round. The new
        // table has one entry, so the index of the second Dirsifter no longer exists, and the
        // entry at the first index is a different one.
        state.ResetTable();
        add(QStringLiteral("60"), QStringLiteral("FILE"));
    };
    start();
    poller.PollDirsifters();
    // Neither the remaining files nor the second Dirsifter run: indexes taken before the reload
    // must not be used on the new table.
    EXPECT_EQ(services.runs.size(), 1);
    EXPECT_FALSE(state.PollBusy);
    EXPECT_FALSE(poller.RoundInProgress());
    EXPECT_EQ(shutdowns, 0);
    EXPECT_TRUE(errors().isEmpty());
}

TEST_F(FileRoundTest, ReloadDuringADispatchMakesItGiveUp) {
    const int i = add(QStringLiteral("60"), QStringLiteral("FILE"));
    services.scanResult[i] = makeFiles(3);
    // The same change as above, but made by an event handled between two files, and leaving no
    // entries at all. The round has to check Generation after a dispatch as well as after a
    // script.
    onDispatch = [this] {
        ++state.Generation;
        state.ResetTable();
    };
    start();
    poller.PollDirsifters();
    EXPECT_EQ(services.runs.size(), 1);
    EXPECT_TRUE(errors().isEmpty());
}

// A handler run between two files may leave CurrentDirsifter on another
// Dirsifter; each file's activity row still belongs to the Dirsifter whose
// queue the round walks.
TEST_F(FileRoundTest, EachFileRowStaysOnItsDirsifterAfterADispatch) {
    struct RowOwners : NullActivityMonitor {
        const DaemonState *state = nullptr;
        QList<int> owners;
        void UpdateActivityMonitor(int rowState, const QString &, const QString &, const QString &, const QString &,
                                   const QString &message) override {
            // Notes who owns a row by reading CurrentDirsifter at the moment of the call; echoed
            // log lines, which carry a message, are left out.
            if (rowState == -1 && message.isEmpty()) owners << state->CurrentDirsifter;
        }
    } rows;
    rows.state = &state;
    ports.Activity = &rows;
    const int i = add(QStringLiteral("60"), QStringLiteral("FILE"));
    // Disabled, so it never runs itself; it merely gives the dispatch another index to leave
    // behind.
    const int other = add(QStringLiteral("60"), QStringLiteral("TIME"), 0);
    services.scanResult[i] = makeFiles(3);
    state.ActivityMonitorOpen = true;
    onDispatch = [&] { state.CurrentDirsifter = other; };
    start();
    poller.PollDirsifters();
    EXPECT_EQ(services.runs.size(), 3);
    // The queue's row after the scan, then one row per file.
    EXPECT_EQ(rows.owners, (QList<int>{i, i, i, i}));
}

// ---------------------------------------------------------------------------
// Time-triggered rounds, errors, rounds that would nest

TEST_F(PollingTest, TimeTriggeredRunLogsWhenAutoLogging) {
    add(QStringLiteral("60"));
    state.Settings.AUTOLOGINTERNALCOMMANDS = 1;
    // Left over from an earlier command; the round has to clear it before the script starts, or
    // the script would begin with a failure that is not its own.
    state.CommandFailed = true;
    bool failedAtRun = true;
    services.onScript = [&](int) { failedAtRun = state.CommandFailed; };
    start();
    bar.lines.clear();
    poller.PollDirsifters();
    EXPECT_FALSE(failedAtRun);
    EXPECT_EQ(texts(), (QStringList{"[DS1] Executing commands of Dirsifter [Job1]", "[DS1] Done."}));
    // The counter is for files, so a run triggered by time does not raise it.
    EXPECT_EQ(ds(0).ProcessedCount, 0.0);
}

TEST_F(PollingTest, UnexpectedErrorEndsTheRoundAndShutsDown) {
    add(QStringLiteral("60"));
    add(QStringLiteral("60"));
    // Thrown through the poller from inside a script. An unreadable moment logs the same kind of
    // line but costs one Dirsifter its arming; an unexpected exception ends the round and calls
    // the shutdown hook.
    services.onScript = [](int) { throw std::runtime_error("Disk on fire"); };
    start();
    poller.PollDirsifters();
    EXPECT_EQ(errors(), QStringList{"[SYS] ERROR-MAIN_EVENT_LOOP: Error during Main-Event-Loop [Disk on fire]"});
    EXPECT_EQ(shutdowns, 1);
    EXPECT_EQ(services.runs.size(), 1);
    // The mark of a running round must be taken back on the way out of an exception too, or later
    // ticks would find the poller busy for good.
    EXPECT_FALSE(poller.RoundInProgress());
}

TEST_F(PollingTest, TickDuringARoundTakesTheBusyPath) {
    add(QStringLiteral("60"));
    add(QStringLiteral("60"));
    // depth counts scripts now on the stack, and maxDepth keeps the highest value; a 2 would mean
    // that a round ran inside another.
    int depth = 0, maxDepth = 0;
    services.onScript = [&](int) {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        // Ticks from the first script alone; doing so in each would take the busy path again for
        // the second Dirsifter.
        if (services.runs.size() == 1) poller.PollDirsifters(); // a tick inside the script
        --depth;
    };
    bool stoppedDuringWait = true;
    onWait = [&] { stoppedDuringWait = !state.Running; };
    start();
    bar.lines.clear();
    poller.PollDirsifters();
    EXPECT_EQ(maxDepth, 1);
    // One pause of 60 s was asked for. The inner tick logs "Busy!!!", stops, pauses, starts again
    // and returns without running anything; the outer round then goes on to the second Dirsifter,
    // which makes two runs.
    EXPECT_EQ(waits, QList<int>{60});
    EXPECT_TRUE(stoppedDuringWait);
    EXPECT_TRUE(state.Running); // started again, and the round went on
    EXPECT_EQ(services.runs.size(), 2);
    EXPECT_EQ(texts().first(), QStringLiteral("[SYS] Busy!!!"));
    EXPECT_EQ(tray.frames, QList<int>{6});
}

TEST_F(PollingTest, StartDuringARoundDoesNotLetASecondRoundIn) {
    add(QStringLiteral("0"));
    int depth = 0, maxDepth = 0;
    services.onScript = [&](int) {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        if (services.runs.size() == 1) {
            stop();
            start(); // clears PollBusy, as every start does
            EXPECT_FALSE(state.PollBusy);
            // PollBusy has just been cleared, so it cannot be what keeps this tick out; the poller
            // has to know by other means that a round is still on the stack.
            poller.PollDirsifters();
        }
        --depth;
    };
    start();
    poller.PollDirsifters();
    EXPECT_EQ(maxDepth, 1);
    EXPECT_EQ(waits.size(), 1);
    EXPECT_TRUE(texts().contains(QStringLiteral("[SYS] Busy!!!")));
}

// After the pause the poller may start processing again only if the run state is as it left it.
// "User started and stopped" is the telling case: Running is false just as before, yet the user's
// stop has to stand, so comparing Running alone is not enough.
TEST_F(PollingTest, BusyPathRestartsOnlyWhenNobodyChangedTheRunState) {
    add(QStringLiteral("60"));
    struct Case {
        const char *name;
        std::function<void()> duringWait;
        bool runningAfter;
    };
    const std::vector<Case> cases = {
        {"untouched", [] {}, true},
        {"user started and stopped", [this] { start(); stop(); }, false},
        {"user started", [this] { start(); }, true},
        {"shutting down", [this] { state.ShuttingDown = true; }, false},
    };
    // A reload that waits for the round underneath ends the pause and starts
    // processing itself: the pause then starts nothing, and says whether it
    // would have.
    EXPECT_FALSE(poller.EndBusyPause()) << "no pause to end";
    for (const bool cut : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(cut ? "ended by a reload" : "the whole pause");
            // The last case sets this flag, and it would spoil the first case of the second pass.
            state.ShuttingDown = false;
            start();
            int starts = 0;
            // Starts without a value, so a pause that never reached EndBusyPause cannot be
            // mistaken for an answer of false.
            std::optional<bool> ended;
            onWait = [&] {
                c.duringWait();
                // Forgets the starts made by the case itself; from here on just those made by the
                // poller after the pause are counted.
                starts = 0;
                if (!cut) return;
                ended = poller.EndBusyPause();
                EXPECT_FALSE(poller.EndBusyPause()) << "ended once";
            };
            services.onScript = [&](int) {
                if (services.runs.size() == 1) poller.PollDirsifters();
            };
            ctx.hooks.StartStop = [&](const QString &a) {
                // Counts a start only when it finds processing stopped, so a repeated start on a
                // running daemon does not show up.
                if (a == QLatin1String("Start") && !state.Running) ++starts;
                run.StartStop(a);
            };
            // The script ticks when it is the first run, so the record has to be empty for each
            // case to reach the busy path.
            services.runs.clear();
            poller.PollDirsifters();
            const bool wouldStart = c.name == std::string("untouched");
            // With "untouched" a pause that runs its length starts again, while a cut one stays
            // stopped and leaves the start to whoever cut it. In the other cases cutting changes
            // nothing.
            EXPECT_EQ(state.Running, c.runningAfter && !(cut && wouldStart));
            EXPECT_EQ(starts, wouldStart && !cut ? 1 : 0);
            if (cut) EXPECT_EQ(ended, std::optional<bool>(wouldStart));
            EXPECT_FALSE(poller.EndBusyPause()) << "the pause is over";
            stop();
        }
}

// The real pause, a nested event loop, ends as soon as it is cut.
TEST_F(PollingTest, TheRealBusyPauseEndsWhenCut) {
    add(QStringLiteral("60"));
    QElapsedTimer paused;
    services.onScript = [&](int) {
        if (services.runs.size() != 1) return;
        // Goes off inside the event loop of the pause; without that loop the timer could not fire
        // before the script had returned.
        QTimer::singleShot(50, [&] { poller.EndBusyPause(); });
        poller.SetWaitFunction(nullptr);
        paused.start();
        poller.PollDirsifters();
    };
    start();
    poller.PollDirsifters();
    ASSERT_TRUE(paused.isValid());
    // The uncut pause would take 60 s, so ten seconds leave ample room for a slow machine and
    // still tell the two apart.
    EXPECT_LT(paused.elapsed(), 10000) << "not the minute";
    // The cut pause does not start processing again; that is left to the caller of EndBusyPause.
    EXPECT_FALSE(state.Running);
    EXPECT_TRUE(texts().contains(QStringLiteral("[SYS] Busy!!!")));
}

TEST_F(PollingTest, RealTimerTickDuringASuspendedRoundIsBusyNotNested) {
    // The polling timer itself, a script that dispatches events for a while,
    // and ticks far faster than the script.
    add(QStringLiteral("0"));
    // 0.02 s is a tick every 20 ms, while the script keeps handling events for 150 ms, so ticks
    // are bound to arrive during it.
    state.Settings.POLLINGRATE = QStringLiteral("0.02");
    poller.SetDispatchFunction(nullptr);
    int depth = 0, maxDepth = 0, rounds = 0;
    services.onScript = [&](int) {
        ++depth;
        ++rounds;
        maxDepth = std::max(maxDepth, depth);
        test::Settle(150);
        --depth;
    };
    // Nothing extra to do in the pause; the fixture's wait function still notes it and returns at
    // once.
    onWait = [] {};
    start();
    test::WaitUntil([&] { return rounds >= 2; }, 5000);
    stop();
    EXPECT_GE(rounds, 2);
    EXPECT_EQ(maxDepth, 1);
    EXPECT_GE(waits.size(), 1);
    EXPECT_TRUE(texts().contains(QStringLiteral("[SYS] Busy!!!")));
    // Let a tick already on its way arrive after the stop: no round runs.
    const int before = rounds;
    QCoreApplication::processEvents();
    EXPECT_EQ(rounds, before);
}

TEST_F(PollingTest, ModuleLongerThanThePollingRateHoldsTheTicksInsteadOfBusy) {
    // The real polling timer ticks every 50 ms; each script waits 400 ms for
    // a program. Events keep flowing during the wait, ticks do not.
    add(QStringLiteral("0"));
    state.Settings.POLLINGRATE = QStringLiteral("0.05");
    poller.SetDispatchFunction(nullptr);
    test::Sandbox box;
    // Both paths are quoted, since either may contain spaces. The last argument is the 400 ms the
    // program takes.
    const QString program =
        QStringLiteral("\"" BRIMVALE_BIN_DIR "/brv_argv_recorder\" \"") + box.file(QStringLiteral("record")) + "\" 400";
    int rounds = 0, depth = 0, maxDepth = 0, servedDuringWait = 0;
    services.onScript = [&](int) {
        ++rounds;
        maxDepth = std::max(maxDepth, ++depth);
        // Its timeouts can only be served if the wait for the program keeps handling events;
        // servedDuringWait staying at 0 would mean a blocked event loop.
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] { ++servedDuringWait; });
        probe.start(20);
        RunUserDefinedModule(ctx, QStringLiteral("SLOW"), program, QStringLiteral("Hide"), 0, QString(),
                             QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"));
        --depth;
    };
    start();
    test::WaitUntil([&] { return rounds >= 3; }, 10000);
    stop();
    EXPECT_GE(rounds, 3) << "a held tick runs once the round has ended";
    EXPECT_EQ(maxDepth, 1);
    // At 50 ms a tick, several fall into a wait of 400 ms. They are held back, not treated as
    // ticks during a round, so the busy path with its stop and pause is not taken.
    EXPECT_FALSE(texts().contains(QStringLiteral("[SYS] Busy!!!")));
    EXPECT_TRUE(waits.isEmpty()) << "no minute lost";
    EXPECT_FALSE(state.CommandFailed);
    EXPECT_GT(servedDuringWait, 0);
    // Each wait has to undo its own count, or ticks would stay held after the last program has
    // ended.
    EXPECT_EQ(state.ModuleWaitDepth, 0);
}

// ---------------------------------------------------------------------------
// Idle indicator and wake-up timer

TEST_F(PollingTest, IdleLineAfterTheSetSilence) {
    state.Settings.IDLETIMESTAMPVALUE = 3;
    for (int k = 0; k < 5; ++k) {
        poller.IdleIndicatorTick();
        // Any log line starts the silence anew, so with a tick between two lines the count never
        // reaches 3.
        log.WriteLog(QStringLiteral("S"), QStringLiteral("busy"));
    }
    EXPECT_FALSE(texts().contains(QStringLiteral("[SYS] Idle")));
    bar.lines.clear();
    for (int k = 0; k < 6; ++k) poller.IdleIndicatorTick();
    // Six ticks at a setting of 3 give a line at the third and at the sixth: the count begins
    // again after each idle line.
    EXPECT_EQ(texts(), (QStringList{"[SYS] Idle", "[SYS] Idle"}));
    state.Settings.IDLETIMESTAMPVALUE = 0;
    bar.lines.clear();
    poller.IdleIndicatorTick();
    poller.IdleIndicatorTick();
    // With a setting of 0 each tick is enough silence, so two ticks give two lines.
    EXPECT_EQ(texts().size(), 2);
}

struct WakeCase {
    const char *restart;
    QTime at;
    bool wakes;
};

// The daemon wakes when the clock is less than 90 s from the restart time on either side: 07:58:31
// is 89 s away and wakes, 07:58:30 is 90 s away and does not. Times are compared within one day,
// so 23:59:30 is almost a full day from 00:00, while 00:00:30 is 30 s from it.
TEST_F(PollingTest, WakeUpWindowAroundTheRestartTime) {
    add(QStringLiteral("60"));
    const WakeCase cases[] = {
        {"08:00", QTime(7, 58, 40), true},   {"08:00", QTime(7, 58, 20), false},
        {"08:00", QTime(7, 58, 31), true},   {"08:00", QTime(7, 58, 30), false},
        {"08:00", QTime(8, 1, 29), true},    {"08:00", QTime(8, 1, 30), false},
        {"00:00", QTime(23, 59, 30), false}, {"00:00", QTime(0, 0, 30), true},
        {"", QTime(8, 0), false},
    };
    for (const WakeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.restart << " at " << c.at.toString().toStdString());
        // The case before may have woken the daemon, and a running daemon is not checked; the log
        // is emptied after this so that its lines are dropped too.
        stop();
        bar.lines.clear();
        state.WakeupTicks = 0;
        state.Settings.AUTORESTART = QString::fromLatin1(c.restart);
        at(c.at);
        poller.WakeupTick();
        EXPECT_EQ(state.Running, c.wakes);
        EXPECT_EQ(texts().contains(QStringLiteral("[SYS] Waking up daemon.....")), c.wakes);
        // A completed check against a restart time leaves the counter at 0, whether it wakes or
        // not. With an empty restart time there is no check and the tick stays counted.
        EXPECT_EQ(state.WakeupTicks, *c.restart ? 0 : 1);
        if (c.wakes) {
            EXPECT_EQ(run.MenuCaption(), QStringLiteral("Stop"));
        }
    }
}

TEST_F(PollingTest, WakeUpGateDiffersByBuild) {
    // Started by hand in the morning, stopped at noon: only the NT build wakes
    // it at the next restart time.
    for (bool nt : {false, true}) {
        SCOPED_TRACE(nt ? "NT" : "non-NT");
        state.Build.NtBuild = nt;
        state.WakeupTicks = 0;
        state.Settings.AUTORESTART = QStringLiteral("08:00");
        add(QStringLiteral("60"));
        at(QTime(9, 0));
        start();
        poller.WakeupTick(); // running: no check
        // The tick is counted although nothing is checked, and this count is what later closes the
        // gate on the non-NT build.
        EXPECT_EQ(state.WakeupTicks, 1);
        at(QTime(12, 0));
        stop();
        poller.WakeupTick();
        at(QTime(8, 0), 1);
        poller.WakeupTick();
        EXPECT_EQ(state.Running, nt);
        // Non-NT counts the ticks at 09:00, 12:00 and 08:00 the next day, making 3, and checks at
        // none of them. NT checks at the two ticks after the stop and sets the counter back to 0.
        EXPECT_EQ(state.WakeupTicks, nt ? 0 : 3);
        stop();
    }
}

TEST_F(PollingTest, WakeUpErrorIsLoggedAndMarksTheCommandFailed) {
    // No such hour exists, so reading the restart time fails inside the tick.
    state.Settings.AUTORESTART = QStringLiteral("25:00");
    poller.WakeupTick();
    EXPECT_EQ(errors(), QStringList{"[SYS] ERROR: Error during wake-up timer [Type mismatch]"});
    EXPECT_TRUE(state.CommandFailed);
    // The error strikes before the counter is set back, so the tick remains counted.
    EXPECT_EQ(state.WakeupTicks, 1);
    poller.WakeupTick(); // non-NT: the counter is past 1, no further check
    EXPECT_EQ(errors().size(), 1);
}

TEST_F(PollingTest, WakeUpTickDuringALoadIsTakenAfterIt) {
    // Non-NT: a tick that fell into a load and was counted would close the
    // gate for the rest of the run, and this one was due to wake the daemon.
    add(QStringLiteral("60"));
    state.Settings.AUTORESTART = QStringLiteral("08:00");
    state.WakeupTicks = 0;
    at(QTime(7, 59, 30));
    state.Reloading = true;
    poller.WakeupTick();
    // The tick is put off, not counted; it is taken later as if it had just arrived.
    EXPECT_EQ(state.WakeupTicks, 0);
    EXPECT_FALSE(state.Running) << "no start in the middle of a load";
    state.Reloading = false;
    // No second call to WakeupTick is made: the tick put off comes back through the event loop
    // once Reloading is false, and wakes the daemon within its window.
    test::WaitUntil([&] { return state.Running; }, 5000);
    EXPECT_TRUE(state.Running);
    EXPECT_TRUE(texts().contains(QStringLiteral("[SYS] Waking up daemon.....")));
    EXPECT_EQ(state.WakeupTicks, 0);
}

TEST_F(PollingTest, WakeUpTickDuringALoadIsDroppedWhenTheTimerIsSwitchedOff) {
    state.Settings.AUTORESTART = QStringLiteral("08:00");
    at(QTime(8, 0));
    state.Reloading = true;
    poller.WakeupTick();
    // Switching the timer off must also cancel a tick still waiting for the load to end, not just
    // those to come.
    poller.EnableWakeupTimer(false);
    state.Reloading = false;
    // Handles events long enough for a tick that was still pending to show itself; the clock
    // stands exactly at the restart time, so it would fall inside the window.
    test::Settle(400);
    EXPECT_EQ(state.WakeupTicks, 0);
    EXPECT_FALSE(texts().contains(QStringLiteral("[SYS] Waking up daemon.....")));
}

TEST_F(PollingTest, WakeupTimerFollowsItsSwitch) {
    poller.EnableWakeupTimer(true);
    EXPECT_TRUE(poller.tmrWakeup().isActive());
    // One tick a minute is enough for a window of nearly 90 s on each side of the restart time:
    // even at midnight, where only the later half counts, at least one tick falls into it.
    EXPECT_EQ(poller.tmrWakeup().interval(), 60000);
    poller.EnableWakeupTimer(false);
    EXPECT_FALSE(poller.tmrWakeup().isActive());
}

} // namespace
} // namespace brv
