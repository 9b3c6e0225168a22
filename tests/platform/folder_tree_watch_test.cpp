#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/folder_tree_watch.h"
#include "test_support.h"

using namespace brv;
using brv::test::Sandbox;

namespace {

using Kind = FolderTreeChange::Kind;

struct Recorder {
    std::vector<FolderTreeChange> changes;
    FolderTreeWatch::Handler handler() {
        return [this](const FolderTreeChange &c) { changes.push_back(c); };
    }
    bool sawAt(Kind what, const QString &path) const {
        for (const FolderTreeChange &c : changes)
            if (c.What == what && c.Path == path) return true;
        return false;
    }
    bool waitFor(Kind what, const QString &path) {
        return test::WaitUntil([&] { return sawAt(what, path); });
    }
    int count(Kind what, const QString &path) const {
        int n = 0;
        for (const FolderTreeChange &c : changes) n += c.What == what && c.Path == path;
        return n;
    }
    // Any report naming something at or below path.
    bool sawBelow(const QString &path) const {
        for (const FolderTreeChange &c : changes)
            if (c.Path == path || c.Path.startsWith(path + QLatin1Char('/')) || c.NewPath.startsWith(path + QLatin1Char('/')))
                return true;
        return false;
    }
};

// Made with plain system calls, so nothing runs the event loop between them.
void makeFolder(const QString &path) { ASSERT_EQ(::mkdir(QFile::encodeName(path).constData(), 0755), 0) << path.toStdString(); }
void makeFile(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    ::close(fd);
}

TEST(FolderTreeWatch, FoldersBelowAreWatchedWhetherTheyWereThereMadeOrMovedIn) {
    Sandbox box;
    box.write(QStringLiteral("root/old/deeper/.hidden/keep"), "k");
    box.write(QStringLiteral("outside/tree/inner/keep"), "k");
    const QString root = box.file(QStringLiteral("root"));
    Recorder r;
    const auto watch = WatchFolderTree(root, r.handler());
    ASSERT_TRUE(watch);
    EXPECT_EQ(watch->Root(), root);

    // A folder that was there at the start, however deep and hidden.
    const QString early = box.write(QStringLiteral("root/old/deeper/.hidden/a.txt"), "a");
    EXPECT_TRUE(r.waitFor(Kind::Created, early));
    EXPECT_TRUE(r.waitFor(Kind::Written, early));

    // A folder made later, and one moved in with folders already inside.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/new")));
    ASSERT_TRUE(r.waitFor(Kind::Created, root + QStringLiteral("/new")));
    const QString made = box.write(QStringLiteral("root/new/b.txt"), "b");
    EXPECT_TRUE(r.waitFor(Kind::Created, made));
    ASSERT_TRUE(QFile::rename(box.file(QStringLiteral("outside/tree")), root + QStringLiteral("/tree")));
    ASSERT_TRUE(r.waitFor(Kind::Created, root + QStringLiteral("/tree")));
    const QString carried = box.write(QStringLiteral("root/tree/inner/c.txt"), "c");
    EXPECT_TRUE(r.waitFor(Kind::Created, carried));

    // A move within the tree is one rename; a move out of it, a removal.
    const QString renamed = root + QStringLiteral("/old/moved.txt");
    ASSERT_TRUE(QFile::rename(early, renamed));
    ASSERT_TRUE(test::WaitUntil([&] {
        for (const FolderTreeChange &c : r.changes)
            if (c.What == Kind::Renamed && c.Path == early && c.NewPath == renamed && !c.Folder) return true;
        return false;
    }));
    ASSERT_TRUE(QFile::rename(renamed, box.file(QStringLiteral("gone.txt"))));
    EXPECT_TRUE(r.waitFor(Kind::Deleted, renamed));
}

TEST(FolderTreeWatch, ALinkToAFolderIsNotFollowed) {
    Sandbox box;
    box.write(QStringLiteral("elsewhere/keep"), "k");
    box.write(QStringLiteral("root/keep"), "k");
    const QString root = box.file(QStringLiteral("root"));
    ASSERT_TRUE(QFile::link(box.file(QStringLiteral("elsewhere")), root + QStringLiteral("/link")));
    Recorder r;
    const auto watch = WatchFolderTree(root, r.handler());
    ASSERT_TRUE(watch);
    box.write(QStringLiteral("elsewhere/unseen.txt"), "u");
    const QString seen = box.write(QStringLiteral("root/seen.txt"), "s");
    ASSERT_TRUE(r.waitFor(Kind::Written, seen));
    for (const FolderTreeChange &c : r.changes)
        EXPECT_FALSE(c.Path.contains(QStringLiteral("unseen"))) << c.Path.toStdString();
}

TEST(FolderTreeWatch, RemovingTheRootIsToldAndAMissingRootIsNoWatch) {
    Sandbox box;
    box.write(QStringLiteral("root/keep"), "k");
    const QString root = box.file(QStringLiteral("root"));
    Recorder r;
    auto watch = WatchFolderTree(root, r.handler());
    ASSERT_TRUE(watch);
    ASSERT_TRUE(QDir(root).removeRecursively());
    EXPECT_TRUE(r.waitFor(Kind::RootGone, root));
    EXPECT_FALSE(WatchFolderTree(box.file(QStringLiteral("nowhere")), r.handler()));
    EXPECT_FALSE(WatchFolderTree(QString(), r.handler()));
    box.write(QStringLiteral("plain"), "p");
    EXPECT_FALSE(WatchFolderTree(box.file(QStringLiteral("plain")), r.handler()));
}

TEST(FolderTreeWatch, AHandlerThatEndsTheWatchGetsNoMoreReports) {
    Sandbox box;
    box.write(QStringLiteral("root/keep"), "k");
    const QString root = box.file(QStringLiteral("root"));
    std::unique_ptr<FolderTreeWatch> watch;
    int reports = 0;
    watch = WatchFolderTree(root, [&](const FolderTreeChange &) {
        ++reports;
        watch.reset();
    });
    ASSERT_TRUE(watch);
    // Several changes wait in the kernel's queue before the watch reads them.
    box.write(QStringLiteral("root/a"), "a");
    box.write(QStringLiteral("root/b"), "b");
    ASSERT_TRUE(test::WaitUntil([&] { return !watch; }));
    test::Settle(50);
    EXPECT_EQ(reports, 1);
}

} // namespace

namespace {

// A folder made and filled before the watch has read that it was made: its
// watch comes too late for the events of what was put in it, so the walk
// that watches it reports everything it finds there, at every depth, once.
TEST(FolderTreeWatch, AFolderMadeAndFilledAtOnceReportsAllItHolds) {
    Sandbox box;
    box.write(QStringLiteral("root/keep"), "k");
    const QString root = box.file(QStringLiteral("root"));
    Recorder r;
    const auto watch = WatchFolderTree(root, r.handler());
    ASSERT_TRUE(watch);
    QStringList files;
    QStringList folders;
    QString folder = root + QStringLiteral("/burst");
    makeFolder(folder);
    folders << folder;
    for (int i = 0; i < 200; ++i) files << folder + QStringLiteral("/f%1.txt").arg(i);
    for (const QString &f : std::as_const(files)) makeFile(f);
    // A deep branch, a file at each level.
    for (int depth = 0; depth < 40; ++depth) {
        folder += QStringLiteral("/d%1").arg(depth);
        makeFolder(folder);
        folders << folder;
        files << folder + QStringLiteral("/at.txt");
        makeFile(files.last());
    }
    ASSERT_TRUE(test::WaitUntil([&] {
        for (const QString &f : std::as_const(files))
            if (!r.sawAt(Kind::Created, f)) return false;
        return true;
    })) << "reported " << r.changes.size();
    test::Settle(100);
    for (const QString &f : std::as_const(files)) EXPECT_EQ(r.count(Kind::Created, f), 1) << f.toStdString();
    for (const QString &f : std::as_const(folders)) EXPECT_EQ(r.count(Kind::Created, f), 1) << f.toStdString();
    // What is written there later is reported as it happens.
    const QString later = box.write(QStringLiteral("root/burst/d0/d1/later.txt"), "l");
    EXPECT_TRUE(r.waitFor(Kind::Written, later));
}

// A folder moved off the tree is no longer watched: what happens in it is
// not reported under a path that no longer exists. A folder moved within
// the tree reports under its new name.
TEST(FolderTreeWatch, AFolderMovedOffTheTreeLosesItsWatchAndOneMovedWithinItsNames) {
    Sandbox box;
    box.write(QStringLiteral("root/away/inner/keep"), "k");
    box.write(QStringLiteral("root/within/inner/keep"), "k");
    box.write(QStringLiteral("outside/keep"), "k");
    const QString root = box.file(QStringLiteral("root"));
    Recorder r;
    const auto watch = WatchFolderTree(root, r.handler());
    ASSERT_TRUE(watch);
    ASSERT_TRUE(QFile::rename(root + QStringLiteral("/away"), box.file(QStringLiteral("outside/away"))));
    ASSERT_TRUE(r.waitFor(Kind::Deleted, root + QStringLiteral("/away")));
    ASSERT_TRUE(QFile::rename(root + QStringLiteral("/within"), root + QStringLiteral("/renamed")));
    ASSERT_TRUE(test::WaitUntil([&] {
        for (const FolderTreeChange &c : r.changes)
            if (c.What == Kind::Renamed && c.Folder && c.NewPath == root + QStringLiteral("/renamed")) return true;
        return false;
    }));
    r.changes.clear();
    box.write(QStringLiteral("outside/away/gone.txt"), "g");
    box.write(QStringLiteral("outside/away/inner/gone.txt"), "g");
    const QString moved = box.write(QStringLiteral("root/renamed/inner/here.txt"), "h");
    EXPECT_TRUE(r.waitFor(Kind::Written, moved));
    const QString marker = box.write(QStringLiteral("root/marker"), "m");
    ASSERT_TRUE(r.waitFor(Kind::Written, marker));
    EXPECT_FALSE(r.sawBelow(root + QStringLiteral("/away")));
    EXPECT_FALSE(r.sawBelow(root + QStringLiteral("/within")));
}

// When the kernel's queue overflows, reports are lost, among them those of
// folders made and moved meanwhile: the tree is watched again as it stands.
TEST(FolderTreeWatch, AfterAnOverflowTheTreeIsWatchedAsItStands) {
    const QStringList limit = test::readLines(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    const int queued = limit.isEmpty() ? 0 : limit.first().toInt();
    if (queued <= 0 || queued > 100000) GTEST_SKIP() << "queue limit " << queued;
    Sandbox box;
    box.write(QStringLiteral("root/away/keep"), "k");
    box.write(QStringLiteral("root/burst/keep"), "k");
    box.write(QStringLiteral("outside/keep"), "k");
    const QString root = box.file(QStringLiteral("root"));
    Recorder r;
    const auto watch = WatchFolderTree(root, r.handler());
    ASSERT_TRUE(watch);
    // Two events a file: more than the queue holds, read by nobody meanwhile.
    for (int i = 0; i < queued / 2 + 64; ++i) makeFile(root + QStringLiteral("/burst/%1").arg(i));
    makeFolder(root + QStringLiteral("/late"));
    makeFolder(root + QStringLiteral("/late/deeper"));
    ASSERT_TRUE(QFile::rename(root + QStringLiteral("/away"), box.file(QStringLiteral("outside/away"))));
    ASSERT_TRUE(r.waitFor(Kind::Overflow, root));
    r.changes.clear();
    const QString late = box.write(QStringLiteral("root/late/deeper/x.txt"), "x");
    EXPECT_TRUE(r.waitFor(Kind::Written, late));
    box.write(QStringLiteral("outside/away/y.txt"), "y");
    const QString marker = box.write(QStringLiteral("root/marker"), "m");
    ASSERT_TRUE(r.waitFor(Kind::Written, marker));
    EXPECT_FALSE(r.sawBelow(root + QStringLiteral("/away")));
}

// A registered folder that is a link to a folder: the link is resolved
// once, and the folder it named is watched and reported under its own path.
TEST(FolderTreeWatch, ALinkRegisteredAsTheFolderIsResolvedOnce) {
    Sandbox box;
    box.write(QStringLiteral("real/sub/keep"), "k");
    const QString real = box.file(QStringLiteral("real"));
    const QString link = box.file(QStringLiteral("desktop"));
    ASSERT_TRUE(QFile::link(real, link));
    Recorder r;
    const auto watch = WatchFolderTree(link, r.handler());
    ASSERT_TRUE(watch);
    const QString resolved = QFileInfo(real).canonicalFilePath();
    EXPECT_EQ(watch->Root(), resolved);
    box.write(QStringLiteral("real/sub/a.txt"), "a");
    EXPECT_TRUE(r.waitFor(Kind::Written, resolved + QStringLiteral("/sub/a.txt")));
    // The link now names another folder: the watch stays on the one it resolved.
    box.write(QStringLiteral("other/keep"), "k");
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::link(box.file(QStringLiteral("other")), link));
    box.write(QStringLiteral("other/b.txt"), "b");
    box.write(QStringLiteral("real/marker"), "m");
    ASSERT_TRUE(r.waitFor(Kind::Written, resolved + QStringLiteral("/marker")));
    for (const FolderTreeChange &c : r.changes) EXPECT_FALSE(c.Path.endsWith(QStringLiteral("b.txt")));
}

} // namespace
