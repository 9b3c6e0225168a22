/*
 * Turns moments into fixed text forms, reads such texts back, and supplies the clock readings
 * behind them. ParseMoment tries a time of day alone, then an all-digit date, then a date with a
 * month name; the last two both end in build, which refuses impossible days and times. Month names
 * come from a table kept for one locale at a time, and SystemClock keeps the last second it
 * converted.
 */
#include "common/date_time.h"


#include <QRegularExpression>
#include <algorithm>
#include <vector>

namespace brv {
namespace {

struct MonthName {
    QString text; // lower case
    int month;
};

// Every spelling of a month this program may have written or a user may type:
// the locale's short and long names (format and stand-alone forms), with and
// without a trailing point, then the English ones. Longest first, so "Juni"
// wins over "Jun" and "thg 10" over "thg 1".
std::vector<MonthName> buildMonthNames(const QLocale &locale) {
    std::vector<MonthName> names;
    auto add = [&names](QString n, int m) {
        n = n.trimmed().toLower();
        // An empty name would be a prefix of every text and so match any month; the size test
        // below keeps a lone "." from adding one.
        if (n.isEmpty()) return;
        names.push_back({n, m});
        if (n.endsWith(QLatin1Char('.')) && n.size() > 1) names.push_back({n.chopped(1), m});
    };
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    for (const QLocale &l : {locale, english}) {
        for (int m = 1; m <= 12; ++m) {
            add(l.monthName(m, QLocale::ShortFormat), m);
            add(l.standaloneMonthName(m, QLocale::ShortFormat), m);
            add(l.monthName(m, QLocale::LongFormat), m);
            add(l.standaloneMonthName(m, QLocale::LongFormat), m);
        }
    }
    // A stable sort keeps names of equal length in the order they were added, so the locale's own
    // come before the English ones.
    std::stable_sort(names.begin(), names.end(),
                     [](const MonthName &a, const MonthName &b) { return a.text.size() > b.text.size(); });
    return names;
}

// Built once per locale: parsing runs on every due test of every job.
const std::vector<MonthName> &monthNames(const QLocale &locale) {
    // There is a single slot: asking for another locale refills the same vector, so a reference
    // returned earlier then shows the new names.
    static QLocale cachedFor(QLocale::C);
    static std::vector<MonthName> cached;
    if (cached.empty() || !(cachedFor == locale)) {
        cached = buildMonthNames(locale);
        cachedFor = locale;
    }
    return cached;
}

bool isSeparator(QChar c) {
    return c == QLatin1Char('-') || c == QLatin1Char('/') || c == QLatin1Char(' ') || c == QLatin1Char('.');
}

// The tail after the month: a year and an optional time of day.
const QRegularExpression &yearAndTime() {
    // Group 1 is the year; groups 2 to 4 are hour, minute and second, empty when the text has
    // none.
    static const QRegularExpression re(QStringLiteral(
        "^(\\d{1,4})(?:\\s+(\\d{1,2}):(\\d{1,2})(?:[:.](\\d{1,2}))?)?\\s*$"));
    return re;
}

// timeGroup is the number of the hour's group in tm; minute and second must be the two groups
// after it. Without an hour the moment is midnight.
std::optional<QDateTime> build(int day, int month, const QString &yearText, const QRegularExpressionMatch &tm,
                               int timeGroup) {
    int year = yearText.toInt();
    // One or two digits are a short year: "29" becomes 2029 and "30" becomes 1930. Longer years
    // are taken as they stand.
    if (yearText.size() <= 2) year += (year < 30 ? 2000 : 1900);
    const QDate d(year, month, day);
    if (!d.isValid()) return std::nullopt;
    QTime t(0, 0, 0);
    if (!tm.captured(timeGroup).isEmpty()) {
        t = QTime(tm.captured(timeGroup).toInt(), tm.captured(timeGroup + 1).toInt(),
                  tm.captured(timeGroup + 2).isEmpty() ? 0 : tm.captured(timeGroup + 2).toInt());
        if (!t.isValid()) return std::nullopt;
    }
    return QDateTime(d, t);
}

// Takes the day off the front, then looks for a month name that begins the rest. "05-Mar-2024
// 08:30" gives day 5, the name "mar", and the tail "2024 08:30" for yearAndTime.
std::optional<QDateTime> parseNamedMonth(const QString &text, const QLocale &locale) {
    static const QRegularExpression dayRe(QStringLiteral("^(\\d{1,2})[-/ .]"));
    const auto dm = dayRe.match(text);
    if (!dm.hasMatch()) return std::nullopt;
    const int day = dm.captured(1).toInt();
    const QString rest = text.mid(dm.capturedLength(0));
    const QString restLower = rest.toLower();
    for (const MonthName &n : monthNames(locale)) {
        if (!restLower.startsWith(n.text)) continue;
        qsizetype pos = n.text.size();
        // A point after a name stored without one is passed over, so "5 mar. 2024" reads like "5
        // mar 2024".
        if (pos < rest.size() && rest.at(pos) == QLatin1Char('.') && !n.text.endsWith(QLatin1Char('.'))) ++pos;
        // The name must end at a separator: "mar" does not match the start of "marx". The search
        // goes on, as another entry may still fit.
        if (pos >= rest.size() || !isSeparator(rest.at(pos))) continue;
        const auto tm = yearAndTime().match(rest.mid(pos + 1));
        if (!tm.hasMatch()) continue;
        return build(day, n.month, tm.captured(1), tm, 2);
    }
    return std::nullopt;
}

} // namespace

QDateTime Clock::NowToTheSecond(qint64 &epochSecond) const {
    QDateTime t = Now();
    const QTime tod = t.time();
    t.setTime(QTime(tod.hour(), tod.minute(), tod.second()));
    epochSecond = t.toSecsSinceEpoch();
    return t;
}

QDateTime Clock::NowToTheSecond() const {
    qint64 second = 0;
    return NowToTheSecond(second);
}

// Counts the local clock's fields as if they were UTC and takes the true epoch second away. At
// 01:00:00 on 2 January 1970, one hour ahead of UTC, that is 86400 + 3600 - 86400 = 3600.
qint64 Clock::LocalOffsetSeconds() const {
    qint64 second = 0;
    const QDateTime local = NowToTheSecond(second);
    // The local day and time of day are the moment's own fields: no look-up.
    return (local.date().toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400 +
           local.time().msecsSinceStartOfDay() / 1000 - second;
}

qint64 Clock::MonotonicMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(MonotonicNow().time_since_epoch()).count();
}

qint64 SystemClock::NowSeconds() const {
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    // Plain division would round a negative reading up towards zero: -1 ms must give second -1,
    // not 0. Here (1 + 999) / 1000 is 1, negated; -1000 ms also gives -1, and -1001 ms gives -2.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

QDateTime SystemClock::NowToTheSecond(qint64 &epochSecond) const {
    const qint64 second = NowSeconds();
    // local_ starts out invalid, so the first call converts even if the second happens to equal
    // the initial 0.
    if (second != second_ || !local_.isValid()) {
        second_ = second;
        local_ = QDateTime::fromSecsSinceEpoch(second);
    }
    epochSecond = second_;
    return local_;
}

QString FormatLogTimestamp(const QDateTime &t) {
    return t.toString(QStringLiteral("dd-MM-yyyy HH:mm.ss"));
}

QString FormatDayText(const QDate &d, const QLocale &locale) {
    return QStringLiteral("%1-%2-%3")
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(locale.monthName(d.month(), QLocale::ShortFormat))
        .arg(d.year(), 4, 10, QLatin1Char('0'));
}

QString FormatTimeText(const QTime &t) { return t.toString(QStringLiteral("HH:mm:ss")); }

QString FormatMomentText(const QDateTime &t, const QLocale &locale) {
    return FormatDayText(t.date(), locale) + QLatin1Char(' ') + FormatTimeText(t.time());
}

QString FormatActivityTimestamp(const QDateTime &t, const QLocale &locale) {
    return FormatDayText(t.date(), locale) + QLatin1Char(' ') + t.time().toString(QStringLiteral("HH:mm.ss"));
}

std::optional<QTime> ParseTimeOfDay(const QString &text) {
    static const QRegularExpression re(
        QStringLiteral("^\\s*(\\d{1,2}):(\\d{1,2})(?:[:.](\\d{1,2}))?\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const int h = m.captured(1).toInt(), mi = m.captured(2).toInt();
    const int s = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    QTime t(h, mi, s);
    // The pattern only limits the number of digits; "24:00" and "8:60" pass it and are refused
    // here.
    if (!t.isValid()) return std::nullopt;
    return t;
}

std::optional<QDateTime> ParseMoment(const QString &text, const QDate &today, const QLocale &locale) {
    // Trying this first takes nothing from the dates, since the pattern wants a colon right after
    // the first one or two digits.
    if (auto t = ParseTimeOfDay(text)) return QDateTime(today, *t);
    const QString s = text.trimmed();
    static const QRegularExpression numeric(QStringLiteral(
        "^(\\d{1,4})[-/.](\\d{1,2})[-/.](\\d{1,4})"
        "(?:\\s+(\\d{1,2}):(\\d{1,2})(?:[:.](\\d{1,2}))?)?$"));
    const auto m = numeric.match(s);
    if (m.hasMatch()) {
        const int month = m.captured(2).toInt();
        if (month < 1 || month > 12) return std::nullopt;
        // Four leading digits mean year first: "2024-03-05" and "05-03-2024" are both 5 March
        // 2024. In either order the day may have at most two digits, so "123-04-2024" is refused.
        if (m.captured(1).size() == 4) {
            if (m.captured(3).size() > 2) return std::nullopt;
            return build(m.captured(3).toInt(), month, m.captured(1), m, 4);
        }
        if (m.captured(1).size() > 2) return std::nullopt;
        return build(m.captured(1).toInt(), month, m.captured(3), m, 4);
    }
    return parseNamedMonth(s, locale);
}

// Times without a date both fall on today, so the result does not wrap past midnight: "23:00" to
// "01:00" gives -79200 on a day without a clock change.
std::optional<qint64> SecondsBetween(const QString &from, const QString &to, const QDate &today,
                                     const QLocale &locale) {
    const auto a = ParseMoment(from, today, locale);
    const auto b = ParseMoment(to, today, locale);
    if (!a || !b) return std::nullopt;
    return SecondsBetween(*a, *b);
}

} // namespace brv
