#pragma once
// The clock of every test: it stands still until the test moves it, and its
// monotonic reading moves with it.
#include <QDateTime>
#include <chrono>

#include "common/date_time.h"

namespace brv {

class FixedClock : public Clock {
public:
    explicit FixedClock(QDateTime now) : now_(std::move(now)) {}
    QDateTime Now() const override { return now_; }
    qint64 NowSeconds() const override { return now_.toSecsSinceEpoch(); }
    Monotonic MonotonicNow() const override { return monotonic_; }

    // Moves the wall clock alone, as a change of the system time does.
    void Set(const QDateTime &now) { now_ = now; }
    // Time passing: both clocks move.
    void AdvanceSeconds(qint64 s) { AdvanceMs(s * 1000); }
    void AdvanceMs(qint64 ms) {
        now_ = now_.addMSecs(ms);
        monotonic_ += std::chrono::milliseconds(ms);
    }

private:
    QDateTime now_;
    // Far from zero, so that a reading taken "before" the first is still one.
    Monotonic monotonic_{std::chrono::hours(24)};
};

} // namespace brv
