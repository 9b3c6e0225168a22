#include "common/registry_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QStringList>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <cstring>
#include <dirent.h>
#include <map>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/key_file_text.h"
#include "common/message_box.h"

namespace brv {
namespace {

// What identifies one state of a key file: a save by either program gives a
// new inode, an edit in place new times and mostly a new size.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    off_t size = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    struct timespec mtime{};
    struct timespec ctime{};
    bool operator==(const Identity &o) const {
        return dev == o.dev && ino == o.ino && mode == o.mode && size == o.size && uid == o.uid && gid == o.gid &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

Identity identityOf(const struct stat &st) {
    return Identity{st.st_dev, st.st_ino, st.st_mode, st.st_size, st.st_uid, st.st_gid, st.st_mtim, st.st_ctim};
}

// Whose files a store takes: the running user's and those of the user the
// root folder belongs to, who may replace any of them at will anyway. A
// file another user planted in a folder open to others is no setting.
bool trustedOwner(uid_t owner, uid_t storeOwner) { return owner == ::geteuid() || owner == storeOwner; }

QString foreignOwner(uid_t owner) { return QStringLiteral("belongs to another user (uid %1)").arg(owner); }

QString kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return QStringLiteral("a symbolic link");
    if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    return QStringLiteral("not an ordinary file");
}

QString refusalNote(const QString &path, const QString &why) {
    return QStringLiteral("Settings key file [") + path + QStringLiteral("] ") + why +
           QStringLiteral(": its values are neither read nor written, defaults are used");
}

enum class Outcome { Missing, Read, Refused, Failed };

struct Loaded {
    Outcome outcome = Outcome::Failed;
    Identity id;
    QByteArray raw;
    QString note; // Refused: why
};

// Reads the key file `name` of an open folder (AT_FDCWD with a whole path)
// once, without following a link, without waiting on a FIFO and without
// opening anything but an ordinary file, up to the size bound.
Loaded loadKeyFile(int dirFd, const QByteArray &name, const QString &path, uid_t storeOwner) {
    Loaded l;
    struct stat st;
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        l.outcome = errno == ENOENT ? Outcome::Missing : Outcome::Failed;
        return l;
    }
    const auto refuse = [&](const struct stat &s) {
        l.outcome = Outcome::Refused;
        l.id = identityOf(s);
        l.note = refusalNote(path, !S_ISREG(s.st_mode)                ? QStringLiteral("is ") + kindOf(s.st_mode)
                                   : !trustedOwner(s.st_uid, storeOwner) ? foreignOwner(s.st_uid)
                                                                         : QStringLiteral("is larger than %1 bytes")
                                                                               .arg(RegistryStore::kMaxKeyFileBytes));
        return l;
    };
    const auto unfit = [&](const struct stat &s) {
        return !S_ISREG(s.st_mode) || !trustedOwner(s.st_uid, storeOwner) ||
               s.st_size > RegistryStore::kMaxKeyFileBytes;
    };
    if (unfit(st)) return refuse(st);
    Fd fd(::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok()) {
        // Replaced by a link since the look.
        if (errno == ELOOP) {
            st.st_mode = S_IFLNK;
            return refuse(st);
        }
        l.outcome = errno == ENOENT ? Outcome::Missing : Outcome::Failed;
        return l;
    }
    if (::fstat(fd.get(), &st) != 0) return l;
    if (unfit(st)) return refuse(st);
    // One byte more than the bound tells a file that grew past it.
    l.raw.resize(static_cast<qsizetype>(st.st_size) + 1);
    qsizetype got = 0;
    for (;;) {
        if (got == l.raw.size()) {
            if (got > RegistryStore::kMaxKeyFileBytes) {
                st.st_size = got;
                return refuse(st);
            }
            l.raw.resize(std::min<qsizetype>(got * 2 + 4096, RegistryStore::kMaxKeyFileBytes + 1));
        }
        const ssize_t n = ::read(fd.get(), l.raw.data() + got, static_cast<size_t>(l.raw.size() - got));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            l.raw.clear();
            return l;
        }
        got += n;
    }
    l.raw.truncate(got);
    l.outcome = Outcome::Read;
    l.id = identityOf(st);
    return l;
}

// The key files read so far, for the whole process, so that the values of
// one load cost one read of each file, and each odd file is reported once
// whichever store object meets it. An entry is used only while the file
// still has the identity it had when read: an operator's edit in place or a
// save by the other program is seen at the next value read. A file changed
// within the last seconds is read again each time, as an edit in place in
// the same clock tick and of the same size would not show in its identity;
// when its bytes are still the ones read, the lines read from them serve.
struct CacheEntry {
    Identity id;
    bool refused = false;
    bool trusted = false;
    std::shared_ptr<const KeyFileText> text;
    QByteArray raw;
};

constexpr time_t kSettledSeconds = 3;
constexpr qsizetype kMaxCacheEntries = 64;

struct Shared {
    std::mutex mutex;
    QHash<QString, CacheEntry> cache;
    RegistryStore::Reporter reporter;
};

Shared &shared() {
    static Shared s;
    return s;
}

void report(const QString &note) {
    RegistryStore::Reporter reporter;
    {
        std::lock_guard lock(shared().mutex);
        reporter = shared().reporter;
    }
    if (reporter) reporter(note);
    else MessageBoxes::PrintLine(QStringLiteral("WARNING"), note);
}

void storeEntry(const QString &path, CacheEntry entry) {
    QHash<QString, CacheEntry> &cache = shared().cache;
    if (cache.size() >= kMaxCacheEntries && !cache.contains(path)) cache.clear();
    cache.insert(path, std::move(entry));
}

// Notes a refused state of a key file; reports it when it is new.
void refused(const QString &path, const Loaded &l) {
    bool known = false;
    {
        std::lock_guard lock(shared().mutex);
        const auto it = shared().cache.constFind(path);
        known = it != shared().cache.cend() && it->refused && it->id == l.id;
        if (!known) storeEntry(path, CacheEntry{l.id, true, false, nullptr, QByteArray()});
    }
    if (!known) report(l.note);
}

void forget(const QString &path) {
    std::lock_guard lock(shared().mutex);
    shared().cache.remove(path);
}

bool settled(const Identity &id) {
    struct timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return id.ctime.tv_sec + kSettledSeconds < now.tv_sec && id.mtime.tv_sec + kSettledSeconds < now.tv_sec;
}

// The key file's text for reading values; nothing when it is missing,
// unreadable or refused.
std::shared_ptr<const KeyFileText> keyTextFor(const QString &root, const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st, rootSt;
    if (::lstat(native.constData(), &st) != 0 || ::stat(QFile::encodeName(root).constData(), &rootSt) != 0) {
        forget(path);
        return nullptr;
    }
    std::shared_ptr<const KeyFileText> known;
    QByteArray knownRaw;
    {
        std::lock_guard lock(shared().mutex);
        const auto it = shared().cache.constFind(path);
        if (it != shared().cache.cend() && it->id == identityOf(st)) {
            if (it->refused) return nullptr;
            if (it->trusted) return it->text;
            known = it->text;
            knownRaw = it->raw;
        }
    }
    const Loaded l = loadKeyFile(AT_FDCWD, native, path, rootSt.st_uid);
    if (l.outcome == Outcome::Refused) {
        refused(path, l);
        return nullptr;
    }
    if (l.outcome != Outcome::Read) {
        forget(path);
        return nullptr;
    }
    std::shared_ptr<const KeyFileText> text =
        known && l.raw == knownRaw ? known : std::make_shared<const KeyFileText>(ParseKeyFileText(l.raw, true));
    std::lock_guard lock(shared().mutex);
    storeEntry(path, CacheEntry{l.id, false, settled(l.id), text, l.raw});
    return text;
}

// Creates the missing levels of a folder path, owner-only: folders the store
// makes for itself hold settings that are nobody else's business. Folders
// that are there already keep whatever their owner chose.
bool makeFolders(const QString &path) {
    QStringList missing;
    QFileInfo level(QDir::cleanPath(QDir(path).absolutePath()));
    while (!level.exists()) {
        missing.prepend(level.absoluteFilePath());
        const QString parent = level.absolutePath();
        if (parent == level.absoluteFilePath()) break;
        level = QFileInfo(parent);
    }
    for (const QString &dir : missing) {
        if (!QDir().mkdir(dir) && !QFileInfo(dir).isDir()) return false;
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return QFileInfo(path).isDir();
}

// A save writes ".<key file>.<6 letters or digits>.tmp" beside the key file:
// a key file's name never starts with "." (the name flattens every "."), so
// no key file can be taken for a temporary or the other way round.
constexpr int kTempRandomChars = 6;

QByteArray tempNameFor(const QByteArray &keyFileName) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name = '.' + keyFileName + '.';
    for (int i = 0; i < kTempRandomChars; ++i)
        name += letters[QRandomGenerator::global()->bounded(static_cast<int>(sizeof letters - 1))];
    return name + ".tmp";
}

bool isTempName(const char *name) {
    const QByteArray n(name);
    const QByteArray reg = QByteArrayLiteral(".reg.");
    const qsizetype keyEnd = n.size() - 4 - kTempRandomChars; // where ".reg." ends
    if (!n.startsWith('.') || !n.endsWith(".tmp") || keyEnd < 1 + 1 + reg.size()) return false;
    if (n.at(1) == '.' || n.mid(keyEnd - reg.size(), reg.size()) != reg) return false;
    for (qsizetype i = keyEnd; i < keyEnd + kTempRandomChars; ++i)
        if (!std::isalnum(static_cast<unsigned char>(n.at(i)))) return false;
    return true;
}

// Temporaries a save that was killed left behind. Only under the store's
// lock: every save holds it for as long as its temporary exists, so any
// temporary seen then is nobody's.
void removeLeftovers(int dirFd) {
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR *d = ::fdopendir(listFd);
    if (!d) {
        ::close(listFd);
        return;
    }
    while (const struct dirent *e = ::readdir(d)) {
        if (!isTempName(e->d_name)) continue;
        struct stat st;
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dirFd, e->d_name, 0);
    }
    ::closedir(d);
}

// Saves of all programs on one store take turns. A lock held for longer
// than any save takes is somebody else's doing: the save gives up rather
// than hang the program. A file system without locks saves as before locks
// were taken.
constexpr auto kLockWait = std::chrono::seconds(RegistryStore::kLockWaitSeconds);

enum class StoreLock { Held, Busy, Unsupported, Refused };

// The wait is the kernel's own queue, not a poll: a poll that looks every
// few milliseconds loses to programs that save back to back, and gave up
// with values unsaved. The queued request runs on a thread of its own so
// that the wait can end; one that is given up releases the lock as soon as
// it gets it. While such a request still waits, the lock is plainly held
// for longer than any save takes, and each further save would only add a
// thread and a descriptor: it gives up at once instead. So a store has at
// most one waiter, however long the other program keeps its lock.
struct LockWaiter {
    bool finished = false;
    bool held = false;
    bool abandoned = false;
    int fd = -1; // a duplicate: the lock belongs to the open file, not to a descriptor
};

using LockFileId = std::pair<dev_t, ino_t>;

struct LockWaiters {
    std::mutex mutex;
    std::condition_variable done;
    std::map<LockFileId, std::shared_ptr<LockWaiter>> waiting;
};

// Never destroyed: a waiter thread may outlive every other object.
LockWaiters &lockWaiters() {
    static LockWaiters *w = new LockWaiters;
    return *w;
}

StoreLock takeLock(int fd, const LockFileId &id) {
    LockWaiters &w = lockWaiters();
    {
        std::lock_guard lock(w.mutex);
        if (w.waiting.count(id)) return StoreLock::Busy;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return StoreLock::Held;
    if (errno != EWOULDBLOCK && errno != EINTR) return StoreLock::Unsupported;
    auto waiter = std::make_shared<LockWaiter>();
    waiter->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (waiter->fd < 0) return StoreLock::Busy;
    std::unique_lock lock(w.mutex);
    w.waiting[id] = waiter;
    try {
        std::thread([waiter, id] {
            int r;
            do r = ::flock(waiter->fd, LOCK_EX);
            while (r != 0 && errno == EINTR);
            LockWaiters &w = lockWaiters();
            std::lock_guard lock(w.mutex);
            waiter->finished = true;
            waiter->held = r == 0;
            if (waiter->abandoned) {
                ::close(waiter->fd); // unlocks: the caller has closed its own descriptor
                w.waiting.erase(id);
            }
            w.done.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        w.waiting.erase(id);
        ::close(waiter->fd);
        return StoreLock::Busy;
    }
    if (!w.done.wait_for(lock, kLockWait, [&] { return waiter->finished; })) {
        waiter->abandoned = true;
        return StoreLock::Busy;
    }
    w.waiting.erase(id);
    ::close(waiter->fd);
    return waiter->held ? StoreLock::Held : StoreLock::Unsupported;
}

QString lockRefusal(const QString &path, const QString &why) {
    return QStringLiteral("Settings lock file [") + path + QStringLiteral("] ") + why +
           QStringLiteral(": no value is saved until it is an ordinary file of the store's owner, readable by "
                          "nobody else (remove it and the next save makes one)");
}

// The lock file: never the root folder itself, which anyone who may list
// the folder can open and lock. Made owner-only and given to the store's
// owner, so that nobody else can open it, let alone hold its lock.
StoreLock lockStore(int dirFd, const QString &root, Fd &lockFd) {
    const QString path = root + QLatin1Char('/') + QLatin1String(RegistryStore::kLockFileName);
    struct stat folder, st;
    if (::fstat(dirFd, &folder) != 0) return StoreLock::Refused;
    Loaded refusal;
    refusal.outcome = Outcome::Refused;
    const auto refuse = [&](const struct stat &s, const QString &why) {
        refusal.id = identityOf(s);
        refusal.note = lockRefusal(path, why);
        refused(path, refusal);
        return StoreLock::Refused;
    };
    constexpr int kOpen = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    lockFd.reset(::openat(dirFd, RegistryStore::kLockFileName, kOpen | O_CREAT | O_EXCL, 0600));
    if (lockFd.ok()) {
        if (folder.st_uid != ::geteuid()) (void)::fchown(lockFd.get(), folder.st_uid, folder.st_gid);
    } else if (errno == EEXIST) {
        // Looked at before it is opened: a FIFO or device is never opened.
        if (::fstatat(dirFd, RegistryStore::kLockFileName, &st, AT_SYMLINK_NOFOLLOW) != 0) return StoreLock::Refused;
        if (!S_ISREG(st.st_mode)) return refuse(st, QStringLiteral("is ") + kindOf(st.st_mode));
        lockFd.reset(::openat(dirFd, RegistryStore::kLockFileName, kOpen));
    }
    if (!lockFd.ok()) {
        if (errno == ELOOP) {
            st.st_mode = S_IFLNK;
            return refuse(st, QStringLiteral("is ") + kindOf(st.st_mode));
        }
        st = folder;
        return refuse(st, QStringLiteral("cannot be opened (%1)").arg(QString::fromLocal8Bit(::strerror(errno))));
    }
    if (::fstat(lockFd.get(), &st) != 0) return StoreLock::Refused;
    if (!S_ISREG(st.st_mode)) return refuse(st, QStringLiteral("is ") + kindOf(st.st_mode));
    if (!trustedOwner(st.st_uid, folder.st_uid)) return refuse(st, foreignOwner(st.st_uid));
    if ((st.st_mode & 077) != 0 && ::fchmod(lockFd.get(), st.st_mode & 0700) != 0)
        return refuse(st, QStringLiteral("may be opened by other users"));
    return takeLock(lockFd.get(), LockFileId{st.st_dev, st.st_ino});
}

// Writes the new text beside the key file and renames it over the key
// file's own name: a link planted there is replaced, never followed. The
// file gets the owner and group asked for (root saving an operator's file
// leaves it the operator's to edit); where the saver may not give it away,
// it becomes the saver's, as any other editor's save would make it.
bool replaceKeyFile(int dirFd, const QByteArray &name, const QByteArray &data, mode_t mode,
                    const Identity *before) {
    QByteArray temp;
    Fd out;
    for (int attempt = 0; attempt < 16 && !out.ok(); ++attempt) {
        temp = tempNameFor(name);
        out.reset(::openat(dirFd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.ok() && errno != EEXIST) return false;
    }
    if (!out.ok()) return false;
    if (before && (before->uid != ::geteuid() || before->gid != ::getegid()))
        (void)::fchown(out.get(), before->uid, before->gid);
    const bool written = WriteAll(out.get(), data.constData(), static_cast<size_t>(data.size())) == 0 &&
                         ::fchmod(out.get(), mode) == 0 && ::fsync(out.get()) == 0;
    if (!written || ::close(out.release()) != 0 || ::renameat(dirFd, temp.constData(), dirFd, name.constData()) != 0) {
        ::unlinkat(dirFd, temp.constData(), 0);
        return false;
    }
    // The rename itself lasts only once the folder is on disk.
    ::fsync(dirFd);
    return true;
}

// Read, change and replace a key file under the store's lock. change()
// edits the text and says whether there is anything to save.
bool editKeyFile(const QString &root, const QString &keyPath, const QString &file,
                        const std::function<bool(KeyFileText &)> &change) {
    // Saves of one program take turns here, so that the only waiter for a
    // store's lock is one a save gave up on.
    static std::mutex *saves = new std::mutex;
    std::lock_guard turn(*saves);
    if (!makeFolders(root)) return false;
    const Fd dir(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return false;
    struct stat folder;
    if (::fstat(dir.get(), &folder) != 0) return false;
    Fd lockFd;
    const StoreLock lock = lockStore(dir.get(), root, lockFd);
    if (lock == StoreLock::Refused) return false;
    if (lock == StoreLock::Busy) {
        report(QStringLiteral("Settings folder [") + root +
               QStringLiteral("] stayed locked by another program: a value was not saved"));
        return false;
    }
    if (lock == StoreLock::Held) removeLeftovers(dir.get());
    const QByteArray name = NamePart(QFile::encodeName(file));
    const Loaded l = loadKeyFile(dir.get(), name, file, folder.st_uid);
    if (l.outcome == Outcome::Refused) refused(file, l);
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
    forget(file);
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

void RegistryStore::SetReporter(Reporter reporter) {
    std::lock_guard lock(shared().mutex);
    shared().reporter = std::move(reporter);
}

RegistryStore::RegistryStore(QString root) : root_(std::move(root)) {}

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
    const std::shared_ptr<const KeyFileText> text = keyTextFor(root_, KeyFile(keyPath));
    if (!text) return std::nullopt;
    return KeyFileValue(*text, name);
}

bool RegistryStore::Write(const QString &keyPath, const QString &name, const QString &value) {
    if (!IsKeyFileValueName(name)) return false;
    return editKeyFile(root_, keyPath, KeyFile(keyPath), [&](KeyFileText &kt) {
        SetKeyFileValue(kt, name, value);
        return true;
    });
}

bool RegistryStore::DeleteValue(const QString &keyPath, const QString &name) {
    return editKeyFile(root_, keyPath, KeyFile(keyPath),
                       [&](KeyFileText &kt) { return RemoveKeyFileValue(kt, name); });
}

} // namespace brv
