#pragma once
#include <QString>
#include <QStringList>

#include "core/daemon_state.h"
#include "core/registry_settings.h"

namespace brv {

class LogWriter;
class RegistryStore;
class WindowSystem;

// The value in the daemon's key naming the Configuration Manager's program
// (a bare name looked up on PATH, or an absolute path); "brv" when the
// value is absent or empty.
inline const QString kManagerProgramValue = QStringLiteral("ConfigurationManagerProgram");
inline const QString kDefaultManagerProgram = QStringLiteral("brv");

// "Corvath · Brimvale v" + version + " · Configuration Manager": only a
// Configuration Manager of the daemon's own major.minor is recognised.
QString ConfigurationManagerTitle(const QString &versionText);
QString ConfigurationManagerProgram(const RegistryStore &registry);
// The executable a program name stands for: an absolute path as it is, a bare
// name searched in the absolute folders of PATH only (never ".", an empty
// entry or any other relative folder, so the current directory cannot supply
// it); anything else (a relative path) finds nothing.
QString FindProgram(const QString &name);

// Brings the Configuration Manager's window to the front, or, when there is
// none, logs "Start Configuration Manager" and starts the program detached,
// with no arguments and no shell. Reports nothing when it cannot be started.
// Null pointers: the program's own window system and registry.
void StartConfigurationManager(DaemonState &state, LogWriter &log, WindowSystem *windows = nullptr,
                               const RegistryStore *registry = nullptr);

} // namespace brv
