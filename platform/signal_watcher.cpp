#include "platform/signal_watcher.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brv {
namespace {
int g_pipe[2] = {-1, -1};

void onSignal(int sig) {
    const unsigned char b = static_cast<unsigned char>(sig);
    const int saved = errno;
    [[maybe_unused]] ssize_t r = ::write(g_pipe[1], &b, 1);
    errno = saved;
}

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

SignalWatcher::SignalWatcher(QObject *parent) : QObject(parent) {
    if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalWatcher::onReadable);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    // A closed terminal ends the daemon in order too, not mid-step.
    ::sigaction(SIGHUP, &sa, nullptr);
}

SignalWatcher::~SignalWatcher() {
    // Nobody reads the pipe any more; the orderly end is already under way.
    ::signal(SIGINT, SIG_IGN);
    ::signal(SIGTERM, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
}

void SignalWatcher::onReadable() {
    unsigned char b = 0;
    while (::read(g_pipe[0], &b, 1) == 1) Q_EMIT TerminationRequested(b);
}

int LeaseBreakSignal() { return SIGIO; }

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
