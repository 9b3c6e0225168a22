#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/lease_marks.h"
#include "test_support.h"

using namespace brv;
using brv::test::Sandbox;

namespace {

int leaseBreakTime() {
    QFile f(QStringLiteral("/proc/sys/fs/lease-break-time"));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
}

// Runs in a child of the test (single-threaded after fork, so where the
// notice lands is under its control): holds a lease, with a break mark, on
// each file, lets another process open each with a plain blocking open and
// a short alarm, and answers 0 when every open went through. merged: the
// notice is held back until every break is under way, so the kernel has
// merged them into one signal that names one descriptor.
int holdAndLetOthersOpen(const QByteArray *paths, int count, bool merged) {
    InstallLeaseBreakHandler();
    sigset_t notice;
    sigemptyset(&notice);
    sigaddset(&notice, LeaseBreakSignal());
    if (merged) ::sigprocmask(SIG_BLOCK, &notice, nullptr);
    int fds[2] = {-1, -1};
    std::optional<HeldLease> marks[2];
    for (int i = 0; i < count; ++i) {
        fds[i] = ::open(paths[i].constData(), O_RDONLY | O_CLOEXEC);
        if (fds[i] < 0 || ::fcntl(fds[i], F_SETSIG, LeaseBreakSignal()) != 0) return 10;
        marks[i].emplace(fds[i]);
        if (!marks[i]->Ok()) return 11;
        if (::fcntl(fds[i], F_SETLEASE, F_WRLCK) != 0) return 12;
    }
    pid_t openers[2] = {-1, -1};
    for (int i = 0; i < count; ++i) {
        openers[i] = ::fork();
        if (openers[i] == 0) {
            // Far less than the kernel's wait for a lease holder that
            // never lets go.
            ::alarm(3);
            const int fd = ::open(paths[i].constData(), O_RDONLY);
            ::_exit(fd >= 0 ? 0 : 1);
        }
        if (openers[i] < 0) return 13;
    }
    if (merged) {
        // A lease being broken reads as what it is broken to.
        for (int tries = 0; tries < 300; ++tries) {
            bool all = true;
            for (int i = 0; i < count; ++i) all = all && ::fcntl(fds[i], F_GETLEASE) != F_WRLCK;
            if (all) break;
            ::usleep(10000);
        }
        sigset_t pending;
        sigpending(&pending);
        if (!sigismember(&pending, LeaseBreakSignal())) return 14;
        ::sigprocmask(SIG_UNBLOCK, &notice, nullptr);
    }
    int result = 0;
    for (int i = 0; i < count; ++i) {
        int status = 0;
        if (::waitpid(openers[i], &status, 0) != openers[i] || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            result = 20 + i;
    }
    for (int i = 0; i < count; ++i) {
        marks[i].reset();
        ::close(fds[i]);
    }
    return result;
}

} // namespace

// Whoever opens a file the daemon holds a lease on goes on at once: the one
// handler lets go of every held lease, whichever descriptor a notice names,
// so two breaks whose notices merged into one lose neither.
TEST(LeaseBreakHandler, LetsGoOfEveryHeldLeaseEvenWhenNoticesMerge) {
    if (leaseBreakTime() < 5) GTEST_SKIP() << "lease-break-time is too short to tell a wait from a release";
    Sandbox box;
    const QByteArray paths[2] = {QFile::encodeName(box.write(QStringLiteral("one.txt"), "1")),
                                 QFile::encodeName(box.write(QStringLiteral("two.txt"), "2"))};
    {
        const int fd = ::open(paths[0].constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const bool leases = ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
        ::close(fd);
        if (!leases) GTEST_SKIP() << "no leases on this file system: " << std::strerror(errno);
    }
    const struct {
        const char *what;
        int files;
        bool merged;
    } cases[] = {
        {"one lease, its notice on time", 1, false},
        {"two leases, notices on time", 2, false},
        {"two leases, two breaks in one notice", 2, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = ::fork();
        if (child == 0) ::_exit(holdAndLetOthersOpen(paths, c.files, c.merged));
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "10-14: set-up failed; 20+: an opener waited on the held lease";
    }
}
