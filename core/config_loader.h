#pragma once
#include "core/config_reader.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/scrambler.h"

namespace brv {

class LogWriter;

// Turns the configuration file into the Dirsifter table and the settings;
// serves the first load and every reload.
class ConfigLoader {
public:
    ConfigLoader(DaemonState &state, DaemonPorts &ports, LogWriter &log, const Scrambler &scrambler);

    void LoadConfiguration();

private:
    DaemonState &state_;
    DaemonPorts &ports_;
    LogWriter &log_;
    const Scrambler &scrambler_;
};

} // namespace brv
