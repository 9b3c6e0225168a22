#pragma once
#include <QString>
#include <functional>
#include <optional>

#include "common/registry_store.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"

namespace brv {

class LogWriter;

// The daemon's key in the local-machine store.
inline const QString kDaemonRegistryKey = QStringLiteral("Software\\Corvath\\Brimvale\\Daemon");

// One string value under keyPath; empty when the key or the value is missing.
// Leading "\" of the path are ignored, blanks around the value trimmed. The
// value is read whole, however long (a scrambled access list is longer than
// any fixed buffer).
QString ReadRegistrySetting(const RegistryStore &store, const QString &keyPath, const QString &valueName);
// Writes one string value, creating the key when needed. 0 on success,
// 1 when the store could not be written; no caller needs more.
int WriteRegistrySetting(RegistryStore &store, const QString &keyPath, const QString &valueName,
                         const QString &value);
// The same on the store at its default root.
QString ReadRegistrySetting(const QString &keyPath, const QString &valueName);
int WriteRegistrySetting(const QString &keyPath, const QString &valueName, const QString &value);

// A stored placement or width in twips; nothing when the text's numeric
// reading is no usable window size (not finite, or absurdly large).
std::optional<int> TwipsReading(const QString &text);

// The window layout and log-buffer size kept in the daemon's key.
class RegistrySettings {
public:
    RegistrySettings(DaemonState &state, DaemonPorts &ports, LogWriter &log, RegistryStore store = RegistryStore());

    // Restores BufferSize, the log columns, the main window's placement, the
    // message bar and the launch-pad switches; each step on its own.
    void LoadWindowSettings();
    // Stores the current layout; silent false shows "Settings have been saved!".
    void SaveWindowSettings(bool silent);

    // Run after every load of the layout, for the windows that keep their
    // values in state.Layout (message bar, launch pad).
    void SetLayoutApplied(std::function<void()> f) { layoutApplied_ = std::move(f); }

    RegistryStore &store() { return store_; }

private:
    QString read(const QString &name) const { return ReadRegistrySetting(store_, kDaemonRegistryKey, name); }
    void write(const QString &name, const QString &value) { WriteRegistrySetting(store_, kDaemonRegistryKey, name, value); }

    DaemonState &state_;
    DaemonPorts &ports_;
    LogWriter &log_;
    RegistryStore store_;
    std::function<void()> layoutApplied_;
};

} // namespace brv
