#include "common/store_lock.h"

#include <QFile>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/key_file_cache.h"
#include "common/key_file_reader.h"
#include "common/registry_store.h"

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
constexpr auto kLockWait = std::chrono::seconds(RegistryStore::kLockWaitSeconds);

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
        std::thread([waiters, waiter, id] {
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
           QStringLiteral(": no value is saved until it is an ordinary file of the store's owner, readable by "
                          "nobody else (remove it and the next save makes one)");
}

} // namespace

StoreLocks::StoreLocks() : waiters_(std::make_shared<LockWaiters>()) {}

// The lock file: never the root folder itself, which anyone who may list
// the folder can open and lock. Made owner-only and given to the store's
// owner, so that nobody else can open it, let alone hold its lock.
store::StoreLock StoreLocks::Lock(int dirFd, const QString &root, Fd &lockFd, KeyFileCache &notes) {
    const QString path = root + QLatin1Char('/') + QLatin1String(RegistryStore::kLockFileName);
    struct stat folder, st;
    if (::fstat(dirFd, &folder) != 0) return StoreLock::Refused;
    Loaded refusal;
    refusal.outcome = Outcome::Refused;
    const auto refuse = [&](const struct stat &s, const QString &why) {
        refusal.id = identityOf(s);
        refusal.note = lockRefusal(path, why);
        notes.Refused(path, refusal);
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
    return takeLock(waiters_, lockFd.get(), LockFileId{st.st_dev, st.st_ino});
}

} // namespace brv
