#pragma once
#include <QString>
#include <QTimer>
#include <memory>

#include "core/config_reader.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/scrambler.h"

namespace brv {

class LogWriter;
class LogWindow;

// True when the whole file at path can be read; otherwise why not (the
// system's text for the error). What a load checks before it empties the
// table, and what LOADCONFIG checks before it stops anything.
bool ConfigurationFileReadable(const QString &path, QString *why = nullptr);

class RegistrySettings;
class RunState;

// Turns the configuration file into the Dirsifter table and the settings;
// serves the first load and every reload.
class ConfigLoader {
public:
    // runState, logWindow and registry may be null (a test without them);
    // their steps are then skipped.
    ConfigLoader(DaemonState &state, DaemonPorts &ports, LogWriter &log, const Scrambler &scrambler,
                 RunState *runState = nullptr, LogWindow *logWindow = nullptr, RegistrySettings *registry = nullptr);
    ~ConfigLoader();

    // Kept: the load ran, but the file there could not be read, so the
    // configuration in force stays (LastProblem() says why).
    enum class Outcome { Loaded, Kept, Deferred, Ignored };

    // The load itself, as start-up calls it. A load asked for while one runs
    // is ignored; one asked for while a polling round or a script is under
    // way waits until that has unwound (then runs as Reload()).
    Outcome LoadConfiguration();

    // LOADCONFIG's load: its own script asked for it, so it runs at once;
    // the script and the round give up on the old table after it.
    Outcome LoadFromRunningScript();

    // What every caller but start-up uses: when processing runs it is
    // stopped around the load and started again. Same guards as above, but
    // one that must wait for a script or a round stops processing at once,
    // so that it unwinds, and starts it again after the load.
    Outcome Reload();

    // The engine calls this when a round ends (PollBusy cleared) and when
    // the outermost script returns (ScriptDepth back to 0): a reload that
    // waited for it runs now.
    void RunPendingReload();
    bool ReloadPending() const { return pending_; }

    // True while a Reload() or LoadConfiguration() is on the stack.
    bool Busy() const { return active_; }

    // Why the last load kept the configuration; empty when it read the file.
    QString LastProblem() const { return lastProblem_; }
    // A file that could not be read at start-up, before logging was on, is
    // said on standard error at once and in the log by this call.
    void ReportPendingNote();

private:
    bool mustWait() const;
    void defer();
    void stopForPendingReload();
    // The reload starts processing again after its load, unless a stop is
    // asked for beyond its own `ownStops` still to come.
    void restartAfter(int ownStops);
    bool takeRestart();
    void announceWait();
    // False when the file could not be read and the configuration was kept.
    bool load();
    void readFile();
    void failed(const QString &description, bool busyPointer);

    DaemonState &state_;
    DaemonPorts &ports_;
    LogWriter &log_;
    const Scrambler &scrambler_;
    RunState *runState_;
    LogWindow *logWindow_;
    RegistrySettings *registry_;
    QString lastProblem_;
    QString pendingNote_;
    bool active_ = false;
    bool pending_ = false;
    // The pending reload stopped processing; its load starts it again.
    bool restartAfterLoad_ = false;
    quint64 stopsBeforeLoad_ = 0;
    // "Reload waits ..." is logged, "Reload goes on ..." is still to come.
    bool waitAnnounced_ = false;
    // A safety net for a pending reload whose unwinding nobody reports.
    std::unique_ptr<QTimer> retry_;
};

} // namespace brv
