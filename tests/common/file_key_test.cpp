#include <gtest/gtest.h>

#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/file_key.h"
#include "test_support.h"

using namespace brv;
using brv::test::Sandbox;

namespace {

FileKey keyOf(const QString &path) {
    struct stat st;
    FileKey key;
    EXPECT_EQ(StatKeyAt(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, st, key), 0);
    return key;
}

void writeAt(const QString &path, const QByteArray &data, int flags) {
    const Fd fd(::open(QFile::encodeName(path).constData(), flags | O_WRONLY | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd.ok());
    ASSERT_EQ(::write(fd.get(), data.constData(), static_cast<size_t>(data.size())), data.size());
}

} // namespace

// The stat the key comes with is the stat fstatat gives.
TEST(FileKey, ComesWithTheStatOfTheFile) {
    Sandbox box;
    const QString path = box.write(QStringLiteral("a.txt"), "12345");
    struct stat st, plain;
    FileKey key;
    ASSERT_EQ(StatKeyAt(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, st, key), 0);
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &plain), 0);
    EXPECT_EQ(st.st_dev, plain.st_dev);
    EXPECT_EQ(st.st_ino, plain.st_ino);
    EXPECT_EQ(st.st_size, plain.st_size);
    EXPECT_EQ(st.st_mode, plain.st_mode);
    EXPECT_EQ(st.st_mtim.tv_sec, plain.st_mtim.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, plain.st_mtim.tv_nsec);
    EXPECT_EQ(key, FileKey::Of(plain));

    const Fd fd(::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC));
    ASSERT_TRUE(fd.ok());
    FileKey viaFd;
    ASSERT_EQ(StatKeyOf(fd.get(), st, viaFd), 0);
    EXPECT_EQ(viaFd.birth, key.birth);
    EXPECT_EQ(viaFd, key);

    errno = 0;
    EXPECT_EQ(StatKeyAt(AT_FDCWD, QFile::encodeName(box.file(QStringLiteral("none"))).constData(), 0, st, key), -1);
    EXPECT_EQ(errno, ENOENT);
}

// What each common way of writing a file does to its identity.
TEST(FileKey, TellsANewVersionFromTheOldEvenUnderTheOldInodeNumber) {
    Sandbox box;
    const QString path = box.write(QStringLiteral("a.txt"), "first");
    if (!keyOf(path).HasBirth()) GTEST_SKIP() << "this file system keeps no birth time";

    struct Case {
        const char *what;
        std::function<void()> change;
        bool same;
    } cases[] = {
        {"written over in place", [&] { writeAt(path, "second", O_TRUNC); }, true},
        {"appended to", [&] { writeAt(path, "more", O_APPEND); }, true},
        {"given a second name", [&] { ASSERT_EQ(::link(QFile::encodeName(path).constData(),
                                                       QFile::encodeName(path + ".2").constData()), 0); },
         true},
        // cp --remove-destination: the name is removed and made again, and
        // ext4 hands the freed inode number straight back.
        {"removed and made again",
         [&] {
             ASSERT_TRUE(QFile::remove(path));
             writeAt(path, "new", O_CREAT | O_EXCL);
         },
         false},
        // sed -i: a new file renamed over the name.
        {"replaced by a rename",
         [&] {
             writeAt(path + ".tmp", "edited", O_CREAT | O_EXCL);
             ASSERT_EQ(::rename(QFile::encodeName(path + ".tmp").constData(), QFile::encodeName(path).constData()), 0);
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path + ".2");
        const FileKey before = keyOf(path);
        c.change();
        const FileKey after = keyOf(path);
        EXPECT_EQ(after == before, c.same);
        EXPECT_EQ(SameIdentity(after, before), c.same);
    }
}

// A key with no birth time (a file system that keeps none, a call that gave
// none) goes by device and inode; two birth times must agree.
TEST(FileKey, ABirthTimeCountsOnlyWhereBothSidesHaveOne) {
    const struct {
        FileKey a, b;
        bool same;
    } cases[] = {
        {{1, 2, 0}, {1, 2, 0}, true},
        {{1, 2, 0}, {1, 2, 7}, true},
        {{1, 2, 7}, {1, 2, 7}, true},
        {{1, 2, 7}, {1, 2, 8}, false},
        {{1, 2, 7}, {1, 3, 7}, false},
        {{1, 2, 7}, {2, 2, 7}, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.a == c.b, c.same);
        EXPECT_EQ(c.b == c.a, c.same);
        if (c.same) {
            EXPECT_EQ(FileKeyHash()(c.a), FileKeyHash()(c.b));
        }
    }
    EXPECT_FALSE(FileKey{}.Known());
}
