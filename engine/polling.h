#pragma once
// The polling loop, the start of processing with its event timers, and the
// two one-minute timers (idle indicator and AUTORESTART wake-up).
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <optional>
#include <vector>

#include "core/daemon_ports.h"
#include "engine/engine_context.h"
#include "engine/queue_walk.h"
#include "engine/schedule.h"

class QEventLoop;

namespace brv {

// What a due Dirsifter needs from the scan, the state check, the variables
// and the interpreter. Every call works on Dirsifter `ds` (which is also
// `CurrentDirsifter`) and may dispatch events.
class RoundServices {
public:
    virtual ~RoundServices() = default;
    // Fills FoundFiles / FoundFileCount of the Dirsifter, through its input
    // and reject filters.
    virtual void ScanDirsifterRoot(int ds) = 0;
    // The state of queued file `file`.
    virtual FileState GetFileState(int ds, qsizetype file) = 0;
    virtual void ExecuteCommandScript(int ds) = 0;
    virtual QString SubstituteVariables(const QString &text, int ds) = 0;
};

// Services that do nothing, so a round without real ones touches no file.
class NullRoundServices : public RoundServices {
public:
    void ScanDirsifterRoot(int) override {}
    FileState GetFileState(int, qsizetype) override { return FileState::Free; }
    void ExecuteCommandScript(int) override {}
    QString SubstituteVariables(const QString &text, int) override { return text; }
};

class Poller : public QObject {
    Q_OBJECT
public:
    explicit Poller(EngineContext &ctx, QObject *parent = nullptr);
    ~Poller() override;

    // Not owned; nullptr restores the do-nothing services.
    void SetServices(RoundServices *services);
    // The busy path's pause (default: a nested event loop ended by a timer).
    void SetWaitFunction(std::function<void(int seconds)> wait);
    // "Dispatch pending messages" between files and Dirsifters
    // (default: QCoreApplication::processEvents).
    void SetDispatchFunction(std::function<void()> dispatch);

    // What the engine port's members of the same names do.
    void StartProcessing();
    void StopTimers();
    void EnableWakeupTimer(bool on);
    bool EndBusyPause();

    void InitializeEventTimers();
    // One round over the Dirsifter table; the polling timer's tick.
    void PollDirsifters();
    // The idle indicator's and the wake-up timer's ticks.
    void IdleIndicatorTick();
    void WakeupTick();

    const QTimer &tmrPollingRate() const { return tmrPollingRate_; }
    const QTimer &tmrIdleIndicator() const { return tmrIdleIndicator_; }
    const QTimer &tmrWakeup() const { return tmrWakeup_; }
    // True while a round is running, also while it is suspended in a dispatch.
    bool RoundInProgress() const { return roundActive_; }

private:
    enum class RoundEnd { Finished, Stopped };

    void onPollingTimeout();
    void runRound();
    // The walk of Dirsifter i's queue, as a round makes it.
    QueueWalk fileWalk(int i);
    bool stillValid(quint64 generation, int i) const;
    // False while Dirsifter i's table place still holds the table of
    // `generation`; otherwise the round is over (PollBusy cleared).
    bool gone(quint64 generation, int i);
    // Enabled, armed and due; a next moment that does not read disarms it.
    bool dueNow(int i);
    // A due Dirsifter's run: its scan, its work, its next moment. False when
    // the round ends with it.
    bool runDirsifter(int i, quint64 generation);
    // Its queue, or its script alone when time triggers it. False when the
    // round ends with it.
    bool runWork(int i, quint64 generation, bool timeTriggered);
    WalkEnd runTimeTriggered(int i, quint64 generation);
    void disarmBadMoment(int i, const QString &text);
    QDateTime now() const { return schedule_.Now(); }
    void wait(int seconds);
    void dispatch();
    void startStop(const QString &action);
    void runHeldTick();

    EngineContext &ctx_;
    NullRoundServices defaultServices_;
    RoundServices *services_ = &defaultServices_;
    std::function<void(int)> wait_;
    std::function<void()> dispatch_;

    QTimer tmrPollingRate_;
    QTimer tmrIdleIndicator_;
    QTimer tmrWakeup_;
    // Takes a wake-up tick again that fell into a configuration load.
    QTimer wakeupRetry_;

    // A round runs from its first Dirsifter to its end, however it ends; a
    // start does not clear this (unlike PollBusy), so rounds never nest.
    bool roundActive_ = false;
    bool tickQueued_ = false;
    // The busy path's pause while it lasts: whether it would start
    // processing at its end, and whether it was ended early.
    struct BusyPause {
        bool active = false;
        bool wasRunning = false;
        quint64 mark = 0; // runStateChanges_ when it began
        bool cut = false;
        QEventLoop *loop = nullptr;
    };
    BusyPause busyPause_;
    // A tick fell due while a module was waited for.
    bool tickHeld_ = false;
    // Counts starts and stops, so a restart after the busy wait can tell
    // whether someone else changed the run state meanwhile.
    quint64 runStateChanges_ = 0;
    Schedule schedule_;
};

} // namespace brv
