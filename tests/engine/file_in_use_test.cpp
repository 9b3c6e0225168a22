#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "engine/file_in_use.h"
#include "scan_fixture.h"
#include "test_support.h"

using namespace brv;
using brv::test::Sandbox;

namespace {

constexpr long kExt4 = 0xEF53;
constexpr long kCifs = static_cast<long>(0xFF534D42);

long onExt4(int) { return kExt4; }
long onCifs(int) { return kCifs; }

// A context whose in-use test sees every descriptor's file on one
// file-system type.
struct FileSystemAs {
    explicit FileSystemAs(long (*type)(int)) {
        InUseProbes probes = SystemInUseProbes();
        probes.FileSystemType = type;
        f.ctx.Files.Leases.SetProbes(probes);
    }
    bool inUse(const QString &path) {
        const QByteArray native = QFile::encodeName(path);
        const Fd folder(::open(FolderPart(native).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        EXPECT_EQ(::lstat(native.constData(), &st), 0);
        return FileInUseNow(f.ctx.Files, folder.get(), NamePart(native), st);
    }
    brv::test::EngineFixture f;
};

} // namespace

TEST(LeaseRefusal, MeansInUseOnlyOnLocalFileSystems) {
    const struct {
        const char *name;
        unsigned long type;
        bool local;
    } cases[] = {
        {"ext4", 0xEF53, true},          {"xfs", 0x58465342, true},   {"btrfs", 0x9123683E, true},
        {"tmpfs", 0x01021994, true},     {"cifs", 0xFF534D42, false}, {"smb2", 0xFE534D42, false},
        {"nfs", 0x6969, false},          {"9p", 0x01021997, false},   {"fuse", 0x65735546, false},
        {"ceph", 0x00C36400, false},     {"afs", 0x5346414F, false},  {"unknown", 0x12345678, false},
    };
    for (const auto &c : cases) EXPECT_EQ(LeaseRefusalMeansInUse(static_cast<long>(c.type)), c.local) << c.name;
}

// A network client refuses a write lease whenever its server granted no
// caching, with nobody holding the file. Our own second descriptor makes
// the kernel refuse it here; the walk of /proc never counts our own process,
// so it stands in for a file nobody else holds.
TEST(LeaseRefusal, OnANetworkShareTheWalkDecides) {
    Sandbox box;
    const QString path = box.write(QStringLiteral("share/report.csv"), "data");
    const Fd own(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(own.ok());
    {
        FileSystemAs local(onExt4);
        EXPECT_TRUE(local.inUse(path)) << "local: a refusal is a holder";
    }
    {
        FileSystemAs share(onCifs);
        EXPECT_FALSE(share.inUse(path)) << "share: nobody in /proc holds it";
        // A holder the walk can see still counts.
        QProcess holder;
        holder.start(QStringLiteral("bash"),
                     {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; echo ready; exec sleep 30"), path});
        ASSERT_TRUE(holder.waitForReadyRead(10000));
        EXPECT_TRUE(share.inUse(path)) << "share: held by another process";
        holder.kill();
        holder.waitForFinished(5000);
    }
}

namespace {

// A stand-in for /proc with one other process, which holds a file open
// while its descriptor's link is there.
struct FakeProc {
    explicit FakeProc(const Sandbox &box) : fd3(QFile::encodeName(box.file(QStringLiteral("proc/12/fd/3")))) {
        box.write(QStringLiteral("proc/self/fd/.keep"), "");
        box.write(QStringLiteral("proc/12/fd/.keep"), "");
        box.write(QStringLiteral("proc/locks"), "");
        root = QFile::encodeName(box.file(QStringLiteral("proc")));
    }
    void open(const QString &path) { ASSERT_EQ(::symlink(QFile::encodeName(path).constData(), fd3.constData()), 0); }
    void close() { ASSERT_EQ(::unlink(fd3.constData()), 0); }
    QByteArray fd3, root;
};

} // namespace

// What one walk answers for, on the table's clock: its snapshot serves for
// kMaxAge; a file changed since the walk began is in doubt until a walk
// made after the change, and walks come no closer than kMinInterval.
TEST(ProcSnapshot, AWalkAnswersForItsAgeAndNotForAFileChangedSince) {
    Sandbox box;
    FakeProc proc(box);
    const QString early = box.write(QStringLiteral("in/early.dat"), "x");
    const QString late = box.write(QStringLiteral("in/late.dat"), "y");
    // File times come from the kernel's coarse clock: once it has passed
    // their making, only a later change is one "since a walk".
    struct stat made {};
    ASSERT_EQ(::lstat(QFile::encodeName(late).constData(), &made), 0);
    struct timespec now {};
    do {
        ::usleep(1000);
        ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    } while (now.tv_sec < made.st_ctim.tv_sec ||
             (now.tv_sec == made.st_ctim.tv_sec && now.tv_nsec <= made.st_ctim.tv_nsec));
    FixedClock clock(QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0)));
    ProcSnapshot table(clock);
    table.SetProcRoot(proc.root);
    // The caller's lstat and the moment it was taken, as the state check does.
    auto ask = [&](const QString &path) {
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        return table.Query(st, clock.MonotonicNow());
    };
    using Answer = ProcSnapshot::Answer;
    const qint64 maxAge = ProcSnapshot::kMaxAge.count(), minInterval = ProcSnapshot::kMinInterval.count();

    EXPECT_EQ(ask(early), Answer::NotOpen);
    EXPECT_EQ(table.WalkCount(), 1);
    proc.open(early);
    clock.AdvanceMs(maxAge);
    EXPECT_EQ(ask(early), Answer::NotOpen) << "opened unchanged, within the snapshot's age: unseen";
    EXPECT_EQ(table.WalkCount(), 1);
    clock.AdvanceMs(1);
    EXPECT_EQ(ask(early), Answer::Open) << "the snapshot is older than its age";
    EXPECT_EQ(table.WalkCount(), 2);

    clock.AdvanceMs(1);
    proc.close();
    proc.open(late);
    {
        QFile writer(late);
        ASSERT_TRUE(writer.open(QIODevice::Append));
        ASSERT_EQ(writer.write("more"), 4);
    }
    EXPECT_EQ(ask(late), Answer::Unsure) << "changed since the walk, which is too recent to repeat";
    clock.AdvanceMs(minInterval - 2);
    EXPECT_EQ(ask(late), Answer::Unsure) << "still too recent";
    EXPECT_EQ(table.WalkCount(), 2);
    clock.AdvanceMs(1);
    EXPECT_EQ(ask(late), Answer::Open) << "walked again";
    EXPECT_EQ(table.WalkCount(), 3);
    clock.AdvanceMs(1);
    EXPECT_EQ(ask(late), Answer::Open) << "unchanged since the walk made for it";
    EXPECT_EQ(ask(early), Answer::NotOpen) << "closed";
    EXPECT_EQ(table.WalkCount(), 3);
}
