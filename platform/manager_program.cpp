/*
 * Brings the Configuration Manager's window to the front, or starts its program when no window is
 * found. The window is looked up by title first; only after that fails is the program name read
 * from the registry, resolved to an executable and started detached. Nothing is kept between
 * calls.
 */
#include "platform/manager_program.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "common/registry_store.h"
#include "platform/x11_windows.h"

namespace brv {

QString ConfigurationManagerTitle(const QString &versionText) {
    return QStringLiteral("Corvath \u00B7 Brimvale v") + versionText + QStringLiteral(" \u00B7 Configuration Manager");
}

QString ConfigurationManagerProgramAt(const RegistryStore &registry, const QString &keyPath) {
    const auto v = registry.Read(keyPath, kManagerProgramValue);
    // A value of blanks alone trims to empty and so gives the default, as an absent one does.
    const QString name = v ? v->trimmed() : QString();
    return name.isEmpty() ? kDefaultManagerProgram : name;
}

QString FindProgram(const QString &name) {
    if (name.isEmpty()) return QString();
    if (QDir::isAbsolutePath(name)) {
        const QFileInfo f(name);
        return f.isFile() && f.isExecutable() ? name : QString();
    }
    // A relative path such as "tools/brv" is refused here, before the PATH search.
    if (name.contains(QLatin1Char('/'))) return QString();
    QStringList folders;
    const QStringList entries = qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // With PATH "/usr/bin::.:bin" only "/usr/bin" is kept.
    for (const QString &e : entries)
        if (QDir::isAbsolutePath(e)) folders.push_back(e);
    // Needed because findExecutable, given an empty list, searches the system's PATH itself and
    // would bring the dropped folders back.
    if (folders.isEmpty()) return QString();
    return QStandardPaths::findExecutable(name, folders);
}

bool StartManagerProgram(const QString &name) {
    const QString program = FindProgram(name);
    if (program.isEmpty()) return false;
    return QProcess::startDetached(program, QStringList());
}

bool ShowOrStartConfigurationManager(WindowSystem &windows, const QString &title, const RegistryStore &registry,
                                     const QString &keyPath, const ManagerStartNotes &notes) {
    const WindowLookup found = windows.FindWindowByTitle(title);
    if (found.Found) {
        windows.ShowWindow(found.Window);
        windows.RestoreWindow(found.Window);
        windows.ActivateWindow(found.Window);
        return true;
    }
    // A failed look-up is noted and then treated like a missing window, so the start still goes
    // ahead. Both notes are optional; calling an empty std::function would throw.
    if (!found.Error.isEmpty() && notes.LookupFailed) notes.LookupFailed(found.Error);
    if (notes.Starting) notes.Starting();
    // A program that is missing or does not start is not reported: the
    // operator sees no window come up.
    StartManagerProgram(ConfigurationManagerProgramAt(registry, keyPath));
    return false;
}

} // namespace brv
