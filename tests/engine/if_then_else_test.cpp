/*
 * Runs IFTHENELSE commands through IfThenElse and checks what they leave behind: recorded forks,
 * files deleted or moved, the abort flag, log lines and the failure flag. Each test fills a
 * ScriptCommand by argument index, runs it against a rig's context and services, then reads the
 * rig's state or the disk. Forks and some conditions go to lambdas that stand in for the real
 * services, while the file actions work on real files in a sandbox. File actions need an entry
 * queued on the rig before the command runs.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "action_test_support.h"
#include "engine/if_then_else.h"
#include "test_support.h"

using namespace brv;
using brv::test::readFile;
using brv::test::Sandbox;
using brv::test::actions::ActionRig;

namespace {

// An IFTHENELSE line: condition plus the given argument values.
ScriptCommand line(const QString &left, const QString &op, const QString &right,
                   std::initializer_list<std::pair<int, const char *>> args = {}) {
    // Arguments 1 to 3 hold the condition. The "then" branch takes 4 to 10 and the "else" branch
    // 11 to 17, in the same order: fork flag, fork name, delete, move, move folder, no action,
    // abort. Above those, 18 and 19 are the abort-after values, 20 the case flag, 21 and 22 the
    // fork modes, each pair "then" first.
    ScriptCommand c;
    c.CommandName = QStringLiteral("IFTHENELSE");
    c.Args[1] = left;
    c.Args[2] = op;
    c.Args[3] = right;
    // Applied last, so an entry with index 1, 2 or 3 would replace the condition.
    for (const auto &[i, v] : args) c.Args[i] = QString::fromUtf8(v);
    return c;
}

const QString kTrueCond[] = {QStringLiteral("1"), QStringLiteral("Equals"), QStringLiteral("1")};
const QString kFalseCond[] = {QStringLiteral("1"), QStringLiteral("Equals"), QStringLiteral("2")};

struct Rig : ActionRig {
    Rig() {
        // The lambda holds this rig's address, so a copied or moved Rig would still record into
        // the original. An empty mode leaves a trailing bar, as in "Child|".
        services.ForkDirsifter = [this](const QString &name, const QString &mode) {
            forks << name + QLatin1Char('|') + mode;
        };
    }
    bool abort() const { return state.Dirsifters[0].AbortScript; }
    IfThenElseServices services;
    QStringList forks;
};

} // namespace

// Each action, from either branch; the other branch's flags are all set so a
// wrong pick shows.
TEST(IfThenElse, EachActionOfEachBranch) {
    // The order must match offset[] below, which is indexed by these values.
    enum Action { Fork, Delete, Move, Nothing, Abort };
    for (const bool cond : {true, false}) {
        for (const Action action : {Fork, Delete, Move, Nothing, Abort}) {
            Sandbox box;
            Rig rig;
            const QString file = box.write(QStringLiteral("in/a.txt"), "data");
            rig.queue(box.file(QStringLiteral("in")), QStringLiteral("a.txt"));
            const QString out = box.file(QStringLiteral("out/day"));
            // The base index of the branch: move is base + 3, so 7 for "then" and 14 for "else".
            const int b = cond ? 4 : 11;      // chosen branch
            const int o = cond ? 11 : 4;      // other branch
            ScriptCommand c = cond ? line(kTrueCond[0], kTrueCond[1], kTrueCond[2])
                                   : line(kFalseCond[0], kFalseCond[1], kFalseCond[2]);
            // With a true condition this sets 11, 13, 14 and 17, so taking the wrong branch would
            // fork, delete, move or abort.
            c.Args[o] = c.Args[o + 2] = c.Args[o + 3] = c.Args[o + 6] = QStringLiteral("True");
            c.Args[o + 1] = QStringLiteral("WrongBranch");
            c.Args[b + 1] = QStringLiteral("Child");
            c.Args[b + 4] = out;
            // The chosen branch's fork mode, which comes back as the "1" in "Child|1".
            c.Args[cond ? 21 : 22] = QStringLiteral("1");
            const int offset[] = {0, 2, 3, 5, 6}; // fork, delete, move, no action, abort
            c.Args[b + offset[action]] = QStringLiteral("True");
            IfThenElse(*rig.ctx, c, rig.services);

            const std::string what = (cond ? "then/" : "else/") + std::to_string(action);
            EXPECT_EQ(rig.forks, action == Fork ? QStringList{QStringLiteral("Child|1")} : QStringList{}) << what;
            EXPECT_EQ(QFileInfo::exists(file), action != Delete && action != Move) << what;
            EXPECT_EQ(QFileInfo::exists(out + QStringLiteral("/a.txt")), action == Move) << what;
            EXPECT_EQ(rig.abort(), action == Abort) << what;
            EXPECT_FALSE(rig.state.CommandFailed) << what;
        }
    }
}

TEST(IfThenElse, OnlyTheFirstSetActionRuns) {
    Sandbox box;
    Rig rig;
    const QString file = box.write(QStringLiteral("in/a.txt"), "data");
    rig.queue(box.file(QStringLiteral("in")), QStringLiteral("a.txt"));
    // Fork, delete and abort are all set; the surviving file and the clear abort flag show that
    // the later two were skipped. Argument 21 is unset, hence the empty mode in the record.
    IfThenElse(*rig.ctx, line("1", "Equals", "1", {{4, "True"}, {5, "Child"}, {6, "True"}, {10, "True"}}), rig.services);
    EXPECT_EQ(rig.forks, QStringList{QStringLiteral("Child|")});
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_FALSE(rig.abort());
}

TEST(IfThenElse, AbortAfterFlag) {
    // Each list's backing array lives as long as cases because it is initialised in place. Copying
    // the rows into a container that outlives cases would leave the lists dangling.
    const struct { std::initializer_list<std::pair<int, const char *>> args; const char *cond; bool abort; } cases[] = {
        {{{9, "True"}, {18, "1"}}, "1", false},  // no action returns before the abort-after
        {{{18, "1"}}, "1", true},                // no flag set, abort-after still applies
        {{{19, "1"}}, "1", false},               // the other branch's abort-after
        {{{19, "1"}}, "2", true},
        {{{18, "True"}}, "1", false},            // abort-after wants exactly "1"
        {{{10, "true"}}, "1", false},            // flags want exactly "True"
        {{{4, "True"}, {5, "Child"}, {18, "1"}}, "1", true},
    };
    for (const auto &c : cases) {
        Rig rig;
        rig.state.Dirsifters[0].AbortScript = true; // cleared by every line
        // The cond value is the right operand: "1" makes the condition true, while "2" makes it
        // false and so selects the "else" arguments.
        IfThenElse(*rig.ctx, line("1", "Equals", QString::fromLatin1(c.cond), c.args), rig.services);
        EXPECT_EQ(rig.abort(), c.abort) << c.cond << " " << c.args.begin()->first;
        EXPECT_FALSE(rig.state.CommandFailed);
    }
}

TEST(IfThenElse, ResultLineAndCaseFlag) {
    // In ordinal order "B" (66) sorts before "a" (97), so the first row is TRUE. Flag "0"
    // upper-cases the operand to "A" (65), which turns the result to FALSE and shows in the logged
    // line. ContainsString ignores case under "0" but logs its values as written. The last row
    // shows that operator names are case-sensitive: "equals" gives FALSE, not an error.
    const struct { const char *l, *op, *r, *caseFlag, *expectedLine; } cases[] = {
        {"B", "LessThenString", "a", "", "IfThenElse result is TRUE (B <LessThenString> a)"},
        {"B", "LessThenString", "a", "0", "IfThenElse result is FALSE (B <LessThenString> A)"},
        {"B", "LessThenString", "a", "1", "IfThenElse result is TRUE (B <LessThenString> a)"},
        {"REPORT.TXT", "ContainsString", "txt", "0", "IfThenElse result is TRUE (REPORT.TXT <ContainsString> txt)"},
        {"1", "equals", "1", "", "IfThenElse result is FALSE (1 <equals> 1)"},
    };
    for (const auto &c : cases) {
        Rig rig;
        IfThenElse(*rig.ctx, line(QString::fromLatin1(c.l), QString::fromLatin1(c.op), QString::fromLatin1(c.r),
                                  {{20, c.caseFlag}}),
                   rig.services);
        EXPECT_EQ(rig.texts(), QStringList{QString::fromLatin1(c.expectedLine)});
    }

    // The other operators get the values as written: a lower-case path is
    // still found with the case flag on.
    Sandbox box;
    Rig rig;
    const QString file = box.write(QStringLiteral("lower/name.txt"), "x");
    // Argument 10 turns the outcome into something visible: abort is set only if the path was
    // found.
    IfThenElse(*rig.ctx, line(file, "FileExists", "", {{20, "0"}, {10, "True"}}), rig.services);
    EXPECT_TRUE(rig.abort());
    // Folders and window titles too.
    QStringList asked;
    // Both conditions share one recorder, so asked keeps the order of the two calls below. The
    // answer is irrelevant; only the string passed in is checked.
    rig.services.Conditions.DirectoryExists = rig.services.Conditions.WindowExists = [&asked](const QString &v) {
        asked << v;
        return false;
    };
    IfThenElse(*rig.ctx, line("/srv/Mixed/in", "DirectoryExists", "", {{20, "0"}}), rig.services);
    IfThenElse(*rig.ctx, line("Report Viewer", "WindowExists", "", {{20, "0"}}), rig.services);
    EXPECT_EQ(asked, (QStringList{"/srv/Mixed/in", "Report Viewer"}));

    Rig quiet;
    quiet.state.Settings.AUTOLOGINTERNALCOMMANDS = 0;
    IfThenElse(*quiet.ctx, line("1", "Equals", "1"), quiet.services);
    EXPECT_TRUE(quiet.texts().isEmpty());
}

TEST(IfThenElse, FileActionsWithoutALiveQueueEntryAreErrors) {
    Sandbox box;
    const QString errorLine = QStringLiteral("ERROR_IFTHENELSE: Error during IfThenElse function [Subscript out of range]");
    // 6 is the "then" branch's delete flag and 7 its move flag.
    for (const int flag : {6, 7}) {
        Rig rig;
        const QString file = box.write(QStringLiteral("in/a.txt"), "data");
        rig.queue(box.file(QStringLiteral("in")), QStringLiteral("a.txt"));
        // Set after queue(), so the count is 0 whatever queue() did to it.
        rig.state.Dirsifters[0].FoundFileCount = 0; // an earlier scan's record, not this one's
        // The folder is filled in so that the move case cannot fail for lack of one, which is a
        // different error.
        ScriptCommand c = line("1", "Equals", "1", {{8, "out"}});
        c.Args[flag] = QStringLiteral("True");
        IfThenElse(*rig.ctx, c, rig.services);
        EXPECT_EQ(rig.textsOfType(2), QStringList{errorLine}) << flag;
        EXPECT_TRUE(rig.state.CommandFailed);
        EXPECT_EQ(readFile(file), "data");
    }
}

TEST(IfThenElse, RunTimeErrorsAreReported) {
    Rig rig;
    // The abort flag is set so that the last check proves no branch ran after the error.
    IfThenElse(*rig.ctx, line("1e12", "IsEven", "", {{10, "True"}}), rig.services);
    EXPECT_EQ(rig.textsOfType(2),
              QStringList{QStringLiteral("ERROR_IFTHENELSE: Error during IfThenElse function [Overflow]")});
    EXPECT_TRUE(rig.state.CommandFailed);
    EXPECT_FALSE(rig.abort());
}

TEST(IfThenElse, MoveBranchWithoutAFolderKeepsTheFile) {
    Sandbox box;
    Rig rig;
    const QString file = box.write(QStringLiteral("in/a.txt"), "data");
    rig.queue(box.file(QStringLiteral("in")), QStringLiteral("a.txt"));
    // Move is flagged but its folder, argument 8, is left unset.
    IfThenElse(*rig.ctx, line("1", "Equals", "1", {{7, "True"}}), rig.services);
    EXPECT_EQ(readFile(file), "data");
    EXPECT_TRUE(rig.state.CommandFailed);
    // Must be an ASSERT: first() on an empty list is invalid.
    ASSERT_EQ(rig.textsOfType(2).size(), 1);
    EXPECT_TRUE(rig.textsOfType(2).first().startsWith(QStringLiteral("ERROR_MOVE-FILE: Could not move file [") + file));
}

TEST(IfThenElse, AfterAForkThatReloadedNothingOfTheOldTableIsTouched) {
    Rig rig;
    rig.services.ForkDirsifter = [&](const QString &, const QString &) {
        // A LOADCONFIG inside the child replaces the table.
        rig.state.Generation++;
        // Abort-after is "1", which normally sets this flag once the fork returns. It stays false
        // only if IfThenElse notices the changed Generation and leaves the new table alone.
        rig.state.Dirsifters[0].AbortScript = false;
    };
    IfThenElse(*rig.ctx, line("1", "Equals", "1", {{4, "True"}, {5, "Child"}, {18, "1"}}), rig.services);
    EXPECT_FALSE(rig.abort());
    EXPECT_FALSE(rig.state.CommandFailed);

    // Without a fork service the fork branch is an error, not a silent no-op.
    Rig bare;
    // Leaves out the services argument, so the defaults apply and no fork handler is set.
    IfThenElse(*bare.ctx, line("1", "Equals", "1", {{4, "True"}, {5, "Child"}}));
    EXPECT_TRUE(bare.state.CommandFailed);
}
