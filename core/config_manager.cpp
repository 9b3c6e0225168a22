#include "core/config_manager.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <memory>

#include "common/registry_store.h"
#include "core/helpers.h"
#include "core/log_writer.h"
#include "platform/x11_windows.h"

namespace brv {

QString ConfigurationManagerTitle(const QString &versionText) {
    return QStringLiteral("Corvath \u00B7 Brimvale v") + versionText + QStringLiteral(" \u00B7 Configuration Manager");
}

QString ConfigurationManagerProgram(const RegistryStore &registry) {
    const auto v = registry.Read(kDaemonRegistryKey, kManagerProgramValue);
    const QString name = v ? v->trimmed() : QString();
    return name.isEmpty() ? kDefaultManagerProgram : name;
}

QString FindProgram(const QString &name) {
    if (name.isEmpty()) return QString();
    if (QDir::isAbsolutePath(name)) {
        const QFileInfo f(name);
        return f.isFile() && f.isExecutable() ? name : QString();
    }
    if (name.contains(QLatin1Char('/'))) return QString();
    QStringList folders;
    const QStringList entries = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &e : entries)
        if (QDir::isAbsolutePath(e)) folders.push_back(e);
    if (folders.isEmpty()) return QString();
    return QStandardPaths::findExecutable(name, folders);
}

void StartConfigurationManager(DaemonState &state, LogWriter &log, WindowSystem *windows,
                               const RegistryStore *registry) {
    // Every step guarded: a menu click must never take the daemon down.
    try {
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
            const QString program = FindProgram(ConfigurationManagerProgram(*registry));
            if (!program.isEmpty()) QProcess::startDetached(program, QStringList());
            return;
        }

        const WindowLookup found = windows->FindWindowByTitle(title);
        if (!found.Found) return;
        windows->ShowWindow(found.Window);
        windows->RestoreWindow(found.Window);
        windows->ActivateWindow(found.Window);
    } catch (...) {
    }
}

} // namespace brv
