#include "engine/schedule.h"

#include <cmath>

#include "common/number_reader.h"
#include "core/daemon_state.h"

namespace brv {
namespace {

constexpr double kLongestIntervalSeconds = 100.0 * 366 * 86400; // a century

} // namespace

bool HasTimeOfDayShape(const QString &e) {
    return (e.size() == 4 && e.at(1) == QLatin1Char(':')) || (e.size() == 5 && e.at(2) == QLatin1Char(':'));
}

bool IsRunDay(const QString &runDays, const QDate &day) {
    const int d = day.dayOfWeek(); // Monday = 1
    return d >= 1 && runDays.size() >= d && runDays.at(d - 1) == QLatin1Char('1');
}

bool StartTimer(Dirsifter &d, const QString &e, const QDateTime &t0) {
    const QDate today = t0.date();
    const bool dash = e.contains(QLatin1Char('-'));
    const bool colon = e.contains(QLatin1Char(':'));
    const auto before = [&](const QDateTime &m) { return WholeSeconds(m) - WholeSeconds(t0) < 0; };
    // A moment that comes once: already past, it never runs.
    const auto oneShot = [&](const QString &type, const QString &text) {
        d.TimerType = type;
        const auto m = ParseMoment(text, today);
        if (!m) return false;
        d.NextRun = text;
        if (before(*m)) d.Armed = false;
        return true;
    };

    if (e == QLatin1String("*ON-STARTUP*")) {
        d.TimerType = QStringLiteral("STARTUP");
        d.NextRun = FormatMomentText(t0);
    } else if (dash && colon) {
        return oneShot(QStringLiteral("DATETIME"), e);
    } else if (dash) {
        // A day alone: at the time of day processing started.
        return oneShot(QStringLiteral("DATE"), e + QLatin1Char(' ') + t0.time().toString(QStringLiteral("HH:mm:ss")));
    } else if (colon) {
        d.TimerType = QStringLiteral("TIME");
        const auto tod = ParseTimeOfDay(e);
        if (!tod) return false;
        QDateTime m(today, *tod);
        // The next calendar day at that time, not 24 hours on: a daylight-
        // saving change must not move a daily run.
        if (before(m)) m = QDateTime(today.addDays(1), *tod);
        d.NextRun = FormatMomentText(m);
    } else {
        d.TimerType = QStringLiteral("NORMAL");
        d.NextRun = FormatMomentText(t0);
    }
    return true;
}

std::optional<qint64> Schedule::nextMomentSeconds(std::size_t slot, const QString &nextRun) {
    if (dueCache_.size() <= slot) dueCache_.resize(slot + 1);
    DueMoment &c = dueCache_[slot];
    const qint64 offset = clock_.LocalOffsetSeconds();
    if (!c.known || c.text != nextRun || c.offset != offset) {
        c.known = true;
        c.text = nextRun;
        c.offset = offset;
        c.seconds.reset();
        // A time of day alone means a moment of whichever day it is read on.
        if (!ParseTimeOfDay(c.text))
            if (const auto m = ParseMoment(c.text, Now().date())) c.seconds = WholeSeconds(*m);
    }
    return c.seconds;
}

std::optional<bool> Schedule::IsDue(std::size_t slot, const Dirsifter &d) {
    // Reading the next moment's text and today's date costs time-zone
    // look-ups; a tick of many Dirsifters that are not due needs none.
    const std::optional<qint64> next = nextMomentSeconds(slot, d.NextRun);
    const qint64 nowSeconds = clock_.NowSeconds();
    if (next && *next > nowSeconds) return false;
    const QDate today = Now().date();
    if (HasTimeOfDayShape(d.ExpandedInterval) && d.LastRunDate == DayText(today)) return false;
    qint64 seconds = 0;
    if (next) {
        seconds = *next - nowSeconds;
    } else {
        const auto m = ParseMoment(d.NextRun, today);
        if (!m) return std::nullopt;
        seconds = WholeSeconds(*m) - nowSeconds;
    }
    return seconds <= 0 && IsRunDay(d.RUNDAYS, today);
}

const QString &Schedule::DayText(const QDate &day) {
    if (day != dayTextDay_ || dayText_.isEmpty()) {
        dayTextDay_ = day;
        dayText_ = FormatDayText(day);
    }
    return dayText_;
}

const Schedule::MomentText &Schedule::momentText(qint64 seconds) {
    // Dirsifters that ran in the same second with the same interval share
    // their next moment: one conversion to local time for all of them.
    if (!momentText_.valid || momentText_.seconds != seconds) {
        const QDateTime m = QDateTime::fromSecsSinceEpoch(seconds);
        momentText_.valid = m.isValid();
        momentText_.seconds = seconds;
        momentText_.text = m.isValid() ? FormatMomentText(m) : QString();
        momentText_.offset = m.isValid() ? (m.date().toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400 +
                                               m.time().msecsSinceStartOfDay() / 1000 - seconds
                                         : 0;
    }
    return momentText_;
}

bool Schedule::SetNextMoment(std::size_t slot, Dirsifter &d) {
    const QString &e = d.ExpandedInterval;
    if (d.TimerType == QLatin1String("NORMAL")) {
        // Counted from the end of the run, not from when it was due.
        const double seconds = ReadNumber(e);
        if (!std::isfinite(seconds) || std::fabs(seconds) > kLongestIntervalSeconds) return false;
        const MomentText &m = momentText(clock_.NowSeconds() + static_cast<qint64>(std::nearbyint(seconds)));
        if (!m.valid) return false;
        d.NextRun = m.text;
        // Its text reads back as this moment while the zone keeps today's
        // offset up to it; the next due test then needs no reading.
        const qint64 offset = clock_.LocalOffsetSeconds();
        if (m.offset == offset && slot < dueCache_.size())
            dueCache_[slot] = DueMoment{true, d.NextRun, offset, m.seconds};
    } else if (d.TimerType == QLatin1String("TIME")) {
        const auto tod = ParseTimeOfDay(e);
        if (!tod) return false;
        d.NextRun = FormatMomentText(QDateTime(Now().date().addDays(1), *tod));
    } else if (d.TimerType == QLatin1String("DATE") || d.TimerType == QLatin1String("STARTUP") ||
               d.TimerType == QLatin1String("DATETIME")) {
        d.Armed = false;
    }
    return true;
}

} // namespace brv
