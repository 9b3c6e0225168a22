#include <gtest/gtest.h>

#include <QStringList>
#include <mutex>
#include <thread>

#include <sys/stat.h>

#include "common/key_file_cache.h"
#include "common/thread_check.h"
#include "core/daemon_state.h"
#include "core/log_files.h"
#include "engine/file_in_use.h"
#include "fake_clock.h"
#include "test_support.h"

namespace brv {
namespace {

// Collects the warnings Qt's message handler receives while it lives.
class Warnings {
public:
    Warnings() {
        std::lock_guard lock(mutex_);
        seen_ = &lines_;
        previous_ = qInstallMessageHandler(&Warnings::handle);
    }
    ~Warnings() {
        qInstallMessageHandler(previous_);
        std::lock_guard lock(mutex_);
        seen_ = nullptr;
    }
    QStringList lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text) {
        std::lock_guard lock(mutex_);
        if (seen_ && type == QtWarningMsg) seen_->append(text);
    }
    static inline std::mutex mutex_;
    static inline QStringList *seen_ = nullptr;
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

void onAnotherThread(const std::function<void()> &f) {
    std::thread t(f);
    t.join();
}

TEST(ThreadCheck, QuietOnItsOwnThreadAndWarnsOnceFromAnother) {
    Warnings w;
    const ThreadCheck check;
    check("the thing");
    EXPECT_TRUE(check.OnOwnerThread());
    EXPECT_TRUE(w.lines().isEmpty());
    onAnotherThread([&] {
        EXPECT_FALSE(check.OnOwnerThread());
        check("the thing");
        check("the thing");
    });
    onAnotherThread([&] { check("the thing"); });
    ASSERT_EQ(w.lines().size(), 1);
    EXPECT_TRUE(w.lines().first().contains(QStringLiteral("the thing"))) << w.lines().first().toStdString();
    // The call went on each time; the owner is still quiet.
    check("the thing");
    EXPECT_EQ(w.lines().size(), 1);
}

TEST(ThreadCheck, ACopyBelongsToTheThreadThatMadeIt) {
    Warnings w;
    const ThreadCheck mine;
    onAnotherThread([&] {
        const ThreadCheck theirs(mine);
        theirs("a copy");
        EXPECT_TRUE(theirs.OnOwnerThread());
    });
    EXPECT_TRUE(w.lines().isEmpty());
}

// Each object that relies on the one thread says so when used from another,
// naming itself, and still does its work.
TEST(ThreadCheck, TheObjectsThatRelyOnOneThreadSaySo) {
    test::Sandbox box;
    const QString file = box.write(QStringLiteral("f.txt"), "x");
    FixedClock clock(QDateTime(QDate(2030, 6, 12), QTime(10, 0, 0)));
    DaemonState state;
    KeyFileCache cache;
    LogFiles logs(state, clock, [](const QString &) {});
    FileGuard guard(clock);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(file).constData(), &st), 0);
    const struct {
        const char *name;
        std::function<void()> use;
    } cases[] = {
        {"key file cache", [&] { cache.Forget(file); }},
        {"log files", [&] { logs.CloseLogFiles(); }},
        {"file guard", [&] { guard.Snapshot.Query(st, clock.MonotonicNow()); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Warnings w;
        c.use();
        EXPECT_TRUE(w.lines().isEmpty());
        onAnotherThread(c.use);
        ASSERT_EQ(w.lines().size(), 1);
        EXPECT_TRUE(w.lines().first().contains(QString::fromLatin1(c.name))) << w.lines().first().toStdString();
    }
}

} // namespace
} // namespace brv
