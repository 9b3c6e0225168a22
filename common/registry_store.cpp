#include "common/registry_store.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/key_file_cache.h"
#include "common/key_file_reader.h"
#include "common/key_file_replace.h"
#include "common/key_file_text.h"
#include "common/safe_file.h"
#include "common/store_lock.h"

namespace brv {
namespace {

using namespace store;

// Makes the root folder where it is missing, opens it and takes the store's
// lock; false, said where it is worth saying, when no save may go on.
bool lockStore(KeyFileCache &cache, StoreLocks &locks, const QString &root, Fd &dir, struct stat &folder,
               Fd &lockFd) {
    dir = makeFolders(root);
    if (!dir.ok() || ::fstat(dir.get(), &folder) != 0) return false;
    const StoreLock lock = locks.Lock(dir.get(), root, lockFd, cache);
    if (lock == StoreLock::Refused) return false;
    if (lock == StoreLock::Busy) {
        cache.Report(QStringLiteral("Settings lock file [") + root + QLatin1Char('/') +
                     QLatin1String(RegistryStore::kLockFileName) +
                     QStringLiteral("] stayed locked by another program: a value was not saved"));
        return false;
    }
    if (lock == StoreLock::Held) removeLeftovers(dir.get());
    return true;
}

// Read, change and replace a key file under the store's lock. change()
// edits the text and says whether there is anything to save.
bool editKeyFile(KeyFileCache &cache, StoreLocks &locks, const QString &root, const QString &keyPath,
                 const QString &file, const std::function<bool(KeyFileText &)> &change) {
    std::lock_guard turn(locks.Turn());
    Fd dir;
    struct stat folder;
    Fd lockFd;
    if (!lockStore(cache, locks, root, dir, folder, lockFd)) return false;
    const QByteArray name = NamePart(QFile::encodeName(file));
    const Loaded l = loadKeyFile(dir.get(), name, file, folder);
    if (l.outcome == Outcome::Refused) cache.Refused(file, l);
    if (l.outcome == Outcome::Refused || l.outcome == Outcome::Failed) return false;
    const bool fresh = l.outcome == Outcome::Missing;
    // A key file its owner made read-only keeps what it holds.
    if (!fresh && IsReadOnlyAt(dir.get(), name.constData(), l.id.mode)) return false;
    KeyFileText kt = ParseKeyFileText(l.raw, false);
    if (!change(kt)) return false;
    if (fresh) kt.lines.prepend(ParseKeyFileLine(QStringLiteral("# ") + keyPath));
    // A new key file is the owner's alone (and the group's in a store its
    // operators share), and belongs to the store's owner (root saving into
    // an operator's store makes a file the operator's programs can use); an
    // existing one keeps the owner and permissions it has.
    const bool shared = groupShared(folder);
    const mode_t mode = fresh ? mode_t(shared ? 0660 : 0600) : mode_t(l.id.mode & 0777);
    Identity owner = l.id;
    if (fresh) {
        owner.uid = ::geteuid() == 0 ? folder.st_uid : ::geteuid();
        owner.gid = ::geteuid() == 0 || shared ? folder.st_gid : ::getegid();
    }
    const ReplaceResult saved = replaceKeyFile(dir.get(), name, KeyFileBytes(kt), mode, &owner);
    if (saved.error == 0 && !saved.modeKept) locks.FileSystemKeepsNoModes(folder, root, cache);
    cache.Forget(file);
    return saved.error == 0;
}

} // namespace

QString RegistryStore::DefaultRoot() {
    const QByteArray env = qgetenv("BRIMVALE_REGISTRY");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    if (::geteuid() == 0) return QStringLiteral("/var/lib/brimvale/registry");
    QString cfg = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (cfg.isEmpty()) cfg = QDir::homePath() + QStringLiteral("/.config");
    return cfg + QStringLiteral("/brimvale/registry");
}

void RegistryStore::SetReporter(Reporter reporter) { cache_->SetReporter(std::move(reporter)); }

RegistryStore::RegistryStore(QString root)
    : root_(std::move(root)), cache_(std::make_shared<KeyFileCache>()), locks_(std::make_shared<StoreLocks>()) {}

void RegistryStore::HandOverToNextThread() { cache_->HandOver(); }

QString RegistryStore::KeyFile(const QString &keyPath) const {
    // Key paths compare ignoring case, so the file name is the lower-cased
    // path with its separators flattened; nothing in it can leave the root.
    QString flat;
    for (QChar c : keyPath.toLower()) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('/')) flat += QLatin1Char('#');
        else if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char(' '))
            flat += c;
        else flat += QStringLiteral("%%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return root_ + QLatin1Char('/') + flat + QStringLiteral(".reg");
}

int RegistryStore::OpenRootFile(const QString &name, FileProblem &problem) const {
    problem = FileProblem::Unreadable;
    const Fd dir(::open(QFile::encodeName(root_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat folder;
    if (!dir.ok() || ::fstat(dir.get(), &folder) != 0) {
        if (errno == ENOENT) problem = FileProblem::Missing;
        return -1;
    }
    OpenedFile opened = OpenOrdinaryAt(dir.get(), QFile::encodeName(name).constData());
    switch (opened.refusal) {
    case OpenRefusal::None:
        break;
    case OpenRefusal::Missing:
        problem = FileProblem::Missing;
        return -1;
    case OpenRefusal::Link:
    case OpenRefusal::NotOrdinary:
        problem = FileProblem::NotOrdinary;
        return -1;
    default:
        return -1;
    }
    if (!trustedFile(opened.st, folder)) {
        problem = FileProblem::OtherUsers;
        return -1;
    }
    problem = FileProblem::None;
    return opened.fd.release();
}

RegistryStore::MadeFile RegistryStore::MakeRootFile(const QString &name, const QByteArray &data) {
    std::lock_guard turn(locks_->Turn());
    Fd dir;
    struct stat folder;
    Fd lockFd;
    if (!lockStore(*cache_, *locks_, root_, dir, folder, lockFd)) return MadeFile::Failed;
    ReplaceRequest request;
    const QByteArray native = QFile::encodeName(name);
    request.naming.prefix = '.' + native + '.';
    request.naming.suffix = ".tmp";
    request.mode = S_IRUSR | S_IWUSR;
    // Root making a file in an operator's store makes it the operator's.
    if (::geteuid() == 0) request.owner = PendingReplace::Owner{folder.st_uid, folder.st_gid};
    request.commit = CommitMode::NoReplace;
    const ReplaceResult made = ReplaceFileAt(dir.get(), native, data, request);
    if (made.error == EEXIST) return MadeFile::Exists;
    if (made.error != 0) return MadeFile::Failed;
    if (!made.modeKept) locks_->FileSystemKeepsNoModes(folder, root_, *cache_);
    return MadeFile::Made;
}

std::optional<QString> RegistryStore::Read(const QString &keyPath, const QString &name) const {
    const std::shared_ptr<const KeyFileText> text = cache_->TextFor(root_, KeyFile(keyPath));
    if (!text) return std::nullopt;
    return KeyFileValue(*text, name);
}

bool RegistryStore::Write(const QString &keyPath, const QString &name, const QString &value) {
    return WriteValues(keyPath, {{name, value}});
}

bool RegistryStore::WriteValues(const QString &keyPath, const QList<std::pair<QString, QString>> &values) {
    for (const auto &v : values)
        if (!IsKeyFileValueName(v.first)) return false;
    return editKeyFile(*cache_, *locks_, root_, keyPath, KeyFile(keyPath), [&](KeyFileText &kt) {
        for (const auto &v : values) SetKeyFileValue(kt, v.first, v.second);
        return true;
    });
}

bool RegistryStore::DeleteValue(const QString &keyPath, const QString &name) {
    return editKeyFile(*cache_, *locks_, root_, keyPath, KeyFile(keyPath),
                       [&](KeyFileText &kt) { return RemoveKeyFileValue(kt, name); });
}

} // namespace brv
