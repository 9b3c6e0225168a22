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

    // A secret of the installation kept in the root folder (the scrambler
    // key) is used only where it is an ordinary file of the store's own
    // users that nobody else may read: nobody but its owner, or, in a store
    // its operators share, its owner and the folder's group.
    enum class FileProblem { None, Missing, NotOrdinary, OtherUsers, OpenToOthers, Unreadable };
    // Opens such a file for reading, reaching the root the one way every
    // read and save of the store reaches it. An invalid descriptor on
    // failure, and why.
    int OpenRootFile(const QString &name, FileProblem &problem) const;

    // One save of values made from a secret file of the root folder, which
    // it makes first where nothing has its name (freshData): the file is
    // made, read and the values saved through one descriptor of the root,
    // under the store's lock, so all three act on one folder whatever its
    // path leads to meanwhile. A new file is the folder owner's where root
    // makes it, and readable by those it serves (the folder's group in a
    // shared store). values gets the file's descriptor and gives the values
    // to save, or nothing to save nothing.
    using ValuesFromFile = std::function<std::optional<QList<std::pair<QString, QString>>>(int fd)>;
    struct RootFileSave {
        bool saved = false;
        bool made = false;
        FileProblem problem = FileProblem::None; // the file is there but not used
        QString why; // otherwise, when nothing was saved and values had its say: why
    };
    RootFileSave WriteValuesFromRootFile(const QString &keyPath, const QString &name, const QByteArray &freshData,
                                         const ValuesFromFile &values);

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
