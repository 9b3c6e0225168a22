/*
 * Checks how SubstituteVariables turns tokens in angle brackets into values from the clock, the
 * numbered slots and the queue of found files. The tests set these through the fixture, then
 * compare the returned text; where an error is due, the result is empty, one line goes to the
 * monitor and CommandFailed stays unset. The locale check is split in two: a parent test starts
 * this same program again under another locale, and the child prints month names for it to
 * compare.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTextStream>

#include "engine/variables.h"
#include "scan_fixture.h"

using namespace brv;
using namespace brv::test;

namespace {

// Only an entry, with no file on disk: the size 42 and the time come back from here. RootLength is
// the folder without the slash, 3 for /in.
FoundFile makeFile(const QString &folder, const QString &name) {
    FoundFile f;
    f.FullPath = folder + QLatin1Char('/') + name;
    f.RootLength = folder.size();
    f.ModifiedTime = QDateTime(QDate(2004, 3, 5), QTime(14, 7, 9)).toSecsSinceEpoch();
    f.Size = 42;
    return f;
}

class Variables : public ::testing::Test, public EngineFixture {
protected:
    QString sub(const char *text) { return SubstituteVariables(ctx, QString::fromUtf8(text)); }
    void queue(const QStringList &names, qsizetype current) {
        for (const QString &n : names) ds().FoundFiles.append(makeFile(QStringLiteral("/in"), n));
        ds().FoundFileCount = ds().FoundFiles.size();
        ds().CurrentFile = current;
    }
};

} // namespace

// MM alone means minutes, 07, and the month needs <DATE_MM>, 03; within <DD-MM-YYYY> it is the
// month. The last two rows show that outer spaces go and inner ones stay.
TEST_F(Variables, ClockTokensAt1407On5March) {
    const struct {
        const char *text, *expected;
    } cases[] = {
        {"<HH><MM>", "1407"},      {"<DATE_MM>", "03"},       {"<mm>", "07"},
        {"<HH:MM:SS>", "14:07:09"}, {"<hh:mm>", "14:07"},      {"<SS>", "09"},
        {"<DD-MM-YYYY>", "05-03-2004"}, {"<DD>", "05"},        {"<YYYY>", "2004"},
        {"<YY>", "04"},            {"<WEEKNUM>", "10"},       {"<DAYOFWEEK>", "5"},
        {"  <YYYY>  ", "2004"},    {"a  <YYYY>  b", "a  2004  b"},
    };
    for (const auto &c : cases) EXPECT_EQ(sub(c.text), QString::fromLatin1(c.expected)) << c.text;
    // Days count from Monday as 1, so 5 March 2004, a Friday, gives 5 and Sunday gives 7, not 0.
    clock.Set(QDateTime(QDate(2004, 3, 7), QTime(0, 0, 0))); // a Sunday
    EXPECT_EQ(sub("<DAYOFWEEK>"), QStringLiteral("7"));
}

// Run in a child process by the test below, with the locale it chose: what
// month names come to under that locale, one line per case.
TEST_F(Variables, DISABLED_MonthNamesInThisLocale) {
    QTextStream out(stdout);
    // The months differ in how locales shorten them: German has März and Mai whole, but Feb. and
    // Dez. with a dot.
    for (const QDate d : {QDate(2004, 3, 5), QDate(2004, 2, 29), QDate(1999, 12, 31), QDate(2004, 5, 1)}) {
        clock.Set(QDateTime(d, QTime(14, 7, 9)));
        // The prefix lets the parent pick these lines out of GoogleTest's own output.
        out << "MONTHS " << sub("<DD-MMM-YYYY>|<MMM>") << '\n';
    }
}

// Month names are the system locale's, whatever it is.
TEST(VariablesLocale, MonthNamesFollowTheSystemLocale) {
    const struct {
        const char *locale;
        QStringList expected;
    } cases[] = {
        {"C", {"05-Mar-2004|Mar", "29-Feb-2004|Feb", "31-Dec-1999|Dec", "01-May-2004|May"}},
        {"en_GB.UTF-8", {"05-Mar-2004|Mar", "29-Feb-2004|Feb", "31-Dec-1999|Dec", "01-May-2004|May"}},
        {"de_DE.UTF-8", {"05-März-2004|März", "29-Feb.-2004|Feb.", "31-Dez.-1999|Dez.", "01-Mai-2004|Mai"}},
        {"fr_FR.UTF-8", {"05-mars-2004|mars", "29-févr.-2004|févr.", "31-déc.-1999|déc.", "01-mai-2004|mai"}},
    };
    for (const auto &c : cases) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These can all sway the locale, so inherited values are dropped before LC_ALL is set.
        for (const char *name : {"LC_ALL", "LC_TIME", "LANG", "LANGUAGE"}) env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("LC_ALL"), QString::fromLatin1(c.locale));
        child.setProcessEnvironment(env);
        // The filter picks only the printing test, which starts no process itself, so the program
        // does not start itself without end.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_also_run_disabled_tests"),
                     QStringLiteral("--gtest_filter=Variables.DISABLED_MonthNamesInThisLocale")});
        ASSERT_TRUE(child.waitForFinished(30000)) << c.locale;
        QStringList got;
        for (const QByteArray &line : child.readAllStandardOutput().split('\n'))
            if (line.startsWith("MONTHS ")) got << QString::fromUtf8(line.mid(7));
        const QStringList expected = c.expected;
        EXPECT_EQ(got, expected) << c.locale;
    }
}

TEST_F(Variables, SlotsAndTheirBounds) {
    // Each value names its index, which shows the two ways of counting: <LC1> reads Constants[1],
    // while <LV1> reads LocalVariables[0] and <LV15> index 14. Numbers outside 1 to 15, a leading
    // zero or no number give nothing, not the token itself.
    for (int i = 0; i < kSlotCount; ++i) {
        ds().Constants[i] = QStringLiteral("c%1").arg(i);
        ds().LocalVariables[i] = QStringLiteral("v%1").arg(i);
        state.GlobalConstants[i] = QStringLiteral("C%1").arg(i);
        state.GlobalVariables[i] = QStringLiteral("V%1").arg(i);
    }
    const struct {
        const char *text, *expected;
    } cases[] = {
        {"<LC1>", "c1"},   {"<lc15>", "c15"}, {"<LV1>", "v0"},  {"<LV15>", "v14"},
        {"<GC1>", "C1"},   {"<GC15>", "C15"}, {"<GV1>", "V0"},  {"<gv15>", "V14"},
        {"<LV0>", ""},     {"<LV16>", ""},    {"<LC01>", ""},   {"<LCX>", ""},
        {"<GC0>", ""},     {"<LC>", ""},      {"[<LV16>]", "[]"},
    };
    for (const auto &c : cases) EXPECT_EQ(sub(c.text), QString::fromLatin1(c.expected)) << c.text;
}

// Text that is no known token is kept letter for letter. A token runs from the first open bracket
// to the next closing one, so <<YYYY> holds the unknown name <YYYY, and <YYYY>> is the year with a
// bracket left over.
TEST_F(Variables, UnknownAndUnclosedTokensPassThrough) {
    const struct {
        const char *text, *expected;
    } cases[] = {
        {"<ABC>", "<ABC>"},
        {"<abc>", "<abc>"},
        {"< FILENAME>", "< FILENAME>"},
        {"<>", "<>"},
        {"a < b > c", "a < b > c"},
        {"x <YYYY", "x <YYYY"},
        {"a<b", "a<b"},
        {"<", "<"},
        {"<<YYYY>", "<<YYYY>"},
        {"<YYYY>>", "2004>"},
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(sub(c.text), QString::fromLatin1(c.expected)) << c.text;
}

TEST_F(Variables, FileVariablesNeedAQueue) {
    state.ScanRoot = QStringLiteral("/in");
    EXPECT_EQ(sub("<FILENAME>.bak"), QStringLiteral(".bak"));
    EXPECT_EQ(sub("<TOTALFILENUMBER>"), QString());
    EXPECT_EQ(sub("<CURRENTFILENUMBER>"), QString());
    EXPECT_EQ(sub("<SCANDIR>"), QString());

    // Index 1 is the second file, hence 2/3; <SUBDIR> is a dot because the file lies in the root
    // itself.
    queue({QStringLiteral("a.txt"), QStringLiteral("b.csv"), QStringLiteral("c.doc")}, 1);
    EXPECT_EQ(sub("<CURRENTFILENUMBER>/<TOTALFILENUMBER>"), QStringLiteral("2/3"));
    EXPECT_EQ(sub("<filename>|<FileNameNoExt>|<FILENAMEEXT>"), QStringLiteral("b.csv|b|csv"));
    EXPECT_EQ(sub("<SCANPATHFILENAME> <SCANPATH> <SUBDIR> <SCANDIR>"), QStringLiteral("/in/b.csv /in . /in"));
    EXPECT_EQ(sub("<FILESIZE> <FILETIMESTAMP>"), QStringLiteral("42 05-Mar-2004 14:07:09"));
}

TEST_F(Variables, ValuesAreNeverExpandedTwice) {
    // Set so that a second pass would show: it would make X.txt of the name <GC1>.txt.
    state.GlobalConstants[1] = QStringLiteral("X");
    queue({QStringLiteral("<GC1>.txt")}, 0);
    EXPECT_EQ(sub("<FILENAME>"), QStringLiteral("<GC1>.txt"));
    ds().LocalVariables[0] = QStringLiteral("<YYYY>");
    EXPECT_EQ(sub("<LV1>"), QStringLiteral("<YYYY>"));
}

TEST_F(Variables, SpacesOfAFileNameSurviveTheTrim) {
    // "a.txt " and "a.txt" are different files; trimming the value would
    // point a command at the wrong one.
    queue({QStringLiteral(" a.txt ")}, 0);
    EXPECT_EQ(sub("  <SCANPATHFILENAME>  "), QStringLiteral("/in/ a.txt "));
    EXPECT_EQ(sub(" <FILENAME> "), QStringLiteral(" a.txt "));
    ds().LocalVariables[0] = QStringLiteral("  v  ");
    EXPECT_EQ(sub("<LV1>"), QStringLiteral("v"));
}

TEST_F(Variables, AMissingQueueEntryLogsAndGivesNothing) {
    // One entry and index 5: the whole text is dropped, x and y too, not just the token.
    queue({QStringLiteral("a.txt")}, 5);
    EXPECT_EQ(sub("x <FILENAME> y"), QString());
    ASSERT_EQ(monitor.lines.size(), 1);
    EXPECT_EQ(monitor.lines[0].kind, QStringLiteral("M"));
    EXPECT_EQ(monitor.lines[0].mType, 2);
    EXPECT_EQ(monitor.lines[0].message, QStringLiteral("ERROR: COMMAND-INTERPRETER [Subscript out of range]"));
    EXPECT_FALSE(state.CommandFailed);
}

// Positions are counted in 16 bits: a text, or what it expands to, longer
// than 32767 characters is an error with an empty result, never a text that
// grows without end.
TEST_F(Variables, AnExpandedTextHasABound) {
    const QString overflow = QStringLiteral("ERROR: COMMAND-INTERPRETER [Overflow]");
    // Each failing row comes to 32768, one too many. <LV1> is 5 characters, so 5 + 32763 fails by
    // the length of the text itself, though it would expand to 32763. Values fit at 8 * 4095 =
    // 32760 and fail at 8 * 4096; <ABC> kept adds 5 to 32763, and <ABC without its end adds 4 to
    // 32764.
    struct Case {
        const char *what;
        QString text;
        QString lv1;
        qsizetype length; // -1: the error and an empty result
    } cases[] = {
        {"plain text at the bound", QString(32767, QLatin1Char('a')), {}, 32767},
        {"plain text past it", QString(32768, QLatin1Char('a')), {}, -1},
        {"a token in a text past it", QStringLiteral("<LV1>") + QString(32763, QLatin1Char('a')), {}, -1},
        {"values up to the bound", QStringLiteral("<LV1>").repeated(8), QString(4095, QLatin1Char('v')), 8 * 4095},
        {"values past it", QStringLiteral("<LV1>").repeated(8), QString(4096, QLatin1Char('v')), -1},
        {"text after the values", QStringLiteral("<LV1>z"), QString(32767, QLatin1Char('v')), -1},
        {"unknown tokens kept past it", QStringLiteral("<LV1><ABC>"), QString(32763, QLatin1Char('v')), -1},
        {"an open bracket's rest past it", QStringLiteral("<LV1><ABC"), QString(32764, QLatin1Char('v')), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        monitor.lines.clear();
        ds().LocalVariables[0] = c.lv1;
        const QString result = SubstituteVariables(ctx, c.text);
        if (c.length >= 0) {
            EXPECT_EQ(result.size(), c.length);
            EXPECT_TRUE(monitor.lines.isEmpty());
            continue;
        }
        EXPECT_EQ(result, QString());
        ASSERT_EQ(monitor.lines.size(), 1);
        EXPECT_EQ(monitor.lines[0].message, overflow);
        EXPECT_EQ(monitor.lines[0].mType, 2);
        EXPECT_FALSE(state.CommandFailed);
    }

    // A variable that feeds itself, eight copies a line: it stops at the
    // bound with one error line, then stays empty.
    monitor.lines.clear();
    ds().LocalVariables[0] = QStringLiteral("seed");
    qsizetype longest = 0;
    // Eight copies of 4 letters make 32, then 256, 2048 and 16384; the fifth line would reach
    // 131072, so it gives an empty text and the error. From then on eight times nothing is
    // nothing, and no further line is logged.
    for (int line = 0; line < 12; ++line) {
        ds().LocalVariables[0] = SubstituteVariables(ctx, QStringLiteral("<LV1>").repeated(8));
        longest = std::max(longest, ds().LocalVariables[0].size());
    }
    EXPECT_LE(longest, 32767);
    EXPECT_EQ(ds().LocalVariables[0], QString());
    ASSERT_EQ(monitor.lines.size(), 1);
    EXPECT_EQ(monitor.lines[0].message, overflow);
}
