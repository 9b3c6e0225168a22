#pragma once
// Finding and starting the Configuration Manager: shared by the daemon and
// the monitor, which both bring it up from their toolbars.
#include <QString>
#include <functional>

namespace brv {

class RegistryStore;
class WindowSystem;

// The registry value naming the Configuration Manager's program (a bare name
// looked up on PATH, or an absolute path); "brv" when the value is absent or
// empty.
inline const QString kManagerProgramValue = QStringLiteral("ConfigurationManagerProgram");
inline const QString kDefaultManagerProgram = QStringLiteral("brv");

// "Corvath · Brimvale v" + version + " · Configuration Manager": only a
// Configuration Manager of the caller's own major.minor is recognised.
QString ConfigurationManagerTitle(const QString &versionText);
// The program named under keyPath, or "brv".
QString ConfigurationManagerProgramAt(const RegistryStore &registry, const QString &keyPath);
// The executable a program name stands for: an absolute path as it is, a bare
// name searched in the absolute folders of PATH only (never ".", an empty
// entry or any other relative folder, so the current directory cannot supply
// it); anything else (a relative path) finds nothing.
QString FindProgram(const QString &name);
// Starts the program found for name detached, with no arguments and no
// shell; false when it is not found or does not start.
bool StartManagerProgram(const QString &name);

// What a program says while it brings the Configuration Manager up.
struct ManagerStartNotes {
    // The window system could not be asked (it counts as no window).
    std::function<void(const QString &error)> LookupFailed;
    // No window: the program named under the key is about to be started.
    std::function<void()> Starting;
};
// Brings the Configuration Manager's window (found by its title) to the
// front, or, where there is none, starts the program named under keyPath.
// One look-up serves both; the program is found only when it is started.
// True when a window was brought up.
bool ShowOrStartConfigurationManager(WindowSystem &windows, const QString &title, const RegistryStore &registry,
                                     const QString &keyPath, const ManagerStartNotes &notes);

} // namespace brv
