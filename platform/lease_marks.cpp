#include "platform/lease_marks.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace brv {
namespace {

// The descriptors that hold a lease right now, -1 where a mark is free.
// Lock-free atomics, so the handler may read them whatever it interrupted.
constexpr int kLeaseMarks = 8;
std::atomic<int> g_leases[kLeaseMarks] = {-1, -1, -1, -1, -1, -1, -1, -1};
std::atomic<unsigned long> g_leaseNotices{0};
static_assert(std::atomic<int>::is_always_lock_free, "the lease handler needs lock-free marks");
static_assert(std::atomic<unsigned long>::is_always_lock_free, "the lease handler needs a lock-free count");

// Someone opened a file we hold a lease on and waits for us: let go of every
// marked lease at once, whatever descriptor the notice names. Ordinary
// signals do not queue: a second break while the first notice is pending
// merges into it, and its si_fd names only one of the two; releasing every
// mark loses neither. The handler only records and releases, with calls
// that are safe in a handler (an atomic load, fcntl), and keeps errno, so it
// may run on any thread, at any point of the interrupted code.
// Descriptor reuse: a mark names its descriptor only while the lease holder
// keeps it open (the mark ends before the close), and a late notice meeting
// a descriptor that has since become another file costs at most an F_UNLCK
// on a file we hold no lease on, which changes nothing, or on a lease just
// being probed, which that probe has already read.
void onLeaseBreak(int, siginfo_t *, void *) {
    const int saved = errno;
    g_leaseNotices.fetch_add(1, std::memory_order_relaxed);
    for (auto &mark : g_leases) {
        const int fd = mark.load();
        if (fd >= 0) ::fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    errno = saved;
}
} // namespace

int LeaseBreakSignal() { return SIGURG; }

bool InstallLeaseBreakHandler() {
    static const bool installed = [] {
        struct sigaction sa {};
        sa.sa_sigaction = onLeaseBreak;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        return ::sigaction(LeaseBreakSignal(), &sa, nullptr) == 0;
    }();
    return installed;
}

HeldLease::HeldLease(int fd) {
    if (fd < 0) return;
    for (int i = 0; i < kLeaseMarks; ++i) {
        int expected = -1;
        if (g_leases[i].compare_exchange_strong(expected, fd)) {
            slot_ = i;
            return;
        }
    }
}

HeldLease::~HeldLease() {
    if (slot_ >= 0) g_leases[slot_].store(-1);
}

unsigned long LeaseBreakNotices() { return g_leaseNotices.load(std::memory_order_relaxed); }

} // namespace brv
