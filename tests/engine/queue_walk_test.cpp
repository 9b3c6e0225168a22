/*
 * Drives WalkQueue and AfterScript through a fixture holding a DaemonState with two Dirsifters and
 * a three-file queue for the first. The steps that the walk asks its caller for are lambdas that
 * record what they were given and then call an optional hook. A hook changes the shared state in
 * the middle of a walk, standing in for a reload, a stop or a nested run. Each walk test then
 * compares the returned WalkEnd with the recorded scripts, log lines, monitor rows and counts.
 */
#include <gtest/gtest.h>

#include <functional>

#include "common/date_time.h"
#include "core/log_writer.h"
#include "core/null_ports.h"
#include "engine/file_in_use.h"
#include "engine/queue_walk.h"
#include "test_support.h"

namespace brv {
namespace {

struct Lines : NullMessageBar {
    QStringList texts;
    void ShowLogLine(int, int, const QString &text) override { texts << text; }
};

// Each row with the Dirsifter it lands on.
struct Rows : NullActivityMonitor {
    // Must point at the fixture's state before the first row arrives, since UpdateActivityMonitor
    // dereferences it without a test.
    const DaemonState *state = nullptr;
    QStringList rows;
    void UpdateActivityMonitor(int rowState, const QString &, const QString &queue, const QString &,
                               const QString &, const QString &message) override {
        // Rows carrying a message are dropped, which leaves the per-file queue rows for the tests
        // to compare.
        if (!message.isEmpty()) return;
        // CurrentDirsifter counts from 0 and the label from 1, so index 0 with state -1 and queue
        // "3" becomes "DS1:-1|3".
        rows << QStringLiteral("DS%1:%2|%3").arg(state->CurrentDirsifter + 1).arg(rowState).arg(queue);
    }
};

// The walk alone, with every step its caller supplies recorded and steerable.
class QueueWalkTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so state, ports, clock and files have to stay
    // declared above log and ctx, whose initialisers use them.
    QueueWalkTest() : log(state, ports, clock), ctx{state, ports, log, clock, {}, files} {
        ports.MessageBar = &lines;
        ports.Activity = &rows;
        rows.state = &state;
        state.DaemonInitialized = true;
        state.MessageBarShown = true;
        state.Running = true;
        state.Dirsifters.resize(2);
        state.DirsifterCount = 2;
        for (int i = 0; i < 2; ++i) state.Dirsifters[i].SectionName = QStringLiteral("Job%1").arg(i + 1);
        queue(kDs, {QStringLiteral("/in/a"), QStringLiteral("/in/b"), QStringLiteral("/in/c")});

        walk.Vanished = [this](const FoundFile &queued) { return vanished.contains(queued.FullPath); };
        walk.StateOf = [this](qsizetype file, const FoundFile &queued) {
            checked << QStringLiteral("%1:%2").arg(file).arg(queued.FullPath);
            // The hook runs before the answer is returned, so a reload made here is already in the
            // state when the walk gets its FileState.
            if (onState) onState();
            return locked.contains(queued.FullPath) ? FileState::Locked : FileState::Free;
        };
        walk.RunScript = [this] {
            // Reads the Dirsifter and file from the state instead of taking them as arguments, so
            // the record shows where the walk had set CurrentDirsifter and CurrentFile when it ran
            // the script.
            const Dirsifter &d = state.Dirsifters.at(state.CurrentDirsifter);
            ran << QStringLiteral("DS%1:%2").arg(state.CurrentDirsifter + 1).arg(d.FoundFiles.at(d.CurrentFile).FullPath);
            // The result says whether the run was accepted; false is a refusal. Without a hook
            // each run is accepted.
            if (onScript) return onScript();
            return true;
        };
        walk.Dispatch = [this] {
            ++dispatches;
            if (onDispatch) onDispatch();
        };
        walk.HaltLine = QStringLiteral("Halt line");
    }

    // Replaces the whole queue and keeps FoundFileCount equal to the list's size. Tests that need
    // the two to differ lower the count by hand afterwards.
    void queue(int ds, const QStringList &paths) {
        Dirsifter &d = state.Dirsifters[ds];
        d.FoundFiles.clear();
        for (const QString &p : paths) d.FoundFiles.append(FoundFile{p});
        d.FoundFileCount = d.FoundFiles.size();
    }
    // Hands over the Generation as it stands at the call, so a hook that raises it later makes the
    // walk's number stale.
    WalkEnd run() { return WalkQueue(ctx, kDs, state.Generation, walk); }

    static constexpr int kDs = 0;
    FixedClock clock{QDateTime(QDate(2024, 3, 6), QTime(8, 0))};
    test::Sandbox box;
    DaemonState state;
    DaemonPorts ports;
    Lines lines;
    Rows rows;
    LogWriter log;
    FileGuard files{clock};
    EngineContext ctx;
    QueueWalk walk;
    QStringList vanished, locked, checked, ran;
    int dispatches = 0;
    std::function<void()> onState, onDispatch;
    std::function<bool()> onScript;
};

TEST_F(QueueWalkTest, EveryFreeFileOnceInQueueOrder) {
    locked << QStringLiteral("/in/b");
    state.Settings.AUTOLOGINTERNALCOMMANDS = 1;
    state.Settings.SHOWUNSTABLEMESSAGES = true;
    state.ActivityMonitorOpen = true;
    state.CommandFailed = true;
    EXPECT_EQ(run(), WalkEnd::Finished);
    EXPECT_EQ(ran, (QStringList{"DS1:/in/a", "DS1:/in/c"}));
    // The locked /in/b is announced and dispatched but neither run nor counted: three dispatches,
    // two processed.
    EXPECT_EQ(state.Dirsifters[kDs].ProcessedCount, 2.0);
    EXPECT_EQ(dispatches, 3);
    EXPECT_FALSE(state.CommandFailed);
    EXPECT_EQ(lines.texts, (QStringList{"[DS1] Found file: [/in/a]", "[DS1] Done.", "[DS1] Found file: [/in/b]",
                                        "[DS1] Found file: [/in/c]", "[DS1] Done."}));
    // The last column is the number of files left including the current one: 3, 2, 1 for indexes
    // 0, 1, 2.
    EXPECT_EQ(rows.rows, (QStringList{"DS1:-1|3", "DS1:-1|2", "DS1:-1|1"}));
}

// How each way of giving up shows, and what the walk did up to it.
struct EndCase {
    const char *name;
    const char *step; // "state", "script" or "dispatch": where it happens
    std::function<void(DaemonState &)> act;
    bool refuse;      // the script run is refused for its depth
    WalkEnd end;
    int runs;
    // Expected ProcessedCount. It falls below runs when a script started but its walk ended before
    // the file was counted.
    int counted;
    bool haltLine;
};

TEST_F(QueueWalkTest, EachEndAtEachStep) {
    const auto reload = [](DaemonState &s) { ++s.Generation; };
    // Lowers the count alone; the vector keeps both entries, so the walk has to judge its index
    // against DirsifterCount.
    const auto shorten = [](DaemonState &s) { s.DirsifterCount = 0; };
    const auto stop = [](DaemonState &s) { s.Running = false; };
    const auto giveUp = [](DaemonState &s) { s.AbortRound = true; };
    const auto nothing = [](DaemonState &) {};
    // The first dispatch comes after /in/a has been run and counted, hence 1 and 1 in most
    // dispatch rows. AbortRound does not end the walk there: /in/b still runs, and the test after
    // its script ends the walk with 2 runs and 1 counted.
    const std::vector<EndCase> cases = {
        {"reload during the state check", "state", reload, false, WalkEnd::Gone, 0, 0, false},
        {"table shortened during the state check", "state", shorten, false, WalkEnd::Gone, 0, 0, false},
        {"reload during the script", "script", reload, false, WalkEnd::Gone, 1, 0, false},
        {"stop during the script", "script", stop, false, WalkEnd::Stopped, 1, 0, false},
        {"round given up during the script", "script", giveUp, false, WalkEnd::Stopped, 1, 0, false},
        {"run refused for its depth", "script", nothing, true, WalkEnd::Refused, 1, 0, false},
        {"reload wins over a refusal", "script", reload, true, WalkEnd::Gone, 1, 0, false},
        {"stop between files", "dispatch", stop, false, WalkEnd::Halted, 1, 1, true},
        {"reload between files", "dispatch", reload, false, WalkEnd::Gone, 1, 1, false},
        {"table shortened between files", "dispatch", shorten, false, WalkEnd::Gone, 1, 1, false},
        {"round given up between files ends at the next script", "dispatch", giveUp, false, WalkEnd::Stopped, 2, 1, false},
    };
    for (const EndCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so whatever an earlier act changed is put back here. The
        // checked and dispatches records keep growing and are not compared in this test.
        state.Generation = 7;
        state.DirsifterCount = 2;
        state.Running = true;
        state.AbortRound = false;
        state.Dirsifters[kDs].ProcessedCount = 0;
        queue(kDs, {QStringLiteral("/in/a"), QStringLiteral("/in/b"), QStringLiteral("/in/c")});
        ran.clear();
        lines.texts.clear();
        bool done = false;
        // Applies the change the first time the step is reached. It refers to locals of this
        // round, so the hooks have to be set anew before each run.
        const auto once = [&] {
            if (done) return;
            done = true;
            c.act(state);
        };
        // QLatin1String compares the text; comparing the bare pointers would compare addresses. A
        // null hook is skipped by the fixture's lambdas.
        onState = QLatin1String(c.step) == QLatin1String("state") ? std::function<void()>(once) : nullptr;
        onDispatch = QLatin1String(c.step) == QLatin1String("dispatch") ? std::function<void()>(once) : nullptr;
        onScript = [&] {
            if (QLatin1String(c.step) == QLatin1String("script")) once();
            return !c.refuse;
        };
        EXPECT_EQ(run(), c.end);
        EXPECT_EQ(ran.size(), c.runs);
        EXPECT_EQ(state.Dirsifters[kDs].ProcessedCount, c.counted);
        EXPECT_EQ(lines.texts.contains(QStringLiteral("[SYS] Halt line")), c.haltLine);
    }
}

TEST_F(QueueWalkTest, StopsAtTheLiveCountAndAtARefilledQueue) {
    // A nested run shortened the queue under the walk.
    onScript = [this] {
        // The list still holds three entries, so it is the lowered count that ends the walk: the
        // next index, 1, is no longer below it.
        state.Dirsifters[kDs].FoundFileCount = 1;
        return true;
    };
    EXPECT_EQ(run(), WalkEnd::Finished);
    EXPECT_EQ(ran, QStringList{"DS1:/in/a"});

    // A nested run of the same Dirsifter scanned again: other files stand
    // where this walk's were, and are not this walk's to run.
    ran.clear();
    queue(kDs, {QStringLiteral("/in/a"), QStringLiteral("/in/b"), QStringLiteral("/in/c")});
    onScript = [this] {
        // The new queue is longer, so the count alone would let the walk go on. It ends because
        // index 1 now holds /in/x where it had queued /in/b.
        queue(kDs, {QStringLiteral("/in/a"), QStringLiteral("/in/x"), QStringLiteral("/in/y"), QStringLiteral("/in/z")});
        return true;
    };
    EXPECT_EQ(run(), WalkEnd::Finished);
    EXPECT_EQ(ran, QStringList{"DS1:/in/a"});
}

TEST_F(QueueWalkTest, VanishedFileHasNoLineNoStateCheckAndNoStopTest) {
    vanished << QStringLiteral("/in/b");
    state.Settings.AUTOLOGINTERNALCOMMANDS = 1;
    state.Settings.SHOWUNSTABLEMESSAGES = true;
    state.ActivityMonitorOpen = true;
    EXPECT_EQ(run(), WalkEnd::Finished);
    EXPECT_EQ(ran, (QStringList{"DS1:/in/a", "DS1:/in/c"}));
    // Indexes are queue positions, so /in/c keeps 2 although /in/b was skipped.
    EXPECT_EQ(checked, (QStringList{"0:/in/a", "2:/in/c"}));
    EXPECT_EQ(dispatches, 2);
    EXPECT_EQ(lines.texts, (QStringList{"[DS1] Found file: [/in/a]", "[DS1] Done.", "[DS1] Found file: [/in/c]",
                                        "[DS1] Done."}));
    EXPECT_EQ(rows.rows, (QStringList{"DS1:-1|3", "DS1:-1|1"}));

    // Stopped already: a queue of vanished files ends without a halt.
    lines.texts.clear();
    state.Running = false;
    queue(kDs, {QStringLiteral("/in/b")});
    EXPECT_EQ(run(), WalkEnd::Finished);
    // Still 2 from the first run: the vanished file caused no further dispatch, and with it no
    // look at Running.
    EXPECT_EQ(dispatches, 2);
    EXPECT_TRUE(lines.texts.isEmpty());
}

// Events between two files may leave CurrentDirsifter on another
// Dirsifter; the next file's row, state check and script are still this
// walk's.
TEST_F(QueueWalkTest, EachFileIsHandledAsItsOwnDirsifterAfterADispatch) {
    state.ActivityMonitorOpen = true;
    // Starts on the wrong Dirsifter as well, so the first file also proves that the walk sets its
    // own index. Left at 1, the rows would read DS2.
    state.CurrentDirsifter = 1;
    onDispatch = [this] { state.CurrentDirsifter = 1; };
    EXPECT_EQ(run(), WalkEnd::Finished);
    EXPECT_EQ(rows.rows, (QStringList{"DS1:-1|3", "DS1:-1|2", "DS1:-1|1"}));
    EXPECT_EQ(ran, (QStringList{"DS1:/in/a", "DS1:/in/b", "DS1:/in/c"}));
}

// The state check is handed the entry the walk queued, not whatever the
// table holds at that index by then.
TEST_F(QueueWalkTest, StateCheckGetsTheEntryTheWalkQueued) {
    state.Dirsifters[kDs].FoundFiles[1].File.ino = 11;
    onScript = [this] {
        // The path stays the same, so the walk carries on to index 1, where the table now says 99
        // and the queued entry 11.
        state.Dirsifters[kDs].FoundFiles[1].File.ino = 99;
        return true;
    };
    // Stays 0 if file 1 is not checked at all, so the final comparison also proves that the check
    // took place.
    quint64 seen = 0;
    walk.StateOf = [&](qsizetype file, const FoundFile &queued) {
        if (file == 1) seen = queued.File.ino;
        return FileState::Free;
    };
    EXPECT_EQ(run(), WalkEnd::Finished);
    EXPECT_EQ(seen, 11u);
}

TEST_F(QueueWalkTest, AfterScriptJudgesTheTableFirst) {
    state.Generation = 3;
    EXPECT_EQ(AfterScript(state, 3, kDs, true), WalkEnd::Finished);
    EXPECT_EQ(AfterScript(state, 2, kDs, true), WalkEnd::Gone);
    // Index 5 lies beyond the two Dirsifters, and that outranks the refusal passed along with it.
    EXPECT_EQ(AfterScript(state, 3, 5, false), WalkEnd::Gone);
    EXPECT_EQ(AfterScript(state, 3, kDs, false), WalkEnd::Refused);
    state.Running = false;
    // A refusal is reported ahead of a stop; the same stopped state gives Stopped once the run was
    // accepted.
    EXPECT_EQ(AfterScript(state, 3, kDs, false), WalkEnd::Refused);
    EXPECT_EQ(AfterScript(state, 3, kDs, true), WalkEnd::Stopped);
    state.Running = true;
    state.AbortRound = true;
    EXPECT_EQ(AfterScript(state, 3, kDs, true), WalkEnd::Stopped);
}

} // namespace
} // namespace brv
