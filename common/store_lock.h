#pragma once
#include <QString>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace brv {

class Fd;
class KeyFileCache;

namespace store {
enum class StoreLock { Held, Busy, Unsupported, Refused };
struct LockWaiters;
} // namespace store

// How the saves of one program take the lock of a settings store: the lock
// of a lock file in the store's root that only those who may write the
// folder can open, held from reading a key file to replacing it, so that
// programs and operators sharing a store lose no values and no other user
// can hold them up. A program owns one, shared by every copy
// of its store; its saves take turns, and it has at most one waiter for a
// store's lock however long another program keeps it.
class StoreLocks {
public:
    StoreLocks();

    // Saves of one program take turns here, so that the only waiter for a
    // store's lock is one a save gave up on.
    std::mutex &Turn() { return turn_; }

    // Opens or makes the lock file of the open root folder and takes its
    // lock, waiting a bounded time. A lock file the store will not use is
    // reported through notes.
    store::StoreLock Lock(int dirFd, const QString &root, Fd &lockFd, KeyFileCache &notes);

    // A save found that the store's file system cannot change a file's
    // mode: files there are judged by the modes it shows, and the operator
    // is told once.
    void FileSystemKeepsNoModes(const struct stat &folder, const QString &root, KeyFileCache &notes);

private:
    bool keepsNoModes(dev_t dev) const;

    std::mutex turn_;
    // File systems found to keep no modes; used under turn_.
    std::set<dev_t> fixedModes_;
    // Shared with the waiter threads, which may outlive the program's store.
    std::shared_ptr<store::LockWaiters> waiters_;
};

} // namespace brv
