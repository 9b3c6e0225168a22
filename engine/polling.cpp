#include "engine/polling.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "common/file_helpers.h"
#include "common/number_reader.h"
#include "common/wait_dispatch.h"
#include "engine/directory_scan.h"
#include "engine/queue_walk.h"

namespace brv {
namespace {

// A NextRun or interval text that does not read as a moment. Only the one
// Dirsifter that holds it is affected.
struct BadMoment : std::runtime_error {
    explicit BadMoment(const QString &description) : std::runtime_error(description.toStdString()) {}
};

QString describe(const std::exception &e) { return QString::fromStdString(e.what()); }

// "8:30" or "08:30": a daily time whose day is remembered, so a stop and a
// start on the same day cannot run it twice. "08:30:00" has no such guard.
bool hasTimeOfDayShape(const QString &e) {
    return (e.size() == 4 && e.at(1) == QLatin1Char(':')) || (e.size() == 5 && e.at(2) == QLatin1Char(':'));
}

// Keeps the flag set for as long as the round's frame is on the stack,
// however the round ends.
class RoundMark {
public:
    explicit RoundMark(bool &flag) : flag_(flag) { flag_ = true; }
    ~RoundMark() { flag_ = false; }
    RoundMark(const RoundMark &) = delete;
    RoundMark &operator=(const RoundMark &) = delete;

private:
    bool &flag_;
};

const QString kFatalPrefix = QStringLiteral("ERROR-MAIN_EVENT_LOOP: Error during Main-Event-Loop [");
constexpr double kLongestIntervalSeconds = 100.0 * 366 * 86400; // a century

} // namespace

Poller::Poller(EngineContext &ctx, QObject *parent) : QObject(parent), ctx_(ctx) {
    tmrIdleIndicator_.setInterval(60000);
    tmrWakeup_.setInterval(60000);
    connect(&tmrPollingRate_, &QTimer::timeout, this, &Poller::onPollingTimeout);
    connect(&tmrIdleIndicator_, &QTimer::timeout, this, &Poller::IdleIndicatorTick);
    connect(&tmrWakeup_, &QTimer::timeout, this, &Poller::WakeupTick);
    wakeupRetry_.setSingleShot(true);
    wakeupRetry_.setInterval(250);
    connect(&wakeupRetry_, &QTimer::timeout, this, &Poller::WakeupTick);
}

Poller::~Poller() = default;

void Poller::SetServices(RoundServices *services) { services_ = services ? services : &defaultServices_; }
void Poller::SetWaitFunction(std::function<void(int)> wait) { wait_ = std::move(wait); }
void Poller::SetDispatchFunction(std::function<void()> dispatch) { dispatch_ = std::move(dispatch); }

QDateTime Poller::now() const {
    // Moments are compared in whole seconds, as their texts hold them.
    return ctx_.clock.NowToTheSecond();
}

void Poller::wait(int seconds) {
    if (wait_) {
        wait_(seconds);
        return;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(seconds * 1000);
    busyPause_.loop = &loop;
    if (!busyPause_.cut) loop.exec();
    busyPause_.loop = nullptr;
}

bool Poller::EndBusyPause() {
    if (!busyPause_.active || busyPause_.cut) return false;
    busyPause_.cut = true;
    if (busyPause_.loop) busyPause_.loop->quit();
    return busyPause_.wasRunning && runStateChanges_ == busyPause_.mark && !ctx_.state.ShuttingDown;
}

void Poller::dispatch() {
    if (dispatch_) dispatch_();
    else DispatchPendingEvents();
}

void Poller::startStop(const QString &action) {
    if (ctx_.hooks.StartStop) ctx_.hooks.StartStop(action);
}

bool Poller::stillValid(quint64 generation, int i) const {
    return ctx_.state.Generation == generation && ctx_.state.ValidIndex(i);
}

bool Poller::isRunDayToday(int i, const QDate &today) const {
    const QString &days = ctx_.state.Dirsifters.at(i).RUNDAYS;
    const int d = today.dayOfWeek(); // Monday = 1
    return d >= 1 && days.size() >= d && days.at(d - 1) == QLatin1Char('1');
}

void Poller::disarmBadMoment(int i, const QString &description) {
    DaemonState &st = ctx_.state;
    if (!st.ValidIndex(i)) return;
    st.Dirsifters[i].Armed = false;
    ctx_.LogSystem(kFatalPrefix + description + QLatin1Char(']'), 2);
}

static QString badMomentText(const DaemonState &st, int i, const QString &text) {
    return QStringLiteral("Type mismatch: \"%1\" of Dirsifter DS%2 (%3) does not read as a date or time")
        .arg(text)
        .arg(i + 1)
        .arg(st.Dirsifters.at(i).SectionName);
}

// ---------------------------------------------------------------------------
// Start of processing and event timers

void Poller::StartProcessing() {
    ++runStateChanges_;
    DaemonState &st = ctx_.state;
    if (st.DirsifterCount == 0) {
        ctx_.LogSystem(QStringLiteral("There are no Dirsifters defined!"));
        startStop(QStringLiteral("Stop"));
        return;
    }
    bool anyEnabled = false;
    for (int i = 0; i < st.DirsifterCount && i < st.Dirsifters.size(); ++i)
        if (st.Dirsifters[i].ENABLED == 1) anyEnabled = true;
    if (!anyEnabled) {
        ctx_.LogSystem(QStringLiteral("There are no Dirsifters enabled!"));
        startStop(QStringLiteral("Stop"));
        return;
    }
    try {
        for (int i = 0; i < st.DirsifterCount && i < st.Dirsifters.size(); ++i) {
            Dirsifter &d = st.Dirsifters[i];
            // LV1..LV11 start afresh; LV12..LV17 keep what plug-ins left in them.
            for (int slot = 0; slot <= 10; ++slot) d.LocalVariables[slot] = d.INITIALLOCALSVALUE;
        }
        InitializeEventTimers();
        for (int i = 0; i < st.DirsifterCount && i < st.Dirsifters.size(); ++i) {
            const Dirsifter &d = st.Dirsifters[i];
            const QString what = d.ENABLED == 1 ? QStringLiteral("enabled")
                                 : d.ENABLED == 0 ? QStringLiteral("disabled")
                                                  : QStringLiteral("standby");
            ctx_.LogSystem(QStringLiteral("  > [DS") + QString::number(i + 1) + QStringLiteral("] [") + d.DESCRIPTION +
                           QStringLiteral("] is ") + what);
        }
        // A zero, empty or non-numeric rate never ticks (a 0 ms Qt timer would
        // spin); rates beyond the timer's range are held at its longest.
        const double ms = std::nearbyint(ReadNumber(st.Settings.POLLINGRATE) * 1000.0);
        if (ms >= 1.0) {
            tmrPollingRate_.setInterval(ms > INT_MAX ? INT_MAX : static_cast<int>(ms));
            tmrPollingRate_.start();
        } else {
            tmrPollingRate_.stop();
        }
        st.PollBusy = false;
        if (st.Settings.IDLETIMESTAMP == 1) tmrIdleIndicator_.start();
        ctx_.LogSystem(QStringLiteral("Processing Started"));
    } catch (...) {
        // Never leave the daemon marked running with nothing polling: undo
        // the start, then let the caller see the error.
        startStop(QStringLiteral("Stop"));
        throw;
    }
}

void Poller::InitializeEventTimers() {
    DaemonState &st = ctx_.state;
    ctx_.LogSystem(QStringLiteral("Initializing Event Timers"));
    const QDateTime t0 = now();
    const quint64 generation = st.Generation;
    const int count = st.DirsifterCount;
    for (int i = 0; i < count && i < st.Dirsifters.size(); ++i) st.Dirsifters[i].NextRun.clear();
    const int savedCurrent = st.CurrentDirsifter;
    for (int i = 0; i < count; ++i) {
        if (!stillValid(generation, i)) break;
        // Each INTERVAL is expanded with its own Dirsifter's variables.
        st.CurrentDirsifter = i;
        const QString e = services_->SubstituteVariables(st.Dirsifters[i].INTERVAL, i);
        if (!stillValid(generation, i)) break;
        st.Dirsifters[i].ExpandedInterval = e;
        try {
            applyTimerType(i, e, t0);
        } catch (const BadMoment &b) {
            disarmBadMoment(i, describe(b));
        }
    }
    st.CurrentDirsifter = savedCurrent;
}

void Poller::applyTimerType(int i, const QString &e, const QDateTime &t0) {
    DaemonState &st = ctx_.state;
    Dirsifter &d = st.Dirsifters[i];
    const QDate today = t0.date();
    const bool dash = e.contains(QLatin1Char('-'));
    const bool colon = e.contains(QLatin1Char(':'));
    const auto before = [&](const QDateTime &m) { return WholeSeconds(m) - WholeSeconds(t0) < 0; };

    if (e == QLatin1String("*ON-STARTUP*")) {
        d.TimerType = QStringLiteral("STARTUP");
        d.NextRun = FormatMomentText(t0);
    } else if (dash && colon) {
        d.TimerType = QStringLiteral("DATETIME");
        const auto m = ParseMoment(e, today);
        if (!m) throw BadMoment(badMomentText(st, i, e));
        d.NextRun = e;
        if (before(*m)) d.Armed = false;
    } else if (dash) {
        d.TimerType = QStringLiteral("DATE");
        const QString text = e + QLatin1Char(' ') + t0.time().toString(QStringLiteral("HH:mm:ss"));
        const auto m = ParseMoment(text, today);
        if (!m) throw BadMoment(badMomentText(st, i, e));
        d.NextRun = text;
        if (before(*m)) d.Armed = false;
    } else if (colon) {
        d.TimerType = QStringLiteral("TIME");
        const auto tod = ParseTimeOfDay(e);
        if (!tod) throw BadMoment(badMomentText(st, i, e));
        QDateTime m(today, *tod);
        // The next calendar day at that time, not 24 hours on: a daylight-
        // saving change must not move a daily run.
        if (before(m)) m = QDateTime(today.addDays(1), *tod);
        d.NextRun = FormatMomentText(m);
    } else {
        d.TimerType = QStringLiteral("NORMAL");
        d.NextRun = FormatMomentText(t0);
    }
}

// ---------------------------------------------------------------------------
// Polling loop

void Poller::onPollingTimeout() {
    // Qt does not deliver this timer's timeout again while a slot of it is
    // still running, so a round started straight from here could never see a
    // later tick. The round therefore runs from a queued call: the tick
    // returns at once, and a tick that comes while the round is suspended in
    // a dispatch reaches PollDirsifters and takes the busy path.
    // While a module is waited for, ticks are held: one that falls due then
    // runs once when the round underneath has ended.
    if (ctx_.state.ModuleWaitDepth > 0) {
        tickHeld_ = true;
        return;
    }
    if (tickQueued_) return;
    tickQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            tickQueued_ = false;
            // A tick that was already on its way when processing stopped.
            if (!tmrPollingRate_.isActive()) return;
            if (ctx_.state.ModuleWaitDepth > 0) {
                tickHeld_ = true;
                return;
            }
            if (!roundActive_) tickHeld_ = false; // this round serves the held tick
            PollDirsifters();
        },
        Qt::QueuedConnection);
}

void Poller::runHeldTick() {
    if (!tickHeld_ || roundActive_ || ctx_.state.ModuleWaitDepth > 0) return;
    tickHeld_ = false;
    onPollingTimeout();
}

void Poller::PollDirsifters() {
    DaemonState &st = ctx_.state;
    if (st.ShuttingDown) return;
    try {
        if (roundActive_ || st.PollBusy) {
            // A round is suspended underneath this tick: stop, let it work
            // for a minute, and start again, unless someone else started,
            // stopped or ended the daemon meanwhile.
            ctx_.LogSystem(QStringLiteral("Busy!!!"));
            const bool wasRunning = st.Running;
            startStop(QStringLiteral("Stop"));
            const quint64 mark = runStateChanges_;
            // A reload that waits for the round underneath ends the pause:
            // it starts processing itself once the round has unwound.
            busyPause_ = BusyPause{true, wasRunning, mark};
            wait(60);
            const bool cut = busyPause_.cut;
            busyPause_ = BusyPause{};
            if (!cut && wasRunning && runStateChanges_ == mark && !st.ShuttingDown && !st.Running)
                startStop(QStringLiteral("Start"));
            return;
        }
        runRound();
        runHeldTick();
    } catch (const std::exception &e) {
        ctx_.LogSystem(kFatalPrefix + describe(e) + QLatin1Char(']'), 2);
        if (ctx_.hooks.ShutdownDaemon) ctx_.hooks.ShutdownDaemon();
    } catch (...) {
        ctx_.LogSystem(kFatalPrefix + QStringLiteral("Unknown error") + QLatin1Char(']'), 2);
        if (ctx_.hooks.ShutdownDaemon) ctx_.hooks.ShutdownDaemon();
    }
}

std::optional<qint64> Poller::nextMomentSeconds(int i) {
    const Dirsifter &d = ctx_.state.Dirsifters.at(i);
    if (dueCache_.size() <= static_cast<size_t>(i)) dueCache_.resize(static_cast<size_t>(i) + 1);
    DueMoment &c = dueCache_[static_cast<size_t>(i)];
    const qint64 offset = ctx_.clock.LocalOffsetSeconds();
    if (!c.known || c.text != d.NextRun || c.offset != offset) {
        c.known = true;
        c.text = d.NextRun;
        c.offset = offset;
        c.seconds.reset();
        // A time of day alone means a moment of whichever day it is read on.
        if (!ParseTimeOfDay(c.text))
            if (const auto m = ParseMoment(c.text, now().date())) c.seconds = WholeSeconds(*m);
    }
    return c.seconds;
}

bool Poller::isDue(int i) {
    // Reading the next moment's text and today's date costs time-zone
    // look-ups; a tick of many Dirsifters that are not due needs none.
    const std::optional<qint64> next = nextMomentSeconds(i);
    const qint64 nowSeconds = ctx_.clock.NowSeconds();
    if (next && *next > nowSeconds) return false;
    const DaemonState &st = ctx_.state;
    const Dirsifter &d = st.Dirsifters.at(i);
    const QDate today = now().date();
    if (hasTimeOfDayShape(d.ExpandedInterval) && d.LastRunDate == dayText(today)) return false;
    qint64 seconds = 0;
    if (next) {
        seconds = *next - nowSeconds;
    } else {
        const auto m = ParseMoment(d.NextRun, today);
        if (!m) throw BadMoment(badMomentText(st, i, d.NextRun));
        seconds = WholeSeconds(*m) - nowSeconds;
    }
    const bool runDay = isRunDayToday(i, today);
    return seconds <= 0 && runDay;
}

const QString &Poller::dayText(const QDate &day) {
    if (day != dayTextDay_ || dayText_.isEmpty()) {
        dayTextDay_ = day;
        dayText_ = FormatDayText(day);
    }
    return dayText_;
}

const Poller::MomentText &Poller::momentText(qint64 seconds) {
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

void Poller::setNextMoment(int i) {
    DaemonState &st = ctx_.state;
    Dirsifter &d = st.Dirsifters[i];
    const QString &e = d.ExpandedInterval;
    if (d.TimerType == QLatin1String("NORMAL")) {
        // Counted from the end of the run, not from when it was due.
        const double seconds = ReadNumber(e);
        if (!std::isfinite(seconds) || std::fabs(seconds) > kLongestIntervalSeconds)
            throw BadMoment(badMomentText(st, i, e));
        const MomentText &m =
            momentText(ctx_.clock.NowSeconds() + static_cast<qint64>(std::nearbyint(seconds)));
        if (!m.valid) throw BadMoment(badMomentText(st, i, e));
        d.NextRun = m.text;
        // Its text reads back as this moment while the zone keeps today's
        // offset up to it; the next due test then needs no reading.
        const qint64 offset = ctx_.clock.LocalOffsetSeconds();
        if (m.offset == offset && static_cast<size_t>(i) < dueCache_.size())
            dueCache_[static_cast<size_t>(i)] = DueMoment{true, d.NextRun, offset, m.seconds};
    } else if (d.TimerType == QLatin1String("TIME")) {
        const auto tod = ParseTimeOfDay(e);
        if (!tod) throw BadMoment(badMomentText(st, i, e));
        d.NextRun = FormatMomentText(QDateTime(now().date().addDays(1), *tod));
    } else if (d.TimerType == QLatin1String("DATE") || d.TimerType == QLatin1String("STARTUP") ||
               d.TimerType == QLatin1String("DATETIME")) {
        // A one-shot moment is used up until the next configuration load.
        d.Armed = false;
    }
}

QueueWalk Poller::fileWalk(int i) {
    DaemonState &st = ctx_.state;
    QueueWalk walk;
    // The state check finds a vanished file gone as well, so the look is
    // needed only before the file would be announced.
    walk.Vanished = [this, &st](const QString &path) {
        const bool announced = (ctx_.AutoLog() && st.Settings.SHOWUNSTABLEMESSAGES) || st.ActivityMonitorOpen;
        return announced && !PathExistsNoFollow(path);
    };
    walk.StateOf = [this, i](qsizetype file, const FoundFile &) { return services_->GetFileState(i, file); };
    walk.RunScript = [this, i] {
        services_->ExecuteCommandScript(i);
        return true;
    };
    walk.Dispatch = [this] { dispatch(); };
    walk.HaltLine = QStringLiteral("DAEMON HALTED!");
    return walk;
}

void Poller::runRound() {
    DaemonState &st = ctx_.state;
    DaemonPorts &ports = ctx_.ports;
    RoundMark mark(roundActive_);
    const quint64 generation = st.Generation;
    const int count = st.DirsifterCount;
    const QString none;

    // The table may have been replaced (a reload) or shortened while the
    // round was suspended in a dispatch: give up rather than run one job's
    // script on another job's files.
    const auto gone = [&](int i) {
        if (stillValid(generation, i)) return false;
        st.PollBusy = false;
        return true;
    };

    for (int i = 0; i < count; ++i) {
        if (gone(i)) return;
        st.PollBusy = true;
        st.AbortRound = false;
        st.CurrentDirsifter = i;
        st.Dirsifters[i].ErrorActionArmed = false;

        if (st.Dirsifters[i].ENABLED == 1 && st.Dirsifters[i].Armed) {
            bool due = false;
            try {
                due = isDue(i);
            } catch (const BadMoment &b) {
                disarmBadMoment(i, describe(b));
            }
            if (due) {
                st.Dirsifters[i].LastRunDate = dayText(now().date());
                const bool timeTriggered = st.Dirsifters[i].TRIGGER == QLatin1String("TIME");
                if (!timeTriggered) {
                    // The scan builds its input and reject filters itself.
                    services_->ScanDirsifterRoot(i);
                    if (gone(i)) return;
                }
                if (st.ActivityMonitorOpen)
                    ports.Activity->UpdateActivityMonitor(-1, none, QString::number(st.Dirsifters[i].FoundFileCount),
                                                          none, none, none);

                if (st.Dirsifters[i].FoundFileCount > 0 || timeTriggered) {
                    if (st.Dirsifters[i].SINGLEFILEHANDLING == 1) KeepFirstVisibleFileOnly(st.Dirsifters[i]);
                    if (st.ActivityMonitorOpen)
                        ports.Activity->UpdateActivityMonitor(1, QStringLiteral("Active"), none, none, none, none);

                    if (!timeTriggered) {
                        switch (WalkQueue(ctx_, i, generation, fileWalk(i))) {
                        case WalkEnd::Finished:
                            break;
                        case WalkEnd::Halted:
                            // PollBusy stays set; the next start clears it.
                            return;
                        case WalkEnd::Gone:
                        case WalkEnd::Refused:
                        case WalkEnd::Stopped:
                            st.PollBusy = false;
                            return;
                        }
                    } else {
                        if (ctx_.AutoLog())
                            ctx_.LogDirsifter(QStringLiteral("Executing commands of Dirsifter [") +
                                                  st.Dirsifters[i].SectionName + QLatin1Char(']'),
                                              0, i);
                        st.CommandFailed = false;
                        services_->ExecuteCommandScript(i);
                        if (AfterScript(st, generation, i, true) != WalkEnd::Finished) {
                            st.PollBusy = false;
                            return;
                        }
                        if (ctx_.AutoLog()) ctx_.LogDirsifter(QStringLiteral("Done."), 0, i);
                    }
                    if (st.ActivityMonitorOpen)
                        ports.Activity->UpdateActivityMonitor(0, QStringLiteral("Idle"), QStringLiteral("0"),
                                                              QStringLiteral(" "), none, none);
                }

                // The next moment, with this Dirsifter's own variables.
                st.CurrentDirsifter = i;
                const QString e = services_->SubstituteVariables(st.Dirsifters[i].INTERVAL, i);
                if (gone(i)) return;
                st.Dirsifters[i].ExpandedInterval = e;
                try {
                    setNextMoment(i);
                } catch (const BadMoment &b) {
                    disarmBadMoment(i, describe(b));
                }
            }
        }
        dispatch();
        if (gone(i)) return;
    }

    ports.Tray->CycleSystemTrayIcon(6);
    ports.MessageBar->SetBackColour(0, 100, 100);
    st.PollBusy = false;
}

// ---------------------------------------------------------------------------
// Idle indicator and wake-up timer

void Poller::StopTimers() {
    ++runStateChanges_;
    tmrPollingRate_.stop();
    tmrIdleIndicator_.stop();
}

void Poller::EnableWakeupTimer(bool on) {
    if (on) {
        tmrWakeup_.start();
    } else {
        tmrWakeup_.stop();
        wakeupRetry_.stop();
    }
}

void Poller::IdleIndicatorTick() {
    DaemonState &st = ctx_.state;
    try {
        st.IdleMinutes = Saturating16Add(st.IdleMinutes, 1);
        if (st.IdleMinutes < st.Settings.IDLETIMESTAMPVALUE) return;
        ctx_.LogSystem(QStringLiteral("Idle"));
        st.IdleMinutes = 0;
    } catch (...) {
        // A timer handler lets nothing escape into the event loop.
    }
}

void Poller::WakeupTick() {
    DaemonState &st = ctx_.state;
    // A tick during a configuration load is neither counted nor lost: it is
    // taken again once the load is over. Counting it here would close the
    // non-NT gate for the rest of the run.
    if (st.Reloading) {
        wakeupRetry_.start();
        return;
    }
    // Saturates instead of wrapping, so a counter left running for weeks
    // neither equals 1 again nor turns negative.
    st.WakeupTicks = Saturating16Add(st.WakeupTicks, 1);
    // The builds differ on purpose: the non-NT build checks only while the
    // daemon has been stopped at every tick since the last check (so at most
    // once per program run once it has been seen running); the NT build
    // checks at every tick while stopped.
    const bool counterOpen = st.Build.NtBuild ? st.WakeupTicks >= 1 : st.WakeupTicks == 1;
    // A start in the middle of a configuration load would run on a half-built table.
    if (st.Settings.AUTORESTART.isEmpty() || st.Running || !counterOpen) return;
    try {
        const auto target = ParseTimeOfDay(st.Settings.AUTORESTART + QStringLiteral(":00"));
        if (!target) throw std::runtime_error("Type mismatch");
        // Both times on the same day: no wrap at midnight.
        const qint64 difference = now().time().secsTo(*target);
        if (difference >= -89 && difference <= 89) {
            ctx_.LogSystem(QStringLiteral("Waking up daemon....."));
            // StartStop shows "Stop" in both menus when the start takes
            // effect; a refused start leaves them at "Start".
            startStop(QStringLiteral("Start"));
        }
        st.WakeupTicks = 0;
    } catch (const std::exception &e) {
        ctx_.LogSystem(QStringLiteral("ERROR: Error during wake-up timer [") + describe(e) + QLatin1Char(']'), 2);
        st.CommandFailed = true;
    } catch (...) {
        ctx_.LogSystem(QStringLiteral("ERROR: Error during wake-up timer [Unknown error]"), 2);
        st.CommandFailed = true;
    }
}

} // namespace brv
