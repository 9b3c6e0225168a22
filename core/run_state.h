#pragma once
#include <QString>

#include "core/daemon_ports.h"
#include "core/daemon_state.h"

namespace brv {

class LogWriter;

// The one place processing is switched on and off.
class RunState {
public:
    RunState(DaemonState &state, DaemonPorts &ports, LogWriter &log);

    // "Start", "Stop", "Pause" or "Resume", compared exactly.
    void StartStop(const QString &action);
    void AutoStartDaemon();

    // The captions the windows show, derived from the state.
    QString ButtonCaption() const;
    QString MenuCaption() const;

private:
    void showRunState();

    DaemonState &state_;
    DaemonPorts &ports_;
    LogWriter &log_;
};

} // namespace brv
