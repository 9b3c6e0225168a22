/*
 * Runs small command scripts through the interpreter and checks what was executed, what was logged
 * and which flags were left behind. A test adds a Dirsifter with its script rows, makes it current
 * and starts a main or a nested run; built-in handlers and a fake plug-in then record the calls
 * that reach them. Script, settings and flags such as Running, CommandFailed and AbortScript live
 * in the shared state, which handlers change in the middle of a run to steer it. The later tests
 * arm an ERRORACTION line and follow the handler that runs when a command fails.
 */
#include <gtest/gtest.h>

#include "script_test_support.h"

namespace brv::test {
namespace {

const QString kAttentionFrob = QStringLiteral("ATTENTION: Module <FROB> is unknown or not registered!");

// Gives the tests a plug-in with two commands: Probe leaves a trace of having run, and Fail
// reports an error. Which Probe marks turn up shows how far a script got.
class InterpreterTest : public ScriptFixture {
protected:
    InterpreterTest() {
        probe = AddFake(QStringLiteral("probe"), {QStringLiteral("Probe"), QStringLiteral("Fail")},
                        [this](const QString &name, const QStringList &args, FakeResult &r) {
                            // With a non-empty first argument Fail also writes it to the first
                            // local variable, so a test can see whether something was expanded
                            // before or after the failure.
                            if (name == QLatin1String("Fail")) {
                                r.error = true;
                                if (!args.value(1).isEmpty()) r.local[0] = {true, args.value(1)};
                            }
                        });
    }
    // The first argument of every Probe line run so far.
    QStringList ProbeMarks() const {
        // Pairs executed and arguments by index, so a test that clears one of the lists between
        // runs must clear the other too.
        QStringList out;
        for (int i = 0; i < probe->executed.size(); ++i)
            if (probe->executed.at(i) == QLatin1String("Probe")) out << probe->arguments.at(i).value(1);
        return out;
    }
    std::shared_ptr<FakePlugin> probe;
};

TEST_F(InterpreterTest, EmptyScriptWarnsWhateverTheLogSettingUnlessStopped) {
    // Logging of internal commands is off, yet the warning is expected, so it does not depend on
    // that setting. A stopped daemon, further down, silences it.
    state.Settings.AUTOLOGINTERNALCOMMANDS = 0;
    state.CurrentDirsifter = AddDirsifter(QStringLiteral("Empty"), {});
    interp.ExecuteCommandScript();
    EXPECT_TRUE(Has(QStringLiteral("WARNING: Empty command script!"), 1, QStringLiteral("M")));

    monitor.lines.clear();
    state.Running = false;
    interp.ExecuteCommandScript();
    EXPECT_TRUE(monitor.lines.empty());
}

TEST_F(InterpreterTest, CommentLinesAreSkippedWithoutExpansionProgressOrHandler) {
    int expansions = 0;
    interp.SetExpander([&](const QString &t, int) {
        ++expansions;
        return t;
    });
    // The four rows cover the keyword in three spellings and a name that starts with an
    // exclamation mark. The first also has an argument in angle brackets, which would count as an
    // expansion if the row were expanded.
    state.CurrentDirsifter = AddDirsifter(QStringLiteral("C"), {{"comment", "<A>"}, {"Comment"}, {"COMMENT"}, {"!note", "x"}});
    // The handler is armed and a failure is pending, which is what sets it off on an ordinary row.
    // The flag still being set at the end shows that the comment rows passed it by.
    state.Dirsifters[0].ErrorActionArmed = true;
    state.Dirsifters[0].ErrorActionLine = 1;
    state.CommandFailed = true;
    interp.ExecuteCommandScript();
    EXPECT_EQ(expansions, 0);
    EXPECT_TRUE(monitor.lines.empty());
    EXPECT_TRUE(state.CommandFailed) << "a pending failure is not handled on a comment line";
    EXPECT_FALSE(state.Dirsifters[0].AbortScript);
}

TEST_F(InterpreterTest, EmptyCommandNameEndsTheScript) {
    // An empty name marks the end of the script and not a gap in it, so the third row is never
    // reached.
    state.CurrentDirsifter = AddDirsifter(QStringLiteral("E"), {{"Probe", "1"}, {""}, {"Probe", "3"}});
    interp.ExecuteCommandScript();
    EXPECT_EQ(ProbeMarks(), QStringList{"1"});
}

TEST_F(InterpreterTest, ExpandsEveryArgumentHandsRawToBuiltinsAndLogsProgress) {
    interp.SetExpander([](QString t, int) { return t.replace(QStringLiteral("<X>"), QStringLiteral("val")); });
    // A built-in gets both forms of the row: the expanded one to act on and the raw one, from
    // which it can expand again later.
    ScriptCommand seenExpanded, seenRaw;
    interp.Builtins().Register(QStringLiteral("DOWHILE"),
                               [&](const QString &, int, int, const ScriptCommand &e, const ScriptCommand &r) {
                                   seenExpanded = e;
                                   seenRaw = r;
                               });
    // Fills arguments 1 to 30 so that the last place is covered as well: "a<X>30" has to arrive as
    // "aval30".
    QStringList line{"dowhile", "<X>"};
    for (int j = 2; j <= 30; ++j) line << QStringLiteral("a<X>%1").arg(j);
    state.CurrentDirsifter = AddDirsifter(QStringLiteral("X"), {line, {"probe", "<X>"}});
    interp.ExecuteCommandScript();

    EXPECT_EQ(seenExpanded.Args[1], "val");
    EXPECT_EQ(seenExpanded.Args[30], "aval30");
    EXPECT_EQ(seenRaw.Args[1], "<X>");
    EXPECT_EQ(ProbeMarks(), QStringList{"val"});
    EXPECT_EQ(probe->executed, QStringList{"Probe"}) << "the row's own name goes to Execute";
    EXPECT_TRUE(Has(QStringLiteral("Processing command <DOWHILE> ....."), 0));
    EXPECT_TRUE(Has(QStringLiteral("Processing command <PROBE> ....."), 0));

    monitor.lines.clear();
    // Same script again with logging off: the commands still run, but no progress line is sent.
    state.Settings.AUTOLOGINTERNALCOMMANDS = 0;
    interp.ExecuteCommandScript();
    EXPECT_TRUE(monitor.lines.empty());
}

TEST_F(InterpreterTest, BuiltinKeywordsWinInAnyCaseEvenBeforeTheirHandlerExists) {
    // The plug-in offers the same names as two built-ins. The keyword has to win even for DOWHILE,
    // which has no handler here: the row is reported as unknown and isn't passed to the plug-in.
    auto shadow = AddFake(QStringLiteral("shadow"), {QStringLiteral("IfThenElse"), QStringLiteral("DoWhile")});
    int ifCalls = 0;
    interp.Builtins().Register(QStringLiteral("IFTHENELSE"),
                               [&](const QString &, int, int, const ScriptCommand &, const ScriptCommand &) { ++ifCalls; });
    state.CurrentDirsifter = AddDirsifter(QStringLiteral("B"), {{"ifthenelse"}, {"IfThenElse"}, {"DOWHILE"}, {"Probe", "after"}});
    interp.ExecuteCommandScript();
    EXPECT_EQ(ifCalls, 2);
    EXPECT_EQ(shadow->created, 1) << "only its discovery";
    EXPECT_TRUE(shadow->executed.isEmpty());
    EXPECT_TRUE(Has(QStringLiteral("ATTENTION: Module <DOWHILE> is unknown or not registered!"), 2, QStringLiteral("S")));
    EXPECT_EQ(ProbeMarks(), QStringList{"after"});
}

TEST_F(InterpreterTest, UnknownModuleIsLoggedInTheSystemLogAndChangesNothing) {
    std::vector<bool> seen;
    // This handler only samples CommandFailed, and as it follows the unknown row it shows what
    // that row did to the flag.
    interp.Builtins().Register(QStringLiteral("IFTHENELSE"),
                               [&](const QString &, int, int, const ScriptCommand &, const ScriptCommand &) {
                                   seen.push_back(state.CommandFailed);
                               });
    state.CurrentDirsifter = AddDirsifter(QStringLiteral("U"), {{"frob"}, {"IfThenElse"}});
    for (bool pending : {false, true}) {
        monitor.lines.clear();
        // Run once with the flag clear and once with it set, since "untouched" means that the
        // unknown row neither raises nor clears it. No ERRORACTION is armed, so the pending
        // failure does not end the script.
        state.CommandFailed = pending;
        interp.ExecuteCommandScript();
        EXPECT_TRUE(Has(kAttentionFrob, 2, QStringLiteral("S")));
    }
    EXPECT_EQ(seen, (std::vector<bool>{false, true})) << "the script goes on, the flag untouched";
}

TEST_F(InterpreterTest, AbortEndsTheScriptWithItsLineOnlyWhenLogging) {
    interp.Builtins().Register(QStringLiteral("IFTHENELSE"),
                               [&](const QString &, int ds, int, const ScriptCommand &, const ScriptCommand &) {
                                   state.Dirsifters[ds].AbortScript = true;
                               });
    state.CurrentDirsifter = AddDirsifter(QStringLiteral("A"), {{"Probe", "1"}, {"IfThenElse"}, {"Probe", "3"}});
    // The first pass leaves AbortScript set, so the second pass can reach Probe 1 only because a
    // run clears the flag as it starts.
    for (int autoLog : {1, 0}) {
        monitor.lines.clear();
        probe->executed.clear();
        probe->arguments.clear();
        state.Settings.AUTOLOGINTERNALCOMMANDS = autoLog;
        interp.ExecuteCommandScript();
        EXPECT_EQ(ProbeMarks(), QStringList{"1"});
        EXPECT_EQ(Has(QStringLiteral("ABORT: CommandScript aborted"), 0), autoLog == 1);
        if (autoLog == 0) {
            EXPECT_TRUE(monitor.lines.empty());
        }
    }
    // The flag outlives the run that raised it, so code after the script can still see that it was
    // aborted.
    EXPECT_TRUE(state.Dirsifters[0].AbortScript);
    // A new run starts with the flag cleared.
    state.Dirsifters[0].Commands[2].CommandName = QStringLiteral("Comment");
    // Commands counts from 1, so place 2 was the aborting row, and as a comment it lets the script
    // pass through to Probe 3. AbortScript is still set from the last run when this one begins.
    probe->arguments.clear();
    probe->executed.clear();
    interp.ExecuteCommandScript();
    EXPECT_EQ(ProbeMarks(), (QStringList{"1", "3"}));
}

TEST_F(InterpreterTest, StopLoadConfigAbortRoundAndReloadEndTheScript) {
    struct Case {
        const char *keyword;
        bool nested;
        std::function<void()> effect;
        QStringList marks;
    };
    // Probe 3 missing from the marks means the row before it ended the script. LOADCONFIG has an
    // empty effect on purpose: the keyword itself ends the run, whatever its handler did. The
    // other rows work through the state: Running, AbortRound or Generation.
    const std::vector<Case> cases{
        {"STOPDAEMON", false, [&] { state.Running = false; }, {"1"}},
        {"LOADCONFIG", false, [] {}, {"1"}},
        {"LOADCONFIG", true, [] {}, {"1"}},
        {"ENDDAEMON", false, [&] { state.AbortRound = true; }, {"1"}},
        // The nested run has no round to give up.
        {"ENDDAEMON", true, [&] { state.AbortRound = true; }, {"1", "3"}},
        // A reload under the script: its table is gone, whichever run it is.
        {"FORKDIRSIFTER", true, [&] { ++state.Generation; }, {"1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + (c.nested ? " nested" : " main"));
        // The state is assigned in place and not replaced by another object, since the fixture and
        // the interpreter share it. Assigning resets the flags too, so those a run needs are set
        // again right after.
        state = DaemonState();
        state.DaemonInitialized = state.MonitorLinkOn = state.MonitorViaCom = state.Running = true;
        state.Settings.AUTOLOGINTERNALCOMMANDS = 1;
        // The parent takes place 0 in the fresh table, which is the ParentIndex given to the child
        // below.
        state.CurrentDirsifter = AddDirsifter(QStringLiteral("P"), {});
        const int child = AddDirsifter(QStringLiteral("S"), {{"Probe", "1"}, {c.keyword}, {"Probe", "3"}});
        state.Dirsifters[child].ParentIndex = 0;
        interp.Builtins().Register(QString::fromLatin1(c.keyword),
                                   [&](const QString &, int, int, const ScriptCommand &, const ScriptCommand &) { c.effect(); });
        probe->executed.clear();
        probe->arguments.clear();
        state.CurrentDirsifter = child;
        if (c.nested) interp.ExecuteNestedCommandScript();
        else interp.ExecuteCommandScript();
        EXPECT_EQ(ProbeMarks(), c.marks);
    }
}

TEST_F(InterpreterTest, NestingDepthIsBoundedWithALoggedFailure) {
    interp.SetMaxDepth(8);
    int runs = 0;
    state.CurrentDirsifter = AddDirsifter(QStringLiteral("Loop"), {{"ForkDirsifter", "Loop"}});
    // The Dirsifter is its own parent and forks itself without end, so nothing but the depth limit
    // stops it.
    state.Dirsifters[0].ParentIndex = 0;
    interp.Builtins().Register(QStringLiteral("FORKDIRSIFTER"),
                               [&](const QString &, int, int, const ScriptCommand &, const ScriptCommand &) {
                                   ++runs;
                                   interp.ExecuteNestedCommandScript();
                               });
    interp.ExecuteCommandScript();
    // The main run counts as the first level. It and seven nested runs call the handler once each,
    // which makes 8 calls, and the run that the eighth call asks for would be level nine and is
    // refused.
    EXPECT_EQ(runs, 8);
    EXPECT_TRUE(Has(QStringLiteral("ERROR-EXECUTE_COMMAND: Could not execute command script of Dirsifter [Loop] "
                                   "[Scripts nested more than 8 levels deep]"),
                    2));
    EXPECT_TRUE(state.CommandFailed);
    // Back at zero after the refusal, so every level gave its depth back. A level that didn't
    // would shrink the limit for later scripts.
    EXPECT_EQ(interp.Depth(), 0);

    // The default limit holds as well, far below any stack limit.
    interp.SetMaxDepth(ScriptInterpreter::kDefaultMaxDepth);
    runs = 0;
    interp.ExecuteCommandScript();
    EXPECT_EQ(runs, ScriptInterpreter::kDefaultMaxDepth);
}

TEST_F(InterpreterTest, ActivityRowsAndTrayFrames) {
    state.ActivityMonitorOpen = true;
    state.TrayIconShown = true;
    state.TrayFrame = 2;
    const int parent = AddDirsifter(QStringLiteral("Parent"), {});
    // The comment row in the middle is there for a contrast: it adds no activity row, so two are
    // expected, but it does advance the tray frame, so three steps are.
    const int child = AddDirsifter(QStringLiteral("Child"), {{"Probe"}, {"comment"}, {"Probe"}});
    state.CurrentDirsifter = child;
    interp.ExecuteCommandScript();
    EXPECT_EQ(activity.rows, (QStringList{"1|Processing|PROBE|", "1|Processing|PROBE|"}));
    EXPECT_EQ(state.TrayFrame, 1) << "three lines advance 2 -> 3 -> 0 -> 1";

    activity.rows.clear();
    // With a parent set, a nested run adds the parent's section name to its activity rows, and
    // their first field reads 2 instead of 1.
    state.Dirsifters[child].ParentIndex = parent;
    interp.ExecuteNestedCommandScript();
    EXPECT_EQ(activity.rows.value(0), "2|Processing|PROBE|Parent");

    // A nested run whose parent is gone ends through the error exit.
    state.Dirsifters[child].ParentIndex = 7;
    // Cleared first, so that finding it set below proves that this run raised it. Only places 0
    // and 1 were filled, and parent 7 is reported as an error of the row being processed.
    state.CommandFailed = false;
    interp.ExecuteNestedCommandScript();
    EXPECT_TRUE(Has(QStringLiteral("ERROR-EXECUTE_COMMAND: Could not execute command [PROBE] [Subscript out of range]"), 2));
    EXPECT_TRUE(state.CommandFailed);
}

// ERRORACTION: arming by the interpreter and the handler's actions, with a
// failing plug-in command as the failure.
class ErrorActionTest : public InterpreterTest {
protected:
    // The error actions are replaced by hooks that note their arguments, so no file is touched and
    // no daemon is stopped. The expander knows just <LV1>, the first local variable of the running
    // Dirsifter.
    ErrorActionTest() {
        interp.SetExpander([this](QString t, int ds) {
            return t.replace(QStringLiteral("<LV1>"), state.Dirsifters.at(ds).LocalVariables[0]);
        });
        auto &a = interp.ErrorActions();
        a.ForkDirsifter = [this](const QString &n, const QString &m) { actions << "fork " + n + " " + m; };
        a.KillFileCommand = [this](const QString &p) { actions << "kill " + p; };
        a.MoveFileCommand = [this](const QString &s, const QString &t) { actions << "move " + s + " " + t; };
        a.StopDaemonCommand = [this] {
            actions << "stop";
            // Clearing Running is what the interpreter notices. Without it the script would go on
            // after a stop.
            state.Running = false;
        };
    }
    // Builds the script the tests share: an optional row, the ERRORACTION row, a Fail that writes
    // "/late" to the first local variable, and a Probe that runs only if the script is resumed.
    // The one found file is what the delete and move actions work on.
    void Run(const QStringList &errorAction, const QStringList &before = {}) {
        QList<QStringList> script;
        if (!before.isEmpty()) script << before;
        script << (QStringList{"ErrorAction"} + errorAction) << QStringList{"Fail", "/late"} << QStringList{"Probe", "after"};
        state.CurrentDirsifter = AddDirsifter(QStringLiteral("E"), script);
        Dirsifter &d = state.Dirsifters[state.CurrentDirsifter];
        d.FoundFiles.append(FoundFile{QStringLiteral("/in/a b.txt"), -1, 3});
        d.FoundFileCount = 1;
        interp.ExecuteCommandScript();
    }
    QStringList actions;
};

TEST_F(ErrorActionTest, ActionsOnAFailingLine) {
    struct Case {
        QStringList args; // arguments 1..9 of the ERRORACTION line
        QStringList actions;
        QString handlerLine;
        bool resumed;
    };
    // Read by position: 1 forks to the Dirsifter named in 2 and passes on 8, 3 deletes, 4 moves to
    // the folder in 5, 6 aborts, and 7 resumes when it is "1". Without a resume the script ends,
    // even if no action was chosen. Resuming wins over 6, so the row with both logs no abort. The
    // last row shows that the match is exact: "true" and "TRUE" switch nothing on.
    const std::vector<Case> cases{
        {{}, {}, {}, false},
        {{"", "", "", "", "", "", "1"}, {}, {}, true},
        {{"True", "Child", "", "", "", "", "", "0"}, {"fork Child 0"}, "Executing [OnError] Command <Fork to Dirsifter>", false},
        {{"", "", "True"}, {"kill /in/a b.txt"}, "Executing [OnError] Command <Delete File>", false},
        // The folder is expanded when the handler runs: the failing line set LV1.
        {{"", "", "", "True", "<LV1>", "", "1"}, {"move /in/a b.txt /late/a b.txt"}, "Executing [OnError] Command <Move File>", true},
        {{"", "", "", "", "", "True", "0"}, {}, "Executing [OnError] Command <Abort CommandScript>", false},
        {{"", "", "", "", "", "True", "1"}, {}, {}, true},
        {{"true", "X", "TRUE"}, {}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(',').toStdString());
        // Each case starts from an empty table, so its Dirsifter lands in place 0 with no action
        // armed by the case before.
        state = DaemonState();
        state.DaemonInitialized = state.MonitorLinkOn = state.MonitorViaCom = state.Running = true;
        state.Settings.AUTOLOGINTERNALCOMMANDS = 1;
        monitor.lines.clear();
        probe->executed.clear();
        probe->arguments.clear();
        actions.clear();
        Run(c.args);
        EXPECT_EQ(actions, c.actions);
        if (!c.handlerLine.isEmpty()) {
            EXPECT_TRUE(Has(c.handlerLine, 0));
        }
        // The outcome is one of two: a failure is logged either as resumed or as aborted, never as
        // both.
        EXPECT_EQ(Has(QStringLiteral("Resuming CommandScript after Error"), 0), c.resumed);
        EXPECT_EQ(Has(QStringLiteral("ABORT: CommandScript aborted"), 0), !c.resumed);
        EXPECT_EQ(ProbeMarks(), c.resumed ? QStringList{"after"} : QStringList{});
        EXPECT_FALSE(state.CommandFailed) << "cleared after the handler";
    }
}

TEST_F(ErrorActionTest, StopEndsTheScriptEvenWhenResuming) {
    // Argument 7 asks to resume and argument 9 to stop. The resume is still logged, but the stop
    // has cleared Running, so the script ends before Probe.
    Run({"", "", "", "", "", "", "1", "", "True"});
    EXPECT_EQ(actions, QStringList{"stop"});
    EXPECT_TRUE(Has(QStringLiteral("Executing [OnError] Command <StopDaemon>"), 0));
    EXPECT_TRUE(Has(QStringLiteral("Resuming CommandScript after Error"), 0));
    EXPECT_TRUE(ProbeMarks().isEmpty());
}

TEST_F(ErrorActionTest, HandlerRunsRightAfterTheArmingLineForAnEarlierFailure) {
    // The added first row fails while nothing is armed, so the failure stays pending. The
    // ERRORACTION row then arms the handler, which runs at once and resumes; the later Fail sets
    // it off again, which makes two resumes.
    Run({"", "", "", "", "", "", "1"}, {"Fail", ""});
    const QStringList m = Messages();
    const int resume = int(m.indexOf(QStringLiteral("Resuming CommandScript after Error")));
    ASSERT_GE(resume, 0);
    EXPECT_GT(resume, m.indexOf(QStringLiteral("Processing command <ERRORACTION> .....")));
    // The first resume has to come before the last FAIL row is processed. Otherwise it would
    // belong to that later failure and not to the pending one.
    EXPECT_LT(resume, m.lastIndexOf(QStringLiteral("Processing command <FAIL> .....")));
    EXPECT_EQ(Messages().count(QStringLiteral("Resuming CommandScript after Error")), 2);
}

TEST_F(ErrorActionTest, HandlerLinesAreSilentWithoutLogging) {
    // Set before Run, which leaves the settings as they are. The setting mutes the lines only: the
    // delete still happens and the script still resumes.
    state.Settings.AUTOLOGINTERNALCOMMANDS = 0;
    Run({"", "", "True", "", "", "", "1"});
    EXPECT_EQ(actions, QStringList{"kill /in/a b.txt"});
    EXPECT_TRUE(monitor.lines.empty());
    EXPECT_EQ(ProbeMarks(), QStringList{"after"});
}

TEST_F(ErrorActionTest, NoFoundFileMeansAHandlerErrorAndTheEnd) {
    // Built by hand because Run adds a found file, and this case needs a delete with no file to
    // act on. The error inside the handler ends the script although argument 7 asks to resume.
    state.CurrentDirsifter = AddDirsifter(QStringLiteral("T"), {{"ErrorAction", "", "", "True", "", "", "", "1"},
                                                                {"Fail"},
                                                                {"Probe", "after"}});
    interp.ExecuteCommandScript();
    EXPECT_TRUE(actions.isEmpty());
    EXPECT_TRUE(Has(QStringLiteral("ERROR_DO-ON-ERROR: Error while executing DoOnError function [Subscript out of range]"), 2));
    EXPECT_TRUE(ProbeMarks().isEmpty());
    // The flag is cleared even when the handler itself fails, so the failure does not carry over
    // into a later script.
    EXPECT_FALSE(state.CommandFailed);
}

TEST_F(ErrorActionTest, MoveWithoutAFolderLeavesTheFileAndEndsTheScript) {
    // An empty folder (often a variable that is empty at the failure).
    Run({"", "", "", "True", "", "", "1"});
    // Refused before the move is called: joined like "/late" and the file name, an empty folder
    // would give "/a b.txt", a path in the root folder. The wish to resume in argument 7 does not
    // count here either.
    EXPECT_TRUE(actions.isEmpty());
    EXPECT_TRUE(Has(QStringLiteral("ERROR_DO-ON-ERROR: Error while executing DoOnError function [No target folder given]"), 2));
    EXPECT_TRUE(ProbeMarks().isEmpty());
    EXPECT_FALSE(state.CommandFailed);
}

TEST_F(ErrorActionTest, UnknownCommandDoesNotRunTheHandler) {
    // The handler is armed to delete and not to resume, so had it run, a kill would be noted and
    // Probe would not be reached. An unknown name doesn't raise CommandFailed, and the handler
    // waits for that flag.
    state.CurrentDirsifter = AddDirsifter(QStringLiteral("K"), {{"ErrorAction", "", "", "True"}, {"Frob"}, {"Probe", "after"}});
    interp.ExecuteCommandScript();
    EXPECT_TRUE(actions.isEmpty());
    EXPECT_TRUE(Has(kAttentionFrob, 2, QStringLiteral("S")));
    EXPECT_EQ(ProbeMarks(), QStringList{"after"});
}

} // namespace
} // namespace brv::test
