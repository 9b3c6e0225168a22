#pragma once
#include <QString>
#include <QStringList>

#include "core/daemon_state.h"
#include "core/registry_settings.h"
#include "platform/manager_program.h"

namespace brv {

class LogWriter;
class RegistryStore;
class WindowSystem;

// The Configuration Manager named in the daemon's key, or "brv".
QString ConfigurationManagerProgram(const RegistryStore &registry);

// Brings the Configuration Manager's window to the front, or, when there is
// none, logs "Start Configuration Manager" and starts the program detached,
// with no arguments and no shell. Reports nothing when it cannot be started;
// a window system that cannot be asked is reported as WindowExists does.
// `windows`: the program's one window system.
void StartConfigurationManager(DaemonState &state, LogWriter &log, WindowSystem &windows,
                               const RegistryStore &registry);

} // namespace brv
