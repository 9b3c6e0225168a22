#pragma once
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "common/store_limits.h"

namespace brv {

class KeyFileCache;
class StoreLocks;

// The local-machine settings store: one plain-text file per key path under a
// root folder, "Name=value" lines, names matched ignoring case, values read
// whole, every write atomic. Comments, blank lines, line ends and the order
// of lines survive every write; new folders and key files are owner-only.
//
// The store touches nothing but ordinary files of its own: a link, FIFO,
// device or folder at a key file's name, or a key file larger than
// kMaxKeyFileBytes, or one owned by a user other than the running one and
// the root folder's owner, is neither read nor written (its values read as
// missing) and is reported once. Saves hold the lock of a lock file in the
// root that only those who may write the root can open, from reading the
// key file to replacing it, so programs and operators sharing a store lose
// no values and no other user can hold them up.
class RegistryStore {
public:
    static constexpr qint64 kMaxKeyFileBytes = store::kMaxKeyFileBytes;
    static constexpr const char *kLockFileName = store::kLockFileName;
    static constexpr int kLockWaitSeconds = store::kLockWaitSeconds;

    // Root: $BRIMVALE_REGISTRY, else /var/lib/brimvale/registry for root,
    // else $XDG_CONFIG_HOME/brimvale/registry.
    static QString DefaultRoot();

    // A store made here starts its own cache of key files, notes and lock
    // waiter; a copy shares those of the store it was copied from. So a
    // program makes one store and hands its parts copies of it, and a test
    // makes a fresh one.
    explicit RegistryStore(QString root = DefaultRoot());

    // Where the store and its copies say why they leave a key file alone:
    // one note for each state of a file they meet. Unset, the note goes to
    // standard error.
    using Reporter = std::function<void(const QString &note)>;
    void SetReporter(Reporter reporter);

    const QString &Root() const { return root_; }

    // Nothing when the key or the value does not exist.
    std::optional<QString> Read(const QString &keyPath, const QString &name) const;
    // Creates the key when needed; false when the store cannot be written.
    bool Write(const QString &keyPath, const QString &name, const QString &value);
    // Several values of one key in one save: a reader sees all of them or
    // none.
    bool WriteValues(const QString &keyPath, const QList<std::pair<QString, QString>> &values);
    bool DeleteValue(const QString &keyPath, const QString &name);

    // Makes a file of the root folder (an installation file such as the
    // scrambler key) under the store's lock, owner-only and, made by root,
    // the root folder owner's, where nothing has its name yet.
    enum class MadeFile { Made, Exists, Failed };
    MadeFile MakeRootFile(const QString &name, const QByteArray &data);

    // Opens a file of the root folder for reading (an installation file
    // such as the scrambler key) as the store opens its key files: never
    // through a link, never a FIFO, device or folder, and only when it
    // belongs to the running user or the root folder's owner. An invalid
    // descriptor on failure, and why.
    enum class FileProblem { None, Missing, NotOrdinary, OtherUsers, Unreadable };
    int OpenRootFile(const QString &name, FileProblem &problem) const;

    // The file that holds a key path ("Software\Corvath\Brimvale\Daemon").
    QString KeyFile(const QString &keyPath) const;

    // Hands the store and its copies to whichever thread uses them next;
    // this thread leaves them alone until they are handed back the same way.
    void HandOverToNextThread();

private:
    QString root_;
    std::shared_ptr<KeyFileCache> cache_;
    std::shared_ptr<StoreLocks> locks_;
};

} // namespace brv
