#include "common/registry_store.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <cerrno>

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

QString errorText(int error) { return QString::fromLocal8Bit(::strerror(error)); }

// Makes the root folder where it is missing, opens it and takes the store's
// lock; false, said where it is worth saying (why: what went wrong where
// the notes say nothing), when no save may go on.
bool lockStore(KeyFileCache &cache, StoreLocks &locks, const QString &root, Fd &dir, struct stat &folder,
               Fd &lockFd, QString *why = nullptr) {
    dir = makeFolders(root);
    if (!dir.ok() || ::fstat(dir.get(), &folder) != 0) {
        if (why)
            *why = QStringLiteral("the settings folder ") + root + QStringLiteral(" cannot be opened or made (") +
                   errorText(errno) + QLatin1Char(')');
        return false;
    }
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

// Read, change and replace a key file under the store's lock. prepare,
// where given, runs first with the root's descriptor and may stop the save;
// change() edits the text and says whether there is anything to save.
bool editKeyFile(KeyFileCache &cache, StoreLocks &locks, const QString &root, const QString &keyPath,
                 const QString &file, const std::function<bool(KeyFileText &)> &change,
                 const std::function<bool(int dir, const struct stat &folder)> &prepare = nullptr,
                 QString *why = nullptr) {
    std::lock_guard turn(locks.Turn());
    Fd dir;
    struct stat folder;
    Fd lockFd;
    if (!lockStore(cache, locks, root, dir, folder, lockFd, why)) return false;
    if (prepare && !prepare(dir.get(), folder)) return false;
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
    if (saved.error != 0 && why)
        *why = QStringLiteral("the settings file ") + file + QStringLiteral(" cannot be written (") +
               errorText(saved.error) + QLatin1Char(')');
    cache.Forget(file);
    return saved.error == 0;
}

// The permission bits a secret of the installation may show: its owner's,
// and in a store its operators share the folder group's read.
bool secretModeFits(mode_t mode, gid_t gid, const struct stat &folder) {
    if ((mode & 007) != 0) return false;
    if ((mode & 070) == 0) return true;
    return groupShared(folder) && gid == folder.st_gid && (mode & 020) == 0;
}

using FileProblem = RegistryStore::FileProblem;

// Opens the secret `name` of the open root folder, judged as OpenRootFile
// says.
Fd openSecretAt(int dir, const struct stat &folder, const QByteArray &name, FileProblem &problem) {
    problem = FileProblem::Unreadable;
    OpenedFile opened = OpenOrdinaryAt(dir, name.constData());
    switch (opened.refusal) {
    case OpenRefusal::None:
        break;
    case OpenRefusal::Missing:
        problem = FileProblem::Missing;
        return Fd();
    case OpenRefusal::Link:
    case OpenRefusal::NotOrdinary:
        problem = FileProblem::NotOrdinary;
        return Fd();
    default:
        return Fd();
    }
    if (!trustedFile(opened.st, folder)) {
        problem = FileProblem::OtherUsers;
        return Fd();
    }
    // A copy others can read is no secret, one others can write lets them
    // choose it.
    if (!secretModeFits(opened.st.st_mode, opened.st.st_gid, folder)) {
        problem = FileProblem::OpenToOthers;
        return Fd();
    }
    problem = FileProblem::None;
    return std::move(opened.fd);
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
    const Fd dir = openFolders(root_);
    struct stat folder;
    if (!dir.ok() || ::fstat(dir.get(), &folder) != 0) {
        if (errno == ENOENT) problem = FileProblem::Missing;
        return -1;
    }
    return openSecretAt(dir.get(), folder, QFile::encodeName(name), problem).release();
}

RegistryStore::RootFileSave RegistryStore::WriteValuesFromRootFile(const QString &keyPath, const QString &name,
                                                                   const QByteArray &freshData,
                                                                   const ValuesFromFile &values) {
    RootFileSave result;
    QList<std::pair<QString, QString>> toSave;
    const QString path = root_ + QLatin1Char('/') + name;
    const auto prepare = [&](int dir, const struct stat &folder) {
        const QByteArray native = QFile::encodeName(name);
        ReplaceRequest request;
        request.naming.prefix = '.' + native + '.';
        request.naming.suffix = ".tmp";
        // Readable by those it serves: the folder's group in a shared store.
        const bool shared = groupShared(folder);
        request.mode = shared ? 0640 : 0600;
        if (::geteuid() == 0) request.owner = PendingReplace::Owner{folder.st_uid, folder.st_gid};
        else if (shared) request.owner = PendingReplace::Owner{::geteuid(), folder.st_gid};
        request.commit = CommitMode::NoReplace;
        // A file system that shows every file open to others (a mount with
        // fixed modes) gets no secret at all.
        request.modeFits = [&folder](mode_t kept) { return secretModeFits(kept, folder.st_gid, folder); };
        const ReplaceResult made = ReplaceFileAt(dir, native, freshData, request);
        if (made.modeRefused) {
            result.why = QStringLiteral("the settings folder ") + root_ +
                         QStringLiteral(" is on a file system that keeps no file modes and would show the file ") +
                         path + QStringLiteral(" with mode %1, open to other users: it was not made")
                                    .arg(made.keptMode & 0777, 4, 8, QLatin1Char('0'));
            return false;
        }
        if (made.error != 0 && made.error != EEXIST) {
            result.why = QStringLiteral("the file ") + path + QStringLiteral(" cannot be made (") +
                         errorText(made.error) + QLatin1Char(')');
            return false;
        }
        result.made = made.error == 0;
        const Fd fd = openSecretAt(dir, folder, native, result.problem);
        if (!fd.ok()) return false;
        std::optional<QList<std::pair<QString, QString>>> v = values(fd.get());
        if (!v) return false;
        for (const auto &value : *v)
            if (!IsKeyFileValueName(value.first)) return false;
        toSave = std::move(*v);
        return true;
    };
    result.saved = editKeyFile(
        *cache_, *locks_, root_, keyPath, KeyFile(keyPath),
        [&](KeyFileText &kt) {
            for (const auto &v : toSave) SetKeyFileValue(kt, v.first, v.second);
            return true;
        },
        prepare, &result.why);
    return result;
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
