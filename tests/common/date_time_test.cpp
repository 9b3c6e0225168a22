/*
 * Checks date and time texts in both directions: what the formatters write has to read back as the
 * same moment in several languages, and texts as a user types them have to give the expected
 * moment or be refused. Tests that depend on the default locale either set it through a guard
 * object or run in a child process with its own environment. The last test covers differences in
 * whole seconds and the fixed clock.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>

#include "common/date_time.h"

using namespace brv;

namespace {

// Restores the default locale whatever a test set.
struct DefaultLocale {
    // Members are initialised before the constructor body runs, so saved holds the locale that was
    // in force before l replaces it.
    explicit DefaultLocale(const QLocale &l) { QLocale::setDefault(l); }
    ~DefaultLocale() { QLocale::setDefault(saved); }
    QLocale saved = QLocale();
};

const QLocale kLocales[] = {
    QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German, QLocale::Germany),
    QLocale(QLocale::French, QLocale::France),        QLocale(QLocale::Dutch, QLocale::Netherlands),
    QLocale(QLocale::Russian, QLocale::Russia),       QLocale(QLocale::Finnish, QLocale::Finland),
    QLocale(QLocale::Japanese, QLocale::Japan),       QLocale(QLocale::Vietnamese, QLocale::Vietnam),
};

} // namespace

TEST(DateTime, MomentTextsReadBackInEveryLocale) {
    // Month names with points, digits and blanks ("Sept.", "10月", "thg 10")
    // must all come back as the moment that was written.
    for (const QLocale &l : kLocales) {
        for (int m = 1; m <= 12; ++m) {
            // Days run from 10 to 21 and hours from 8 to 19 as m goes from 1 to 12, so the moment
            // is valid in every month.
            const QDateTime t(QDate(2004, m, m + 9), QTime(m + 7, 5, 9));
            const QString text = FormatMomentText(t, l);
            // The fallback day lies in another year, so a date taken from it instead of from the
            // text fails the comparison.
            const auto back = ParseMoment(text, QDate(2000, 1, 1), l);
            ASSERT_TRUE(back.has_value()) << l.name().toStdString() << " " << text.toStdString();
            EXPECT_EQ(*back, t) << text.toStdString();
            // The day text carries no time, so only the date is compared.
            const auto day = ParseMoment(FormatDayText(t.date(), l), QDate(2000, 1, 1), l);
            ASSERT_TRUE(day.has_value());
            EXPECT_EQ(day->date(), t.date());
        }
    }
}

TEST(DateTime, DefaultLocaleGivesTheMonthNames) {
    DefaultLocale german(QLocale(QLocale::German, QLocale::Germany));
    const QDateTime t(QDate(2004, 3, 5), QTime(14, 7, 9));
    EXPECT_EQ(FormatMomentText(t), QStringLiteral("05-M\u00E4rz-2004 14:07:09"));
    EXPECT_EQ(ParseMoment(QStringLiteral("05-M\u00E4rz-2004 14:07:09")), t);
    // English names are understood whatever the locale.
    EXPECT_EQ(ParseMoment(QStringLiteral("05-Mar-2004 14:07:09")), t);
    // This form has a point before the seconds where the moment text has a colon.
    EXPECT_EQ(FormatActivityTimestamp(t), QStringLiteral("05-M\u00E4rz-2004 14:07.09"));
}

TEST(DateTime, SystemLocaleFromTheEnvironment) {
    // QLocale::system() reads LC_ALL once per process, so the check runs in a
    // child copy of this program.
    if (qEnvironmentVariableIsSet("BRV_LOCALE_CHILD")) {
        // Only the child gets here. It sets no default locale, so the names come from LC_ALL, and
        // a failed check reaches the parent as a non-zero exit code.
        const QDateTime t(QDate(2004, 10, 5), QTime(14, 7, 9));
        EXPECT_EQ(FormatMomentText(t), QStringLiteral("05-Okt.-2004 14:07:09"));
        EXPECT_EQ(ParseMoment(FormatMomentText(t)), t);
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRV_LOCALE_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("de_DE.UTF-8"));
    child.setProcessEnvironment(env);
    // The filter limits the child to this one test, and the variable sends it into the branch
    // above, so it starts no child of its own.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=DateTime.SystemLocaleFromTheEnvironment")});
    ASSERT_TRUE(child.waitForFinished(30000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}

TEST(DateTime, FormsTheSystemWritesAndUsersType) {
    const QDate today(2010, 6, 15);
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    struct Case { const char *text; QDateTime expected; };
    // A text without a time means midnight and one without a date means today. Numeric dates are
    // read day first even in the US locale: 05/03/04 is 5 March 2004.
    const Case cases[] = {
        {"14-12-2002 09:05.07", QDateTime(QDate(2002, 12, 14), QTime(9, 5, 7))},
        {"05-Mar-2004 14:07:09", QDateTime(QDate(2004, 3, 5), QTime(14, 7, 9))},
        {"05-mar-2004", QDateTime(QDate(2004, 3, 5), QTime(0, 0))},
        {"5 March 2004 8:30", QDateTime(QDate(2004, 3, 5), QTime(8, 30))},
        {"2004-03-05 08:30:15", QDateTime(QDate(2004, 3, 5), QTime(8, 30, 15))},
        {"05/03/04", QDateTime(QDate(2004, 3, 5), QTime(0, 0))},
        {"8:30", QDateTime(today, QTime(8, 30))},
        {" 23:59:59 ", QDateTime(today, QTime(23, 59, 59))},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParseMoment(QString::fromLatin1(c.text), today, en), c.expected) << c.text;
    // Refused are days and months that do not exist, hours above 23, an unknown month name, a
    // missing year and a part too many.
    for (const char *bad : {"", "garbage", "31-02-2004", "05-Foo-2004", "05-Mar-2004 25:00", "13-13-2004", "24:00",
                            "05-Mar-", "1-2-3-4"})
        EXPECT_FALSE(ParseMoment(QString::fromLatin1(bad), today, en).has_value()) << bad;
}

TEST(DateTime, FixedTextsAndWholeSeconds) {
    const QDateTime t(QDate(2002, 12, 14), QTime(9, 5, 7, 999));
    // The 999 ms are cut off, not rounded up to second 8.
    EXPECT_EQ(FormatLogTimestamp(t), QStringLiteral("14-12-2002 09:05.07"));
    EXPECT_EQ(FormatTimeText(QTime(8, 3, 0)), QStringLiteral("08:03:00"));
    // 999 ms and the next second are one second apart, not a few ms.
    EXPECT_EQ(SecondsBetween(t, QDateTime(QDate(2002, 12, 14), QTime(9, 5, 8, 0))), 1);
    EXPECT_EQ(SecondsBetween(t, QDateTime(QDate(2002, 12, 14), QTime(9, 5, 7, 1))), 0);
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    // One second short of a full day: 86400 - 1.
    EXPECT_EQ(SecondsBetween(QStringLiteral("14-Dec-2002 09:05:07"), QStringLiteral("15-Dec-2002 09:05:06"),
                             QDate(2002, 1, 1), en),
              86399);
    // One unreadable side is enough to get no answer.
    EXPECT_FALSE(SecondsBetween(QStringLiteral("x"), QStringLiteral("8:00")).has_value());

    FixedClock clock(QDateTime(QDate(2024, 2, 28), QTime(23, 59, 59)));
    // 2024 is a leap year, so the day after 28 February is the 29th.
    clock.AdvanceSeconds(1);
    EXPECT_EQ(clock.Today(), QDate(2024, 2, 29));
}
