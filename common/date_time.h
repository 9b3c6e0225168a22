#pragma once
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <chrono>
#include <optional>

namespace brv {

// The one source of "now" for everything that decides by the clock: the
// wall clock for dates, times and file ages, and a monotonic one for
// intervals, which a change of the system time must not stretch or cut.
// The program uses SystemClock; tests use the fake in tests/fake_clock.h.
class Clock {
public:
    using Monotonic = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    // The current moment, in local time.
    virtual QDateTime Now() const = 0;
    // Whole seconds since the epoch (rounded down).
    virtual qint64 NowSeconds() const = 0;
    // A reading that never goes back; only differences mean anything.
    virtual Monotonic MonotonicNow() const = 0;
    // The current moment cut to its whole second, in local time, with its
    // whole seconds since the epoch from the same reading.
    virtual QDateTime NowToTheSecond(qint64 &epochSecond) const;

    QDate Today() const { return Now().date(); }
    QDateTime NowToTheSecond() const;
    // How far local time of the current second is ahead of UTC, in seconds:
    // it changes when the zone or its daylight-saving time does.
    qint64 LocalOffsetSeconds() const;
    // Milliseconds on the monotonic clock, for intervals.
    qint64 MonotonicMs() const;
};

// The system's clocks. Each conversion to local time makes the C library
// look at the time-zone file again, so the current second is converted once
// for everyone who asks (a changed zone shows from the next second on), and
// whole seconds need no time zone at all.
class SystemClock final : public Clock {
public:
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
    qint64 NowSeconds() const override;
    Monotonic MonotonicNow() const override { return std::chrono::steady_clock::now(); }
    QDateTime NowToTheSecond(qint64 &epochSecond) const override;

private:
    mutable qint64 second_ = 0;
    mutable QDateTime local_;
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
