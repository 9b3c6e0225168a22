/*
 * Checks the calendar, window-title, text and path helpers, mostly by running tables of inputs
 * against expected answers. Dates come from a fixed clock and titled windows from a fake window
 * system, so those results do not depend on the day or the desktop. A failed window lookup is
 * followed through the log writer to the recording message bar and the state's failure flag. The
 * path checks use real files, folders and a FIFO in a sandbox.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <sys/stat.h>

#include "core/helpers.h"
#include "core_fakes.h"
#include "test_support.h"

using namespace brv;
using brv::test::FakeWindows;
using brv::test::LoggingDaemon;
using brv::test::Sandbox;

// Weeks start on Monday and belong to the year that holds their Thursday. Saturday 2005-01-01 has
// its Thursday on 30 December 2004, so it is still week 53; Monday 2007-12-31 has its on 3 January
// 2008, so it is already week 1.
TEST(Calendar, WeekNumbersAndWeekdaysAcrossYearEnds) {
    struct Case { QDate date; const char *week, *day; };
    const Case cases[] = {
        {QDate(2004, 1, 1), "1", "4"},   {QDate(2005, 1, 1), "53", "6"},  {QDate(2005, 1, 2), "53", "7"},
        {QDate(2007, 12, 31), "1", "1"}, {QDate(2008, 12, 29), "1", "1"}, {QDate(2010, 1, 3), "53", "7"},
        {QDate(2020, 12, 31), "53", "4"}, {QDate(2024, 12, 30), "1", "1"}, {QDate(2016, 2, 29), "9", "1"},
        {QDate(2026, 6, 15), "25", "1"},
    };
    for (const auto &c : cases) {
        // The last second of the day, so that any slip forward in time would show as the next
        // day's number.
        FixedClock clock(QDateTime(c.date, QTime(23, 59, 59)));
        EXPECT_EQ(GetWeekNumber(clock), QString::fromLatin1(c.week)) << c.date.toString().toStdString();
        EXPECT_EQ(GetDayOfWeek(clock), QString::fromLatin1(c.day)) << c.date.toString().toStdString();
    }
    // An invalid date gives an empty week number, yet the weekday is still "7", the same answer as
    // a Sunday.
    FixedClock broken{QDateTime()};
    EXPECT_EQ(GetWeekNumber(broken), QString());
    EXPECT_EQ(GetDayOfWeek(broken), QStringLiteral("7"));
}

// Day n is read from character n of the mask, Monday being 1, and only a '1' there means run. Day
// 3 of "11" lies past the end, day 0 before the start, and day 2 of "1x11111" meets an 'x': all
// three are no run day.
TEST(Calendar, RunDays) {
    struct Case { const char *mask; int day; bool run; };
    const Case cases[] = {
        {"1111100", 1, true},  {"1111100", 5, true}, {"1111100", 6, false}, {"1111100", 7, false},
        {"0000001", 7, true},  {"0000001", 1, false}, {"11", 3, false},     {"", 1, false},
        {"1111111", 0, false}, {"1x11111", 2, false},
    };
    for (const auto &c : cases) EXPECT_EQ(IsRunDay(QString::fromLatin1(c.mask), c.day), c.run) << c.mask << c.day;

    DaemonState state;
    state.Dirsifters[1].RUNDAYS = QStringLiteral("1111110");
    state.CurrentDirsifter = 1;
    FixedClock saturday(QDateTime(QDate(2024, 6, 15), QTime(10, 0)));
    FixedClock sunday(QDateTime(QDate(2024, 6, 16), QTime(10, 0)));
    EXPECT_TRUE(IsRunDayToday(state, saturday));
    EXPECT_FALSE(IsRunDayToday(state, sunday));
    state.Dirsifters[1].RUNDAYS = QStringLiteral("111111"); // too short for Sunday
    EXPECT_FALSE(IsRunDayToday(state, sunday));
    // Saturday is a run day in entry 1's mask, so a false here can come only from the index.
    state.CurrentDirsifter = 5; // outside the table
    EXPECT_FALSE(IsRunDayToday(state, saturday));
}

TEST(WindowTitle, FoundIgnoringCaseOrReportedWhenTheLookupFails) {
    LoggingDaemon d;
    FakeWindows windows;
    windows.windows = {{7, QStringLiteral("Some Window")}};
    EXPECT_TRUE(WindowExists(QStringLiteral("SOME window"), d.state, d.log, windows));
    // A title that is not found is an ordinary answer: it must neither log a line nor mark the
    // command as failed.
    EXPECT_FALSE(WindowExists(QStringLiteral("Other"), d.state, d.log, windows));
    EXPECT_TRUE(d.bar.lines.isEmpty());
    EXPECT_FALSE(d.state.CommandFailed);

    // The window is still in the fake's list, but a lookup with an error returns before searching
    // it, so the answer is false and the error is logged once.
    windows.failure = QStringLiteral("Cannot open the X display");
    EXPECT_FALSE(WindowExists(QStringLiteral("Some Window"), d.state, d.log, windows));
    ASSERT_EQ(d.bar.lines.size(), 1);
    EXPECT_EQ(d.bar.lines[0].mType, 2);
    EXPECT_EQ(d.bar.lines[0].text,
              QStringLiteral("[DS1] ERROR: Error in WindowExists [Some Window] [Cannot open the X display]"));
    EXPECT_TRUE(d.state.CommandFailed);
}

// Nothing in this test picks the window system; CreateWindowSystem does, and having no match must
// stay silent.
TEST(WindowTitle, HeadlessFindsNothingQuietly) {
    LoggingDaemon d;
    const std::unique_ptr<WindowSystem> windows = CreateWindowSystem();
    EXPECT_FALSE(WindowExists(QStringLiteral("anything"), d.state, d.log, *windows));
    EXPECT_TRUE(d.bar.lines.isEmpty());
    EXPECT_FALSE(d.state.CommandFailed);
}

// Removal is case-sensitive and takes exactly one character: an empty string or "ab" as the
// character leaves "abc" as it was. Dropping the last character of an empty text throws instead of
// returning an empty one.
TEST(Text, RemoveAndDropCharacters) {
    struct Case { const char *text, *ch, *result; };
    const Case cases[] = {
        {"a*b*c", "*", "abc"}, {"ABC", "b", "ABC"}, {"abc", "", "abc"}, {"abc", "ab", "abc"},
        {"", "x", ""},         {"xxx", "x", ""},    {"a;b; c", ";", "ab c"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RemoveCharacter(QString::fromLatin1(c.text), QString::fromLatin1(c.ch)),
                  QString::fromLatin1(c.result))
            << c.text << " " << c.ch;
    EXPECT_EQ(DropLastChar(QStringLiteral("brvd.exe")), QStringLiteral("brvd.ex"));
    EXPECT_THROW(DropLastChar(QString()), std::invalid_argument);
}

TEST(Paths, FoldersAndFilesWithoutMovingTheCurrentDirectory) {
    Sandbox box;
    // Taken before any lookup, to show at the end that none of them changed the process's
    // directory.
    const QString cwd = QDir::currentPath();
    box.write(QStringLiteral("d/a.txt"), "1");
    box.write(QStringLiteral("d/.dot.txt"), "2");
    box.write(QStringLiteral("d/b.csv"), "3");
    box.write(QStringLiteral("e/.only"), "4");
    // A folder named like a text file, so that only its kind, not its name, can keep it from
    // counting as a file.
    QDir().mkpath(box.file(QStringLiteral("d/sub.txt")));
    QDir().mkpath(box.file(QStringLiteral("closed")));
    ::chmod(QFile::encodeName(box.file(QStringLiteral("closed"))).constData(), 0);
    ::mkfifo(QFile::encodeName(box.file(QStringLiteral("e/pipe.txt"))).constData(), 0600);
    const QString d = box.file(QStringLiteral("d"));
    const QString e = box.file(QStringLiteral("e"));

    struct Case { QString path; bool dir, file; };
    const Case cases[] = {
        {d, true, false},
        {d + QStringLiteral("/"), true, false},
        {d + QStringLiteral("/a.txt"), false, true},
        {d + QStringLiteral("/*.txt"), false, true},   // a.txt; not the folder sub.txt
        {d + QStringLiteral("/?.CSV"), false, true},   // patterns ignore case
        {d + QStringLiteral("/*.doc"), false, false},
        {d + QStringLiteral("/.dot.txt"), false, false}, // hidden
        {d + QStringLiteral("/sub.txt"), true, false},   // a folder is never a file
        {e + QStringLiteral("/*"), false, false},        // only a dotfile and a FIFO
        {e + QStringLiteral("/pipe.txt"), false, false},
        {box.file(QStringLiteral("missing")), false, false},
        {box.file(QStringLiteral("missing/*.txt")), false, false},
        {QString(), false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DirectoryExists(c.path), c.dir) << c.path.toStdString();
        EXPECT_EQ(FileExists(c.path), c.file) << c.path.toStdString();
    }
    // Root may enter a folder whatever its mode, so this check would fail when the tests run as
    // root.
    if (::geteuid() != 0) {
        EXPECT_FALSE(DirectoryExists(box.file(QStringLiteral("closed")))); // cannot be entered
    }
    ::chmod(QFile::encodeName(box.file(QStringLiteral("closed"))).constData(), 0700);
    EXPECT_EQ(QDir::currentPath(), cwd);
}
