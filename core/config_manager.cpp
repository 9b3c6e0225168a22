/*
 * Ties the shared manager-launching code to the daemon by passing it the daemon's registry key, a
 * window title and callbacks that report through the daemon's log.
 */
#include "core/config_manager.h"

#include "common/guard.h"
#include "common/registry_store.h"
#include "core/helpers.h"
#include "core/log_writer.h"
#include "platform/x11_windows.h"

namespace brv {

QString ConfigurationManagerProgram(const RegistryStore &registry) {
    return ConfigurationManagerProgramAt(registry, kDaemonRegistryKey);
}

void StartConfigurationManager(DaemonState &state, LogWriter &log, WindowSystem &windows,
                               const RegistryStore &registry) {
    // While the state's VersionText is empty the build's text is used, because the title for the
    // window lookup is made from it.
    const QString version = state.VersionText.isEmpty() ? state.Build.VersionText() : state.VersionText;
    const QString title = ConfigurationManagerTitle(version);
    ManagerStartNotes notes;
    // Both callbacks capture this function's locals by reference, so notes must not be used after
    // it returns.
    notes.LookupFailed = [&](const QString &error) { ReportWindowLookupFailure(title, error, state, log); };
    notes.Starting = [&] { log.WriteLog(QStringLiteral("S"), QStringLiteral("Start Configuration Manager"), 0); };
    Guarded("a manager that cannot be started or shown is not; the daemon runs on", [&] {
        ShowOrStartConfigurationManager(windows, title, registry, kDaemonRegistryKey, notes);
    });
}

} // namespace brv
