/*
 * Pins how EvaluateCondition reads its two text operands and its operator name, and what it
 * answers. The value operators run as rows of a table, the file and folder operators against a
 * small tree in a Sandbox, and the process and window operators both with callbacks in
 * ConditionServices and without them. Strings go in and a bool comes out, except that an IsEven or
 * IsOdd operand outside 32 bits throws CommandError.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "engine/conditions.h"
#include "engine/command_error.h"
#include "test_support.h"

using namespace brv;

namespace {

// One row of the operator table. The texts stay plain literals and are read as UTF-8 only when the
// row runs.
struct ConditionCase {
    const char *left;
    const char *op;
    const char *right;
    bool expected;
};

} // namespace

// Operators without the String suffix compare numbers, so "2" is less than "10"; with the suffix
// they compare text by character code, where "10" comes before "2" and "B" (66) before "a" (97).
// Case counts in those comparisons but not in ContainsString, which finds "txt" in "REPORT.TXT".
TEST(Conditions, OperatorTable) {
    // How the rows expect numbers to be read: "&H10" is 16, "&O17" is 15 (8 + 7), "1 000" is 1000,
    // and text after the digits is ignored, so "  42 files" is 42. IsEven and IsOdd round first, a
    // half going to the even neighbour: 2.5 to 2, 3.5 to 4, 0.5 to 0.
    const ConditionCase cases[] = {
        {"10", "Equals", "10.0", true},
        {"10", "Equals", "11", false},
        {"abc", "Equals", "", true}, // both read as 0
        {"&H10", "Equals", "16", true},
        {"&O17", "Equals", "15", true},
        {"1 000", "Equals", "1000", true},
        {"1e3", "Equals", "1000", true},
        {"  42 files", "Equals", "42", true},
        {"10", "EqualsString", "10.0", false},
        {"abc", "EqualsString", "abc", true},
        {"1", "NotEquals", "2", true},
        {"2", "NotEquals", "2.0", false},
        {"a", "NotEqualsString", "A", true},
        {"a", "NotEqualsString", "a", false},
        {"2", "LessThen", "10", true},
        {"10", "LessThen", "2", false},
        {"10", "LessThenString", "2", true},
        {"B", "LessThenString", "a", true},
        {"a", "LessThenString", "B", false},
        {"ab", "LessThenString", "abc", true},
        {"10", "GreaterThen", "2", true},
        {"2", "GreaterThen", "10", false},
        {"b", "GreaterThenString", "a", true},
        {"a", "GreaterThenString", "b", false},
        {"2", "LessEquals", "2", true},
        {"3", "LessEquals", "2", false},
        {"a", "LessEqualsString", "a", true},
        {"b", "LessEqualsString", "a", false},
        {"2", "GreaterEquals", "2.0", true},
        {"1", "GreaterEquals", "2", false},
        {"abc", "GreaterEqualsString", "ab", true},
        {"ab", "GreaterEqualsString", "abc", false},
        {"REPORT.TXT", "ContainsString", "txt", true},
        {"REPORT.TXT", "ContainsString", "csv", false},
        {"abc", "ContainsString", "", true},
        {"", "ContainsString", "", false},
        {"", "ContainsString", "a", false},
        {"2.5", "IsEven", "", true}, // rounds to 2
        {"3", "IsEven", "", false},
        {"-3", "IsEven", "", false}, // judged by its magnitude
        {"-4", "IsEven", "", true},
        {"&H10", "IsEven", "", true},
        {"3.5", "IsOdd", "", false}, // rounds to 4
        {"3", "IsOdd", "", true},
        {"-3", "IsOdd", "", true},
        {"0.5", "IsOdd", "", false},
        {"2147483647", "IsOdd", "", true},
        {"1", "equals", "1", false}, // operator names are matched exactly
        {"1", "EQUALS", "1", false},
        {"x", "ProcessRunning", "", false},
        {"1", "", "1", false},
        {"1", "Equals ", "1", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(EvaluateCondition(QString::fromUtf8(c.left), QString::fromUtf8(c.op), QString::fromUtf8(c.right)),
                  c.expected)
            << c.left << " <" << c.op << "> " << c.right;
    }
}

// The limits are those of a signed 32-bit integer: 3e9 exceeds 2147483647 and -2147483649 is one
// below the lowest value, while -2147483648 itself is still judged, and even.
TEST(Conditions, IsEvenAndIsOddBeyondThirtyTwoBitsAreErrors) {
    EXPECT_THROW(EvaluateCondition(QStringLiteral("3e9"), QStringLiteral("IsEven"), QString()), CommandError);
    EXPECT_THROW(EvaluateCondition(QStringLiteral("-2147483649"), QStringLiteral("IsOdd"), QString()), CommandError);
    EXPECT_TRUE(EvaluateCondition(QStringLiteral("-2147483648"), QStringLiteral("IsEven"), QString()));
}

// The twelve are six comparisons, each in a numeric and a String form. ContainsString ends in
// String too and is still none of them, so the suffix alone decides nothing.
TEST(Conditions, OnlyTheTwelveComparisonsAreComparisonOperators) {
    for (const char *op : {"Equals", "EqualsString", "NotEquals", "NotEqualsString", "LessThen", "LessThenString",
                           "GreaterThen", "GreaterThenString", "LessEquals", "LessEqualsString", "GreaterEquals",
                           "GreaterEqualsString"})
        EXPECT_TRUE(IsComparisonOperator(QString::fromLatin1(op))) << op;
    for (const char *op : {"ContainsString", "FileExists", "DirectoryExists", "ProcesRunning", "IsEven", "IsOdd",
                           "WindowExists", "equals", ""})
        EXPECT_FALSE(IsComparisonOperator(QString::fromLatin1(op))) << op;
}

// The right operand is "ignored" in each row, since both operators look only at the left one,
// which may hold * and ? in its file name.
TEST(Conditions, FileAndDirectoryTests) {
    test::Sandbox box;
    const QString file = box.write(QStringLiteral("in/report.txt"), "x");
    box.write(QStringLiteral("in/.hidden"), "x");
    const QString folder = box.file(QStringLiteral("in"));
    // On Unix QFile::link makes a symbolic link whatever the new name ends in; ".lnk" below is
    // just an ending for the patterns to pick out.
    QFile::link(file, box.file(QStringLiteral("in/link.txt")));
    // Links that lead to no ordinary file, and one only a link matches.
    QFile::link(box.file(QStringLiteral("in/missing.txt")), box.file(QStringLiteral("in/dangling.txt")));
    QFile::link(folder, box.file(QStringLiteral("in/folder.lnk")));
    // The link is hidden though its target is not, so its own leading dot has to decide the
    // answer.
    QFile::link(file, box.file(QStringLiteral("in/.hidden.lnk")));
    box.write(QStringLiteral("elsewhere/target.dat"), "x");
    QFile::link(box.file(QStringLiteral("elsewhere/target.dat")), box.file(QStringLiteral("in/only.lnk")));
    const QString cwd = QDir::currentPath();

    const struct { QString left; const char *op; bool expected; } cases[] = {
        {file, "FileExists", true},
        {folder, "FileExists", false}, // a folder is no file
        {box.file(QStringLiteral("in/.hidden")), "FileExists", false},
        {box.file(QStringLiteral("in/missing.txt")), "FileExists", false},
        // A condition only looks: a link counts as what it leads to.
        {box.file(QStringLiteral("in/link.txt")), "FileExists", true},
        {box.file(QStringLiteral("in/*.lnk")), "FileExists", true},
        {box.file(QStringLiteral("in/only.lnk")), "FileExists", true},
        {box.file(QStringLiteral("in/dangling.txt")), "FileExists", false},
        {box.file(QStringLiteral("in/folder.lnk")), "FileExists", false},
        {box.file(QStringLiteral("in/.hidden.lnk")), "FileExists", false},
        {box.file(QStringLiteral("in/folder.lnk")), "DirectoryExists", true},
        {box.file(QStringLiteral("in/*.txt")), "FileExists", true},
        {box.file(QStringLiteral("in/rep?rt.*")), "FileExists", true},
        {box.file(QStringLiteral("in/*.csv")), "FileExists", false},
        {box.file(QStringLiteral("in/*hidden")), "FileExists", false},
        {QString(), "FileExists", false},
        {folder, "DirectoryExists", true},
        {file, "DirectoryExists", false},
        {box.file(QStringLiteral("nowhere")), "DirectoryExists", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EvaluateCondition(c.left, QString::fromLatin1(c.op), QStringLiteral("ignored")), c.expected)
            << c.op << " " << c.left.toStdString();
    EXPECT_EQ(QDir::currentPath(), cwd); // the tests never move the working folder
}

TEST(Conditions, ProcessAndWindowTestsGoThroughTheServices) {
    ConditionServices services;
    QStringList asked;
    // Both callbacks note the text they are asked about, so the list compared below shows that the
    // left operand arrives unchanged, once for each condition and in order, and that the right one
    // ("r") never does.
    services.IsProcessRunning = [&](const QString &t) { asked << t; return t == QLatin1String("backup"); };
    services.WindowExists = [&](const QString &t) { asked << t; return t == QLatin1String("Viewer"); };
    EXPECT_TRUE(EvaluateCondition(QStringLiteral("backup"), QStringLiteral("ProcesRunning"), QStringLiteral("r"), services));
    EXPECT_FALSE(EvaluateCondition(QStringLiteral("other"), QStringLiteral("ProcesRunning"), QString(), services));
    EXPECT_TRUE(EvaluateCondition(QStringLiteral("Viewer"), QStringLiteral("WindowExists"), QString(), services));
    EXPECT_EQ(asked, (QStringList{"backup", "other", "Viewer"}));

    // Without services: the real process list (this test program is in it),
    // and no window is ever found.
    EXPECT_TRUE(EvaluateCondition(QStringLiteral("TEST_ENGINE"), QStringLiteral("ProcesRunning"), QString()));
    // An empty name is expected to count as running, while a name that no process carries does
    // not.
    EXPECT_TRUE(EvaluateCondition(QString(), QStringLiteral("ProcesRunning"), QString()));
    EXPECT_FALSE(EvaluateCondition(QStringLiteral("no-such-program-xyz"), QStringLiteral("ProcesRunning"), QString()));
    EXPECT_FALSE(EvaluateCondition(QStringLiteral("Viewer"), QStringLiteral("WindowExists"), QString()));
}
