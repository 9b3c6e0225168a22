#pragma once
// The daemon runs on one thread, with nested event loops; the objects that
// rely on that (the log files, the store's cache of key files, the file
// guard) hold one of these and call it on each use. It costs one comparison
// of thread ids. Used from another thread, it says so once, through the
// log's warning channel, and lets the call go on: a warning in the journal
// is worth more than a daemon stopped in the middle of moving a file.
#include <QtGlobal>
#include <atomic>
#include <thread>

namespace brv {

class ThreadCheck {
public:
    // Owned by the thread that makes it.
    ThreadCheck() = default;
    // A copy belongs to the thread that makes the copy.
    ThreadCheck(const ThreadCheck &) : ThreadCheck() {}
    ThreadCheck &operator=(const ThreadCheck &) { return *this; }

    // `what` names the object in the warning.
    void operator()(const char *what) const {
        if (std::this_thread::get_id() != owner_) [[unlikely]]
            warn(what);
    }

    bool OnOwnerThread() const { return std::this_thread::get_id() == owner_; }

private:
    void warn(const char *what) const {
        if (warned_.exchange(true)) return;
        qWarning("brimvale: %s used from a thread other than the one that made it; it is not made for that", what);
    }

    std::thread::id owner_ = std::this_thread::get_id();
    mutable std::atomic<bool> warned_{false};
};

} // namespace brv
