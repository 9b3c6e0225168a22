#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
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
};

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
