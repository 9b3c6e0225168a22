/*
 * Runs the delete, move and folder-creation commands on real files made through a Sandbox, then
 * compares the disk, the log lines and the CommandFailed flag with what is expected. The ActionRig
 * supplies the context that the commands take and collects their lines in rig.bar.lines. Lines and
 * flag carry over from one command to the next, so a test that judges several commands on one rig
 * has to reset them in between. In these expectations type 1 lines are warnings that leave the
 * flag alone, and type 2 lines are errors that go with a set flag. Moves between file systems are
 * simulated by handing in a FileMoveOps whose rename answers EXDEV, with one test using /dev/shm
 * for a real one.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "action_test_support.h"
#include "engine/create_directory.h"
#include "engine/file_actions.h"
#include "test_support.h"

using namespace brv;
using brv::test::readFile;
using brv::test::Sandbox;
using brv::test::actions::ActionRig;

namespace {

// Uses lstat, so a symbolic link is described itself and not the file it points to. The result of
// the call is not checked: for a missing path the zeroed struct comes back, with mode, times and
// device all 0.
struct stat statOf(const QString &path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Lists temporary copies that a move left in the folder. The names start with a dot, so
// QDir::Hidden is required: without it the list would be empty even with a leftover present, and
// the isEmpty() checks would prove nothing.
QStringList leftovers(const QString &folder) {
    return QDir(folder).entryList(QStringList{QStringLiteral(".brvmove-*")}, QDir::Files | QDir::Hidden);
}

// The last pair of brackets is written even without a reason: moveError("a", "b") gives
// "ERROR_MOVE-FILE: Could not move file [a] to [b] []".
QString moveError(const QString &src, const QString &tgt, const QString &why = QString()) {
    return QStringLiteral("ERROR_MOVE-FILE: Could not move file [") + src + QStringLiteral("] to [") + tgt +
           QStringLiteral("] [") + why + QStringLiteral("]");
}

} // namespace

// ---- delete ----

TEST(KillFile, DeletesTheFileAndSaysSo) {
    Sandbox box;
    ActionRig rig;
    const QString f = box.write(QStringLiteral("a.txt"), "x");
    KillFileCommand(*rig.ctx, f);
    EXPECT_FALSE(QFileInfo::exists(f));
    // The whole list is compared, so an additional line fails the test just as a missing one does.
    EXPECT_EQ(rig.texts(), QStringList{QStringLiteral("Deleting file [") + f + "]"});
    EXPECT_FALSE(rig.state.CommandFailed);
}

TEST(KillFile, SilentWithoutAutoLog) {
    Sandbox box;
    ActionRig rig;
    rig.state.Settings.AUTOLOGINTERNALCOMMANDS = 0;
    const QString f = box.write(QStringLiteral("a.txt"), "x");
    KillFileCommand(*rig.ctx, f);
    EXPECT_FALSE(QFileInfo::exists(f));
    EXPECT_TRUE(rig.texts().isEmpty());
}

TEST(KillFile, MissingHiddenOrLinkedFilesAreWarningsNotFailures) {
    Sandbox box;
    ActionRig rig;
    const QString hidden = box.write(QStringLiteral(".secret"), "x");
    const QString real = box.write(QStringLiteral("real.txt"), "keep");
    const QString link = box.file(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(real, link));
    for (const QString &p : {box.file(QStringLiteral("gone.txt")), hidden, link}) {
        // Cleared for each path, so that the count of 1 below covers this path's line alone.
        rig.bar.lines.clear();
        KillFileCommand(*rig.ctx, p);
        EXPECT_EQ(rig.textsOfType(1), QStringList{QStringLiteral("WARNING_KILLFILE: Sourcefile [") + p + "] not found!"});
        EXPECT_EQ(rig.bar.lines.size(), 1);
    }
    EXPECT_FALSE(rig.state.CommandFailed);
    EXPECT_TRUE(QFileInfo::exists(hidden));
    // The link was passed as the path to delete; the file behind it must be untouched.
    EXPECT_EQ(readFile(real), "keep");
}

TEST(KillFile, ReadOnlyFileIsKeptAndReported) {
    Sandbox box;
    ActionRig rig;
    const QString f = box.write(QStringLiteral("ro.txt"), "x");
    // Unlinking depends on the permissions of the folder, not of the file, so a bare unlink would
    // remove this 0444 file. The refusal expected below has to come from a look at the file's own
    // mode.
    ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0444), 0);
    KillFileCommand(*rig.ctx, f);
    EXPECT_TRUE(QFileInfo::exists(f)); // also when the daemon runs as root
    EXPECT_EQ(rig.textsOfType(2),
              QStringList{QStringLiteral("ERROR_KILLFILE: Could not delete file [") + f + "] [Permission denied]"});
    EXPECT_TRUE(rig.state.CommandFailed);
}

// ---- move ----

TEST(MoveFile, WithinAFolder) {
    Sandbox box;
    ActionRig rig;
    const QString src = box.write(QStringLiteral("in/a.txt"), "data");
    const QString tgt = box.file(QStringLiteral("in/b.txt"));
    MoveFileCommand(*rig.ctx, src, tgt);
    EXPECT_FALSE(QFileInfo::exists(src));
    EXPECT_EQ(readFile(tgt), "data");
    EXPECT_EQ(rig.texts(), QStringList{QStringLiteral("Moving file [") + src + "] to [" + tgt + "]..."});
    EXPECT_FALSE(rig.state.CommandFailed);
}

TEST(MoveFile, IntoANewFolderTreeCreatesEachLevel) {
    Sandbox box;
    ActionRig rig;
    const QString src = box.write(QStringLiteral("in/a.txt"), "data");
    const QString l1 = box.file(QStringLiteral("out"));
    const QString l2 = box.file(QStringLiteral("out/2024"));
    const QString tgt = l2 + QStringLiteral("/a.txt");
    MoveFileCommand(*rig.ctx, src, tgt);
    EXPECT_EQ(readFile(tgt), "data");
    // The outer folder is reported before the inner one, and both before the move. The extra
    // parentheses keep the preprocessor from splitting the braced list into several macro
    // arguments at its commas.
    EXPECT_EQ(rig.texts(), (QStringList{QStringLiteral("Created directory [") + l1 + "]",
                                        QStringLiteral("Created directory [") + l2 + "]",
                                        QStringLiteral("Moving file [") + src + "] to [" + tgt + "]..."}));
}

TEST(MoveFile, OverAnExistingTargetReplacesIt) {
    Sandbox box;
    ActionRig rig;
    const QString src = box.write(QStringLiteral("in/a.txt"), "new");
    const QString tgt = box.write(QStringLiteral("out/a.txt"), "old");
    MoveFileCommand(*rig.ctx, src, tgt);
    EXPECT_FALSE(QFileInfo::exists(src));
    EXPECT_EQ(readFile(tgt), "new");
    EXPECT_FALSE(rig.state.CommandFailed);
}

TEST(MoveFile, OntoItselfLosesNothing) {
    Sandbox box;
    ActionRig rig;
    const QString src = box.write(QStringLiteral("in/a.txt"), "data");
    // The same path, the same path written differently, and a second hard link.
    const QString hard = box.file(QStringLiteral("in/hard.txt"));
    ASSERT_EQ(::link(QFile::encodeName(src).constData(), QFile::encodeName(hard).constData()), 0);
    // For two hard links to one inode, rename() reports success and leaves both names in place. A
    // move that removed the target first, or the source afterwards, could lose a name or the data
    // here.
    for (const QString &tgt : {src, box.file(QStringLiteral("in/./a.txt")), hard}) {
        MoveFileCommand(*rig.ctx, src, tgt);
        EXPECT_EQ(readFile(src), "data") << tgt.toStdString();
        EXPECT_EQ(readFile(hard), "data");
    }
    EXPECT_TRUE(rig.textsOfType(2).isEmpty());
    EXPECT_FALSE(rig.state.CommandFailed);
}

TEST(MoveFile, TargetsThatCannotBeReplacedKeepBothFiles) {
    Sandbox box;
    ActionRig rig;
    const QString src = box.write(QStringLiteral("in/a.txt"), "new");
    const QString ro = box.write(QStringLiteral("ro/a.txt"), "old");
    ASSERT_EQ(::chmod(QFile::encodeName(ro).constData(), 0444), 0);
    MoveFileCommand(*rig.ctx, src, ro);
    EXPECT_EQ(rig.textsOfType(2), QStringList{moveError(src, ro, QStringLiteral("Permission denied"))});
    EXPECT_EQ(readFile(ro), "old");
    EXPECT_EQ(readFile(src), "new");
    EXPECT_TRUE(rig.state.CommandFailed);

    // A folder or a link in the target's place: the move call fails, and says
    // nothing more than that.
    const QString dir = box.file(QStringLiteral("dir/a.txt"));
    // Makes a folder that is itself called a.txt, so that it sits exactly where the moved file
    // should go.
    QDir().mkpath(dir);
    const QString other = box.write(QStringLiteral("other.txt"), "other");
    const QString link = box.file(QStringLiteral("lnk/a.txt"));
    QDir().mkpath(box.file(QStringLiteral("lnk")));
    ASSERT_TRUE(QFile::link(other, link));
    for (const QString &tgt : {dir, link}) {
        rig.bar.lines.clear();
        // The read-only case above already set the flag; without this reset the check for it below
        // would pass whatever the move did.
        rig.state.CommandFailed = false;
        MoveFileCommand(*rig.ctx, src, tgt);
        EXPECT_EQ(rig.textsOfType(2), QStringList{moveError(src, tgt)});
        EXPECT_TRUE(rig.state.CommandFailed);
        EXPECT_EQ(readFile(src), "new");
    }
    // Shows that the move did not write through the link into the file it points to.
    EXPECT_EQ(readFile(other), "other");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST(MoveFile, MissingSourceIsAWarning) {
    Sandbox box;
    ActionRig rig;
    const QString src = box.file(QStringLiteral("gone.txt"));
    const QString tgt = box.file(QStringLiteral("out/gone.txt"));
    MoveFileCommand(*rig.ctx, src, tgt);
    EXPECT_EQ(rig.texts(), QStringList{QStringLiteral("WARNING_MOVE-FILE: Sourcefile [") + src + "] not found!"});
    EXPECT_FALSE(rig.state.CommandFailed);
    // The target folder must not appear: the source has to be found before any folder is created
    // for it.
    EXPECT_FALSE(QFileInfo::exists(box.file(QStringLiteral("out"))));
}

TEST(MoveFile, SilentWithoutAutoLog) {
    Sandbox box;
    ActionRig rig;
    rig.state.Settings.AUTOLOGINTERNALCOMMANDS = 0;
    const QString src = box.write(QStringLiteral("in/a.txt"), "data");
    // Two folder levels are missing here, so the silence covers the "Created directory" lines as
    // well as the move's own.
    MoveFileCommand(*rig.ctx, src, box.file(QStringLiteral("new/deeper/a.txt")));
    EXPECT_EQ(readFile(box.file(QStringLiteral("new/deeper/a.txt"))), "data");
    EXPECT_TRUE(rig.texts().isEmpty());
}

// ---- across file systems ----

namespace {

// The first rename of the source reports another file system; the rest are real.
FileMoveOps acrossFileSystems(const QString &source, int failRenameIntoPlace = 0, int failFsync = 0) {
    FileMoveOps ops;
    const QByteArray src = QFile::encodeName(source);
    // Both replacements return 0 or an errno value instead of setting errno. They capture by copy
    // because they are called after this function has returned.
    ops.Rename = [=](const QByteArray &from, const QByteArray &to) {
        // The match is on the exact encoded path, so the test must pass the same spelling of the
        // source here and to the move. The temporary copy has another name and falls through to
        // the lines below.
        if (from == src) return EXDEV;
        if (failRenameIntoPlace) return failRenameIntoPlace;
        return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
    };
    ops.Fsync = [=](int fd) { return failFsync ? failFsync : (::fsync(fd) == 0 ? 0 : errno); };
    return ops;
}

} // namespace

TEST(MoveFileAcross, CopiesFlushesRenamesThenRemovesTheSource) {
    Sandbox box;
    ActionRig rig;
    const QString src = box.write(QStringLiteral("in/a.txt"), QByteArray(200000, 'z'));
    ASSERT_EQ(::chmod(QFile::encodeName(src).constData(), 0640), 0);
    // The first entry is the access time, the second the modification time. The second lies far in
    // the past, so a copy that merely kept its time of creation would be noticed.
    const struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(src).constData(), times, 0), 0);
    const QString tgt = box.write(QStringLiteral("out/a.txt"), "old");
    MoveFileCommand(*rig.ctx, src, tgt, acrossFileSystems(src));
    EXPECT_FALSE(QFileInfo::exists(src));
    EXPECT_EQ(readFile(tgt), QByteArray(200000, 'z'));
    const struct stat st = statOf(tgt);
    // The mask drops the file type bits: a regular file with mode 0100640 yields 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
    EXPECT_TRUE(leftovers(box.file(QStringLiteral("out"))).isEmpty());
    EXPECT_FALSE(rig.state.CommandFailed);
}

TEST(MoveFileAcross, AnyFailureLeavesSourceAndOldTarget) {
    Sandbox box;
    const struct { const char *step; int renameErr; int fsyncErr; } steps[] = {
        {"flush", 0, EIO},
        {"rename into place", ENOSPC, 0},
    };
    // A new rig per step starts with no lines and a clear flag, while both files are written again
    // in the shared sandbox.
    for (const auto &s : steps) {
        ActionRig rig;
        const QString src = box.write(QStringLiteral("in/a.txt"), "new");
        const QString tgt = box.write(QStringLiteral("out/a.txt"), "old");
        // In the second step the first rename answers EXDEV, the copy is flushed for real, and the
        // rename onto the target then answers ENOSPC. The old target must survive up to that last
        // rename.
        MoveFileCommand(*rig.ctx, src, tgt, acrossFileSystems(src, s.renameErr, s.fsyncErr));
        EXPECT_EQ(readFile(src), "new") << s.step;
        EXPECT_EQ(readFile(tgt), "old") << s.step;
        EXPECT_TRUE(leftovers(box.file(QStringLiteral("out"))).isEmpty()) << s.step;
        EXPECT_EQ(rig.textsOfType(2), QStringList{moveError(src, tgt)}) << s.step;
        EXPECT_TRUE(rig.state.CommandFailed);
    }
}

TEST(MoveFileAcross, RealMoveToDevShm) {
    Sandbox box;
    if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable()) GTEST_SKIP() << "/dev/shm is not writable here";
    QTemporaryDir shm(QStringLiteral("/dev/shm/brv-move-XXXXXX"));
    ASSERT_TRUE(shm.isValid());
    const QString src = box.write(QStringLiteral("in/a.txt"), "across");
    // With equal device numbers a plain rename would succeed and the copy would never be tried, so
    // the test is skipped.
    if (statOf(src).st_dev == statOf(shm.path()).st_dev)
        GTEST_SKIP() << "/dev/shm is on the same file system as the sandbox";
    ActionRig rig;
    const QString tgt = shm.path() + QStringLiteral("/sub/a.txt");
    // No FileMoveOps is passed, so the EXDEV has to come from the kernel.
    MoveFileCommand(*rig.ctx, src, tgt);
    EXPECT_FALSE(QFileInfo::exists(src));
    EXPECT_EQ(readFile(tgt), "across");
    EXPECT_TRUE(leftovers(shm.path() + QStringLiteral("/sub")).isEmpty());
    EXPECT_FALSE(rig.state.CommandFailed);
}

// ---- the current queued file ----

TEST(CurrentFileActions, NeedALiveQueueEntry) {
    Sandbox box;
    ActionRig rig;
    const QString f = box.write(QStringLiteral("in/a.txt"), "x");
    rig.queue(box.file(QStringLiteral("in")), QStringLiteral("a.txt"));
    Dirsifter &ds = rig.state.Dirsifters[0];

    ds.FoundFileCount = 0; // a stale record of an earlier scan
    EXPECT_THROW(DeleteCurrentFile(*rig.ctx), CommandError);
    ds.FoundFileCount = 1;
    // Positions count from 0: with one file found, 0 is the only valid value and 1 is already past
    // the end.
    ds.CurrentFile = 1;
    EXPECT_THROW(MoveCurrentFile(*rig.ctx, box.file(QStringLiteral("out"))), CommandError);
    ds.FoundFiles.clear(); // count says 1, queue holds nothing
    ds.CurrentFile = 0;
    EXPECT_THROW(DeleteCurrentFile(*rig.ctx), CommandError);
    // None of the three refused calls may have touched the file.
    EXPECT_TRUE(QFileInfo::exists(f));
}

// ---- folder creation ----

TEST(CreateDirectory, QuietAndLoudFailures) {
    Sandbox box;
    ActionRig rig;
    // An ordinary file stands where the path needs a folder, so creation below it fails for root
    // too, which a folder without write permission would not ensure.
    box.write(QStringLiteral("blocker"), "file in the way");
    const QString path = box.file(QStringLiteral("blocker/sub/deeper"));

    // The last argument asks for quiet: the failure shows in the return value alone, with no line
    // and no flag.
    EXPECT_FALSE(CreateDirectoryPath(*rig.ctx, path, true));
    EXPECT_TRUE(rig.texts().isEmpty());
    EXPECT_FALSE(rig.state.CommandFailed);

    EXPECT_FALSE(CreateDirectoryPath(*rig.ctx, path, false));
    // One line names the full path requested, not the level at which creation stopped.
    EXPECT_EQ(rig.texts(), QStringList{QStringLiteral("ERROR-CREATE_DIRECTORY: Could not create directory: [") + path + "]"});
    EXPECT_TRUE(rig.state.CommandFailed);
}

TEST(CreateDirectory, ExistingLevelsAreLeftAloneAndQuietWritesNothing) {
    Sandbox box;
    ActionRig rig;
    // The doubled and the trailing slash must not count as levels of their own: the result is
    // a/b/c.
    const QString path = box.file(QStringLiteral("a//b/c/"));
    EXPECT_TRUE(CreateDirectoryPath(*rig.ctx, path, true));
    EXPECT_TRUE(QFileInfo(box.file(QStringLiteral("a/b/c"))).isDir());
    EXPECT_TRUE(rig.texts().isEmpty());
    EXPECT_TRUE(CreateDirectoryPath(*rig.ctx, path, false)); // all there: no lines
    EXPECT_TRUE(rig.texts().isEmpty());
}
