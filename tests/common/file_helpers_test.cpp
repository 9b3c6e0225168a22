/*
 * Checks the file helpers on real entries in a sandbox: how a path is classed, which names a
 * wildcard finds, with what mode folders are made and what random name endings look like. Tables
 * of cases run through a loop that prints the case that failed. The two folder tests fix the umask
 * at 022, because the modes they expect depend on it, and put the old one back at the end; the
 * umask belongs to the whole process.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "test_support.h"

using namespace brv;
using brv::test::Sandbox;

TEST(FileAttributes, OneAnswerPerKindOfEntry) {
    Sandbox box;
    const QString plain = box.write(QStringLiteral("a.txt"), "x");
    const QString dot = box.write(QStringLiteral(".hidden.txt"), "x");
    const QString folder = box.file(QStringLiteral("folder"));
    QDir().mkpath(folder);
    // A pipe exists without being an ordinary file.
    const QString fifo = box.file(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The link leads to an ordinary file and still counts as not ordinary, because the entry
    // itself is judged and not what it points to.
    const QString link = box.file(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(plain, link));

    struct Case { QString path; bool exists, ordinary, hidden; };
    const Case cases[] = {
        {plain, true, true, false},
        {dot, true, true, true},
        {folder, true, false, false},
        {fifo, true, false, false},
        {link, true, false, false},
        {box.file(QStringLiteral("missing")), false, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PathExistsNoFollow(c.path), c.exists) << c.path.toStdString();
        EXPECT_EQ(IsOrdinaryFile(c.path), c.ordinary) << c.path.toStdString();
        // Only the name is looked at, so there is an answer for the missing entry as well.
        EXPECT_EQ(IsHiddenName(QFileInfo(c.path).fileName()), c.hidden) << c.path.toStdString();
    }
}

TEST(FileAttributes, ReadOnlyMeansWeMayNotWriteOrNobodyMay) {
    Sandbox box;
    const QString f = box.write(QStringLiteral("ro.txt"), "x");
    const QByteArray native = QFile::encodeName(f);
    // Reads the mode afresh on each call, so every chmod below is seen. If lstat fails the answer
    // is false, which the last check would report.
    const auto readOnly = [&] {
        struct stat st;
        if (::lstat(native.constData(), &st) != 0) return false;
        return IsReadOnlyAt(AT_FDCWD, native.constData(), st.st_mode);
    };
    EXPECT_FALSE(readOnly());
    // Owner-only write: read-only for the others, not for the owner.
    ::chmod(native.constData(), 0644);
    EXPECT_FALSE(readOnly());
    ::chmod(native.constData(), 0444);
    // The superuser may write any file, yet a file nobody may write is
    // read-only for it too.
    EXPECT_EQ(::faccessat(AT_FDCWD, native.constData(), W_OK, AT_EACCESS) != 0, ::geteuid() != 0);
    // 0444 has no write bit for anybody, so this holds for the superuser too, although the access
    // check above succeeds there.
    EXPECT_TRUE(readOnly());
}

TEST(Wildcards, MatchLikeAWindowsListing) {
    struct Case { const char *pattern, *name; bool match; };
    // A star may stand for nothing, and a question mark needs exactly one character, so "a?c"
    // refuses "ac" and "**?" refuses an empty name. The whole name has to match: "*a*b" refuses
    // "ab_a" because of the last letter. Case is ignored, and square brackets are plain
    // characters.
    const Case cases[] = {
        {"*.txt", "a.txt", true},      {"*.txt", "A.TXT", true},     {"*.txt", "a.txt.bak", false},
        {"*", "anything", true},       {"a?c", "abc", true},         {"a?c", "ac", false},
        {"*a*b*", "xxaYYbzz", true},   {"*a*b", "ab_a", false},      {"[ab].txt", "[ab].txt", true},
        {"[ab].txt", "a.txt", false},  {"report", "report", true},   {"**?", "", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WildcardMatch(QString::fromLatin1(c.pattern), QString::fromLatin1(c.name)), c.match)
            << c.pattern << " " << c.name;
    // Brackets alone do not make a path a pattern, in line with the matching above.
    EXPECT_FALSE(HasWildcards(QStringLiteral("/a/b[1].txt")));
    EXPECT_TRUE(HasWildcards(QStringLiteral("/a/b?.txt")));
}

TEST(Wildcards, ListingSkipsFoldersHiddenAndSpecialFiles) {
    Sandbox box;
    box.write(QStringLiteral("d/one.txt"), "1");
    box.write(QStringLiteral("d/Two.TXT"), "2");
    box.write(QStringLiteral("d/.three.txt"), "3");
    box.write(QStringLiteral("d/four.csv"), "4");
    QDir().mkpath(box.file(QStringLiteral("d/five.txt")));
    ::mkfifo(QFile::encodeName(box.file(QStringLiteral("d/six.txt"))).constData(), 0600);
    const QString d = box.file(QStringLiteral("d"));
    // The order is checked too: a capital T sorts before a small o, so Two.TXT comes first. The
    // hidden file, the folder and the pipe end in .txt as well and are left out.
    EXPECT_EQ(ListOrdinaryFiles(d + QStringLiteral("/*.txt")),
              QStringList({d + QStringLiteral("/Two.TXT"), d + QStringLiteral("/one.txt")}));
    // A path without wildcards yields itself if it is an ordinary file.
    EXPECT_EQ(ListOrdinaryFiles(d + QStringLiteral("/four.csv")), QStringList(d + QStringLiteral("/four.csv")));
    // Naming a hidden file in full does not get it listed, and the same goes for the folder in the
    // next check.
    EXPECT_TRUE(ListOrdinaryFiles(d + QStringLiteral("/.three.txt")).isEmpty());
    EXPECT_TRUE(ListOrdinaryFiles(d + QStringLiteral("/five.txt")).isEmpty());
    // A folder that does not exist gives an empty list, just like a pattern without a match.
    EXPECT_TRUE(ListOrdinaryFiles(d + QStringLiteral("/nothing/*")).isEmpty());
    EXPECT_TRUE(ListOrdinaryFiles(QString()).isEmpty());
}

namespace {

// Keeps the permission bits along with setuid, setgid and sticky, and drops the file type. A path
// that cannot be examined gives 0; a link is not followed.
mode_t modeOf(const QString &path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

} // namespace

TEST(MakeFolder, OneLevelWithTheCallersMode) {
    Sandbox box;
    const mode_t mask = ::umask(022);
    const QString file = box.write(QStringLiteral("file"), "x");
    const QString target = box.file(QStringLiteral("target"));
    QDir().mkpath(target);
    // The link's target is never created here, and a check after the loop makes sure that
    // MakeFolderAt did not create it through the link.
    ASSERT_TRUE(QFile::link(box.file(QStringLiteral("nowhere")), box.file(QStringLiteral("dangling"))));
    struct Case {
        const char *name;
        mode_t mode;
        int error;
        mode_t made; // 0: nothing made
    };
    const Case cases[] = {
        {"private", 0700, 0, 0700},
        {"shared", 0777, 0, 0755}, // less the umask
        {"file", 0700, EEXIST, 0},
        {"target", 0700, EEXIST, 0},
        // Never made through a link that leads nowhere.
        {"dangling", 0700, EEXIST, 0},
        {"missing/level", 0700, ENOENT, 0},
    };
    const int dir = ::open(QFile::encodeName(box.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    for (const Case &c : cases) {
        // The names are relative to dir, and only the last level is made: "missing/level" fails
        // with ENOENT because its parent is not there.
        EXPECT_EQ(MakeFolderAt(dir, c.name, c.mode), c.error) << c.name;
        if (c.made) {
            EXPECT_EQ(modeOf(box.file(QString::fromLatin1(c.name))), c.made) << c.name;
        }
    }
    EXPECT_FALSE(PathExistsNoFollow(box.file(QStringLiteral("nowhere"))));
    ::close(dir);
    ::umask(mask);
}

TEST(MakeFolder, EveryMissingLevelOfAPath) {
    Sandbox box;
    const mode_t mask = ::umask(022);
    box.write(QStringLiteral("file"), "x");
    QDir().mkpath(box.file(QStringLiteral("real")));
    ASSERT_TRUE(QFile::link(box.file(QStringLiteral("real")), box.file(QStringLiteral("link"))));
    struct Case {
        QString path;
        mode_t mode;
        bool ok;
        QString firstMade; // empty: nothing new
    };
    // The cases share one sandbox and run in order: "a/b" succeeds with nothing new because the
    // first case has already made it.
    const Case cases[] = {
        {box.file(QStringLiteral("a/b/c")), 0700, true, box.file(QStringLiteral("a"))},
        {box.file(QStringLiteral("d/e/")), 0777, true, box.file(QStringLiteral("d"))},
        {box.file(QStringLiteral("a/b")), 0700, true, {}},
        // Links on the way are followed, as the path is.
        {box.file(QStringLiteral("link/inside")), 0700, true, box.file(QStringLiteral("real/inside"))},
        {box.file(QStringLiteral("file")), 0700, false, {}},
        {box.file(QStringLiteral("file/below")), 0700, false, {}},
        {QString(), 0700, false, {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MakePath(c.path, c.mode), c.ok) << c.path.toStdString();
        if (!c.firstMade.isEmpty()) {
            // firstMade is the topmost new folder, so this shows that levels on the way get the
            // caller's mode as well: 0777 less 022 is 0755.
            EXPECT_EQ(modeOf(c.firstMade), c.mode & ~mode_t(022)) << c.path.toStdString();
        }
    }
    // The deepest levels are checked here, since the loop looks only at the first one made.
    EXPECT_EQ(modeOf(box.file(QStringLiteral("a/b/c"))), 0700u);
    EXPECT_EQ(modeOf(box.file(QStringLiteral("d/e"))), 0755u);
    ::umask(mask);
}

TEST(RandomLetters, SixLettersOrDigitsAfterTheText) {
    const QByteArray prefixes[] = {".brvmove-", ".brvaside-", "name.brvkept-", ".key.reg.", ""};
    for (const QByteArray &p : prefixes) {
        // Two calls with the same prefix have to differ, so the ending cannot depend on the prefix
        // alone.
        const QByteArray a = WithRandomLetters(p);
        const QByteArray b = WithRandomLetters(p);
        ASSERT_EQ(a.size(), p.size() + 6) << a.constData();
        EXPECT_TRUE(a.startsWith(p)) << a.constData();
        // Counting starts right after the prefix, so 6 means that the whole ending is letters or
        // digits.
        EXPECT_EQ(LettersAtStart(a.constData() + p.size()), 6u) << a.constData();
        EXPECT_NE(a, b); // one chance in 62^6 of a false alarm
    }
    struct Case {
        const char *text;
        size_t letters;
    };
    // Counting stops at the first byte that is not an ASCII letter or digit. The last text starts
    // with an accented letter, two bytes in UTF-8 and both outside ASCII, so it gives 0 although a
    // "t" follows.
    const Case cases[] = {{"", 0}, {"aZ09", 4}, {"abc-def", 3}, {"-abc", 0}, {"ab.c", 2}, {"\xc3\xa9t", 0}};
    for (const Case &c : cases) EXPECT_EQ(LettersAtStart(c.text), c.letters) << c.text;
}
