#pragma once
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>

namespace brv {

// The one source of "now" for everything that decides by the clock. Tests
// set it; the program leaves it on the system clock.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime Now() const { return QDateTime::currentDateTime(); }
    QDate Today() const { return Now().date(); }
    // Whole seconds since the epoch (rounded down); the system clock's need
    // no time zone.
    qint64 NowSeconds() const;
    // The current moment cut to its whole second, in local time. Each
    // conversion of the system clock makes the C library look at the
    // time-zone file again, so it is converted once per second for everyone
    // who asks (a changed zone shows from the next second on).
    QDateTime NowToTheSecond() const;
    // The same, with its whole seconds since the epoch from the same reading.
    QDateTime NowToTheSecond(qint64 &epochSecond) const;
    // How far local time of the current second is ahead of UTC, in seconds:
    // it changes when the zone or its daylight-saving time does.
    qint64 LocalOffsetSeconds() const;

private:
    bool isSystemClock() const;
    void refresh() const;
    mutable qint64 second_ = 0;
    mutable qint64 offset_ = 0;
    mutable QDateTime local_;
};

// A clock that stands still until a test moves it.
class FixedClock : public Clock {
public:
    explicit FixedClock(QDateTime now) : now_(std::move(now)) {}
    QDateTime Now() const override { return now_; }
    void Set(const QDateTime &now) { now_ = now; }
    void AdvanceSeconds(qint64 s) { now_ = now_.addSecs(s); }

private:
    QDateTime now_;
};

// Month names come from `locale`: by default QLocale(), which is the system
// locale (LC_ALL / LC_TIME / LANG) unless the program set another default.

// "dd-mm-yyyy hh:nn.ss": log lines, buffers, the log window, DATA frames.
QString FormatLogTimestamp(const QDateTime &t);
// "dd-mmm-yyyy hh:nn:ss": file dates and next-run moments; "mmm" is the
// locale's short month name.
QString FormatMomentText(const QDateTime &t, const QLocale &locale = QLocale());
// "dd-mmm-yyyy": a day as the polling loop remembers it.
QString FormatDayText(const QDate &d, const QLocale &locale = QLocale());
// "dd-mmm-yyyy hh:nn.ss": the activity monitor's timestamp column.
QString FormatActivityTimestamp(const QDateTime &t, const QLocale &locale = QLocale());
// "hh:nn:ss", 24-hour, two digits each.
QString FormatTimeText(const QTime &t);

// Reads a date and time back from any of the texts the system writes or a
// user types: the formats above, "dd-mm-yyyy", "dd-mmm-yyyy" (the locale's
// short or long month names, or English ones), ISO "yyyy-mm-dd", each with an
// optional time "hh:nn", "hh:nn:ss" or "hh:nn.ss"; or a time of day alone
// (taken on `today`). Returns nothing when the text is not a moment.
std::optional<QDateTime> ParseMoment(const QString &text, const QDate &today = QDate::currentDate(),
                                     const QLocale &locale = QLocale());
// A time of day alone ("8:30", "08:30:00"); nothing for any other text.
std::optional<QTime> ParseTimeOfDay(const QString &text);

// Moments held as text compare in whole seconds.
inline qint64 WholeSeconds(const QDateTime &t) { return t.toSecsSinceEpoch(); }
// Seconds from `from` to `to`, both cut to whole seconds first: positive when
// `to` lies later.
inline qint64 SecondsBetween(const QDateTime &from, const QDateTime &to) {
    return WholeSeconds(to) - WholeSeconds(from);
}
// The same for two moment texts; nothing when either is not a moment.
std::optional<qint64> SecondsBetween(const QString &from, const QString &to, const QDate &today = QDate::currentDate(),
                                     const QLocale &locale = QLocale());

} // namespace brv
