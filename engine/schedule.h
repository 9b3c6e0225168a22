#pragma once
// When each Dirsifter runs: how its expanded INTERVAL reads as a timer, its
// next moment after a run, and whether it is due now. Arithmetic over the
// clock's readings only, with the caches that spare a tick of many
// Dirsifters their time-zone look-ups; it starts no timer, so a test drives
// it with a fixed clock.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <cstddef>
#include <optional>
#include <vector>

#include "common/date_time.h"

namespace brv {

struct Dirsifter;

// "8:30" or "08:30": a daily time whose day is remembered, so a stop and a
// start on the same day cannot run it twice. "08:30:00" has no such guard.
bool HasTimeOfDayShape(const QString &expanded);

// RUNDAYS holds '1' at the place of each day it runs on, Monday first.
bool IsRunDay(const QString &runDays, const QDate &day);

// The start of processing: sets the timer type and the first moment of an
// expanded interval read at `now`, and disarms a one-shot moment already
// past. False when the text does not read as a moment; the timer type is
// set then, the first moment is left as it was.
bool StartTimer(Dirsifter &d, const QString &expanded, const QDateTime &now);

class Schedule {
public:
    explicit Schedule(const Clock &clock) : clock_(clock) {}

    // Now, cut to its whole second: moments are compared as their texts
    // hold them.
    QDateTime Now() const { return clock_.NowToTheSecond(); }

    // Whether the Dirsifter at table place `slot` is due now: its next
    // moment has come, today is one of its run days, and a daily time has
    // not run today already. Nothing when its next moment does not read.
    std::optional<bool> IsDue(std::size_t slot, const Dirsifter &d);

    // After a run: the next moment of an interval (counted from the end of
    // the run) or of a daily time; a one-shot moment is used up until the
    // next configuration load. False when the interval does not read as one.
    bool SetNextMoment(std::size_t slot, Dirsifter &d);

    // "dd-mmm-yyyy" of a day, as a run remembers it.
    const QString &DayText(const QDate &day);

private:
    struct MomentText {
        bool valid = false;
        qint64 seconds = 0;
        qint64 offset = 0; // local time's lead over UTC at that moment
        QString text;
    };
    // Each Dirsifter's next moment in seconds since the epoch, read from its
    // text under the zone offset of the time it was read.
    struct DueMoment {
        bool known = false;
        QString text;
        qint64 offset = 0;
        std::optional<qint64> seconds;
    };

    // The next moment in seconds since the epoch; nothing when its text is
    // no full moment.
    std::optional<qint64> nextMomentSeconds(std::size_t slot, const QString &nextRun);
    // "dd-mmm-yyyy hh:nn:ss" of a moment, kept for the next who asks.
    const MomentText &momentText(qint64 seconds);

    const Clock &clock_;
    std::vector<DueMoment> dueCache_;
    MomentText momentText_;
    QDate dayTextDay_;
    QString dayText_;
};

} // namespace brv
