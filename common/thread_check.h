#pragma once
// The daemon runs on one thread, with nested event loops; the objects that
// rely on that (the log files, the store's cache of key files, the file
// guard's snapshot of /proc) hold one of these and call it at every public
// entry. It costs one comparison of thread ids. Used from another thread, it
// says so once per object in the "brimvale.thread" category and lets the
// call go on: a warning in the journal is worth more than a daemon stopped in
// the middle of moving a file. The test programs turn any message in that
// category into a failed test (tests/test_main.cpp).
//
// One second thread is sanctioned: the store's lock waiter
// (common/store_lock.cpp, named "brv-lockwait"), which blocks in flock() for
// a save and touches nothing but its own waiter record, under its mutex.
// Anything else that hands an object to another thread says so with
// Detach().
#include <QLoggingCategory>
#include <atomic>
#include <thread>

namespace brv {

Q_DECLARE_LOGGING_CATEGORY(lcThreadCheck)

class ThreadCheck {
public:
    // Owned by the thread that makes it.
    ThreadCheck() = default;
    // A copy belongs where the original does: copying an object on another
    // thread does not make it that thread's (that takes a Detach()).
    ThreadCheck(const ThreadCheck &other) : owner_(other.owner_.load()) {}
    // The object assigned to stays where it lives.
    ThreadCheck &operator=(const ThreadCheck &) { return *this; }

    // `what` names the object in the message.
    void operator()(const char *what) const {
        const std::thread::id me = std::this_thread::get_id();
        std::thread::id owner = owner_.load(std::memory_order_relaxed);
        if (owner == me) [[likely]]
            return;
        // Detached: the first thread to use it takes it over.
        if (owner == std::thread::id() && owner_.compare_exchange_strong(owner, me)) return;
        if (owner != me) breach(what);
    }

    // A deliberate hand-over: the object belongs to no thread until the next
    // one that uses it. The thread that gives it away must not touch it again
    // until it is handed back the same way.
    void Detach() { owner_.store(std::thread::id()); }

    bool OnOwnerThread() const { return owner_.load() == std::this_thread::get_id(); }

private:
    void breach(const char *what) const;

    mutable std::atomic<std::thread::id> owner_{std::this_thread::get_id()};
    mutable std::atomic<bool> warned_{false};
};

} // namespace brv
