#include "common/store_lock.h"

#include <QFile>
#include <linux/fs.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <pthread.h>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/key_file_cache.h"
#include "common/key_file_reader.h"
#include "common/store_limits.h"
#include "common/safe_file.h"

namespace brv {
namespace store {

// The wait is the kernel's own queue, not a poll: a poll that looks every
// few milliseconds loses to programs that save back to back, and gave up
// with values unsaved. The queued request runs on a thread of its own so
// that the wait can end; one that is given up releases the lock as soon as
// it gets it. While such a request still waits, the lock is plainly held
// for longer than any save takes, and each further save would only add a
// thread and a descriptor: it gives up at once instead. So a program has at
// most one waiter for a store, however long the other program keeps its
// lock.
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

} // namespace store

namespace {

using namespace store;

// Saves of all programs on one store take turns. A lock held for longer
// than any save takes is somebody else's doing: the save gives up rather
// than hang the program. A file system without locks saves as before locks
// were taken.
constexpr auto kLockWait = std::chrono::seconds(kLockWaitSeconds);

StoreLock takeLock(const std::shared_ptr<LockWaiters> &waiters, int fd, const LockFileId &id) {
    LockWaiters &w = *waiters;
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
        // The one thread besides the program's own (see thread_check.h): it
        // touches only the waiter record, under the waiters' mutex.
        std::thread([waiters, waiter, id] {
            ::pthread_setname_np(::pthread_self(), "brv-lockwait");
            int r;
            do r = ::flock(waiter->fd, LOCK_EX);
            while (r != 0 && errno == EINTR);
            LockWaiters &w = *waiters;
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
           QStringLiteral(": no value is saved until it is an ordinary file of a user who may write the store's "
                          "folder (remove it and the next save makes one)");
}

// Openable by exactly those who may write the folder: the owner, and the
// folder's group where it may write too.
mode_t lockModeFor(const struct stat &folder) { return groupShared(folder) ? 0660 : 0600; }

bool lockModeRight(const struct stat &st, const struct stat &folder) {
    const mode_t want = lockModeFor(folder);
    const mode_t mode = st.st_mode & 0777;
    if ((mode & 007) != 0) return false;
    if (want == 0600) return (mode & 070) == 0;
    return st.st_gid == folder.st_gid && (mode & 040) != 0;
}

// The name still stands for the file the descriptor holds.
bool stillNamed(int dirFd, int fd) {
    struct stat named, held;
    return ::fstatat(dirFd, kLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstat(fd, &held) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

} // namespace

StoreLocks::StoreLocks() : waiters_(std::make_shared<LockWaiters>()) {}

// The lock file: never the root folder itself, which anyone who may list
// the folder can open and lock. Readable only by those who may write the
// folder, and given to the folder's owner where the saver may.
//
// A lock file that is not as it should be (open to others, closed to the
// folder's group, with a second name) is never changed in place: somebody
// may hold it open from before, and with it the lock. A new lock file is
// renamed over it instead, so the old one, and whatever else its second
// name reached, is left alone and holds no save up.
store::StoreLock StoreLocks::Lock(int dirFd, const QString &root, Fd &lockFd, KeyFileCache &notes) {
    const QString path = root + QLatin1Char('/') + QLatin1String(kLockFileName);
    const QByteArray name(kLockFileName);
    struct stat folder;
    if (::fstat(dirFd, &folder) != 0) return StoreLock::Refused;
    Loaded refusal;
    refusal.outcome = Outcome::Refused;
    const auto refuse = [&](const struct stat &s, const QString &why) {
        refusal.id = identityOf(s);
        refusal.note = lockRefusal(path, why);
        notes.Refused(path, refusal);
        return StoreLock::Refused;
    };
    ReplaceRequest fresh;
    fresh.naming.prefix = QByteArrayLiteral(".") + name + '.';
    fresh.naming.suffix = ".tmp";
    fresh.mode = lockModeFor(folder);
    fresh.owner = PendingReplace::Owner{folder.st_uid, folder.st_gid};
    fresh.sync = false; // empty: nothing to flush but the rename
    // Each turn ends with a lock file that stood at the name when it was
    // locked; another saver's replace in between starts a new turn.
    for (int attempt = 0; attempt < 8; ++attempt) {
        lockFd.reset();
        OpenedFile opened = OpenOrdinaryAt(dirFd, name.constData());
        const struct stat &st = opened.st;
        bool replace = false;
        if (opened.refusal == OpenRefusal::Missing) {
            fresh.commit = CommitMode::NoReplace;
            ReplaceResult made = ReplaceFileAt(dirFd, name, QByteArray(), fresh, true);
            if (made.error == EEXIST || made.error == ENOENT) continue; // another saver's, or swept
            if (made.error != 0) {
                errno = made.error;
                return refuse(folder, QStringLiteral("cannot be made (%1)").arg(QString::fromLocal8Bit(::strerror(errno))));
            }
            if (!made.modeKept) FileSystemKeepsNoModes(folder, root, notes);
            lockFd = std::move(made.fd);
        } else if (opened.refusal == OpenRefusal::Failed && opened.error == EACCES) {
            // Closed to this saver, who may write the folder: made by a
            // saver that kept it to itself.
            replace = true;
            (void)::fstatat(dirFd, name.constData(), &opened.st, AT_SYMLINK_NOFOLLOW);
        } else if (!opened.ok()) {
            if (opened.refusal == OpenRefusal::Failed) return refuse(folder, RefusalText(opened));
            return refuse(st, RefusalText(opened));
        } else if (!trustedFile(st, folder)) {
            return refuse(st, foreignOwner(st.st_uid));
        } else if (st.st_nlink > 1 || (!lockModeRight(st, folder) && !keepsNoModes(st.st_dev))) {
            replace = true;
        } else {
            lockFd = std::move(opened.fd);
        }
        if (replace) {
            PendingReplace temp(dirFd, fresh.naming);
            int e = temp.ok() ? temp.Keep(fresh.mode, fresh.owner) : temp.error();
            if (e == 0) {
                // Locked before it takes the name, so a saver who opens it
                // there waits for this one.
                if (::flock(temp.fd(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
                // Put in place of the one judged, and of no other: one
                // another saver put there meanwhile may be locked already.
                CommitOptions judged;
                judged.judged = &st;
                e = temp.Commit(name, CommitMode::Exchange, judged);
            }
            if (e == EAGAIN || e == ENOENT) continue; // another saver's turn, or swept by one
            if (e != 0)
                return refuse(st, QStringLiteral("cannot be replaced (%1)").arg(QString::fromLocal8Bit(::strerror(e))));
            if (!temp.modeKept()) FileSystemKeepsNoModes(folder, root, notes);
            lockFd.reset(temp.ReleaseFd());
        }
        struct stat held;
        if (::fstat(lockFd.get(), &held) != 0) return StoreLock::Refused;
        const StoreLock lock = takeLock(waiters_, lockFd.get(), LockFileId{held.st_dev, held.st_ino});
        if (lock != StoreLock::Held || stillNamed(dirFd, lockFd.get())) return lock;
    }
    return StoreLock::Busy;
}

bool StoreLocks::keepsNoModes(dev_t dev) const { return fixedModes_.count(dev) != 0; }

void StoreLocks::FileSystemKeepsNoModes(const struct stat &folder, const QString &root, KeyFileCache &notes) {
    if (!fixedModes_.insert(folder.st_dev).second) return;
    notes.Report(QStringLiteral("Settings folder [") + root +
                 QStringLiteral("] is on a file system that keeps no file modes: its files are as open as the file "
                                "system makes them (the folder shows %1), so other users it lets in may read the "
                                "settings and hold saves up")
                     .arg(folder.st_mode & 0777, 4, 8, QLatin1Char('0')));
}

} // namespace brv
