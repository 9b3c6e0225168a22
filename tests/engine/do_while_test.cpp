/*
 * Runs small scripts through the interpreter to check the DoWhile command, where a caller's script
 * repeats a target's script while a condition holds. Tests add the dirsifters, make the caller
 * current, run the interpreter, then read what the passes left in marks, counts, waits, activity
 * rows and logs. After the command name come left value, comparison, a third argument left empty
 * here, right value, target name, the argument 6 flag and the negation. The condition is tested
 * before a pass, so a target can end the loop by changing what it reads. Where it stays true, an
 * abort, a stop or the depth limit must end the loop.
 */
#include <QTimer>
#include <gtest/gtest.h>

#include "nested_run_test_support.h"

namespace brv::test {
namespace {

using DoWhileTest = NestedRunFixture;

// Argument 6 is absent here, so the target works on the file queued for the caller and needs no
// scan folder of its own. The first test finds the flag and runs Target; Kill removes the flag,
// the second test fails, and the caller's log therefore holds a single "Running Dirsifter" line.
TEST_F(DoWhileTest, FlagFileThatTheTargetDeletesEndsTheLoopAfterOnePass) {
    const QString flag = box.write(QStringLiteral("flag.txt"), "");
    const QString file = box.write(QStringLiteral("in/order.xml"), "x");
    const int caller = AddDirsifter(QStringLiteral("Caller"), {{"DoWhile", flag, "FileExists", "", "", "Target"}});
    const int target = AddDirsifter(QStringLiteral("Target"), {{"Probe", "<FILENAME>"}, {"Kill", flag}});
    Queue(caller, file);
    state.ActivityMonitorOpen = true;
    state.CurrentDirsifter = caller;

    interp.ExecuteCommandScript();

    EXPECT_EQ(marks, QStringList({"Target:order.xml"})) << "the caller's file is handed over";
    EXPECT_FALSE(QFileInfo::exists(flag));
    // No right value, so no bracket for it.
    EXPECT_EQ(LogOf(QStringLiteral("DS1_Caller.log")),
              QStringList({"Processing command <DOWHILE> .....",
                           QStringLiteral("Running Dirsifter <Target> while [") + flag + QStringLiteral("] <FileExists>")}));
    EXPECT_EQ(LogOf(QStringLiteral("DS2_Target.log")),
              QStringList({"Processing command <PROBE> .....", "Processing command <KILL> ....."}));
    EXPECT_EQ(activity.rows.last(), QStringLiteral("0|Done| | "));
    EXPECT_EQ(state.CurrentDirsifter, caller);
    // The nested run must undo its link to the caller; a ParentIndex other than -2 would leave the
    // target looking nested after the loop.
    EXPECT_EQ(state.Dirsifters[target].ParentIndex, -2);
}

// The left value is read from the caller in the first pass and from the
// target after it ran; "NOT" follows "while " with a blank of its own.
TEST_F(DoWhileTest, NegatedConditionIsReExpandedForTheDirsifterCurrentAtEachPass) {
    // The trailing "1" is argument 7, which negates the comparison: the loop runs while <LV1> is
    // not 3. Pass one reads the caller's 0, and the target counts 1 up to 2. Pass two reads the
    // target's 2 and it counts up to 3. The third test sees 3 and ends the loop, giving two counts
    // and no third log line.
    const int caller = AddDirsifter(QStringLiteral("Caller"), {{"DoWhile", "<LV1>", "Equals", "", "3", "Target", "", "1"}});
    const int target = AddDirsifter(QStringLiteral("Target"), {{"Count"}});
    state.Dirsifters[caller].LocalVariables[0] = QStringLiteral("0");
    state.Dirsifters[target].LocalVariables[0] = QStringLiteral("1");
    state.CurrentDirsifter = caller;

    interp.ExecuteCommandScript();

    EXPECT_EQ(counts, 2);
    EXPECT_EQ(state.Dirsifters[target].LocalVariables[0], QStringLiteral("3"));
    EXPECT_EQ(state.Dirsifters[caller].LocalVariables[0], QStringLiteral("0"));
    const QStringList callerLog = LogOf(QStringLiteral("DS1_Caller.log"));
    EXPECT_EQ(callerLog.mid(1), QStringList({"Running Dirsifter <Target> while  NOT [0] <Equals> [3]",
                                             "Running Dirsifter <Target> while  NOT [2] <Equals> [3]"}));
    EXPECT_EQ(state.CurrentDirsifter, caller);
    EXPECT_EQ(state.Dirsifters[target].ParentIndex, -2);
}

// Only the exact text "0" folds both values to upper case, so "abc" equals "ABC" and the loop
// runs; it also makes the target scan its own folder instead of taking the caller's file. With ""
// or "00" the values differ and no pass starts.
TEST_F(DoWhileTest, ArgumentSixSetsBothTheCaseAndTheMode) {
    struct Case {
        const char *arg6;
        bool runs;
    };
    box.write(QStringLiteral("empty/.keep"), "");
    for (const Case c : {Case{"0", true}, Case{"", false}, Case{"00", false}}) {
        SCOPED_TRACE(c.arg6);
        // Resetting the count lets each case add its pair from the first index again. Running must
        // be set too, because the stop issued in the "0" case leaves processing off for the cases
        // after it.
        state.DirsifterCount = 0;
        state.Running = true;
        monitor.lines.clear();
        activity.rows.clear();
        waits.clear();
        const int caller = AddDirsifter(QStringLiteral("P"), {{"DoWhile", "abc", "EqualsString", "", "ABC", "T", c.arg6}});
        const int target = AddDirsifter(QStringLiteral("T"), {{"Probe", "never: the folder is empty"}});
        state.Dirsifters[target].SCANDIRECTORY = box.file(QStringLiteral("empty"));
        state.Dirsifters[target].INPUTFILTER = QStringLiteral("*.txt");
        state.ActivityMonitorOpen = true;
        // A loop waiting for files goes on until processing stops.
        onWait = [this] { runState.StartStop(QStringLiteral("Stop")); };
        state.CurrentDirsifter = caller;

        interp.ExecuteCommandScript();

        EXPECT_TRUE(marks.isEmpty());
        EXPECT_EQ(Has(QStringLiteral("Running Dirsifter <T> while [ABC] <EqualsString> [ABC]")), c.runs);
        EXPECT_EQ(Has(QStringLiteral("No files were found!"), 1), c.runs);
        // The stop comes from inside the first wait, so exactly one wait is recorded.
        EXPECT_EQ(waits, c.runs ? QList<int>({1}) : QList<int>());
        EXPECT_EQ(activity.rows.last(), QStringLiteral("0|Done| | "));
        EXPECT_EQ(state.CurrentDirsifter, caller);
        EXPECT_EQ(state.Dirsifters[target].ParentIndex, -2);
    }
}

// Argument 6 "0" folds the values of the comparisons, never a file, folder
// or window name: "wait while a flag file exists" must be writable.
TEST_F(DoWhileTest, CaseFlagLeavesNamesAsWritten) {
    const struct {
        const char *op;
        const char *asked;
    } cases[] = {
        {"FileExists", "/tmp/Mixed/flag.txt"},
        {"DirectoryExists", "/tmp/Mixed/flags"},
        {"WindowExists", "Report Viewer"},
        {"ProcesRunning", "/USR/BIN/BACKUP"}, // matched ignoring case anyway
    };
    box.write(QStringLiteral("empty/.keep"), "");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.op);
        state.DirsifterCount = 0;
        state.Running = true;
        QStringList asked;
        // True once, so the loop runs one pass and ends.
        const auto once = [&asked](const QString &value) {
            asked << value;
            return asked.size() == 1;
        };
        ConditionServices &services = runner->Services().Conditions;
        // All four services share one list through the captured reference, so the test sees
        // whichever one the condition asks. The first call answers true and the second false,
        // which is why the name is expected exactly twice.
        services.FileExists = services.DirectoryExists = services.WindowExists = services.IsProcessRunning = once;
        // The process name is written in lower case but expected in upper case, which shows that
        // folding does reach this comparison while the other three names stay as written.
        const QString left = QString::fromLatin1(c.op) == QLatin1String("ProcesRunning")
                                 ? QStringLiteral("/usr/bin/backup")
                                 : QString::fromLatin1(c.asked);
        const int caller = AddDirsifter(QStringLiteral("P"), {{"DoWhile", left, c.op, "", "", "T", "0"}});
        const int target = AddDirsifter(QStringLiteral("T"), {{"Probe", "never: the folder is empty"}});
        state.Dirsifters[target].SCANDIRECTORY = box.file(QStringLiteral("empty"));
        state.Dirsifters[target].INPUTFILTER = QStringLiteral("*.txt");
        state.CurrentDirsifter = caller;

        interp.ExecuteCommandScript();

        EXPECT_EQ(asked, QStringList({QString::fromLatin1(c.asked), QString::fromLatin1(c.asked)}));
        EXPECT_EQ(state.CurrentDirsifter, caller);
    }
    // The lambdas hold a reference to a list that died with the last loop turn, so they must be
    // dropped before another condition is evaluated.
    runner->Services().Conditions = {};

    // And with the real test: a lower-case flag file holds the loop until
    // the target removes it.
    state.DirsifterCount = 0;
    state.Running = true;
    marks.clear();
    const QString flag = box.write(QStringLiteral("flags/busy.flag"), "");
    box.write(QStringLiteral("in/order.txt"), "x");
    const int caller = AddDirsifter(QStringLiteral("P"), {{"DoWhile", flag, "FileExists", "", "", "T", "0"}});
    const int target = AddDirsifter(QStringLiteral("T"), {{"Probe", "<FILENAME>"}, {"Kill", flag}});
    state.Dirsifters[target].SCANDIRECTORY = box.file(QStringLiteral("in"));
    state.Dirsifters[target].INPUTFILTER = QStringLiteral("*.txt");
    state.CurrentDirsifter = caller;
    interp.ExecuteCommandScript();
    EXPECT_EQ(marks, QStringList({"T:order.txt"}));
    EXPECT_FALSE(QFileInfo::exists(flag));
}

// The condition compares 1 with 1 and can never turn false, so only the abort can end the loop. It
// skips the rest of the target's script but not the caller's, which goes on to "after".
TEST_F(DoWhileTest, TargetAbortingItsScriptEndsTheLoopAfterThatPass) {
    const int caller = AddDirsifter(QStringLiteral("P"), {{"DoWhile", "1", "Equals", "", "1", "T"}, {"Probe", "after"}});
    AddDirsifter(QStringLiteral("T"), {{"Probe", "pass"}, {"Abort"}, {"Probe", "never"}});
    state.CurrentDirsifter = caller;
    interp.ExecuteCommandScript();
    EXPECT_EQ(marks, QStringList({"T:pass", "P:after"}));
    EXPECT_TRUE(LogOf(QStringLiteral("DS2_T.log")).contains(QStringLiteral("ABORT: CommandScript aborted")));
}

// Target names are matched with case, so "t" does not find "T". CommandFailed is set beforehand so
// that a DoWhile that cleared it would be noticed.
TEST_F(DoWhileTest, UnknownTargetWarnsAndLeavesCommandFailedAlone) {
    const int caller = AddDirsifter(QStringLiteral("P"), {{"DoWhile", "1", "Equals", "", "1", "t"}});
    AddDirsifter(QStringLiteral("T"), {{"Probe", "never"}});
    state.CurrentDirsifter = caller;
    state.CommandFailed = true;
    interp.ExecuteNestedCommandScript();
    EXPECT_TRUE(state.CommandFailed);
    EXPECT_TRUE(marks.isEmpty());
    EXPECT_TRUE(Has(QStringLiteral("WARNING_DO-WHILE: Trying to fork to nonexistent Dirsifter, aborting!"), 1));
}

// A condition that never changes over a target that never lets events
// through: only a stop from outside can end it, so it must get in.
TEST_F(DoWhileTest, StopFromOutsideEndsAnEndlessLoopOverAnEmptyTarget) {
    state.Settings.AUTOLOGINTERNALCOMMANDS = 0;
    const int caller = AddDirsifter(QStringLiteral("P"), {{"DoWhile", "1", "Equals", "", "1", "T"}, {"Probe", "after"}});
    const int target = AddDirsifter(QStringLiteral("T"), {});
    // The timer fires only when the event loop gets a turn. If the passes did not let events
    // through, this test would hang instead of failing.
    QTimer::singleShot(50, [this] { runState.StartStop(QStringLiteral("Stop")); });
    state.CurrentDirsifter = caller;

    interp.ExecuteCommandScript();

    EXPECT_FALSE(state.Running);
    EXPECT_TRUE(Has(QStringLiteral("Daemon stopped"), 0, QStringLiteral("S")));
    EXPECT_TRUE(Has(QStringLiteral("WARNING: Empty command script!"), 1));
    EXPECT_TRUE(marks.isEmpty()) << "the caller's script ends with processing stopped";
    EXPECT_EQ(state.CurrentDirsifter, caller);
    EXPECT_EQ(state.Dirsifters[target].ParentIndex, -2);
}

// With a limit of 5, the fifth level's DoWhile is refused a sixth. That failure ends its loop,
// "out" is marked, and the level above must then end its loop too. Were a level to test its
// condition again instead, it would start new nested runs and leave more than five marks.
TEST_F(DoWhileTest, LoopOverItselfStopsAtTheDepthLimit) {
    interp.SetMaxDepth(5);
    const int self = AddDirsifter(QStringLiteral("P"), {{"DoWhile", "1", "Equals", "", "1", "P"}, {"Probe", "out"}});
    state.CurrentDirsifter = self;
    interp.ExecuteCommandScript();
    EXPECT_TRUE(Has(QStringLiteral("ERROR-EXECUTE_COMMAND: Could not execute command script of Dirsifter [P] "
                                   "[Scripts nested more than 5 levels deep]"),
                    2));
    EXPECT_EQ(marks.size(), 5) << "each level ends its loop once and goes on with its script";
    EXPECT_EQ(state.CurrentDirsifter, self);
    EXPECT_EQ(state.Dirsifters[self].ParentIndex, -2);
    EXPECT_EQ(interp.Depth(), 0);
}

} // namespace
} // namespace brv::test
