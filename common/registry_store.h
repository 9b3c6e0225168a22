#pragma once
#include <QString>
#include <optional>

namespace brv {

// The local-machine settings store: one plain-text file per key path under a
// root folder, "Name=value" lines, names matched ignoring case, values read
// whole, every write atomic. Comments, blank lines and the order of lines
// survive every write; new folders and key files are owner-only.
class RegistryStore {
public:
    // Root: $BRIMVALE_REGISTRY, else /var/lib/brimvale/registry for root,
    // else $XDG_CONFIG_HOME/brimvale/registry.
    static QString DefaultRoot();

    explicit RegistryStore(QString root = DefaultRoot());

    const QString &Root() const { return root_; }

    // Nothing when the key or the value does not exist.
    std::optional<QString> Read(const QString &keyPath, const QString &name) const;
    // Creates the key when needed; false when the store cannot be written.
    bool Write(const QString &keyPath, const QString &name, const QString &value);
    bool DeleteValue(const QString &keyPath, const QString &name);
    bool KeyExists(const QString &keyPath) const;

    // The file that holds a key path ("Software\Corvath\Brimvale\Daemon").
    QString KeyFile(const QString &keyPath) const;

private:
    QString root_;
};

} // namespace brv
