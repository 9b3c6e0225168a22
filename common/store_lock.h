#pragma once
#include <QString>
#include <memory>
#include <mutex>

namespace brv {

class Fd;
class KeyFileCache;

namespace store {
enum class StoreLock { Held, Busy, Unsupported, Refused };
struct LockWaiters;
} // namespace store

// How the saves of one program take the lock of a settings store: the lock
// of an owner-only lock file in the store's root, held from reading a key
// file to replacing it, so that programs sharing a store lose no values and
// no other user can hold them up. A program owns one, shared by every copy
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

private:
    std::mutex turn_;
    // Shared with the waiter threads, which may outlive the program's store.
    std::shared_ptr<store::LockWaiters> waiters_;
};

} // namespace brv
