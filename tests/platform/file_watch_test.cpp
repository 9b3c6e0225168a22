#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/file_watch.h"
#include "test_support.h"

using namespace brv;
using brv::test::Sandbox;

namespace {

// The watch's clock: kernel events are real, the spans between them are
// the test's to set.
FixedClock testClock() { return FixedClock(QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0))); }

QByteArray native(const QString &p) { return QFile::encodeName(p); }

struct Fd {
    int fd = -1;
    Fd(const QString &path, int flags) : fd(::open(native(path).constData(), flags | O_CLOEXEC, 0666)) {}
    ~Fd() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void write(const char *text) { ASSERT_GT(::write(fd, text, std::strlen(text)), 0); }
};

// Opens, writes and closes as a table: what each look reports.
struct Seen {
    bool watched;
    int opens;
    bool written;
    bool uncountedWriter = false;
};

void expectLook(FileWatch &w, const QString &folder, const char *name, Seen want, const char *when) {
    const FileWatch::Activity a = w.Look(folder, name);
    EXPECT_EQ(a.Watched, want.watched) << when;
    EXPECT_EQ(a.Opens, want.opens) << when;
    EXPECT_EQ(a.Written, want.written) << when;
    EXPECT_EQ(a.UncountedWriter, want.uncountedWriter) << when;
}

class FileWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = box.file(QStringLiteral("in"));
        QDir().mkpath(folder);
        ASSERT_EQ(watch->Watch(folder), FileWatch::WatchResult::Watching) << watch->Error().toStdString();
    }
    QString at(const char *name) const { return folder + QLatin1Char('/') + QLatin1String(name); }

    Sandbox box;
    QString folder;
    FixedClock clock = testClock();
    std::unique_ptr<FileWatch> watch = MakeFileWatch(clock);
};

} // namespace

TEST_F(FileWatchTest, AWriterIsOpenUntilItClosesAndThenDone) {
    Fd w(at("up.dat"), O_CREAT | O_WRONLY);
    expectLook(*watch, folder, "up.dat", {true, 1, false}, "opened");
    w.write("part");
    expectLook(*watch, folder, "up.dat", {true, 1, true}, "written");
    expectLook(*watch, folder, "up.dat", {true, 1, false}, "still open, nothing new");
    w.write("rest");
    w.close();
    expectLook(*watch, folder, "up.dat", {true, 0, false}, "closed: complete");
}

TEST_F(FileWatchTest, ReadersCountAsOpenToo) {
    box.write(QStringLiteral("in/r.txt"), "x");
    Fd r(at("r.txt"), O_RDONLY);
    expectLook(*watch, folder, "r.txt", {true, 1, false}, "one reader");
    Fd r2(at("r.txt"), O_RDONLY);
    expectLook(*watch, folder, "r.txt", {true, 2, false}, "two readers");
    r2.close();
    expectLook(*watch, folder, "r.txt", {true, 1, false}, "one closed");
    r.close();
    expectLook(*watch, folder, "r.txt", {true, 0, false}, "both closed");
}

// The kernel merges two identical events that follow each other unread, so
// two closes at once count as one; with nothing happening any more, such a
// count stops holding the file after a while.
TEST(FileWatch, AnOpenCountLeftHighByMergedClosesLapses) {
    Sandbox box;
    const QString folder = box.file(QStringLiteral("in"));
    box.write(QStringLiteral("in/r.txt"), "x");
    FixedClock clock = testClock();
    auto watch = MakeFileWatch(clock);
    ASSERT_EQ(watch->Watch(folder), FileWatch::WatchResult::Watching);
    Fd r(folder + QStringLiteral("/r.txt"), O_RDONLY);
    expectLook(*watch, folder, "r.txt", {true, 1, false}, "one reader");
    Fd r2(folder + QStringLiteral("/r.txt"), O_RDONLY);
    expectLook(*watch, folder, "r.txt", {true, 2, false}, "two readers");
    r2.close();
    r.close();
    const FileWatch::Activity merged = watch->Look(folder, "r.txt");
    EXPECT_LE(merged.Opens, 1) << "closed together";
    clock.AdvanceMs(kStaleOpen.count());
    if (merged.Opens == 1) {
        expectLook(*watch, folder, "r.txt", {true, 1, false}, "quiet for the limit, not longer");
    }
    clock.AdvanceMs(1);
    expectLook(*watch, folder, "r.txt", {true, 0, false}, "quiet for longer than the limit");
}

// A writer that opened "early.dat" before its folder's watch began.
class FileWatchEarlyWriter : public ::testing::Test {
protected:
    void start() {
        watch = MakeFileWatch(clock);
        ASSERT_EQ(watch->Watch(folder), FileWatch::WatchResult::Watching);
    }
    void expect(Seen want, const char *when) { expectLook(*watch, folder, "early.dat", want, when); }

    Sandbox box;
    FixedClock clock = testClock();
    QString folder = box.file(QStringLiteral("in"));
    QString madeEarly() {
        QDir().mkpath(folder);
        return folder + QStringLiteral("/early.dat");
    }
    Fd w{madeEarly(), O_CREAT | O_WRONLY};
    std::unique_ptr<FileWatch> watch;
};

// Its open is never seen, its writes are, each once, and from its first
// write on it holds the file until its close, which counts as one more write
// (it may have written unseen).
TEST_F(FileWatchEarlyWriter, IsSeenByItsWritesAndHoldsTheFileUntilItsClose) {
    start();
    expect({true, 0, false}, "unseen open");
    w.write("a");
    expect({true, 0, true, true}, "written since the watch");
    expect({true, 0, false, true}, "nothing since the last look: still its writer's");
    w.write("b");
    expect({true, 0, true, true}, "written again");
    w.close();
    expect({true, 0, true}, "closed");
    expect({true, 0, false}, "nothing since");
}

// It holds the file while a reader comes and goes: only a close the count
// cannot account for lets it go.
TEST_F(FileWatchEarlyWriter, OutlastsACountedReader) {
    start();
    w.write("a");
    expect({true, 0, true, true}, "written by an unseen open");
    Fd r(folder + QStringLiteral("/early.dat"), O_RDONLY);
    expect({true, 1, false, true}, "a reader too");
    r.close();
    expect({true, 0, false, true}, "the reader's close");
    w.close();
    expect({true, 0, true}, "the writer's close");
    expect({true, 0, false}, "nothing since");
}

// With nothing happening for the stale-open time, a writer never seen to
// close (its close merged with another) no longer holds the file.
TEST_F(FileWatchEarlyWriter, LapsesLikeAnOpenCount) {
    start();
    w.write("a");
    expect({true, 0, true, true}, "written by an unseen open");
    clock.AdvanceMs(kStaleOpen.count());
    expect({true, 0, false, true}, "quiet for the limit, not longer");
    clock.AdvanceMs(1);
    expect({true, 0, false}, "quiet for longer than the limit");
}

// A close the count never saw an open for, as when the kernel merged two
// opens into one event, is taken as a write.
TEST(FileWatch, ACloseOfAnUncountedOpenCountsAsAWrite) {
    Sandbox box;
    const QString folder = box.file(QStringLiteral("in"));
    box.write(QStringLiteral("in/r.txt"), "x");
    Fd early(folder + QStringLiteral("/r.txt"), O_RDONLY);
    FixedClock clock = testClock();
    auto watch = MakeFileWatch(clock);
    ASSERT_EQ(watch->Watch(folder), FileWatch::WatchResult::Watching);
    Fd r(folder + QStringLiteral("/r.txt"), O_RDONLY);
    expectLook(*watch, folder, "r.txt", {true, 1, false}, "one counted reader");
    r.close();
    expectLook(*watch, folder, "r.txt", {true, 0, false}, "its close");
    early.close();
    expectLook(*watch, folder, "r.txt", {true, 0, true}, "a second close for one open");
    expectLook(*watch, folder, "r.txt", {true, 0, false}, "nothing since");
}

// A folder made in a watched one is watched from the moment that is read,
// and so is every folder already made inside it; lost events start every
// watch afresh.
TEST(FileWatch, NewSubFoldersAreWatchedAtOnce) {
    Sandbox box;
    const QString folder = box.file(QStringLiteral("in"));
    QDir().mkpath(folder);
    FixedClock clock = testClock();
    auto watch = MakeFileWatch(clock);
    ASSERT_EQ(watch->Watch(folder), FileWatch::WatchResult::Watching);
    QDir().mkpath(folder + QStringLiteral("/a/b/c"));
    const QString moved = box.file(QStringLiteral("elsewhere"));
    QDir().mkpath(moved);
    ASSERT_TRUE(QDir().rename(moved, folder + QStringLiteral("/moved")));
    expectLook(*watch, folder, "x", {true, 0, false}, "reads the events");
    for (const char *sub : {"/a", "/a/b", "/a/b/c", "/moved"}) {
        const QString path = folder + QLatin1String(sub);
        Fd w(path + QStringLiteral("/up.dat"), O_CREAT | O_WRONLY);
        const FileWatch::Activity a = watch->Look(path, "up.dat");
        EXPECT_TRUE(a.Watched && a.Recent) << sub;
        EXPECT_EQ(a.Opens, 1) << sub;
    }
    const FileWatch::Activity top = watch->Look(folder, "x");
    EXPECT_FALSE(top.Recent) << "watched before anything happened in it";
}

TEST(FileWatch, LostEventsStartEveryWatchAfresh) {
    Sandbox box;
    const QString folder = box.file(QStringLiteral("in"));
    box.write(QStringLiteral("in/noise"), "x");
    FixedClock clock = testClock();
    auto watch = MakeFileWatch(clock);
    ASSERT_EQ(watch->Watch(folder), FileWatch::WatchResult::Watching);
    const FileWatch::Activity before = watch->Look(folder, "up.dat");
    // More events than the kernel queues (fs.inotify.max_queued_events),
    // none of them read, then an upload whose events are lost.
    QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    ASSERT_TRUE(limit.open(QIODevice::ReadOnly));
    const int queued = limit.readAll().trimmed().toInt();
    ASSERT_GT(queued, 0);
    const QByteArray noise = native(folder + QStringLiteral("/noise"));
    clock.AdvanceMs(1);
    for (int i = 0; i <= queued / 2 + 1; ++i) ::close(::open(noise.constData(), O_RDONLY | O_CLOEXEC));
    Fd w(folder + QStringLiteral("/up.dat"), O_CREAT | O_WRONLY);
    w.write("unseen");
    const FileWatch::Activity after = watch->Look(folder, "up.dat");
    EXPECT_EQ(after.Opens, 0) << "its open was lost";
    EXPECT_TRUE(after.Recent);
    EXPECT_GT(after.WatchedSince.tv_sec * 1000000000LL + after.WatchedSince.tv_nsec,
              before.WatchedSince.tv_sec * 1000000000LL + before.WatchedSince.tv_nsec);
    EXPECT_GT(after.WatchBegan, before.WatchBegan) << "a quiet span starts again";
}

TEST_F(FileWatchTest, AnOpenFileKeepsItsCountAcrossARenameAndLosesItWhenDeleted) {
    Fd w(at("tmp.part"), O_CREAT | O_WRONLY);
    ASSERT_EQ(::rename(native(at("tmp.part")).constData(), native(at("final.dat")).constData()), 0);
    expectLook(*watch, folder, "tmp.part", {true, 0, false}, "old name");
    expectLook(*watch, folder, "final.dat", {true, 1, false}, "new name");

    // Renamed over by a closed file: the new one brings nothing.
    box.write(QStringLiteral("other.dat"), "closed");
    Fd again(at("final.dat"), O_RDONLY);
    ASSERT_EQ(::rename(native(box.file(QStringLiteral("other.dat"))).constData(), native(at("final.dat")).constData()), 0);
    expectLook(*watch, folder, "final.dat", {true, 0, false}, "replaced from outside");

    Fd gone(at("gone.dat"), O_CREAT | O_WRONLY);
    ASSERT_EQ(::unlink(native(at("gone.dat")).constData()), 0);
    box.write(QStringLiteral("in/gone.dat"), "new");
    expectLook(*watch, folder, "gone.dat", {true, 0, false}, "a new file of the same name");
}

TEST_F(FileWatchTest, OnlyWatchedFoldersAndTheirOwnSpellingsAreKnown) {
    const QString other = box.file(QStringLiteral("other"));
    QDir().mkpath(other);
    Fd w(other + QStringLiteral("/x.dat"), O_CREAT | O_WRONLY);
    expectLook(*watch, other, "x.dat", {false, 0, false}, "not watched");
    expectLook(*watch, folder + QLatin1Char('/'), "x.dat", {false, 0, false}, "another spelling");

    // Watched through a descriptor: the folder that was opened.
    const int dfd = ::open(native(other).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dfd, 0);
    ASSERT_EQ(watch->Watch(QStringLiteral("spelt/differently"), dfd), FileWatch::WatchResult::Watching);
    ::close(dfd);
    Fd w2(other + QStringLiteral("/y.dat"), O_CREAT | O_WRONLY);
    expectLook(*watch, QStringLiteral("spelt/differently"), "y.dat", {true, 1, false}, "watched by descriptor");

    // A folder that goes away takes its watch with it.
    w.close();
    w2.close();
    ASSERT_TRUE(QDir(other).removeRecursively());
    expectLook(*watch, QStringLiteral("spelt/differently"), "y.dat", {false, 0, false}, "folder removed");
}

// The user's inotify instances were all taken when the watch was made (a
// desktop session uses many): a later watch makes its instance once one is
// free, and from then on sees what is done.
TEST(FileWatchInstance, IsMadeAtALaterWatchOnceOneIsFree) {
    if (!brv::test::CanActAsOtherUsers()) GTEST_SKIP() << "needs root, to use up another user's instances";
    Sandbox box;
    const QString folder = box.file(QStringLiteral("in"));
    QDir().mkpath(folder);
    for (const QString &p : {box.path(), folder}) ASSERT_EQ(::chmod(native(p).constData(), 0777), 0);
    const int code = brv::test::RunAs(brv::test::UserOfItsOwn(), [&]() -> int {
        std::vector<int> held;
        for (int fd; (fd = ::inotify_init1(IN_CLOEXEC)) >= 0;) {
            held.push_back(fd);
            if (held.size() > 1000000) return 10;
        }
        if (held.empty()) return 11;
        FixedClock clock = testClock();
        const std::unique_ptr<FileWatch> watch = MakeFileWatch(clock);
        if (watch->Watch(folder) == FileWatch::WatchResult::Watching) return 2;
        if (watch->Watch(folder) == FileWatch::WatchResult::Watching) return 3;
        ::close(held.back());
        if (watch->Watch(folder) != FileWatch::WatchResult::Watching) return 4;
        Fd writer(folder + QStringLiteral("/late.dat"), O_WRONLY | O_CREAT);
        writer.write("seen");
        const FileWatch::Activity a = watch->Look(folder, "late.dat");
        if (!a.Watched || a.Opens != 1 || !a.Written) return 5;
        return 0;
    });
    EXPECT_EQ(code, 0) << "2, 3: watching without an instance; 4: no instance made once one was free; "
                          "5: the late watch sees nothing";
}
