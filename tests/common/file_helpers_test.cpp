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
    const QString fifo = box.file(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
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
        EXPECT_EQ(IsHiddenName(QFileInfo(c.path).fileName()), c.hidden) << c.path.toStdString();
    }
}

TEST(FileAttributes, ReadOnlyMeansWeMayNotWriteOrNobodyMay) {
    Sandbox box;
    const QString f = box.write(QStringLiteral("ro.txt"), "x");
    const QByteArray native = QFile::encodeName(f);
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
    EXPECT_TRUE(readOnly());
}

TEST(Wildcards, MatchLikeAWindowsListing) {
    struct Case { const char *pattern, *name; bool match; };
    const Case cases[] = {
        {"*.txt", "a.txt", true},      {"*.txt", "A.TXT", true},     {"*.txt", "a.txt.bak", false},
        {"*", "anything", true},       {"a?c", "abc", true},         {"a?c", "ac", false},
        {"*a*b*", "xxaYYbzz", true},   {"*a*b", "ab_a", false},      {"[ab].txt", "[ab].txt", true},
        {"[ab].txt", "a.txt", false},  {"report", "report", true},   {"**?", "", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WildcardMatch(QString::fromLatin1(c.pattern), QString::fromLatin1(c.name)), c.match)
            << c.pattern << " " << c.name;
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
    EXPECT_EQ(ListOrdinaryFiles(d + QStringLiteral("/*.txt")),
              QStringList({d + QStringLiteral("/Two.TXT"), d + QStringLiteral("/one.txt")}));
    EXPECT_EQ(ListOrdinaryFiles(d + QStringLiteral("/four.csv")), QStringList(d + QStringLiteral("/four.csv")));
    EXPECT_TRUE(ListOrdinaryFiles(d + QStringLiteral("/.three.txt")).isEmpty());
    EXPECT_TRUE(ListOrdinaryFiles(d + QStringLiteral("/five.txt")).isEmpty());
    EXPECT_TRUE(ListOrdinaryFiles(d + QStringLiteral("/nothing/*")).isEmpty());
    EXPECT_TRUE(ListOrdinaryFiles(QString()).isEmpty());
}
