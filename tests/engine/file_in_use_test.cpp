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
        OpenFilesOf(f.ctx).SetProbes(probes);
    }
    bool inUse(const QString &path) {
        const QByteArray native = QFile::encodeName(path);
        const Fd folder(::open(FolderPart(native).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        EXPECT_EQ(::lstat(native.constData(), &st), 0);
        return FileInUseNow(&f.ctx, folder.get(), NamePart(native), st);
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
