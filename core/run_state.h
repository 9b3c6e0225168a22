#pragma once
#include <QString>

#include "core/daemon_ports.h"
#include "core/daemon_state.h"

namespace brv {

class LogWriter;

// What the windows show of the run state. The widgets draw it; nothing reads
// a caption back to learn whether processing runs (that is `Running`).
struct RunStateView {
    QString ButtonCaption = QStringLiteral("Start"); // cmdStartStop: "Start", "Stop" or "Resume"
    QString MenuCaption = QStringLiteral("Start");   // mnuStartStop and mnuStartStopMB
    bool StopButtonEnabled = false;                  // toolbar button 9
    bool StartButtonEnabled = true;                  // toolbar button 10
    bool StartStopButtonEnabled = true;              // cmdStartStop itself (service mode disables it)
};

// The one place processing is switched on and off.
class RunState {
public:
    RunState(DaemonState &state, DaemonPorts &ports, LogWriter &log);

    // "Start", "Stop", "Pause" or "Resume", compared exactly; any other text
    // changes nothing but still refreshes the tray. Traps nothing: an error of
    // the start reaches the caller.
    void StartStop(const QString &action);
    // AUTOSTART / AUTOSTARTSTATE, once after start-up.
    void AutoStartDaemon();

    const RunStateView &View() const { return view_; }
    QString ButtonCaption() const { return view_.ButtonCaption; }
    QString MenuCaption() const { return view_.MenuCaption; }
    bool Paused() const { return view_.ButtonCaption == QLatin1String("Resume"); }
    // How many stops have been asked for so far, taken effect or not.
    quint64 StopsAsked() const { return stopsAsked_; }

private:
    void setView(const QString &button, const QString &menu, bool stopEnabled, bool startEnabled);
    void sendRunStateToMonitor(bool running);

    DaemonState &state_;
    DaemonPorts &ports_;
    LogWriter &log_;
    RunStateView view_;
    quint64 changes_ = 0;
    quint64 stopsAsked_ = 0;
};

} // namespace brv
