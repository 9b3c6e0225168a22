#include "common/registry_store.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/key_file_cache.h"
#include "common/key_file_reader.h"
#include "common/key_file_replace.h"
#include "common/key_file_text.h"
#include "common/store_lock.h"

namespace brv {
namespace {

using namespace store;

// Read, change and replace a key file under the store's lock. change()
// edits the text and says whether there is anything to save.
bool editKeyFile(KeyFileCache &cache, StoreLocks &locks, const QString &root, const QString &keyPath,
                 const QString &file, const std::function<bool(KeyFileText &)> &change) {
    std::lock_guard turn(locks.Turn());
    if (!makeFolders(root)) return false;
    const Fd dir(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return false;
    struct stat folder;
    if (::fstat(dir.get(), &folder) != 0) return false;
    Fd lockFd;
    const StoreLock lock = locks.Lock(dir.get(), root, lockFd, cache);
    if (lock == StoreLock::Refused) return false;
    if (lock == StoreLock::Busy) {
        cache.Report(QStringLiteral("Settings folder [") + root +
               QStringLiteral("] stayed locked by another program: a value was not saved"));
        return false;
    }
    if (lock == StoreLock::Held) removeLeftovers(dir.get());
    const QByteArray name = NamePart(QFile::encodeName(file));
    const Loaded l = loadKeyFile(dir.get(), name, file, folder.st_uid);
    if (l.outcome == Outcome::Refused) cache.Refused(file, l);
    if (l.outcome == Outcome::Refused || l.outcome == Outcome::Failed) return false;
    const bool fresh = l.outcome == Outcome::Missing;
    // A key file its owner made read-only keeps what it holds.
    if (!fresh && IsReadOnlyAt(dir.get(), name.constData(), l.id.mode)) return false;
    KeyFileText kt = ParseKeyFileText(l.raw, false);
    if (!change(kt)) return false;
    if (fresh) kt.lines.prepend(ParseKeyFileLine(QStringLiteral("# ") + keyPath));
    // A new key file is the owner's alone, and belongs to the store's owner
    // (root saving into an operator's store makes a file the operator's
    // programs can use); an existing one keeps the owner and permissions it
    // has.
    const mode_t mode = fresh ? mode_t(S_IRUSR | S_IWUSR) : mode_t(l.id.mode & 0777);
    Identity owner = l.id;
    if (fresh) {
        owner.uid = ::geteuid() == 0 ? folder.st_uid : ::geteuid();
        owner.gid = ::geteuid() == 0 ? folder.st_gid : ::getegid();
    }
    const bool saved = replaceKeyFile(dir.get(), name, KeyFileBytes(kt), mode, &owner);
    cache.Forget(file);
    return saved;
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
    struct stat folder, st;
    if (!dir.ok() || ::fstat(dir.get(), &folder) != 0) {
        if (errno == ENOENT) problem = FileProblem::Missing;
        return -1;
    }
    const QByteArray native = QFile::encodeName(name);
    if (::fstatat(dir.get(), native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) problem = FileProblem::Missing;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        problem = FileProblem::NotOrdinary;
        return -1;
    }
    Fd fd(::openat(dir.get(), native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0) {
        if (errno == ELOOP) problem = FileProblem::NotOrdinary;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        problem = FileProblem::NotOrdinary;
        return -1;
    }
    if (!trustedOwner(st.st_uid, folder.st_uid)) {
        problem = FileProblem::OtherUsers;
        return -1;
    }
    problem = FileProblem::None;
    return fd.release();
}

std::optional<QString> RegistryStore::Read(const QString &keyPath, const QString &name) const {
    const std::shared_ptr<const KeyFileText> text = cache_->TextFor(root_, KeyFile(keyPath));
    if (!text) return std::nullopt;
    return KeyFileValue(*text, name);
}

bool RegistryStore::Write(const QString &keyPath, const QString &name, const QString &value) {
    if (!IsKeyFileValueName(name)) return false;
    return editKeyFile(*cache_, *locks_, root_, keyPath, KeyFile(keyPath), [&](KeyFileText &kt) {
        SetKeyFileValue(kt, name, value);
        return true;
    });
}

bool RegistryStore::DeleteValue(const QString &keyPath, const QString &name) {
    return editKeyFile(*cache_, *locks_, root_, keyPath, KeyFile(keyPath),
                       [&](KeyFileText &kt) { return RemoveKeyFileValue(kt, name); });
}

} // namespace brv
