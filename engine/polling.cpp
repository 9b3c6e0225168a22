#include "engine/polling.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QScopeGuard>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "common/file_helpers.h"
#include "common/guard.h"
#include "common/number_reader.h"
#include "common/wait_dispatch.h"
#include "engine/directory_scan.h"
#include "engine/queue_walk.h"

namespace brv {
namespace {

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

} // namespace

Poller::Poller(EngineContext &ctx, QObject *parent) : QObject(parent), ctx_(ctx), schedule_(ctx.clock) {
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
    // Never leave the daemon marked running with nothing polling: a start
    // that throws is undone, and the caller sees the error.
    auto undo = qScopeGuard([this] {
        Guarded("the error that ended the start is the one the caller sees",
                [this] { startStop(QStringLiteral("Stop")); });
    });
    {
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
    }
    undo.dismiss();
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
        if (!StartTimer(st.Dirsifters[i], e, t0)) disarmBadMoment(i, badMomentText(st, i, e));
    }
    st.CurrentDirsifter = savedCurrent;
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
    const std::optional<QString> failure = FailureOf([&] {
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
        // A quiet daemon keeps no log file open, and no copy of one, for
        // lines that do not come.
        ctx_.log.LetGoIdleLogFiles();
        runRound();
        runHeldTick();
    });
    if (failure) {
        ctx_.LogSystem(kFatalPrefix + *failure + QLatin1Char(']'), 2);
        if (ctx_.hooks.ShutdownDaemon) ctx_.hooks.ShutdownDaemon();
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

bool Poller::gone(quint64 generation, int i) {
    // The table may have been replaced (a reload) or shortened while the
    // round was suspended in a dispatch: give up rather than run one job's
    // script on another job's files.
    if (stillValid(generation, i)) return false;
    ctx_.state.PollBusy = false;
    return true;
}

bool Poller::dueNow(int i) {
    const Dirsifter &d = ctx_.state.Dirsifters[i];
    if (d.ENABLED != 1 || !d.Armed) return false;
    if (const std::optional<bool> due = schedule_.IsDue(static_cast<size_t>(i), d)) return *due;
    disarmBadMoment(i, badMomentText(ctx_.state, i, ctx_.state.Dirsifters[i].NextRun));
    return false;
}

void Poller::runRound() {
    DaemonState &st = ctx_.state;
    RoundMark mark(roundActive_);
    const quint64 generation = st.Generation;
    const int count = st.DirsifterCount;
    for (int i = 0; i < count; ++i) {
        if (gone(generation, i)) return;
        st.PollBusy = true;
        st.AbortRound = false;
        st.CurrentDirsifter = i;
        st.Dirsifters[i].ErrorActionArmed = false;
        if (dueNow(i) && !runDirsifter(i, generation)) return;
        dispatch();
        if (gone(generation, i)) return;
    }
    ctx_.ports.Tray->CycleSystemTrayIcon(6);
    ctx_.ports.MessageBar->SetBackColour(0, 100, 100);
    st.PollBusy = false;
}

bool Poller::runDirsifter(int i, quint64 generation) {
    DaemonState &st = ctx_.state;
    st.Dirsifters[i].LastRunDate = schedule_.DayText(now().date());
    const bool timeTriggered = st.Dirsifters[i].TRIGGER == QLatin1String("TIME");
    if (!timeTriggered) {
        // The scan builds its input and reject filters itself.
        services_->ScanDirsifterRoot(i);
        if (gone(generation, i)) return false;
    }
    if (st.ActivityMonitorOpen) {
        const QString none;
        ctx_.ports.Activity->UpdateActivityMonitor(-1, none, QString::number(st.Dirsifters[i].FoundFileCount), none,
                                                   none, none);
    }
    if ((st.Dirsifters[i].FoundFileCount > 0 || timeTriggered) && !runWork(i, generation, timeTriggered)) return false;

    // The next moment, with this Dirsifter's own variables.
    st.CurrentDirsifter = i;
    const QString e = services_->SubstituteVariables(st.Dirsifters[i].INTERVAL, i);
    if (gone(generation, i)) return false;
    st.Dirsifters[i].ExpandedInterval = e;
    if (!schedule_.SetNextMoment(static_cast<size_t>(i), st.Dirsifters[i]))
        disarmBadMoment(i, badMomentText(st, i, e));
    return true;
}

bool Poller::runWork(int i, quint64 generation, bool timeTriggered) {
    DaemonState &st = ctx_.state;
    const QString none;
    if (st.Dirsifters[i].SINGLEFILEHANDLING == 1) KeepFirstVisibleFileOnly(st.Dirsifters[i]);
    if (st.ActivityMonitorOpen)
        ctx_.ports.Activity->UpdateActivityMonitor(1, QStringLiteral("Active"), none, none, none, none);
    if (timeTriggered) {
        if (runTimeTriggered(i, generation) != WalkEnd::Finished) {
            st.PollBusy = false;
            return false;
        }
    } else {
        switch (WalkQueue(ctx_, i, generation, fileWalk(i))) {
        case WalkEnd::Finished:
            break;
        case WalkEnd::Halted:
            // PollBusy stays set; the next start clears it.
            return false;
        case WalkEnd::Gone:
        case WalkEnd::Refused:
        case WalkEnd::Stopped:
            st.PollBusy = false;
            return false;
        }
    }
    if (st.ActivityMonitorOpen)
        ctx_.ports.Activity->UpdateActivityMonitor(0, QStringLiteral("Idle"), QStringLiteral("0"), QStringLiteral(" "),
                                                   none, none);
    return true;
}

WalkEnd Poller::runTimeTriggered(int i, quint64 generation) {
    DaemonState &st = ctx_.state;
    if (ctx_.AutoLog())
        ctx_.LogDirsifter(QStringLiteral("Executing commands of Dirsifter [") + st.Dirsifters[i].SectionName +
                              QLatin1Char(']'),
                          0, i);
    st.CommandFailed = false;
    services_->ExecuteCommandScript(i);
    const WalkEnd end = AfterScript(st, generation, i, true);
    if (end == WalkEnd::Finished && ctx_.AutoLog()) ctx_.LogDirsifter(QStringLiteral("Done."), 0, i);
    return end;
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
    Guarded("a timer handler: an idle mark that fails is skipped, the next tick counts on", [&] {
        st.IdleMinutes = Saturating16Add(st.IdleMinutes, 1);
        if (st.IdleMinutes < st.Settings.IDLETIMESTAMPVALUE) return;
        ctx_.LogSystem(QStringLiteral("Idle"));
        st.IdleMinutes = 0;
    });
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
    const std::optional<QString> failure = FailureOf([&] {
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
    });
    if (failure) {
        ctx_.LogSystem(QStringLiteral("ERROR: Error during wake-up timer [") + *failure + QLatin1Char(']'), 2);
        st.CommandFailed = true;
    }
}

} // namespace brv
