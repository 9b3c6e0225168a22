#include "core/config_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <memory>

#include "common/guard.h"
#include "common/registry_store.h"
#include "core/helpers.h"
#include "core/log_writer.h"
#include "platform/x11_windows.h"

namespace brv {

QString ConfigurationManagerProgram(const RegistryStore &registry) {
    return ConfigurationManagerProgramAt(registry, kDaemonRegistryKey);
}

void StartConfigurationManager(DaemonState &state, LogWriter &log, WindowSystem *windows,
                               const RegistryStore *registry) {
    // Every step guarded: a menu click must never take the daemon down.
    // A manager that cannot be started or shown is not; the daemon runs on.
    Guarded([&] {
        std::unique_ptr<WindowSystem> ownWindows;
        if (!windows) {
            ownWindows = CreateWindowSystem();
            windows = ownWindows.get();
        }
        const QString version = state.VersionText.isEmpty() ? state.Build.VersionText() : state.VersionText;
        const QString title = ConfigurationManagerTitle(version);

        if (!WindowExists(title, state, log, windows)) {
            log.WriteLog(QStringLiteral("S"), QStringLiteral("Start Configuration Manager"), 0);
            std::unique_ptr<RegistryStore> ownRegistry;
            if (!registry) {
                ownRegistry = std::make_unique<RegistryStore>();
                registry = ownRegistry.get();
            }
            StartManagerProgram(ConfigurationManagerProgram(*registry));
            return;
        }

        const WindowLookup found = windows->FindWindowByTitle(title);
        if (!found.Found) return;
        windows->ShowWindow(found.Window);
        windows->RestoreWindow(found.Window);
        windows->ActivateWindow(found.Window);
    });
}

} // namespace brv
