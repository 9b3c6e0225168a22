#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <QStringList>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include "common/key_file_cache.h"
#include "common/registry_store.h"
#include "common/thread_check.h"
#include "core/daemon_state.h"
#include "core/log_files.h"
#include "engine/file_in_use.h"
#include "fake_clock.h"
#include "test_support.h"

namespace brv {
namespace {

void onAnotherThread(const std::function<void()> &f) {
    std::thread t(f);
    t.join();
}

// A breach fails the test that made it, from whichever thread it came (the
// test programs' message handler reports it); these tests expect exactly
// that failure, so the suite stays green while showing it is caught.
#define EXPECT_BREACH(statement, what) EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(statement, what)

TEST(ThreadCheck, QuietOnItsOwnThreadAndFailsTheTestFromAnother) {
    const ThreadCheck check;
    check("the thing");
    EXPECT_TRUE(check.OnOwnerThread());
    EXPECT_BREACH(onAnotherThread([&] {
                      EXPECT_FALSE(check.OnOwnerThread());
                      check("the thing");
                      check("the thing");
                  }),
                  "the thing used from a thread other than the one that made it");
    // Said once per object: the failure above came once, and the call went
    // on each time; the owner is still quiet.
    onAnotherThread([&] { check("the thing"); });
    check("the thing");
}

TEST(ThreadCheck, ACopyBelongsWhereTheOriginalDoes) {
    const ThreadCheck mine;
    EXPECT_BREACH(onAnotherThread([&] {
                      const ThreadCheck copy(mine);
                      EXPECT_FALSE(copy.OnOwnerThread());
                      copy("a copy");
                  }),
                  "a copy used from a thread");
    const ThreadCheck copy(mine);
    copy("a copy");
}

TEST(ThreadCheck, AHandOverDetachesAndTheNextUserTakesIt) {
    ThreadCheck check;
    check.Detach();
    onAnotherThread([&] {
        check("handed over");
        EXPECT_TRUE(check.OnOwnerThread());
        check.Detach(); // and back
    });
    check("handed over");
    EXPECT_TRUE(check.OnOwnerThread());
    // Once taken, it is the taker's alone.
    EXPECT_BREACH(onAnotherThread([&] { check("handed over"); }), "handed over used from a thread");
}

// Each object that relies on the one thread fails a test that uses it from
// another, at every public entry, naming itself.
TEST(ThreadCheck, TheObjectsThatRelyOnOneThreadFailTheTest) {
    test::Sandbox box;
    const QString file = box.write(QStringLiteral("f.txt"), "x");
    FixedClock clock(QDateTime(QDate(2030, 6, 12), QTime(10, 0, 0)));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
    const struct {
        const char *name;
        std::function<void(KeyFileCache &, LogFiles &, FileGuard &)> use;
    } cases[] = {
        {"key file cache", [&](KeyFileCache &c, LogFiles &, FileGuard &) { c.Forget(file); }},
        {"key file cache", [&](KeyFileCache &c, LogFiles &, FileGuard &) { c.TextFor(box.path(), file); }},
        {"key file cache", [&](KeyFileCache &c, LogFiles &, FileGuard &) { c.SetReporter({}); }},
        {"log files", [&](KeyFileCache &, LogFiles &l, FileGuard &) { l.CloseLogFiles(); }},
        {"log files", [&](KeyFileCache &, LogFiles &l, FileGuard &) { l.LogFilePath(QStringLiteral("S"), -1); }},
        {"log files", [&](KeyFileCache &, LogFiles &l, FileGuard &) { l.SetTrimCopyBytes(1024); }},
        {"file guard", [&](KeyFileCache &, LogFiles &, FileGuard &g) { g.Snapshot.Query(st, clock.MonotonicNow()); }},
        {"file guard", [&](KeyFileCache &, LogFiles &, FileGuard &g) { g.Snapshot.Invalidate(); }},
        {"file guard", [&](KeyFileCache &, LogFiles &, FileGuard &g) { g.Snapshot.SeesEveryProcess(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DaemonState state;
        KeyFileCache cache;
        LogFiles logs(state, clock, [](const QString &) {});
        FileGuard guard(clock);
        c.use(cache, logs, guard);
        EXPECT_BREACH(onAnotherThread([&] { c.use(cache, logs, guard); }), c.name);
    }
}

// The store handed to a worker and back, as the tests that must unblock a
// store stuck on a FIFO do: no breach either way.
TEST(ThreadCheck, AStoreHandedOverAndBackIsNoBreach) {
    test::Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    ASSERT_TRUE(store.Write(QStringLiteral("Software\\Test"), QStringLiteral("A"), QStringLiteral("1")));
    store.HandOverToNextThread();
    onAnotherThread([&] {
        EXPECT_EQ(store.Read(QStringLiteral("Software\\Test"), QStringLiteral("A")), QStringLiteral("1"));
        store.HandOverToNextThread();
    });
    EXPECT_EQ(store.Read(QStringLiteral("Software\\Test"), QStringLiteral("A")), QStringLiteral("1"));
}

} // namespace
} // namespace brv
