/*
 * Runs scripts whose ForkDirsifter line starts another Dirsifter, and checks which file the child
 * worked on, which log each line went to and what the caller finds on return. A fork line with no
 * third field, or an empty one, hands over the caller's current file, while "0" lets the child
 * scan for its own files. Probe lines record "Dirsifter:argument" in marks, so marks shows both
 * the order of the runs and the Dirsifter that was current. CurrentDirsifter has to be set before
 * a script is executed, and every fork must put it back.
 */
#include <gtest/gtest.h>

#include <QProcess>

#include <cstdio>

#include "engine/directory_scan.h"
#include "engine/file_commands.h"
#include "engine/if_then_else.h"
#include "nested_run_test_support.h"

namespace brv::test {
namespace {

using ForkTest = NestedRunFixture;

// ENABLED, Armed and RUNDAYS do not hold back a handed-over run. Both scripts contain a Probe, so
// marks also shows that the caller goes on with its next line after the child has ended.
TEST_F(ForkTest, HandOverRunsEvenADisabledChildOnTheCallersLockedFileInTheChildsLog) {
    const QString file = box.write(QStringLiteral("in/report.txt"), "x");
    const int parent = AddDirsifter(QStringLiteral("Parent"), {{"ForkDirsifter", "Child"}, {"Probe", "after"}});
    const int child = AddDirsifter(QStringLiteral("Child"), {{"Probe", "<FILENAME>"}});
    state.Dirsifters[child].ENABLED = 0;
    state.Dirsifters[child].Armed = false;
    state.Dirsifters[child].RUNDAYS = QStringLiteral("0000000");
    Queue(parent, file);
    // A state check would pass over a locked file, as happens to b.txt in the own-scan test below.
    // The child running here, with stateChecks at 0, shows that the lock was not consulted.
    locked << file;
    state.ActivityMonitorOpen = true;
    state.CommandFailed = false;
    state.CurrentDirsifter = parent;

    interp.ExecuteCommandScript();

    EXPECT_EQ(marks, QStringList({"Child:report.txt", "Parent:after"}));
    EXPECT_EQ(stateChecks, 0) << "a handed-over file is not checked again";
    // A handed-over file is not counted for the child, whereas files from the child's own scan
    // are.
    EXPECT_EQ(state.Dirsifters[child].ProcessedCount, 0.0);
    EXPECT_EQ(state.CurrentDirsifter, parent);
    EXPECT_EQ(state.Dirsifters[child].ParentIndex, -2);
    EXPECT_FALSE(state.CommandFailed);

    // The number in a log's name follows the order in which the Dirsifters were added, so Parent
    // writes DS1 and Child DS2. The fork's announcement belongs to the caller's log, the child's
    // commands go to its own, and logging must switch back before the caller's next Probe.
    const QStringList childLog = LogOf(QStringLiteral("DS2_Child.log"));
    EXPECT_EQ(childLog, QStringList({"Processing command <PROBE> ....."}));
    const QStringList parentLog = LogOf(QStringLiteral("DS1_Parent.log"));
    EXPECT_EQ(parentLog, QStringList({"Processing command <FORKDIRSIFTER> .....", "Forking to Dirsifter [Child]",
                                      "Processing command <PROBE> ....."}));
    // The three rows are compared as neighbours, so nothing may come between the return from the
    // child, the caller's next command and the final Done row. The assertion stops the test when
    // the row is absent, since a slice starting at -1 would say nothing useful.
    const qsizetype active = activity.rows.indexOf(QStringLiteral("2|Active||"));
    ASSERT_GE(active, 0);
    EXPECT_EQ(activity.rows.mid(active, 3),
              QStringList({"2|Active||", "2|Processing|PROBE|Parent", "0|Done| | "}));
}

// There are two ways to have no file to hand over: a time-triggered caller has no current file
// even with one queued, and a file-triggered caller may have an empty queue. Both must run the
// child exactly once.
TEST_F(ForkTest, HandOverWithoutAFileRunsTheChildOnceWithoutOne) {
    struct Case {
        const char *parentTrigger;
        bool parentHasFile;
    };
    for (const Case c : {Case{"TIME", true}, Case{"FILE", false}}) {
        SCOPED_TRACE(c.parentTrigger);
        // Starting the table over lets each case add its own P and C without the previous pair
        // still being counted.
        state.DirsifterCount = 0;
        marks.clear();
        const int parent = AddDirsifter(QStringLiteral("P"), {{"ForkDirsifter", "C", ""}});
        const int child = AddDirsifter(QStringLiteral("C"), {{"Probe", ""}});
        state.Dirsifters[parent].TRIGGER = QString::fromLatin1(c.parentTrigger);
        if (c.parentHasFile) Queue(parent, box.write(QStringLiteral("p.txt"), "x"));
        // A path left in the child's queue must not pass for its current file. The Probe here
        // prints no file name, so it is the FoundFileCount check below that proves the entry is
        // gone.
        Queue(child, QStringLiteral("/stale/left-over.txt"));
        state.CurrentDirsifter = parent;
        interp.ExecuteCommandScript();
        EXPECT_EQ(marks, QStringList({"C:"}));
        EXPECT_EQ(state.Dirsifters[child].FoundFileCount, 0);
    }
}

// A time-triggered Dirsifter's own runs have no current file, even after a
// hand-over gave it one: a file of that name later is not its to delete.
TEST_F(ForkTest, AHandOverLeavesNoFileBehindForTheChildsOwnRuns) {
    const QString file = box.write(QStringLiteral("in/report.txt"), "x");
    const int parent = AddDirsifter(QStringLiteral("Parent"), {{"ForkDirsifter", "Timed"}});
    const int timed = AddDirsifter(QStringLiteral("Timed"), {{"Probe", "<FILENAME>"}});
    state.Dirsifters[timed].TRIGGER = QStringLiteral("TIME");
    Queue(parent, file);
    state.CurrentDirsifter = parent;
    interp.ExecuteCommandScript();
    // The child did see the file during the hand-over, so the empty queue checked next was cleared
    // afterwards and had not simply been empty all along.
    EXPECT_EQ(marks, QStringList({"Timed:report.txt"}));
    EXPECT_EQ(state.Dirsifters[timed].FoundFileCount, 0);
    EXPECT_TRUE(state.Dirsifters[timed].FoundFiles.isEmpty());
    EXPECT_EQ(state.Dirsifters[parent].FoundFileCount, 1) << "the caller keeps its own file";

    state.CurrentDirsifter = timed;
    // The file still exists at this point, so both errors come from the Dirsifter having no
    // current file and not from a path that cannot be found.
    EXPECT_THROW(DeleteCurrentFile(ctx), CommandError);
    EXPECT_THROW(MoveCurrentFile(ctx, box.file(QStringLiteral("out"))), CommandError);
    EXPECT_TRUE(QFile::exists(file));
}

// A hand-over runs the child on the caller's file without a state check,
// even while another program holds it; the child's delete of it then fails,
// as every delete of a file in use does.
TEST_F(ForkTest, AHandOverOnAFileInUseFailsAtItsDelete) {
    // The registered command captures this object by reference, so it has to live until the script
    // has finished.
    IfThenElseServices ifServices;
    interp.Builtins().Register(QStringLiteral("IFTHENELSE"),
                               [&](const QString &, int, int, const ScriptCommand &expanded, const ScriptCommand &) {
                                   IfThenElse(ctx, expanded, ifServices);
                               });
    const QString file = box.write(QStringLiteral("in/busy.txt"), "data");
    const int parent = AddDirsifter(QStringLiteral("Parent"), {{"ForkDirsifter", "Child"}});
    // The condition 1 Equals 1 holds, so the line acts every time. The sixth field asks for the
    // delete; for a move it is "False", followed by "True" and the target directory, as in the
    // next test.
    AddDirsifter(QStringLiteral("Child"), {{"IfThenElse", "1", "Equals", "1", "False", "", "True"}});
    Queue(parent, file);
    QProcess writer;
    // The shell opens the file for appending on descriptor 3, which leaves its content alone, so
    // "data" can still be compared afterwards. Passing the path as $0 avoids quoting it inside the
    // command. The last exec turns the shell itself into sleep; a separate sleep process would
    // survive the kill below and keep the file open.
    writer.start(QStringLiteral("bash"),
                 {QStringLiteral("-c"), QStringLiteral("exec 3>>\"$0\"; echo ready; exec sleep 30"), file});
    // The word "ready" is printed only after the file has been opened, so waiting for it
    // guarantees that the delete meets a file in use.
    ASSERT_TRUE(writer.waitForReadyRead(10000));
    state.CommandFailed = false;
    state.CurrentDirsifter = parent;

    interp.ExecuteCommandScript();
    writer.kill();
    writer.waitForFinished(5000);

    EXPECT_EQ(readFile(file), "data");
    EXPECT_TRUE(state.CommandFailed) << "the failure is still pending for the caller";
    EXPECT_TRUE(LogOf(QStringLiteral("DS2_Child.log"))
                    .contains(QStringLiteral("ERROR_KILLFILE: Could not delete file [") + file +
                              QStringLiteral("] [File is in use by another process]")));
}

// A newer version renamed onto the scanned file's name while the script
// runs (an atomic upload, a fixed-name export) was never checked: whichever
// road leads to a delete or move, that file stays for the next round, and
// the action fails with its own error line.
TEST_F(ForkTest, ANewVersionRenamedOntoTheNameIsNeitherDeletedNorMoved) {
    IfThenElseServices ifServices;
    interp.Builtins().Register(QStringLiteral("IFTHENELSE"),
                               [&](const QString &, int, int, const ScriptCommand &expanded, const ScriptCommand &) {
                                   IfThenElse(ctx, expanded, ifServices);
                               });
    // The ERRORACTION cases reach the delete and the move through these two hooks, the IfThenElse
    // cases through the command registered above. All of them share ctx, and so the same scanned
    // queue.
    interp.ErrorActions().KillFileCommand = [&](const QString &path) { KillFileCommand(ctx, path); };
    interp.ErrorActions().MoveFileCommand = [&](const QString &source, const QString &target) {
        MoveFileCommand(ctx, source, target);
    };
    // "Replace" is a step of the script that leaves the file alone; "Fail"
    // fails. Another program renames a new version onto the file's name as
    // the delete or move is announced, after every step.
    AddFake(QStringLiteral("swap"), {QStringLiteral("Replace"), QStringLiteral("Fail")},
            [](const QString &name, const QStringList &, FakeResult &r) { r.error = name == QLatin1String("Fail"); });
    // Makes the swap a one-time event for each case. It is armed just before the script starts and
    // cleared at the first matching line, so the second run further down proceeds without a swap.
    bool renameDue = false;
    // The hook runs inside the script, at the moment a line is logged. That places the swap after
    // the last step but ahead of the delete or move, which is the narrowest gap the check has to
    // cover.
    monitor.onLine = [&](const QString &line) {
        if (!renameDue || !(line.startsWith(QLatin1String("IfThenElse result is")) ||
                            line == QLatin1String("Executing [OnError] Command <Delete File>") ||
                            line == QLatin1String("Executing [OnError] Command <Move File>")))
            return;
        renameDue = false;
        const QString file = box.file(QStringLiteral("in/report.csv"));
        const QString next = box.write(QStringLiteral("in/report.csv.part"), "new version");
        // The system call replaces an existing target in one step, while QFile::rename refuses
        // when the target exists. Afterwards the path is the same but a different file stands
        // behind it, so a check that only asks whether the name exists would notice nothing.
        ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(file).constData()), 0);
    };
    const QString out = box.file(QStringLiteral("out"));
    const QStringList replace = {"Replace", "<SCANPATHFILENAME>"};
    const QStringList ifDelete = {"IfThenElse", "1", "Equals", "1", "False", "", "True"};
    const QStringList ifMove = {"IfThenElse", "1", "Equals", "1", "False", "", "False", "True", out};
    // The third field asks for the delete, the fourth for the move, and the fifth names the
    // target. The line comes first in the script because it must be in force before Fail runs.
    const QStringList onErrorDelete = {"ErrorAction", "False", "", "True", "False", "", "False", "0"};
    const QStringList onErrorMove = {"ErrorAction", "False", "", "False", "True", out, "False", "0"};
    struct Case {
        const char *what;
        QList<QStringList> parent;
        QList<QStringList> child; // the hand-over's script, when there is one
        bool move;
    };
    // Replace runs once before each action, in the caller or in the child, so that a script step
    // lying between scan and action does not weaken the check. In the last case the step sits in
    // the child, after the file has been handed over.
    const Case cases[] = {
        {"IfThenElse delete", {replace, ifDelete}, {}, false},
        {"IfThenElse move", {replace, ifMove}, {}, true},
        {"ERRORACTION delete", {onErrorDelete, replace, {"Fail"}}, {}, false},
        {"ERRORACTION move", {onErrorMove, replace, {"Fail"}}, {}, true},
        {"hand-over, then delete", {replace, {"ForkDirsifter", "Child"}}, {ifDelete}, false},
        {"hand-over, then move", {{"ForkDirsifter", "Child"}}, {replace, ifMove}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        state.DirsifterCount = 0;
        const QString in = box.file(QStringLiteral("in"));
        const QString file = box.write(QStringLiteral("in/report.csv"), "checked version");
        const int parent = AddDirsifter(QStringLiteral("Parent"), c.parent);
        AddDirsifter(QStringLiteral("Child"), c.child);
        state.Dirsifters[parent].SCANDIRECTORY = in;
        state.Dirsifters[parent].INPUTFILTER = QStringLiteral("*");
        // The queue is filled by a scan of the directory and not by hand, so its entry stems from
        // the version the script is meant to work on.
        ASSERT_TRUE(ScanDirsifterRoot(ctx, parent));
        ASSERT_EQ(state.Dirsifters[parent].FoundFileCount, 1);
        state.CurrentDirsifter = parent;
        state.Dirsifters[parent].CurrentFile = 0;
        state.CommandFailed = false;

        renameDue = true;
        interp.ExecuteCommandScript();
        // Proves that the swap took place. If a log text were reworded the hook would stay silent,
        // and this line names that cause directly.
        EXPECT_FALSE(renameDue);

        EXPECT_EQ(readFile(file), "new version");
        // The move must not carry the new version away under the old one's approval, so the target
        // has to stay empty. For the delete cases this holds anyway.
        EXPECT_FALSE(QFile::exists(out + QStringLiteral("/report.csv")));
        const QString why = QStringLiteral("] [The file changed since it was checked]");
        const QString error = c.move ? QStringLiteral("ERROR_MOVE-FILE: Could not move file [") + file +
                                           QStringLiteral("] to [") + out + QStringLiteral("/report.csv") + why
                                     : QStringLiteral("ERROR_KILLFILE: Could not delete file [") + file + why;
        EXPECT_TRUE(Has(error, 2)) << Messages().join(QLatin1Char('\n')).toStdString();

        // The next round's scan finds the new version, and the same script
        // goes through on it.
        monitor.lines.clear();
        // A third content lets the move check below tell this round's file from the version that
        // was refused. The log lines were cleared first, so the search for the error at the end
        // sees this round only.
        box.write(QStringLiteral("in/report.csv"), "third version");
        ASSERT_TRUE(ScanDirsifterRoot(ctx, parent));
        state.Dirsifters[parent].Commands.removeIf(
            [](const ScriptCommand &cmd) { return cmd.CommandName == QLatin1String("Replace"); });
        // CommandCount is stored apart from the list, so removing commands without adjusting it
        // would leave the count too high. The same goes for the child below.
        state.Dirsifters[parent].CommandCount = int(state.Dirsifters[parent].Commands.size()) - 1;
        const int child = runner->FindDirsifter(QStringLiteral("Child"));
        state.Dirsifters[child].Commands.removeIf(
            [](const ScriptCommand &cmd) { return cmd.CommandName == QLatin1String("Replace"); });
        state.Dirsifters[child].CommandCount = int(state.Dirsifters[child].Commands.size()) - 1;
        state.CurrentDirsifter = parent;
        state.Dirsifters[parent].CurrentFile = 0;
        state.CommandFailed = false;
        interp.ExecuteCommandScript();
        EXPECT_FALSE(QFile::exists(file));
        if (c.move) {
            EXPECT_EQ(readFile(out + QStringLiteral("/report.csv")), "third version");
        }
        EXPECT_FALSE(Has(error, 2));
        // The target directory is shared by all cases. A moved file left there would break the
        // next case's check that nothing arrived.
        QFile::remove(out + QStringLiteral("/report.csv"));
    }
}

// A hand-over into a Dirsifter that is running further out (a cycle came
// back to it) gives that run its own queue back when it ends.
TEST_F(ForkTest, AHandOverIntoARunningDirsifterGivesItsQueueBack) {
    const int p = AddDirsifter(QStringLiteral("P"), {});
    const int c = AddDirsifter(QStringLiteral("C"), {{"Probe", "<FILENAME>"}});
    const QString a = box.write(QStringLiteral("c/a.txt"), "a");
    const QString b = box.write(QStringLiteral("c/b.txt"), "b");
    // C is set up as if halfway through its own work: two queued files with the position on the
    // second. P holds the one file that will be handed to C.
    Queue(c, a);
    Queue(p, box.write(QStringLiteral("p/handed.txt"), "h"));
    // Copies the entry made by Queue and changes only its path, so that the other fields stay
    // filled in.
    const FoundFile second = [&] {
        FoundFile f = state.Dirsifters[c].FoundFiles.at(0);
        f.FullPath = b;
        return f;
    }();
    state.Dirsifters[c].FoundFiles.append(second);
    state.Dirsifters[c].FoundFileCount = 2;
    state.Dirsifters[c].CurrentFile = 1;

    // The links stand for forks in progress, so the cycle C to P to C can be built without
    // scripts. CurrentDirsifter is moved along by hand at each step. The inner link sits in its
    // own block because it must end before the outer one, as nested forks do.
    ChildRunner::Link outer(*runner, c, p); // C's run forked to P ...
    state.CurrentDirsifter = p;
    {
        ChildRunner::Link inner(*runner, p, c); // ... which hands its file back to C
        state.CurrentDirsifter = c;
        EXPECT_EQ(runner->RunChild(p, c, QString()), ChildRunEnd::Normal);
    }
    // The nested run worked on the handed file and not on b.txt, where C's own position stood.
    EXPECT_EQ(marks, QStringList({"C:handed.txt"}));
    // The inner link is gone and the outer one still alive, which is the moment C's interrupted
    // run would carry on. It needs both entries in their old order and its position back on b.txt;
    // a position of 0 would make it handle a.txt again.
    const Dirsifter &d = state.Dirsifters[c];
    ASSERT_EQ(d.FoundFiles.size(), 2);
    EXPECT_EQ(d.FoundFiles.at(0).FullPath, a);
    EXPECT_EQ(d.FoundFiles.at(1).FullPath, b);
    EXPECT_EQ(d.FoundFileCount, 2);
    EXPECT_EQ(d.CurrentFile, 1);
}

// Of three files found, the locked one is checked but not run: three state checks, two runs and a
// ProcessedCount of 2. As with a hand-over, ENABLED at 0 does not stop the child.
TEST_F(ForkTest, OwnScanRunsTheChildOncePerFreeFileInItsOwnLog) {
    const QString a = box.write(QStringLiteral("watch/a.txt"), "a");
    const QString b = box.write(QStringLiteral("watch/b.txt"), "b");
    const QString c = box.write(QStringLiteral("watch/c.txt"), "c");
    locked << b;
    const int parent = AddDirsifter(QStringLiteral("Parent"), {{"ForkDirsifter", "Child", "0"}});
    const int child = AddDirsifter(QStringLiteral("Child"), {{"Probe", "<FILENAME>"}});
    state.Dirsifters[child].SCANDIRECTORY = box.file(QStringLiteral("watch"));
    state.Dirsifters[child].INPUTFILTER = QStringLiteral("*.*");
    state.Dirsifters[child].ENABLED = 0;
    state.ActivityMonitorOpen = true;
    // Set on purpose, as a leftover from an earlier command, so that the check below can show it
    // being cleared.
    state.CommandFailed = true;
    state.CurrentDirsifter = parent;

    interp.ExecuteCommandScript();

    // The order in which a directory lists its files is not fixed, so marks is sorted before the
    // comparison.
    marks.sort();
    EXPECT_EQ(marks, QStringList({"Child:a.txt", "Child:c.txt"}));
    EXPECT_EQ(stateChecks, 3);
    EXPECT_EQ(state.Dirsifters[child].ProcessedCount, 2.0);
    EXPECT_FALSE(state.CommandFailed) << "cleared before each file's run";
    EXPECT_EQ(state.CurrentDirsifter, parent);
    EXPECT_EQ(state.Dirsifters[child].ParentIndex, -2);

    // The locked file does appear among the found ones, but only a file that was actually run gets
    // a "Done." line, hence two of those against three found. None of them may end up in the
    // caller's log.
    const QStringList childLog = LogOf(QStringLiteral("DS2_Child.log"));
    for (const QString &path : {a, b, c})
        EXPECT_TRUE(childLog.contains(QStringLiteral("Found file: [") + path + QLatin1Char(']'))) << path.toStdString();
    EXPECT_EQ(childLog.count(QStringLiteral("Done.")), 2);
    EXPECT_EQ(childLog.count(QStringLiteral("Processing command <PROBE> .....")), 2);
    EXPECT_FALSE(LogOf(QStringLiteral("DS1_Parent.log")).contains(QStringLiteral("Done.")));
    EXPECT_EQ(activity.rows.last(), QStringLiteral("0|Done| | "));
}

TEST_F(ForkTest, OwnScanPassesOverVanishedFilesAndHonoursSingleFileHandling) {
    const QString a = box.write(QStringLiteral("a.txt"), "a");
    const QString c = box.write(QStringLiteral("c.txt"), "c");
    // Only the path is built here and no file is written, so the queue starts with an entry that
    // does not exist.
    const QString gone = box.file(QStringLiteral("gone.txt"));
    runner->Services().ScanDirsifter = FakeScan({gone, a, c});
    for (const int single : {0, 1}) {
        SCOPED_TRACE(single);
        state.DirsifterCount = 0;
        marks.clear();
        const int parent = AddDirsifter(QStringLiteral("P"), {{"ForkDirsifter", "C", "0"}});
        const int child = AddDirsifter(QStringLiteral("C"), {{"Probe", "<FILENAME>"}});
        state.Dirsifters[child].SINGLEFILEHANDLING = single;
        state.CurrentDirsifter = parent;
        interp.ExecuteCommandScript();
        // With single-file handling only the head of the queue counts, and
        // here that file has vanished.
        EXPECT_EQ(marks, single ? QStringList() : QStringList({"C:a.txt", "C:c.txt"}));
        // Unlike a locked file, a vanished one is not even reported as found.
        EXPECT_FALSE(Messages().contains(QStringLiteral("Found file: [") + gone + QLatin1Char(']')));
    }
}

// Hidden files are never "Free": the one file of a single-file run is the
// first queued file that is not hidden.
TEST_F(ForkTest, SingleFileHandlingOfAChildPassesOverHiddenFiles) {
    const QString keep = box.write(QStringLiteral(".gitkeep"), "");
    const QString b = box.write(QStringLiteral("b.txt"), "b");
    const QString c = box.write(QStringLiteral("c.txt"), "c");
    // Locking the file makes the state check refuse it, as it would a hidden file. A vanished head
    // ended the single-file run in the test above, but a hidden one must not: stopping at the head
    // here would leave marks empty.
    locked << keep;
    runner->Services().ScanDirsifter = FakeScan({keep, b, c});
    const int parent = AddDirsifter(QStringLiteral("P"), {{"ForkDirsifter", "C", "0"}});
    const int child = AddDirsifter(QStringLiteral("C"), {{"Probe", "<FILENAME>"}});
    state.Dirsifters[child].SINGLEFILEHANDLING = 1;
    state.CurrentDirsifter = parent;
    interp.ExecuteCommandScript();
    EXPECT_EQ(marks, QStringList({"C:b.txt"}));
}

TEST_F(ForkTest, OwnScanThatFindsNothingWaitsOneSecondAndATimedChildRunsWithoutAScan) {
    // Writing this file creates the directory to scan. Its name does not contain ".txt", so the
    // filter lets nothing through.
    box.write(QStringLiteral("empty/.keep"), "");
    const int parent = AddDirsifter(QStringLiteral("P"), {{"ForkDirsifter", "C", "0"}});
    const int child = AddDirsifter(QStringLiteral("C"), {{"Probe", "ran"}});
    state.Dirsifters[child].SCANDIRECTORY = box.file(QStringLiteral("empty"));
    state.Dirsifters[child].INPUTFILTER = QStringLiteral("*.txt");
    state.CurrentDirsifter = parent;
    interp.ExecuteCommandScript();
    EXPECT_TRUE(marks.isEmpty());
    EXPECT_EQ(waits, QList<int>({1}));
    EXPECT_TRUE(LogOf(QStringLiteral("DS2_C.log")).contains(QStringLiteral("No files were found!")));
    EXPECT_TRUE(Has(QStringLiteral("No files were found!"), 1));

    waits.clear();
    // Offers a file that a scan would queue, so a scan made by mistake would show in the counter
    // and not pass unnoticed.
    runner->Services().ScanDirsifter = FakeScan({box.write(QStringLiteral("never.txt"), "x")});
    state.Dirsifters[child].TRIGGER = QStringLiteral("TIME");
    // CurrentDirsifter is not set again, so this run relies on the first fork having returned to
    // the caller.
    interp.ExecuteCommandScript();
    EXPECT_EQ(marks, QStringList({"C:ran"}));
    EXPECT_EQ(scans, 0);
    EXPECT_TRUE(waits.isEmpty());
}

TEST_F(ForkTest, UnknownChildWarnsInTheCallersLogAndChangesNothing) {
    // The names differ only in case, which shows that the lookup is case-sensitive.
    const int parent = AddDirsifter(QStringLiteral("Parent"), {{"ForkDirsifter", "child"}});
    AddDirsifter(QStringLiteral("Child"), {{"Probe", "child"}});
    for (const bool failed : {false, true}) {
        monitor.lines.clear();
        marks.clear();
        state.CommandFailed = failed;
        state.CurrentDirsifter = parent;
        interp.ExecuteNestedCommandScript(); // nothing clears CommandFailed on the way in
        EXPECT_EQ(state.CommandFailed, failed);
        EXPECT_TRUE(marks.isEmpty());
        EXPECT_TRUE(Has(QStringLiteral("WARNING_FORK-DIRSIFTER: Forking to nonexistent Dirsifter, aborting!"), 1));
        // The announcement may be written only once the child has been found.
        EXPECT_FALSE(Messages().contains(QStringLiteral("Forking to Dirsifter [child]")));
    }
    // The log file keeps growing across both rounds while the monitor's lines are cleared, so two
    // warnings are expected here against one per round above.
    EXPECT_EQ(LogOf(QStringLiteral("DS1_Parent.log")).count(
                  QStringLiteral("WARNING_FORK-DIRSIFTER: Forking to nonexistent Dirsifter, aborting!")),
              2);
}

// The child's first run stops itself after its Probe. The second file is then not run, the
// caller's "after" line is not reached, and neither the "Done." line nor the Done row appears. The
// caller must still be current again, just as after a normal end.
TEST_F(ForkTest, StopWhileTheChildRunsEndsTheForkWithoutTheDoneRow) {
    runner->Services().ScanDirsifter =
        FakeScan({box.write(QStringLiteral("1.txt"), "1"), box.write(QStringLiteral("2.txt"), "2")});
    const int parent = AddDirsifter(QStringLiteral("P"), {{"ForkDirsifter", "C", "0"}, {"Probe", "after"}});
    const int child = AddDirsifter(QStringLiteral("C"), {{"Probe", "<FILENAME>"}, {"Stop"}});
    state.ActivityMonitorOpen = true;
    state.PollBusy = true;
    state.CurrentDirsifter = parent;
    interp.ExecuteCommandScript();
    EXPECT_EQ(marks, QStringList({"C:1.txt"}));
    // A stop inside a running script clears the busy flag, in contrast to the stop between files
    // in the next test.
    EXPECT_FALSE(state.PollBusy);
    EXPECT_FALSE(activity.rows.contains(QStringLiteral("0|Done| | ")));
    EXPECT_FALSE(Messages().contains(QStringLiteral("Done.")));
    EXPECT_EQ(state.CurrentDirsifter, parent);
    EXPECT_EQ(state.Dirsifters[child].ParentIndex, -2);
}

TEST_F(ForkTest, StopBetweenFilesLogsDirsifterAbortedAndLeavesTheBusyFlag) {
    const QString one = box.write(QStringLiteral("1.txt"), "1");
    runner->Services().ScanDirsifter = FakeScan({one, box.write(QStringLiteral("2.txt"), "2")});
    // The stop arrives through the dispatch hook and not from a script line, so it is the walk
    // over the files that has to notice it.
    runner->Services().DispatchPending = [this] { runState.StartStop(QStringLiteral("Stop")); };
    // Keeps the child's script from running on the first file, where the script itself would meet
    // the stop. The empty marks below confirm that no script ran.
    locked << one;
    const int parent = AddDirsifter(QStringLiteral("P"), {{"ForkDirsifter", "C", "0"}});
    AddDirsifter(QStringLiteral("C"), {{"Probe", "<FILENAME>"}});
    state.ActivityMonitorOpen = true;
    state.PollBusy = true;
    state.CurrentDirsifter = parent;
    interp.ExecuteCommandScript();
    EXPECT_TRUE(marks.isEmpty());
    EXPECT_TRUE(Has(QStringLiteral("Dirsifter aborted!"), 0, QStringLiteral("S")));
    EXPECT_TRUE(state.PollBusy);
    EXPECT_FALSE(activity.rows.contains(QStringLiteral("0|Done| | ")));
    EXPECT_EQ(state.CurrentDirsifter, parent);
}

// A forks B forks A ...: every return must land on the Dirsifter whose line
// forked, however deep the chain, and the chain must end at the depth limit.
TEST_F(ForkTest, CycleComesBackToEachCallerAndStopsAtTheDepthLimit) {
    // A runs at depth 1, B at 2, and so on up to A at 7, whose fork to B would need an eighth
    // level. That is why the error names B. It ends only that one fork: the script at depth 7 goes
    // on to its Probe, and the chain unwinds from there.
    interp.SetMaxDepth(7);
    const int a = AddDirsifter(QStringLiteral("A"), {{"ForkDirsifter", "B"}, {"Probe", "back"}});
    const int b = AddDirsifter(QStringLiteral("B"), {{"ForkDirsifter", "A"}, {"Probe", "back"}});
    state.ActivityMonitorOpen = true;
    state.CurrentDirsifter = a;
    interp.ExecuteCommandScript();

    EXPECT_TRUE(Has(QStringLiteral("ERROR-EXECUTE_COMMAND: Could not execute command script of Dirsifter [B] "
                                   "[Scripts nested more than 7 levels deep]"),
                    2));
    // Depths 7..1 ran their second line on the way out, each in its own Dirsifter.
    EXPECT_EQ(marks, QStringList({"A:back", "B:back", "A:back", "B:back", "A:back", "B:back", "A:back"}));
    for (const QString &m : Messages()) EXPECT_FALSE(m.contains(QLatin1String("Subscript"))) << m.toStdString();
    EXPECT_EQ(state.CurrentDirsifter, a);
    EXPECT_EQ(state.Dirsifters[a].ParentIndex, -2);
    EXPECT_EQ(state.Dirsifters[b].ParentIndex, -2);
    // Every level that was entered has to be left again, including the refused one, or later
    // scripts would start with part of the limit used up.
    EXPECT_EQ(interp.Depth(), 0);

    // The limit does not outlive the chain that hit it.
    interp.SetMaxDepth(ScriptInterpreter::kDefaultMaxDepth);
    const int c = AddDirsifter(QStringLiteral("C"), {{"ForkDirsifter", "D"}});
    AddDirsifter(QStringLiteral("D"), {{"Probe", "d"}});
    marks.clear();
    state.CurrentDirsifter = c;
    interp.ExecuteCommandScript();
    EXPECT_EQ(marks, QStringList({"D:d"}));
}

// The walk of an own scan whose child forks into itself: each inner scan
// refills the queue an outer walk is on (the innermost finds nothing), and no
// outer walk may go on over files that are not the ones it queued.
TEST_F(ForkTest, RefilledQueueEndsTheOuterWalk) {
    // The first scan queues o1 to o3, and W runs on o1 and forks into itself. The second scan
    // queues i1 to i4 on the same Dirsifter, W runs on i1 and forks again, and the third scan
    // finds nothing. On the way back neither i2 nor o2 may be run, so marks holds two entries.
    const QStringList outer{box.write(QStringLiteral("o1.txt"), "1"), box.write(QStringLiteral("o2.txt"), "2"),
                            box.write(QStringLiteral("o3.txt"), "3")};
    const QStringList inner{box.write(QStringLiteral("i1.txt"), "1"), box.write(QStringLiteral("i2.txt"), "2"),
                            box.write(QStringLiteral("i3.txt"), "3"), box.write(QStringLiteral("i4.txt"), "4")};
    const auto outerScan = FakeScan(outer), innerScan = FakeScan(inner), noScan = FakeScan({});
    int call = 0;
    // Picks the result by the number of the call, since each scan is for the same Dirsifter and
    // its index could not tell them apart. The captured locals stay valid because the whole chain
    // runs inside this test.
    runner->Services().ScanDirsifter = [&](int ds) {
        ++call;
        return call == 1 ? outerScan(ds) : call == 2 ? innerScan(ds) : noScan(ds);
    };
    const int parent = AddDirsifter(QStringLiteral("P"), {{"ForkDirsifter", "W", "0"}});
    AddDirsifter(QStringLiteral("W"), {{"Probe", "<FILENAME>"}, {"ForkDirsifter", "W", "0"}});
    state.CurrentDirsifter = parent;
    interp.ExecuteCommandScript();
    EXPECT_EQ(marks, QStringList({"W:o1.txt", "W:i1.txt"}));
    EXPECT_EQ(state.CurrentDirsifter, parent);
}

// The caller's script is empty because the two other entry points are called directly. P has no
// file queued, so each call runs the child once without one.
TEST_F(ForkTest, ErrorActionAndIfThenElseForkThroughTheSameRunner) {
    const int parent = AddDirsifter(QStringLiteral("P"), {});
    AddDirsifter(QStringLiteral("C"), {{"Probe", "forked"}});
    state.CurrentDirsifter = parent;
    // Calling an unset function would throw, so the test stops here with a clear failure if the
    // hook was not installed.
    ASSERT_TRUE(interp.ErrorActions().ForkDirsifter);
    interp.ErrorActions().ForkDirsifter(QStringLiteral("C"), QString());
    ForkDirsifterFunction(runner)(QStringLiteral("C"), QString());
    EXPECT_EQ(marks, QStringList({"C:forked", "C:forked"}));
    EXPECT_EQ(state.CurrentDirsifter, parent);
}

} // namespace
} // namespace brv::test
