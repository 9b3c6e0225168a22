/*
 * Checks how an interval text becomes a next run moment and when that moment counts as due. The
 * free functions StartTimer and IsRunDay get their moment or day as an argument, while Schedule
 * reads a FixedClock that the tests move by hand, so no result depends on the real time. A
 * Dirsifter carries the state between calls: StartTimer fills TimerType, NextRun and Armed from
 * the text, SetNextMoment moves NextRun on or clears Armed, and IsDue weighs NextRun, RUNDAYS and
 * LastRunDate against the clock.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "common/date_time.h"
#include "core/daemon_state.h"
#include "engine/schedule.h"
#include "fake_clock.h"

namespace brv {
namespace {

// A Wednesday morning; every case reads its texts against it.
const QDateTime kNow(QDate(2030, 6, 12), QTime(10, 0, 0));

// Armed and allowed on all seven days, so a case that expects "not due" has to bring its own
// reason for it.
Dirsifter armed() {
    Dirsifter d;
    d.Armed = true;
    d.RUNDAYS = QStringLiteral("1111111");
    return d;
}

// A schedule over a clock standing at kNow.
class ScheduleTest : public ::testing::Test {
protected:
    // Must stay above schedule: members are built in declaration order, and schedule is
    // constructed from this clock and follows it as it advances.
    FixedClock clock{kNow};
    Schedule schedule{clock};
};

TEST(Schedule, StartTimerReadsEachKindOfInterval) {
    struct Case {
        const char *interval;
        const char *type;
        QString nextRun;
        bool armed;
    };
    // A date without a time takes the time of day of the moment passed in, so 13-06-2030 read at
    // 10:00:00 gives 13-06-2030 10:00:00.
    const Case cases[] = {
        {"*ON-STARTUP*", "STARTUP", FormatMomentText(kNow), true},
        {"12-06-2030 11:00:00", "DATETIME", QStringLiteral("12-06-2030 11:00:00"), true},
        {"12-06-2030 09:59:59", "DATETIME", QStringLiteral("12-06-2030 09:59:59"), false},
        {"13-06-2030", "DATE", QStringLiteral("13-06-2030 10:00:00"), true},
        {"11-06-2030", "DATE", QStringLiteral("11-06-2030 10:00:00"), false},
        {"11:30", "TIME", FormatMomentText(QDateTime(kNow.date(), QTime(11, 30))), true},
        // Already past today: tomorrow at that time.
        {"9:30", "TIME", FormatMomentText(QDateTime(kNow.date().addDays(1), QTime(9, 30))), true},
        {"60", "NORMAL", FormatMomentText(kNow), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.interval);
        Dirsifter d = armed();
        // A past moment is still a readable text: StartTimer returns true and writes NextRun, and
        // the miss shows in Armed alone. 09:59:59 is one second behind 10:00:00 and comes back
        // disarmed.
        ASSERT_TRUE(StartTimer(d, QString::fromLatin1(c.interval), kNow));
        EXPECT_EQ(d.TimerType, QString::fromLatin1(c.type));
        EXPECT_EQ(d.NextRun, c.nextRun);
        EXPECT_EQ(d.Armed, c.armed);
    }
}

TEST(Schedule, StartTimerRefusesTextsThatAreNoMoment) {
    const struct {
        const char *interval;
        const char *type;
    } cases[] = {{"99-99-2030 10:00:00", "DATETIME"}, {"ab-cd", "DATE"}, {"25:99", "TIME"}};
    // The type is recognised from the shape of the text before its value is checked, so TimerType
    // changes even on a refusal while NextRun keeps its old text.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.interval);
        Dirsifter d = armed();
        d.NextRun = QStringLiteral("before");
        EXPECT_FALSE(StartTimer(d, QString::fromLatin1(c.interval), kNow));
        EXPECT_EQ(d.TimerType, QString::fromLatin1(c.type));
        EXPECT_EQ(d.NextRun, QStringLiteral("before"));
    }
}

TEST_F(ScheduleTest, AnIntervalFallsDueWhenItsSecondComesOnARunDay) {
    Dirsifter d = armed();
    d.TimerType = QStringLiteral("NORMAL");
    d.ExpandedInterval = QStringLiteral("60");
    ASSERT_TRUE(schedule.SetNextMoment(0, d));
    EXPECT_EQ(d.NextRun, FormatMomentText(kNow.addSecs(60)));
    EXPECT_EQ(schedule.IsDue(0, d), false);
    // The moment is 10:01:00: at 10:00:59 it is still ahead, and at 10:01:00 exactly it is due, so
    // the comparison includes equality.
    clock.AdvanceSeconds(59);
    EXPECT_EQ(schedule.IsDue(0, d), false);
    clock.AdvanceSeconds(1);
    EXPECT_EQ(schedule.IsDue(0, d), true);
    // Wednesday is the third day, Monday first.
    d.RUNDAYS = QStringLiteral("1101111");
    EXPECT_EQ(schedule.IsDue(0, d), false);
}

TEST_F(ScheduleTest, TheDueTestFollowsAnEditedNextMoment) {
    Dirsifter d = armed();
    d.NextRun = FormatMomentText(kNow.addSecs(3600));
    EXPECT_EQ(schedule.IsDue(3, d), false);
    // NextRun is changed directly here, without SetNextMoment, so a moment read earlier for place
    // 3 must not answer for the new text.
    d.NextRun = FormatMomentText(kNow.addSecs(-1));
    EXPECT_EQ(schedule.IsDue(3, d), true);
    // Each table place keeps its own moment.
    Dirsifter other = armed();
    other.NextRun = FormatMomentText(kNow.addSecs(3600));
    EXPECT_EQ(schedule.IsDue(1, other), false);
    EXPECT_EQ(schedule.IsDue(3, d), true);
    // A time of day alone is a moment of the day it is read on.
    d.NextRun = QStringLiteral("09:00");
    EXPECT_EQ(schedule.IsDue(3, d), true);
    d.NextRun = QStringLiteral("no moment at all");
    // A text that can't be read gives nullopt, which a caller can tell apart from a plain "not
    // due".
    EXPECT_EQ(schedule.IsDue(3, d), std::nullopt);
}

TEST_F(ScheduleTest, ADailyTimeRunsOnceADay) {
    Dirsifter d = armed();
    d.TimerType = QStringLiteral("TIME");
    d.ExpandedInterval = QStringLiteral("9:30");
    d.NextRun = FormatMomentText(QDateTime(kNow.date(), QTime(9, 30)));
    EXPECT_EQ(schedule.IsDue(0, d), true);
    // 9:30 has passed at 10:00 and stays passed until midnight, so without the day of the last run
    // the same daily job would be due at every check.
    d.LastRunDate = schedule.DayText(kNow.date());
    EXPECT_EQ(d.LastRunDate, FormatDayText(kNow.date()));
    EXPECT_EQ(schedule.IsDue(0, d), false);
    // With seconds the time carries no such guard.
    d.ExpandedInterval = QStringLiteral("09:30:00");
    EXPECT_EQ(schedule.IsDue(0, d), true);
}

TEST_F(ScheduleTest, AfterARunEachTimerTypeMovesOnOrIsUsedUp) {
    Dirsifter daily = armed();
    daily.TimerType = QStringLiteral("TIME");
    daily.ExpandedInterval = QStringLiteral("8:30");
    ASSERT_TRUE(schedule.SetNextMoment(0, daily));
    EXPECT_EQ(daily.NextRun, FormatMomentText(QDateTime(kNow.date().addDays(1), QTime(8, 30))));
    EXPECT_TRUE(daily.Armed);
    for (const char *type : {"DATE", "DATETIME", "STARTUP"}) {
        SCOPED_TRACE(type);
        Dirsifter once = armed();
        once.TimerType = QString::fromLatin1(type);
        once.NextRun = QStringLiteral("kept");
        // These types have a single moment. SetNextMoment succeeds by disarming them and leaves
        // NextRun alone.
        ASSERT_TRUE(schedule.SetNextMoment(1, once));
        EXPECT_FALSE(once.Armed);
        EXPECT_EQ(once.NextRun, QStringLiteral("kept"));
    }
    // Both texts are valid numbers, but no date lies that many seconds away, so the call has to
    // report failure instead of storing a moment.
    for (const char *bad : {"1e300", "-1e300"}) {
        SCOPED_TRACE(bad);
        Dirsifter d = armed();
        d.TimerType = QStringLiteral("NORMAL");
        d.ExpandedInterval = QString::fromLatin1(bad);
        EXPECT_FALSE(schedule.SetNextMoment(2, d));
    }
    Dirsifter badTime = armed();
    badTime.TimerType = QStringLiteral("TIME");
    badTime.ExpandedInterval = QStringLiteral("8:99");
    EXPECT_FALSE(schedule.SetNextMoment(3, badTime));
}

TEST(Schedule, RunDaysAreReadMondayFirst) {
    // 10 June 2030 is a Monday, so six days later is Sunday the 16th, read from the seventh
    // character.
    const QDate monday(2030, 6, 10);
    EXPECT_TRUE(IsRunDay(QStringLiteral("1000000"), monday));
    EXPECT_FALSE(IsRunDay(QStringLiteral("0111111"), monday));
    EXPECT_TRUE(IsRunDay(QStringLiteral("0000001"), monday.addDays(6)));
    // A short text leaves the later days out.
    EXPECT_FALSE(IsRunDay(QStringLiteral("11"), monday.addDays(2)));
    EXPECT_FALSE(IsRunDay(QString(), monday));
}

} // namespace
} // namespace brv
