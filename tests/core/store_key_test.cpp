// The access-list tool's save and the scrambler key it makes and reads, on
// stores that are not the running user's plain folder: one reached through
// a link another user planted, one on FAT, one that cannot be written.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/registry_store.h"
#include "core/access_list.h"
#include "core/registry_settings.h"
#include "core/scrambler.h"
#include "fat_volume.h"
#include "test_support.h"

using namespace brv;
using brv::test::Sandbox;

namespace {

QByteArray native(const QString &path) { return QFile::encodeName(path); }

const QString kKey = QStringLiteral("A1b2C3d4E5f6G7h8I9j0");

} // namespace

// A store root that is a link in a folder another user may write is no
// store of root's: neither its key nor its values are read through it, as
// no save would follow it either. Root's own store behind the link stays
// root's.
TEST(StoreKey, ReadsFollowNoLinkASaveWouldNotFollow) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    Sandbox box;
    const QString mine = box.file(QStringLiteral("root-only"));
    box.write(QStringLiteral("root-only/scrambler.key"), kKey.toLatin1() + '\n');
    ASSERT_EQ(::chmod(native(mine + QStringLiteral("/scrambler.key")).constData(), 0600), 0);
    RegistryStore rootStore(mine);
    ASSERT_TRUE(rootStore.Write(kDaemonRegistryKey, QStringLiteral("AccessList"), QStringLiteral("00FF")));
    ASSERT_EQ(::chmod(native(mine).constData(), 0700), 0);
    // The operator's home, with her store swapped for a link to root's.
    const QString home = box.file(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(::chown(native(home).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(native(box.path()).constData(), 0755), 0);
    const QString link = home + QStringLiteral("/registry");
    ASSERT_TRUE(QFile::link(mine, link));

    EXPECT_FALSE(Scrambler::FromRegistryRoot(link).HasKey());
    EXPECT_FALSE(RegistryStore(link).Read(kDaemonRegistryKey, QStringLiteral("AccessList")).has_value());
    // Through a link in a folder of root's own it is root's store.
    const QString trusted = box.file(QStringLiteral("through"));
    ASSERT_TRUE(QFile::link(mine, trusted));
    EXPECT_TRUE(Scrambler::FromRegistryRoot(trusted).HasKey());
    EXPECT_EQ(RegistryStore(trusted).Read(kDaemonRegistryKey, QStringLiteral("AccessList")), QStringLiteral("00FF"));
}

// The README's access-list step on a store kept on a FAT volume: neither a
// rename that refuses to replace nor a hard link exists there (FUSE FAT),
// and the lock file and the key are made all the same.
TEST(StoreKey, AStoreOnFatSaves) {
    Sandbox box;
    brv::test::FatVolume fat(box.file(QStringLiteral("fat")));
    if (!fat.mounted) GTEST_SKIP() << fat.why.toStdString();
    SCOPED_TRACE(fat.kind.toStdString());
    const QString root = fat.dir + QStringLiteral("/registry");
    RegistryStore store(root);
    const AccessListWriteResult r = WriteAccessList(store, false, QStringLiteral("127.0.0.1"), QStringLiteral("HOST"));
    ASSERT_TRUE(r.ok) << r.text.toStdString();
    EXPECT_TRUE(r.keyMade);
    const Scrambler key = Scrambler::FromRegistryRoot(root);
    ASSERT_TRUE(key.HasKey());
    EXPECT_EQ(key.UnscrambleText(store.Read(kDaemonRegistryKey, kAccessListValue).value_or(QString())),
              QStringLiteral("127.0.0.1"));
    // A second save finds the lock file and the key where the first left them.
    const AccessListWriteResult again = WriteAccessList(store, true, QStringLiteral("10."), QStringLiteral("HOST"));
    ASSERT_TRUE(again.ok) << again.text.toStdString();
    EXPECT_FALSE(again.keyMade);
    EXPECT_EQ(key.UnscrambleText(store.Read(kDaemonRegistryKey, kAccessListValue).value_or(QString())),
              QStringLiteral("10."));
    EXPECT_EQ(QDir(root).entryList(QDir::Files | QDir::Hidden), (QStringList{QStringLiteral("scrambler.key"),
                                                                            QStringLiteral("software#corvath#brimvale#daemon.reg"),
                                                                            QStringLiteral("store.lock")}));
}

// What the tool says when it writes nothing: the reason, every time.
TEST(StoreKey, TheToolSaysWhyNothingWasWritten) {
    struct Case {
        const char *what;
        const char *rootKind; // "file", "fifo" or "folder"
        QString list;
        const char *says;
    };
    const Case cases[] = {
        {"a store root that is a file", "file", QStringLiteral("10."), "Not a directory"},
        {"a store root that is a FIFO", "fifo", QStringLiteral("10."), "Not a directory"},
        {"a list beyond Latin-1", "folder", QStringLiteral("10.;\u0661\u0660.;caf\u00e9"),
         "holds characters the scrambler cannot hold (\u0661\u0660)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const QString root = box.file(QStringLiteral("store"));
        if (QByteArray(c.rootKind) == "file") box.write(QStringLiteral("store"), "x");
        if (QByteArray(c.rootKind) == "fifo") ASSERT_EQ(::mkfifo(native(root).constData(), 0600), 0);
        RegistryStore store(root);
        const AccessListWriteResult r = WriteAccessList(store, false, c.list, QStringLiteral("HOST"));
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.text.contains(QString::fromUtf8(c.says))) << r.text.toStdString();
        EXPECT_TRUE(r.text.endsWith(QStringLiteral("nothing was written"))) << r.text.toStdString();
        EXPECT_FALSE(store.Read(kDaemonRegistryKey, kAccessListValue).has_value());
    }
}

// A store its owner made read-only: the tool run by that owner says so.
TEST(StoreKey, AReadOnlyStoreIsSaidToBeOne) {
    if (!brv::test::CanActAsOtherUsers()) GTEST_SKIP() << "needs root and the right to act as other users";
    Sandbox box;
    ASSERT_EQ(::chmod(native(box.path()).constData(), 0755), 0);
    const QString root = box.file(QStringLiteral("registry"));
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_EQ(::chown(native(root).constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(native(root).constData(), 0500), 0);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int code = brv::test::RunAs(brv::test::kNobody, [&] {
        RegistryStore store(root);
        const AccessListWriteResult r = WriteAccessList(store, false, QStringLiteral("10."), QStringLiteral("HOST"));
        const QByteArray text = r.text.toUtf8();
        (void)!::write(pipeFds[1], text.constData(), static_cast<size_t>(text.size()));
        return r.ok ? 1 : 0;
    });
    ::close(pipeFds[1]);
    char buffer[4096];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    ::close(pipeFds[0]);
    EXPECT_EQ(code, 0);
    const QString text = QString::fromUtf8(buffer, n > 0 ? n : 0);
    EXPECT_TRUE(text.contains(QStringLiteral("Permission denied"))) << text.toStdString();
}
