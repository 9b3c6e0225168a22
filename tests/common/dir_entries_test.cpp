/*
 * Runs the folder listing on real folders in a sandbox and checks what it visits, when it stops,
 * what it returns and what it leaves open. The visitor's answer steers the listing: true goes on,
 * false ends it. The result is 0, or an errno value when the folder could not be listed. Two tests
 * compare the number of open descriptors before and after, while the descriptor passed in stays
 * the test's own to close.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/dir_entries.h"
#include "common/file_helpers.h"
#include "test_support.h"

using namespace brv;
using brv::test::Sandbox;

namespace {

QByteArray native(const QString &path) { return QFile::encodeName(path); }

int openFolder(const QString &path) { return ::open(native(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// Counts through the listing itself, whose own descriptor on /proc/self/fd may be among the
// entries. That adds the same amount each time, so compare two results and do not rely on one
// alone.
int openDescriptors() {
    int n = 0;
    ForEachEntryAt(AT_FDCWD, "/proc/self/fd", [&n](const DirEntry &) {
        ++n;
        return true;
    });
    return n;
}

} // namespace

TEST(ForEachEntry, ListsWhatIsThereAndStopsWhenAsked) {
    struct Case {
        const char *what;
        std::vector<std::string> files;
        std::vector<std::string> folders;
        int stopAfter; // -1: never
        size_t seen;
    };
    std::vector<std::string> many;
    // Large enough that the folder is unlikely to come back in a single read, so going on to the
    // next batch is covered too.
    for (int i = 0; i < 1500; ++i) many.push_back("f" + std::to_string(i));
    const Case cases[] = {
        {"empty folder", {}, {}, -1, 0},
        {"one file and one folder", {"a"}, {"sub"}, -1, 2},
        {"many entries", many, {}, -1, many.size()},
        {"stopped at the first", many, {}, 1, 1},
        {"stopped midway", many, {}, 700, 700},
        // Only "." and ".." are the listing's own; names that merely start
        // with dots, and names no text could show, are the caller's.
        {"odd names", {"...", ".hidden", "..x", "-", " lead", "new\nline", "\xff\xfe", "a*?[", "\\"}, {".d"}, -1, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const QString list = box.file(QStringLiteral("list"));
        QDir().mkpath(list);
        const QByteArray root = native(list);
        for (const auto &f : c.files) {
            // The names are used as raw bytes, since "\xff\xfe" is no valid UTF-8 and might not
            // survive a QString. O_EXCL makes a name listed twice in a case fail here.
            const int fd = ::open((root + '/' + f.c_str()).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0) << f;
            ::close(fd);
        }
        for (const auto &d : c.folders) ASSERT_EQ(::mkdir((root + '/' + d.c_str()).constData(), 0700), 0);
        std::set<std::string> expected(c.files.begin(), c.files.end());
        expected.insert(c.folders.begin(), c.folders.end());

        const int fd = openFolder(list);
        ASSERT_GE(fd, 0);
        std::set<std::string> seen;
        const int error = ForEachEntry(fd, [&](const DirEntry &e) {
            // insert reports false for a name it already holds, so an entry visited twice is a
            // failure.
            EXPECT_TRUE(seen.insert(e.name).second) << e.name;
            // The listing's descriptor serves the *at calls.
            struct stat st;
            EXPECT_EQ(::fstatat(e.dirFd, e.name, &st, AT_SYMLINK_NOFOLLOW), 0) << e.name;
            // Some file systems do not tell the type in the listing; there is nothing to compare
            // then.
            if (e.type != DT_UNKNOWN) {
                EXPECT_EQ(e.type == DT_DIR, S_ISDIR(st.st_mode)) << e.name;
            }
            // The current entry is already in the set: with stopAfter 1, 1 < 1 is false and the
            // listing ends after one visit.
            return c.stopAfter < 0 || static_cast<int>(seen.size()) < c.stopAfter;
        });
        ::close(fd);
        EXPECT_EQ(error, 0);
        // The order of a listing is not fixed, so a stopped one is checked by its count and by
        // each name being an expected one.
        EXPECT_EQ(seen.size(), c.seen);
        for (const auto &s : seen) EXPECT_TRUE(expected.count(s)) << s;
        EXPECT_FALSE(seen.count(".") || seen.count(".."));
        // Names the sandbox's own clean-up could not spell.
        for (const auto &f : c.files) ::unlink((root + '/' + f.c_str()).constData());
        for (const auto &d : c.folders) ::rmdir((root + '/' + d.c_str()).constData());
    }
}

TEST(ForEachEntry, LeavesTheCallersDescriptorAsItWas) {
    Sandbox box;
    for (int i = 0; i < 50; ++i) box.write(QStringLiteral("list/f%1").arg(i), "x");
    const int fd = openFolder(box.file(QStringLiteral("list")));
    ASSERT_GE(fd, 0);
    // The caller has read part of the listing itself.
    char buffer[512];
    // Moves the descriptor's offset away from the start. Fifty entries do not fit in 512 bytes, so
    // some are still unread, and a listing that went on from here would miss those already taken.
    ASSERT_GT(::syscall(SYS_getdents64, fd, buffer, sizeof buffer), 0);
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    const int before = openDescriptors();

    // The second round shows that the first one used nothing up: a listing that left the offset at
    // the end would find fewer than 50 now.
    for (int round = 0; round < 2; ++round) {
        int n = 0;
        EXPECT_EQ(ForEachEntry(fd, [&n](const DirEntry &) {
                      ++n;
                      return true;
                  }),
                  0);
        EXPECT_EQ(n, 50) << round;
    }
    // fcntl would give -1 for a closed descriptor, so this shows both that it is open and that its
    // flag is unchanged.
    EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), at);
    EXPECT_EQ(openDescriptors(), before);
    ::close(fd);
}

TEST(ForEachEntry, ClosesItsListingHoweverTheLoopEnds) {
    Sandbox box;
    box.write(QStringLiteral("a"), "x");
    box.write(QStringLiteral("b"), "x");
    const int fd = openFolder(box.path());
    ASSERT_GE(fd, 0);
    const int before = openDescriptors();
    // Stopping early counts as success, not as an error.
    EXPECT_EQ(ForEachEntry(fd, [](const DirEntry &) { return false; }), 0);
    // The return type is spelled out because a body that only throws would be deduced as void.
    EXPECT_THROW(ForEachEntry(fd, [](const DirEntry &) -> bool { throw std::runtime_error("visitor"); }),
                 std::runtime_error);
    EXPECT_EQ(openDescriptors(), before);
    ::close(fd);
}

TEST(ForEachEntry, ReportsWhyNothingCouldBeListed) {
    Sandbox box;
    const QString file = box.write(QStringLiteral("plain"), "x");
    const QString folder = box.file(QStringLiteral("folder"));
    QDir().mkpath(folder);
    const QString link = box.file(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(folder, link));
    // For calls that must visit nothing: each entry that arrives is recorded as a failure under
    // its name.
    const auto never = [](const DirEntry &e) -> bool {
        ADD_FAILURE() << e.name;
        return true;
    };

    const int fileFd = ::open(native(file).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fileFd, 0);
    // An open descriptor is not enough; it has to be a folder's.
    EXPECT_EQ(ForEachEntry(fileFd, never), ENOTDIR);
    ::close(fileFd);
    EXPECT_EQ(ForEachEntry(-1, never), EBADF);
    EXPECT_EQ(ForEachEntryAt(AT_FDCWD, native(box.file(QStringLiteral("missing"))).constData(), never), ENOENT);
    // A link as the last part is listed only when the caller allows it.
    EXPECT_NE(ForEachEntryAt(AT_FDCWD, native(link).constData(), never, O_NOFOLLOW), 0);
    // The folder behind the link is empty, so a successful listing visits nothing either.
    EXPECT_EQ(ForEachEntryAt(AT_FDCWD, native(link).constData(), never), 0);
}
