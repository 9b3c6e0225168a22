#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "core/null_ports.h"
#include "core/run_state.h"
#include "engine/daemon_engine.h"
#include "daemon_round.h"
#include "engine/file_state.h"
#include "scan_fixture.h"
#include "script_test_support.h"

using namespace brv;
using namespace brv::test;

namespace brv {
// A failed expectation shows the state as the system writes it.
void PrintTo(FileState state, std::ostream *os) { *os << FileStateText(state).toStdString(); }
} // namespace brv

namespace {

void setMtime(const QString &path, qint64 secs) {
    const struct timespec times[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// The daemon of this context takes leases as user, in place of its own.
void leaseAs(EngineContext &ctx, uid_t user) {
    InUseProbes probes = SystemInUseProbes();
    probes.LeaseUser = user;
    ctx.Files.Leases.SetProbes(probes);
}

// A user other than the one running the test, owning none of its files.
uid_t someoneElse() { return ::geteuid() == 65534 ? 65533 : 65534; }

// Another program holding a file open for appending until it is killed.
class Holder {
public:
    explicit Holder(const QString &path) {
        proc_.start(QStringLiteral("bash"),
                    {QStringLiteral("-c"), QStringLiteral("exec 3>>\"$0\"; echo ready; exec sleep 30"), path});
        proc_.waitForReadyRead(10000);
    }
    ~Holder() {
        proc_.kill();
        proc_.waitForFinished(5000);
    }
    bool ready() { return proc_.readAll().startsWith("ready"); }

private:
    QProcess proc_;
};

class FileStateCheck : public ::testing::Test {
protected:
    // A fresh context (and so a fresh table of open files) per check.
    std::unique_ptr<EngineFixture> fresh(double stable) {
        auto f = std::make_unique<EngineFixture>();
        f->ds().STABLETIMER = stable;
        return f;
    }
    Sandbox box;
};

} // namespace

// Logs and the scripts' own words compare these texts exactly.
TEST(FileStateText, IsTheSystemsOwnWord) {
    EXPECT_EQ(FileStateText(FileState::Free), QStringLiteral("Free"));
    EXPECT_EQ(FileStateText(FileState::Locked), QStringLiteral("Locked"));
    EXPECT_EQ(FileStateText(FileState::NotFound), QStringLiteral("Not Found"));
}

TEST_F(FileStateCheck, FileHeldOpenElsewhereIsLockedEvenWithoutStableTime) {
    const QString path = box.write(QStringLiteral("busy.txt"), "data");
    setMtime(path, 0);
    {
        Holder holder(path);
        ASSERT_TRUE(holder.ready());
        auto f = fresh(-1);
        EXPECT_EQ(GetFileState(f->ctx, path), FileState::Locked);
        EXPECT_EQ(f->messages(), QStringList{QStringLiteral("File [") + path + QStringLiteral("] is not stable")});
        f->state.Settings.SHOWUNSTABLEMESSAGES = false;
        EXPECT_EQ(GetFileState(f->ctx, path), FileState::Locked);
        EXPECT_EQ(f->monitor.lines.size(), 1);
    }
    auto f = fresh(-1);
    EXPECT_EQ(GetFileState(f->ctx, path), FileState::Free);
    EXPECT_TRUE(f->monitor.lines.isEmpty());
}

// The walk of /proc passes over the daemon's own process; the kernel's
// lease cannot tell our own opens from others', and the delete and move ask
// it too: where it is asked, the check agrees with them.
TEST_F(FileStateCheck, OurOwnOpenFileDoesNotCount) {
    const QString path = box.write(QStringLiteral("mine.txt"), "data");
    QFile mine(path);
    ASSERT_TRUE(mine.open(QIODevice::Append));
    {
        auto f = fresh(-1);
        leaseAs(f->ctx, someoneElse()); // the walk alone
        EXPECT_EQ(GetFileState(f->ctx, path), FileState::Free) << "the walk alone";
    }
    auto f = fresh(-1);
    EXPECT_EQ(GetFileState(f->ctx, path), FileState::Locked) << "the kernel asked";
}

TEST_F(FileStateCheck, AWriterThatStartsAfterACheckIsSeenAtOnce) {
    // The table of open files is cached; a file written since must not be
    // answered from the old table.
    const QString path = box.write(QStringLiteral("late.txt"), "data");
    setMtime(path, 0);
    auto f = fresh(-1);
    EXPECT_EQ(GetFileState(f->ctx, path), FileState::Free);
    QProcess writer;
    writer.start(QStringLiteral("bash"),
                 {QStringLiteral("-c"), QStringLiteral("exec 3>>\"$0\"; echo more >&3; echo ready; exec sleep 30"), path});
    ASSERT_TRUE(writer.waitForReadyRead(10000));
    EXPECT_EQ(GetFileState(f->ctx, path), FileState::Locked);
    writer.kill();
    writer.waitForFinished(5000);
}

TEST_F(FileStateCheck, StableTimeInWholeSecondsRoundedHalfToEven) {
    const struct {
        double stable;
        qint64 age; // seconds between the file's change and now; negative: future
        FileState expected;
    } cases[] = {
        {60, 59, FileState::Locked}, {60, 60, FileState::Free},   {2.5, 1, FileState::Locked}, {2.5, 2, FileState::Free},
        {3.5, 3, FileState::Locked}, {3.5, 4, FileState::Free},   {0, 0, FileState::Free},     {0, -5, FileState::Locked},
        {10, -5, FileState::Locked}, {-1, -5, FileState::Free},
    };
    const QString path = box.write(QStringLiteral("age.txt"), "data");
    for (const auto &c : cases) {
        auto f = fresh(c.stable);
        setMtime(path, f->clock.Now().toSecsSinceEpoch() - c.age);
        EXPECT_EQ(GetFileState(f->ctx, path), c.expected) << c.stable << " / " << c.age;
    }
    // A future time frees the file once the clock has passed it by the wait.
    auto f = fresh(10);
    const qint64 now = f->clock.Now().toSecsSinceEpoch();
    setMtime(path, now + 5);
    f->clock.AdvanceSeconds(14);
    EXPECT_EQ(GetFileState(f->ctx, path), FileState::Locked);
    f->clock.AdvanceSeconds(1);
    // The file was just touched: a table younger than its change answers
    // "in use" until it is taken again.
    f->ctx.Files.Snapshot.Invalidate();
    EXPECT_EQ(GetFileState(f->ctx, path), FileState::Free);
}

// Makes a file one this process may not write: by its mode, or, for root
// (who may write any mode), by the immutable flag, taken off again after.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const QString &path) : path_(path) {
        if (::geteuid() != 0) {
            ok_ = ::chmod(QFile::encodeName(path).constData(), 0444) == 0;
            return;
        }
        immutable_ = ok_ = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0;
    }
    ~ReadOnlyFile() {
        if (immutable_) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path_});
    }
    bool ok() const { return ok_; }

private:
    QString path_;
    bool ok_ = false, immutable_ = false;
};

TEST_F(FileStateCheck, ReadOnlyFiles) {
    const QString path = box.write(QStringLiteral("ro.txt"), "data");
    // The holder opens the file for writing, which a read-only file refuses:
    // it must hold the file before it becomes read-only.
    Holder holder(path);
    ASSERT_TRUE(holder.ready());
    ReadOnlyFile readOnly(path);
    if (!readOnly.ok()) GTEST_SKIP() << "cannot make a file read-only here";
    {
        auto f = fresh(60);
        f->state.Settings.PROCESSREADONLYFILES = 1;
        EXPECT_EQ(GetFileState(f->ctx, path), FileState::Free);
    }
    auto f = fresh(-1);
    EXPECT_EQ(GetFileState(f->ctx, path), FileState::Locked);
    EXPECT_EQ(f->messages(),
              QStringList{QStringLiteral("WARNING: File [") + path +
                          QStringLiteral("] is ReadOnly and <Process ReadOnly> setting is disabled!")});
    EXPECT_EQ(f->monitor.lines.at(0).mType, 1);
}

// chmod a-w: even a daemon running as root, which may write anything, takes
// the file for read-only.
TEST_F(FileStateCheck, AFileNobodyMayWriteIsReadOnly) {
    const QString path = box.write(QStringLiteral("ro.txt"), "data");
    setMtime(path, 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0444), 0);
    {
        auto f = fresh(-1);
        EXPECT_EQ(GetFileState(f->ctx, path), FileState::Locked);
        EXPECT_EQ(f->messages(),
                  QStringList{QStringLiteral("WARNING: File [") + path +
                              QStringLiteral("] is ReadOnly and <Process ReadOnly> setting is disabled!")});
    }
    {
        auto f = fresh(60);
        f->state.Settings.PROCESSREADONLYFILES = 1;
        EXPECT_EQ(GetFileState(f->ctx, path), FileState::Free);
    }
    // One write bit, for anyone, and it is an ordinary file again.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0464), 0);
    auto f = fresh(-1);
    EXPECT_EQ(GetFileState(f->ctx, path), ::geteuid() == 0 ? FileState::Free : FileState::Locked);
}

TEST_F(FileStateCheck, WhatIsNotAnOrdinaryVisibleFileIsNotFound) {
    const QString hidden = box.write(QStringLiteral(".profile"), "x");
    const QString target = box.write(QStringLiteral("target.txt"), "x");
    const QString link = box.file(QStringLiteral("link.txt"));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
    const QString fifo = box.file(QStringLiteral("pipe.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    QElapsedTimer timer;
    timer.start();
    for (const QString &p : {hidden, box.path(), box.file(QStringLiteral("missing.txt")), link, fifo,
                             box.file(QStringLiteral("target.txt/x")), QString()}) {
        auto f = fresh(-1);
        EXPECT_EQ(GetFileState(f->ctx, p), FileState::NotFound) << p.toStdString();
        EXPECT_TRUE(f->monitor.lines.isEmpty());
    }
    EXPECT_LT(timer.elapsed(), 5000); // a pipe was never opened
}

// ---------------------------------------------------------------------------
// Writers /proc does not show: a daemon that is not root cannot read other
// users' open-file lists. A table walking a stand-in for /proc with one
// process it may not look into stands in for that daemon; this process's own
// descriptors stand in for the other user's writer (the walk never counts
// them either).

namespace {

// A daemon that is not root, looking at files of another user: it may take
// no lease on them, and /proc shows it none of their holders.
class BlindFileState : public ::testing::Test {
protected:
    BlindFileState() {
        box.write(QStringLiteral("noproc/34/fd"), "not a folder");
        f = std::make_unique<EngineFixture>();
        leaseAs(f->ctx, someoneElse());
        f->ds().STABLETIMER = -1;
        f->ctx.Files.Snapshot.SetProcRoot(QFile::encodeName(box.file(QStringLiteral("noproc"))));
    }
    FileState state(const QString &path) { return GetFileState(f->ctx, path); }
    // The walk's own caution: a file changed since the cached walk began
    // counts as in use until the next walk, which these checks then force.
    FileState freshState(const QString &path) {
        f->ctx.Files.Snapshot.Invalidate();
        return state(path);
    }
    // Every watch begun so far has been on for the quiet time.
    void quietTimePassed() { f->clock.AdvanceMs(kQuietTime.count()); }
    Sandbox box;
    std::unique_ptr<EngineFixture> f;
};

struct WriteFd {
    int fd;
    explicit WriteFd(const QString &path)
        : fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644)) {}
    ~WriteFd() { close(); }
    void write(const char *s) { ASSERT_EQ(::write(fd, s, std::strlen(s)), static_cast<ssize_t>(std::strlen(s))); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

} // namespace

TEST_F(BlindFileState, AWriterInAWatchedFolderIsLockedUntilItCloses) {
    const QString folder = box.file(QStringLiteral("upload"));
    const QString path = box.write(QStringLiteral("upload/big.dat"), "");
    setMtime(path, 1000000000);
    WatchScanFolder(f->ctx, folder, -1);
    EXPECT_EQ(state(path), FileState::Locked) << "there before the watch: waits out the quiet time";
    quietTimePassed();
    EXPECT_EQ(state(path), FileState::Free);

    WriteFd writer(path); // opened after the watch began
    EXPECT_EQ(state(path), FileState::Locked) << "opened";
    writer.write("9 KB of 40 KB");
    EXPECT_EQ(state(path), FileState::Locked) << "written";
    EXPECT_EQ(freshState(path), FileState::Locked) << "still open, idle";
    writer.write(" and the rest");
    writer.close();
    EXPECT_EQ(freshState(path), FileState::Free) << "closed";
    EXPECT_TRUE(f->messages().contains(QStringLiteral("File [") + path + QStringLiteral("] is not stable")));
}

TEST_F(BlindFileState, AWriterFromBeforeTheWatchIsSeenWhileItWrites) {
    const QString folder = box.file(QStringLiteral("upload"));
    const QString path = box.file(QStringLiteral("upload/early.dat"));
    QDir().mkpath(folder);
    WriteFd writer(path);
    writer.write("begun before the daemon looked");
    // Written a moment before the watch began: held back at the first look.
    WatchScanFolder(f->ctx, folder, -1);
    EXPECT_EQ(freshState(path), FileState::Locked) << "changed just before the watch";
    quietTimePassed();
    writer.write("more");
    EXPECT_EQ(freshState(path), FileState::Locked) << "written since the last look";
    EXPECT_EQ(freshState(path), FileState::Locked) << "idle, but its writer was never seen to close it";
    writer.write("more");
    EXPECT_EQ(freshState(path), FileState::Locked) << "written again";
    EXPECT_EQ(freshState(path), FileState::Locked) << "idle again";
    writer.close();
    EXPECT_EQ(freshState(path), FileState::Locked) << "closed by a holder never counted";
    EXPECT_EQ(freshState(path), FileState::Free) << "nothing since";
}

TEST_F(BlindFileState, WithoutAWatchAChangeSinceTheLastLookIsAWriter) {
    const QString path = box.write(QStringLiteral("unwatched/grow.dat"), "start");
    setMtime(path, 1000000000);
    EXPECT_EQ(state(path), FileState::Free) << "first look";
    WriteFd writer(path);
    writer.write("more");
    EXPECT_EQ(freshState(path), FileState::Locked) << "grew since the last look";
    EXPECT_EQ(freshState(path), FileState::Free) << "unchanged since: what remains unseen";
}

namespace {

// A watch that has run out of room: the scan goes on, said once.
class NoRoomWatch : public FileWatch {
public:
    WatchResult Watch(const QString &, int) override {
        ++asked;
        return WatchResult::NoRoom;
    }
    Activity Look(const QString &, const QByteArray &) override { return {}; }
    QString Error() const override { return QString(); }
    int asked = 0;
};

} // namespace

TEST_F(BlindFileState, AWatchThatCannotBeSetUpIsSaidOnce) {
    auto watch = std::make_unique<NoRoomWatch>();
    NoRoomWatch &w = *watch;
    f->ctx.Files.Writers.SetFileWatch(std::move(watch));
    const QString a = box.write(QStringLiteral("a/x.txt"), "x");
    box.write(QStringLiteral("b/y.txt"), "y");
    setMtime(a, 1000000000);
    WatchScanFolder(f->ctx, box.file(QStringLiteral("a")), -1);
    WatchScanFolder(f->ctx, box.file(QStringLiteral("b")), -1);
    WatchScanFolder(f->ctx, box.file(QStringLiteral("a")), -1);
    EXPECT_EQ(w.asked, 3);
    ASSERT_EQ(f->monitor.lines.size(), 1);
    EXPECT_EQ(f->monitor.lines[0].kind, QStringLiteral("S"));
    EXPECT_EQ(f->monitor.lines[0].mType, 1);
    EXPECT_TRUE(f->monitor.lines[0].message.startsWith(QStringLiteral("WARNING: Cannot watch [") + box.file(QStringLiteral("a")) +
                                                       QStringLiteral("] for writers")));
    EXPECT_EQ(state(a), FileState::Free);
}

TEST_F(BlindFileState, UploadsIntoANewSubFolderAreSeen) {
    const QString folder = box.file(QStringLiteral("upload"));
    const QString other = box.write(QStringLiteral("upload/other.txt"), "x");
    setMtime(other, 1000000000);
    WatchScanFolder(f->ctx, folder, -1);

    // Made and written into before the daemon read of the new folder: its
    // writer's open was missed, so it waits out the quiet time.
    const QString early = box.write(QStringLiteral("upload/batch/early.dat"), "1 KB of 30 KB");
    EXPECT_EQ(freshState(early), FileState::Locked) << "written before its folder's watch";
    EXPECT_EQ(freshState(early), FileState::Locked) << "unchanged since, but not for the quiet time";
    quietTimePassed();
    EXPECT_EQ(freshState(early), FileState::Free) << "unchanged for the quiet time";

    // Watched from the moment its making is read (here: the next look).
    QDir().mkpath(box.file(QStringLiteral("upload/later")));
    EXPECT_EQ(freshState(other), FileState::Free);
    // The file below may carry a change time a tick before its folder's
    // watch began: what holds it here is its writer's events, not the
    // quiet time.
    quietTimePassed();
    const QString path = box.file(QStringLiteral("upload/later/big.dat"));
    WriteFd writer(path);
    writer.write("1 KB of 30 KB");
    EXPECT_EQ(freshState(path), FileState::Locked) << "written";
    EXPECT_EQ(freshState(path), FileState::Locked) << "open, idle";
    writer.write(" and the rest");
    writer.close();
    EXPECT_EQ(freshState(path), FileState::Free) << "closed";
}

// An open the kernel merged with another, or one from before the watch:
// its close says a holder the watch did not count was there.
TEST_F(BlindFileState, ACloseOfAnOpenNeverCountedNeedsAQuietLook) {
    const QString folder = box.file(QStringLiteral("upload"));
    const QString path = box.write(QStringLiteral("upload/x.dat"), "x");
    setMtime(path, 1000000000);
    WriteFd early(path);
    WatchScanFolder(f->ctx, folder, -1);
    quietTimePassed();
    EXPECT_EQ(state(path), FileState::Free) << "old, nothing seen";
    early.close();
    EXPECT_EQ(freshState(path), FileState::Locked) << "closed by a holder never counted";
    EXPECT_EQ(freshState(path), FileState::Free) << "nothing since";
}

namespace {

// A watch that reports what a test sets, and counts the folders asked for.
class FixedWatch : public FileWatch {
public:
    WatchResult Watch(const QString &, int) override {
        ++asked;
        return WatchResult::Watching;
    }
    Activity Look(const QString &, const QByteArray &) override { return activity; }
    QString Error() const override { return QString(); }
    Activity activity;
    int asked = 0;
};

} // namespace

// A count of opens left too high (the kernel merged two closes) does not
// outweigh a lease the kernel grants: nobody else has the file open.
TEST_F(BlindFileState, ALeaseOverrulesAnOpenCountLeftHigh) {
    auto watch = std::make_unique<FixedWatch>();
    FixedWatch &w = *watch;
    f->ctx.Files.Writers.SetFileWatch(std::move(watch));
    leaseAs(f->ctx, ::geteuid()); // the file is the daemon's own
    const QString path = box.write(QStringLiteral("upload/ours.dat"), "x");
    setMtime(path, 1000000000);
    w.activity = {true, 1, false, {2000000000, 0}, false};
    EXPECT_EQ(freshState(path), FileState::Free) << "nobody holds it";
    {
        WriteFd holder(path);
        EXPECT_EQ(freshState(path), FileState::Locked) << "held";
    }
    w.activity.Written = true;
    EXPECT_EQ(freshState(path), FileState::Locked) << "written since the previous look: the lease does not say";
}


// The quiet time of a file that was in its folder before the folder's watch
// began, as the watch reports it, against a file system's clock: held while
// the watch is younger than the quiet time, unless the kernel answers.
TEST_F(BlindFileState, AFileThereBeforeTheWatchWaitsOutTheQuietTime) {
    auto watch = std::make_unique<FixedWatch>();
    FixedWatch &w = *watch;
    f->ctx.Files.Writers.SetFileWatch(std::move(watch));
    const QString path = box.write(QStringLiteral("upload/old.dat"), "x");
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto monotonicNow = f->clock.MonotonicNow();
    const struct {
        const char *what;
        struct timespec since;
        std::chrono::milliseconds began; // how long ago
        bool owner;                      // the daemon may take a lease on it
        FileState expected;
    } cases[] = {
        {"just watched", {now.tv_sec + 1, 0}, std::chrono::milliseconds(0), false, FileState::Locked},
        {"watched for less than the quiet time", {now.tv_sec + 1, 0}, kQuietTime - std::chrono::milliseconds(1), false,
         FileState::Locked},
        {"watched for the quiet time", {now.tv_sec + 1, 0}, kQuietTime, false, FileState::Free},
        {"changed since the watch began", {now.tv_sec - 60, 0}, std::chrono::milliseconds(0), false, FileState::Free},
        {"just watched, but the kernel says nobody holds it", {now.tv_sec + 1, 0}, std::chrono::milliseconds(0), true,
         FileState::Free},
    };
    for (const auto &c : cases) {
        leaseAs(f->ctx, c.owner ? ::geteuid() : someoneElse());
        w.activity = FileWatch::Activity{};
        w.activity.Watched = true;
        w.activity.WatchedSince = c.since;
        w.activity.WatchBegan = monotonicNow - c.began;
        EXPECT_EQ(freshState(path), c.expected) << c.what;
    }
}

// The same with the real watch: the quiet time counts from the watch's
// start, and a file made and closed after it goes at once.
TEST_F(BlindFileState, OnlyFilesFromBeforeTheWatchWaitForTheQuietTime) {
    const QString folder = box.file(QStringLiteral("upload"));
    const QString old = box.write(QStringLiteral("upload/old.dat"), "there before");
    WatchScanFolder(f->ctx, folder, -1);
    // File times come from a clock that may lag the watch's start by a tick.
    ::usleep(20 * 1000);
    const QString path = box.file(QStringLiteral("upload/new.dat"));
    {
        WriteFd writer(path);
        writer.write("made after the watch began");
    }
    EXPECT_EQ(freshState(path), FileState::Free) << "made, written and closed since the watch began";
    EXPECT_EQ(freshState(old), FileState::Locked) << "just watched";
    f->clock.AdvanceMs(kQuietTime.count() - 1);
    EXPECT_EQ(freshState(old), FileState::Locked) << "within the quiet time";
    f->clock.AdvanceMs(1);
    EXPECT_EQ(freshState(old), FileState::Free) << "unchanged for the quiet time";
}

// Where /proc shows every process, the walk alone decides: what the watch
// would add is doubt (counts left high by merged closes, files written a
// moment before the watch), and no folder is watched at all.
TEST(SeeingFileState, TheWatchNeverOverridesAWalkThatSeesEveryProcess) {
    Sandbox box;
    QDir().mkpath(box.file(QStringLiteral("proc/self/fd")));
    box.write(QStringLiteral("proc/locks"), "");
    const QString path = box.write(QStringLiteral("in/x.dat"), "x");
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    const struct {
        const char *what;
        FileWatch::Activity activity;
    } cases[] = {
        {"an open count left by merged closes", {true, 1, false, {now.tv_sec - 60, 0}, false}},
        {"written a moment before the watch", {true, 0, false, {now.tv_sec + 1, 0}, false}},
        {"in a folder made under the watch", {true, 0, false, {now.tv_sec + 1, 0}, true}},
        {"written since the previous look", {true, 0, true, {now.tv_sec - 60, 0}, false}},
    };
    for (const auto &c : cases) {
        EngineFixture f;
        f.ds().STABLETIMER = -1;
        f.files.Snapshot.SetProcRoot(QFile::encodeName(box.file(QStringLiteral("proc"))));
        auto watch = std::make_unique<FixedWatch>();
        FixedWatch &w = *watch;
        w.activity = c.activity;
        f.files.Writers.SetFileWatch(std::move(watch));
        WatchScanFolder(f.ctx, box.file(QStringLiteral("in")), -1);
        EXPECT_EQ(w.asked, 0) << c.what;
        EXPECT_EQ(GetFileState(f.ctx, path), FileState::Free) << c.what;
        EXPECT_TRUE(f.monitor.lines.isEmpty()) << c.what;
    }
}

// A /proc that shows no process but our own (as in a PID namespace, or for
// a kernel file server's threads): the kernel's lease still sees the holder.
TEST(NamespacedFileState, AFileHeldWhereNoWalkSeesItIsLocked) {
    Sandbox box;
    QDir().mkpath(box.file(QStringLiteral("proc/self/fd")));
    box.write(QStringLiteral("proc/locks"), "");
    const QString path = box.write(QStringLiteral("in/up.bin"), "1 KB of 10 KB");
    EngineFixture f;
    f.ds().STABLETIMER = -1;
    ProcSnapshot &table = f.files.Snapshot;
    table.SetProcRoot(QFile::encodeName(box.file(QStringLiteral("proc"))));
    ASSERT_TRUE(table.SeesEveryProcess()) << "the fake /proc hides nothing it could show";
    {
        Holder holder(path);
        ASSERT_TRUE(holder.ready());
        EXPECT_EQ(GetFileState(f.ctx, path), FileState::Locked) << "held by a process the walk cannot see";
    }
    table.Invalidate();
    EXPECT_EQ(GetFileState(f.ctx, path), FileState::Free) << "let go";
}

// One id on the NSpid line: the daemon's PID namespace is the machine's.
// More: its /proc shows only its own namespace, whoever it runs as.
TEST(NamespacedFileState, ADaemonInAPidNamespaceDoesNotSeeEveryProcess) {
    const struct {
        const char *what;
        const char *status;      // nullptr: no status file
        const char *pidNamespace; // nullptr: no ns/pid link
        bool inNamespace;
    } cases[] = {
        {"one id", "Name:\tbrvd\nPid:\t4242\nNSpid:\t4242\n", nullptr, false},
        {"two ids", "Name:\tbrvd\nPid:\t4242\nNSpid:\t4242\t1\n", nullptr, true},
        {"three ids", "NSpid:\t4242\t77\t1\n", nullptr, true},
        {"no NSpid line (an old kernel)", "Name:\tbrvd\nPid:\t4242\n", nullptr, false},
        {"no status file", nullptr, nullptr, false},
        {"the machine's first namespace", "NSpid:\t4242\n", "pid:[4026531836]", false},
        {"a /proc mounted in the namespace: one id", "NSpid:\t1\n", "pid:[4026532175]", true},
    };
    for (const auto &c : cases) {
        Sandbox box;
        QDir().mkpath(box.file(QStringLiteral("proc/self/fd")));
        QDir().mkpath(box.file(QStringLiteral("proc/self/ns")));
        QDir().mkpath(box.file(QStringLiteral("proc/12/fd")));
        box.write(QStringLiteral("proc/locks"), "");
        if (c.status) box.write(QStringLiteral("proc/self/status"), c.status);
        const QByteArray nsLink = QFile::encodeName(box.file(QStringLiteral("proc/self/ns/pid")));
        if (c.pidNamespace) {
            ASSERT_EQ(::symlink(c.pidNamespace, nsLink.constData()), 0);
        }
        const QByteArray root = QFile::encodeName(box.file(QStringLiteral("proc")));
        EXPECT_EQ(InPidNamespace(root), c.inNamespace) << c.what;
        EngineFixture f;
        f.ds().STABLETIMER = -1;
        ProcSnapshot &table = f.files.Snapshot;
        table.SetProcRoot(root);
        auto watch = std::make_unique<FixedWatch>();
        FixedWatch &w = *watch;
        f.files.Writers.SetFileWatch(std::move(watch));
        EXPECT_EQ(table.SeesEveryProcess(), !c.inNamespace) << c.what;
        // A walk of a namespace's /proc reads every process it shows.
        const QString path = box.write(QStringLiteral("in/x.dat"), "x");
        EXPECT_EQ(GetFileState(f.ctx, path), FileState::Free) << c.what;
        EXPECT_EQ(table.SeesEveryProcess(), !c.inNamespace) << c.what << ", after a walk";
        WatchScanFolder(f.ctx, box.file(QStringLiteral("in")), -1);
        EXPECT_EQ(w.asked, c.inNamespace ? 1 : 0) << c.what << ": the watch is kept in a namespace";
    }
}

TEST(ProcessDescriptorsVisible, FalseWhenSomeProcessCannotBeLookedInto) {
    Sandbox box;
    QDir().mkpath(box.file(QStringLiteral("proc/12/fd")));
    QDir().mkpath(box.file(QStringLiteral("proc/self/fd")));
    box.write(QStringLiteral("proc/locks"), "");
    const QByteArray root = QFile::encodeName(box.file(QStringLiteral("proc")));
    EXPECT_TRUE(ProcessDescriptorsVisible(root));
    // An entry whose list cannot be opened.
    box.write(QStringLiteral("proc/34/fd"), "not a folder");
    EXPECT_FALSE(ProcessDescriptorsVisible(root));
    EXPECT_FALSE(ProcessDescriptorsVisible(root + "/missing"));
    if (::geteuid() == 0) {
        EXPECT_TRUE(ProcessDescriptorsVisible()) << "root sees every process";
    }
}

using brv::test::DaemonRound;

// A newer version renamed onto a queued file's name after the scan (an
// atomic upload, a fixed-name export) is not the file the scan recorded: the
// script never runs for it under the old record. The next round's scan
// records it, and it is processed then, once.
TEST(ScannedFileState, ANewVersionRenamedOntoTheNameWaitsForItsOwnScan) {
    const struct {
        const char *what;
        bool fork;     // the file is found by a forked Dirsifter's own scan
        bool readOnly; // the new version is read-only, and read-only files are let through
    } cases[] = {
        {"polling round", false, false},
        {"polling round, read-only new version", false, true},
        {"forked Dirsifter's scan", true, false},
        {"forked Dirsifter's scan, read-only new version", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        DaemonRound r;
        r.state.Settings.PROCESSREADONLYFILES = c.readOnly ? 1 : 0;
        const QString file = box.write(QStringLiteral("in/report.csv"), "checked version");
        // Made beside the folder, and long since, so only its identity tells it apart.
        const QString next = box.write(QStringLiteral("staging/report.csv"), "new version");
        setMtime(next, 1000000000);
        if (c.readOnly) {
            ASSERT_EQ(::chmod(QFile::encodeName(next).constData(), 0444), 0);
        }
        const QList<QStringList> probe = {{"Probe", "<SCANPATHFILENAME>"}};
        const int scanner = c.fork ? r.add(QStringLiteral("Child"), QStringLiteral("FILE"), probe)
                                   : r.add(QStringLiteral("Job"), QStringLiteral("FILE"), probe);
        r.state.Dirsifters[scanner].SCANDIRECTORY = box.file(QStringLiteral("in"));
        if (c.fork) {
            // Runs only when forked to.
            r.state.Dirsifters[scanner].ENABLED = 0;
            r.add(QStringLiteral("Parent"), QStringLiteral("TIME"), {{"ForkDirsifter", "Child", "0"}});
        }
        bool swapped = false;
        r.monitor.onLine = [&](const QString &line) {
            if (swapped || line != QStringLiteral("Found file: [") + file + QLatin1Char(']')) return;
            swapped = true;
            ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(file).constData()), 0);
        };
        r.run.StartStop(QStringLiteral("Start"));
        ASSERT_TRUE(r.state.Running);

        r.engine.poller().PollDirsifters();
        ASSERT_TRUE(swapped);
        EXPECT_EQ(r.runs, QStringList()) << "run for a file its scan never saw";
        EXPECT_EQ(r.state.Dirsifters[scanner].ProcessedCount, 0.0);
        EXPECT_TRUE(r.monitor.lines.contains(QStringLiteral("File [") + file + QStringLiteral("] is not stable")))
            << r.monitor.lines.join(QLatin1Char('\n')).toStdString();

        r.engine.poller().PollDirsifters();
        EXPECT_EQ(r.runs, QStringList{QStringLiteral("new version")});
        EXPECT_EQ(r.state.Dirsifters[scanner].ProcessedCount, 1.0);
    }
}

namespace {

// An IFTHENELSE line whose true branch deletes the current file ("delete")
// or moves it to folder.
QStringList branchLine(const QString &action, const QString &folder = QString()) {
    QStringList line = {QStringLiteral("IfThenElse"), QStringLiteral("1"), QStringLiteral("Equals"),
                        QStringLiteral("1"), QString(), QString(), QString(), QString(), QString()};
    if (action == QLatin1String("delete")) {
        line[6] = QStringLiteral("True");
    } else {
        line[7] = QStringLiteral("True");
        line[8] = folder;
    }
    return line;
}

} // namespace

// A process that opens a free file between its state check and the
// script's action does not wait on the daemon for its open, and the action
// asks afresh: one that still holds the file at the delete or move is
// refused as in use (the next round acts), one of this very thread that
// opened, wrote and closed it (as a log line into a scanned folder would)
// is no reason to refuse, and its write goes with the file.
TEST(CheckedLease, AnOpenerBetweenTheCheckAndTheScriptsActionIsNeitherKeptWaitingNorOverrun) {
    for (const QString &action : {QStringLiteral("delete"), QStringLiteral("move")}) {
        for (const bool holds : {true, false}) {
            SCOPED_TRACE(action.toStdString() + (holds ? ", another process holds it" : ", this thread wrote to it"));
            Sandbox box;
            DaemonRound r;
            const QString file = box.write(QStringLiteral("in/a.txt"), "checked");
            const QString out = box.file(QStringLiteral("out"));
            const int job = r.add(QStringLiteral("Job"), QStringLiteral("FILE"), {branchLine(action, out)});
            r.state.Dirsifters[job].SCANDIRECTORY = box.file(QStringLiteral("in"));
            QProcess writer;
            bool opened = false;
            r.monitor.onLine = [&](const QString &line) {
                if (opened || !line.startsWith(QLatin1String("IfThenElse result is"))) return;
                opened = true;
                if (holds) {
                    writer.start(QStringLiteral("bash"),
                                 {QStringLiteral("-c"),
                                  QStringLiteral("exec 3>>\"$0\"; echo ready; read -r x; printf ' more' >&3"), file});
                    ASSERT_TRUE(writer.waitForReadyRead(10000));
                } else {
                    QFile more(file);
                    ASSERT_TRUE(more.open(QIODevice::Append));
                    more.write(" more");
                }
            };
            r.run.StartStop(QStringLiteral("Start"));
            r.engine.poller().PollDirsifters();
            r.monitor.onLine = nullptr;
            ASSERT_TRUE(opened);
            if (holds) {
                writer.write("go\n");
                writer.closeWriteChannel();
                ASSERT_TRUE(writer.waitForFinished(10000));
                ASSERT_EQ(r.monitor.ofType(2).size(), 1);
                EXPECT_TRUE(r.monitor.ofType(2).first().endsWith(QStringLiteral("[File is in use by another process]")))
                    << r.monitor.ofType(2).first().toStdString();
                EXPECT_EQ(readFile(file), QByteArray("checked more"));
                r.monitor.lines.clear();
                r.monitor.types.clear();
                r.engine.poller().PollDirsifters();
            }
            EXPECT_EQ(r.monitor.ofType(2), QStringList{});
            EXPECT_FALSE(QFileInfo::exists(file));
            if (action == QLatin1String("move")) {
                EXPECT_EQ(readFile(out + QStringLiteral("/a.txt")), QByteArray("checked more"));
            }
        }
    }
}

// Steps that open the file, after a check that asked a lease: none of them
// finds a lease still held (an open would wait on it until the kernel
// gives up, lease-break-time), and the script's later move finds nobody who
// opened the file against it. The steps open without waiting, so a lease
// left held shows at once.
TEST(CheckedLease, NoStepOpensTheFileAgainstTheChecksLease) {
    const QStringList peek = {QStringLiteral("Peek"), QStringLiteral("<SCANPATHFILENAME>")};
    const QStringList noAction = {QStringLiteral("IfThenElse"), QStringLiteral("1"), QStringLiteral("Equals"),
                                  QStringLiteral("1"), QString(), QString(), QString(), QString(), QString(),
                                  QStringLiteral("True")};
    const struct {
        const char *what;
        QList<QStringList> before; // the steps before the move
        // The steps run in a Dirsifter the file is handed over to, by a
        // FORKDIRSIFTER line ("line") or an IFTHENELSE branch ("branch").
        const char *handOver;
    } cases[] = {
        {"a plug-in command", {peek}, ""},
        {"a module the script waits for", {{QStringLiteral("READ"), QStringLiteral("<SCANPATHFILENAME>")}}, ""},
        {"an IFTHENELSE with no action, then a plug-in", {noAction, peek}, ""},
        {"a plug-in in the receiver of a hand-over", {peek}, "line"},
        {"a plug-in in the receiver of an IFTHENELSE hand-over", {peek}, "branch"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        DaemonRound r;
        const QString file = box.write(QStringLiteral("in/a.txt"), "data");
        const QString out = box.file(QStringLiteral("out"));
        const QString read = box.file(QStringLiteral("read.txt"));
        const QString reader =
            box.write(QStringLiteral("read.sh"), "dd if=\"$2\" of=\"$1\" iflag=nonblock status=none\n");
        r.addModule(QStringLiteral("READ"), QStringLiteral("/bin/sh \"%1\" \"%2\"").arg(reader, read),
                    QStringLiteral("1"));
        QStringList peeked;
        auto plugin = std::make_shared<FakePlugin>();
        plugin->modules = {QStringLiteral("Peek")};
        plugin->execute = [&peeked](const QString &, const QStringList &args, FakeResult &) {
            const int fd = ::open(QFile::encodeName(args.value(1)).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                peeked << QString::fromLocal8Bit(std::strerror(errno));
                return;
            }
            char buf[16] = {};
            const ssize_t n = ::read(fd, buf, sizeof buf - 1);
            ::close(fd);
            peeked << QString::fromLatin1(buf, n > 0 ? int(n) : 0);
        };
        r.engine.Table().AddPluginFactory(QStringLiteral("peek"), std::make_shared<FakeFactory>(plugin));
        QList<QStringList> script = c.before;
        const QLatin1String handOver(c.handOver);
        if (!handOver.isEmpty()) {
            const int child = r.add(QStringLiteral("Child"), QStringLiteral("FILE"), script);
            r.state.Dirsifters[child].ENABLED = 0;
            QStringList fork = {QStringLiteral("ForkDirsifter"), QStringLiteral("Child"), QString()};
            if (handOver == QLatin1String("branch")) {
                fork = branchLine(QStringLiteral("move"));
                fork[7] = QString();
                fork[4] = QStringLiteral("True");
                fork[5] = QStringLiteral("Child");
            }
            script = {fork};
        }
        script << branchLine(QStringLiteral("move"), out);
        const int job = r.add(QStringLiteral("Job"), QStringLiteral("FILE"), script);
        r.state.Dirsifters[job].SCANDIRECTORY = box.file(QStringLiteral("in"));
        r.run.StartStop(QStringLiteral("Start"));
        r.engine.poller().PollDirsifters();
        EXPECT_EQ(r.monitor.ofType(2), QStringList{}) << r.monitor.lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(readFile(out + QStringLiteral("/a.txt")), QByteArray("data"));
        if (c.before.first().first() == QLatin1String("READ")) {
            EXPECT_EQ(readFile(read), QByteArray("data"));
        } else {
            EXPECT_EQ(peeked, QStringList{QStringLiteral("data")});
        }
    }
}

// No lease outlives the state check: while the file's script runs (its log
// lines, the opening and listing of a move's target folder, the action
// itself), another program that opens the file neither waits on the daemon
// nor, opening without waiting, is refused with EAGAIN. Every line the round
// says is a moment where a lease left held would show.
TEST(CheckedLease, NoLeaseIsHeldWhileTheFilesScriptRuns) {
    const struct {
        const char *what;
        const char *action; // "delete", "move", "none" (an IFTHENELSE with no action)
    } cases[] = {{"delete", "delete"}, {"move", "move"}, {"no action", "none"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        DaemonRound r;
        const QString file = box.write(QStringLiteral("in/a.txt"), "data");
        const QString out = box.file(QStringLiteral("out/new"));
        const QString action = QString::fromLatin1(c.action);
        QStringList line = branchLine(action == QLatin1String("none") ? QStringLiteral("move") : action, out);
        if (action == QLatin1String("none")) {
            line[7] = QString();
            line << QStringLiteral("True");
        }
        const int job = r.add(QStringLiteral("Job"), QStringLiteral("FILE"), {line});
        r.state.Dirsifters[job].SCANDIRECTORY = box.file(QStringLiteral("in"));
        QStringList refused;
        int looks = 0;
        r.monitor.onLine = [&](const QString &said) {
            const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ++looks;
                ::close(fd);
            } else if (errno == EWOULDBLOCK) {
                refused << said;
            }
        };
        r.run.StartStop(QStringLiteral("Start"));
        r.engine.poller().PollDirsifters();
        r.monitor.onLine = nullptr;
        EXPECT_EQ(refused, QStringList{}) << "opens refused while these lines were said";
        EXPECT_GT(looks, 0);
        EXPECT_EQ(r.monitor.ofType(2), QStringList{}) << r.monitor.lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(r.monitor.lines.contains(QStringLiteral("Processing command <IFTHENELSE> .....")))
            << r.monitor.lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(QFileInfo::exists(file), action == QLatin1String("none"));
        if (action == QLatin1String("move")) {
            EXPECT_EQ(readFile(out + QStringLiteral("/a.txt")), QByteArray("data"));
        }
    }
}

namespace {

// Dirsifter lines and system lines written by the round itself, into files
// the round then looks at: the daemon holding them open between lines is no
// other program holding them.
struct OwnLogRound {
    explicit OwnLogRound(Sandbox &box, const QString &logDirectory, int daily, const QString &scanned) {
        r.state.Settings.LOGDIRECTORY = logDirectory;
        r.state.Settings.ENABLELOGGING = 1;
        r.state.Settings.MAXLINESLOGFILE = QStringLiteral("0");
        r.state.Settings.DAILYLOGGING = daily;
        job = r.add(QStringLiteral("Archive"), QStringLiteral("FILE"),
                    {branchLine(QStringLiteral("move"), box.file(QStringLiteral("archive")))});
        r.state.Dirsifters[job].SCANDIRECTORY = scanned;
        r.run.StartStop(QStringLiteral("Start"));
    }
    DaemonRound r;
    int job = 0;
};

} // namespace

// Log files inside a scanned folder are moved like any closed file, however
// the writer keeps them between lines.
TEST(OwnLogFiles, LogsInAScannedFolderAreMovedLikeAnyClosedFile) {
    Sandbox box;
    const QString in = box.file(QStringLiteral("in"));
    QDir().mkpath(in);
    OwnLogRound round(box, in, 0, in);
    DaemonRound &r = round.r;
    // Lines that go into in/System.log and are held there.
    r.log.WriteLog(QStringLiteral("S"), QStringLiteral("Program Started"));
    r.log.WriteLog(QStringLiteral("M"), QStringLiteral("a line of the job"), 0, QString(), round.job);
    ASSERT_TRUE(QFileInfo::exists(in + QStringLiteral("/System.log")));
    r.engine.poller().PollDirsifters();
    const QString notStable = QStringLiteral("File [") + in + QStringLiteral("/System.log] is not stable");
    EXPECT_FALSE(r.monitor.lines.contains(notStable)) << r.monitor.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QFileInfo::exists(box.file(QStringLiteral("archive/System.log"))))
        << r.monitor.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QFileInfo::exists(box.file(QStringLiteral("archive/DS1_Archive.log"))))
        << r.monitor.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(r.monitor.ofType(2), QStringList{}) << r.monitor.lines.join(QLatin1Char('\n')).toStdString();
    // The next line starts a new file at the old name.
    r.log.WriteLog(QStringLiteral("S"), QStringLiteral("after the move"));
    EXPECT_EQ(readFile(in + QStringLiteral("/System.log")).count('\n'), 1);
}

// With daily folders, a job that archives the log folder takes yesterday's
// logs once the day has turned; today's stay while they are written to.
TEST(OwnLogFiles, AnArchivingJobTakesYesterdaysLogsAfterMidnight) {
    Sandbox box;
    const QString logs = box.file(QStringLiteral("logs"));
    const QString yesterday = logs + QStringLiteral("/2024/03/06");
    OwnLogRound round(box, logs, 1, yesterday);
    DaemonRound &r = round.r;
    r.clock.Set(QDateTime(QDate(2024, 3, 6), QTime(23, 59, 50)));
    r.log.WriteLog(QStringLiteral("S"), QStringLiteral("late"));
    r.log.WriteLog(QStringLiteral("M"), QStringLiteral("late job line"), 0, QString(), round.job);
    ASSERT_TRUE(QFileInfo::exists(yesterday + QStringLiteral("/System.log")));
    r.clock.Set(QDateTime(QDate(2024, 3, 7), QTime(0, 0, 30)));
    r.engine.poller().PollDirsifters();
    EXPECT_TRUE(readFile(box.file(QStringLiteral("archive/System.log"))).endsWith("[06-03-2024 23:59.50] late\r\n"));
    EXPECT_TRUE(QFileInfo::exists(box.file(QStringLiteral("archive/DS1_Archive.log"))))
        << r.monitor.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QFileInfo::exists(logs + QStringLiteral("/2024/03/07/DS1_Archive.log"))) << "today's lines go on";
    EXPECT_EQ(r.monitor.ofType(2), QStringList{}) << r.monitor.lines.join(QLatin1Char('\n')).toStdString();
}
