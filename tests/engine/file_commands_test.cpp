#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cerrno>
#include <memory>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "action_test_support.h"
#include "engine/create_directory.h"
#include "engine/directory_scan.h"
#include "engine/file_commands.h"
#include "engine/set_aside.h"
#include "engine/file_state.h"
#include "fat_volume.h"
#include "test_support.h"

using namespace brv;
using brv::test::readFile;
using brv::test::Sandbox;
using brv::test::CanActAsOtherUsers;
using brv::test::ForeignInbox;
using brv::test::kForeignInboxes;
using brv::test::kNobody;
using brv::test::RunAs;
using brv::test::actions::ActionRig;

namespace {

struct stat statOf(const QString &path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

QStringList leftovers(const QString &folder) {
    return QDir(folder).entryList(QStringList{QStringLiteral(".brvmove-*")}, QDir::Files | QDir::Hidden);
}

QStringList setAside(const QString &folder) {
    return QDir(folder).entryList(QStringList{QStringLiteral(".brvaside-*")}, QDir::Files | QDir::Hidden);
}

QString moveError(const QString &src, const QString &tgt, const QString &why = QString()) {
    return QStringLiteral("ERROR_MOVE-FILE: Could not move file [") + src + QStringLiteral("] to [") + tgt +
           QStringLiteral("] [") + why + QStringLiteral("]");
}

// The source's rename into the target folder reports another file system;
// the rest are real, but for the copy's rename into place, which fails with
// failRenameIntoPlace where given.
FileCalls acrossFileSystems(const QString &source, int failRenameIntoPlace = 0, int failFsync = 0) {
    FileCalls calls;
    const QByteArray srcName = QFile::encodeName(QFileInfo(source).fileName());
    calls.Rename = [=](int fromDir, const char *from, int toDir, const char *to, unsigned flags) {
        if (fromDir != toDir && srcName == from) return EXDEV;
        if (failRenameIntoPlace && QByteArray(from).startsWith(".brvmove-")) return failRenameIntoPlace;
        return ::renameat2(fromDir, from, toDir, to, flags) == 0 ? 0 : errno;
    };
    calls.Fsync = [=](int fd) { return failFsync ? failFsync : (::fsync(fd) == 0 ? 0 : errno); };
    return calls;
}

// Moves with the calls given.
void moveWith(ActionRig &rig, const QString &src, const QString &tgt, FileCalls calls) {
    rig.ctx->Moves->SetCallsForTesting(std::move(calls));
    MoveFileCommand(*rig.ctx, src, tgt);
}

QString killError(const QString &path, const QString &why) {
    return QStringLiteral("ERROR_KILLFILE: Could not delete file [") + path + QStringLiteral("] [") + why +
           QStringLiteral("]");
}

const QString kInUse = QStringLiteral("File is in use by another process");
const QString kTargetInUse = QStringLiteral("Target file is in use by another process");
const QString kFolderChanged = QStringLiteral("The file's folder is no longer the one that was scanned");

// Another program holding a file the way `how` says (a bash redirection on
// descriptor 3, then optionally more) until it is killed.
class Holder {
public:
    Holder(const QString &path, const QString &how) {
        proc_.start(QStringLiteral("bash"),
                    {QStringLiteral("-c"), how + QStringLiteral("; echo ready; exec sleep 30"), path});
        proc_.waitForReadyRead(10000);
        ready_ = proc_.readAll().startsWith("ready");
    }
    ~Holder() { stop(); }
    void stop() {
        proc_.kill();
        proc_.waitForFinished(5000);
    }
    bool ready() const { return ready_; }

private:
    QProcess proc_;
    bool ready_ = false;
};

struct HoldCase {
    const char *what;
    const char *how;
};
// Open for reading, open for appending, and open with a lock on it.
const HoldCase kHolds[] = {
    {"reader", "exec 3<\"$0\""},
    {"writer", "exec 3>>\"$0\""},
    {"lock", "exec 3<\"$0\"; flock -s 3"},
};

} // namespace

// ---- delete ----

// Internal logging decides only whether the deletion is reported.
TEST(KillFile, DeletesTheFileAndSaysSoOnlyWithAutoLog) {
    for (const int autoLog : {1, 0}) {
        SCOPED_TRACE(autoLog);
        Sandbox box;
        ActionRig rig;
        rig.state.Settings.AUTOLOGINTERNALCOMMANDS = autoLog;
        const QString f = box.write(QStringLiteral("a.txt"), "x");
        KillFileCommand(*rig.ctx, f);
        EXPECT_FALSE(QFileInfo::exists(f));
        EXPECT_EQ(rig.texts(), autoLog ? QStringList{QStringLiteral("Deleting file [") + f + "]"} : QStringList());
        EXPECT_FALSE(rig.state.CommandFailed);
    }
}

TEST(KillFile, MissingHiddenOrLinkedFilesAreWarningsNotFailures) {
    Sandbox box;
    ActionRig rig;
    const QString hidden = box.write(QStringLiteral(".secret"), "x");
    const QString real = box.write(QStringLiteral("real.txt"), "keep");
    const QString link = box.file(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(real, link));
    for (const QString &p : {box.file(QStringLiteral("gone.txt")), hidden, link}) {
        rig.bar.lines.clear();
        KillFileCommand(*rig.ctx, p);
        EXPECT_EQ(rig.textsOfType(1), QStringList{QStringLiteral("WARNING_KILLFILE: Sourcefile [") + p + "] not found!"});
        EXPECT_EQ(rig.bar.lines.size(), 1);
    }
    EXPECT_FALSE(rig.state.CommandFailed);
    EXPECT_TRUE(QFileInfo::exists(hidden));
    EXPECT_EQ(readFile(real), "keep");
}

TEST(KillFile, ReadOnlyFileIsKeptAndReported) {
    Sandbox box;
    ActionRig rig;
    const QString f = box.write(QStringLiteral("ro.txt"), "x");
    ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0444), 0);
    KillFileCommand(*rig.ctx, f);
    EXPECT_TRUE(QFileInfo::exists(f)); // also when the daemon runs as root
    EXPECT_EQ(rig.textsOfType(2),
              QStringList{QStringLiteral("ERROR_KILLFILE: Could not delete file [") + f + "] [Permission denied]"});
    EXPECT_TRUE(rig.state.CommandFailed);
}

TEST(KillFile, AFileAnotherProcessHoldsIsKeptUntilItLetsGo) {
    Sandbox box;
    for (const HoldCase &h : kHolds) {
        SCOPED_TRACE(h.what);
        ActionRig rig;
        const QString f = box.write(QStringLiteral("busy.txt"), "data");
        Holder holder(f, QString::fromLatin1(h.how));
        ASSERT_TRUE(holder.ready());
        KillFileCommand(*rig.ctx, f);
        EXPECT_EQ(readFile(f), "data");
        EXPECT_EQ(rig.textsOfType(2), QStringList{killError(f, kInUse)});
        EXPECT_TRUE(rig.state.CommandFailed);

        // Tested when deleting, not taken from an earlier answer.
        holder.stop();
        rig.bar.lines.clear();
        rig.state.CommandFailed = false;
        KillFileCommand(*rig.ctx, f);
        EXPECT_FALSE(QFileInfo::exists(f));
        EXPECT_TRUE(rig.textsOfType(2).isEmpty());
        EXPECT_FALSE(rig.state.CommandFailed);
    }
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

// The state check remembered each file it looked at; a file the daemon
// moved or deleted takes that memory with it, or a backlog's worth stays.
TEST(MoveFile, AMovedOrDeletedFileLeavesNothingInTheStateChecksMemory) {
    for (const bool move : {true, false}) {
        SCOPED_TRACE(move);
        Sandbox box;
        ActionRig rig;
        // Only a daemon that cannot see every process remembers its looks.
        box.write(QStringLiteral("noproc/34/fd"), "not a folder");
        rig.ctx->Files.Snapshot.SetProcRoot(QFile::encodeName(box.file(QStringLiteral("noproc"))));
        const QString src = box.write(QStringLiteral("in/a.txt"), "data");
        rig.queue(box.file(QStringLiteral("in")), QStringLiteral("a.txt"));
        GetFileState(*rig.ctx, src, 0); // a look, whatever it finds
        ASSERT_EQ(rig.ctx->Files.Writers.RememberedCount(), 1u);
        if (move)
            MoveFileCommand(*rig.ctx, src, box.file(QStringLiteral("in/b.txt")));
        else
            KillFileCommand(*rig.ctx, src);
        EXPECT_FALSE(QFileInfo::exists(src));
        EXPECT_EQ(rig.ctx->Files.Writers.RememberedCount(), 0u);
    }
}

// Internal logging decides only whether the new folders and the move are
// reported.
TEST(MoveFile, IntoANewFolderTreeCreatesEachLevel) {
    for (const int autoLog : {1, 0}) {
        SCOPED_TRACE(autoLog);
        Sandbox box;
        ActionRig rig;
        rig.state.Settings.AUTOLOGINTERNALCOMMANDS = autoLog;
        const QString src = box.write(QStringLiteral("in/a.txt"), "data");
        const QString l1 = box.file(QStringLiteral("out"));
        const QString l2 = box.file(QStringLiteral("out/2024"));
        const QString tgt = l2 + QStringLiteral("/a.txt");
        MoveFileCommand(*rig.ctx, src, tgt);
        EXPECT_EQ(readFile(tgt), "data");
        EXPECT_EQ(rig.texts(), autoLog ? (QStringList{QStringLiteral("Created directory [") + l1 + "]",
                                                      QStringLiteral("Created directory [") + l2 + "]",
                                                      QStringLiteral("Moving file [") + src + "] to [" + tgt + "]..."})
                                       : QStringList());
    }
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

    // A hidden name is no operator's file to keep: a read-only one there is
    // replaced, as it always was.
    rig.bar.lines.clear();
    rig.state.CommandFailed = false;
    const QString hiddenSrc = box.write(QStringLiteral("in/b.txt"), "new");
    const QString hidden = box.write(QStringLiteral("ro/.h.txt"), "old");
    ASSERT_EQ(::chmod(QFile::encodeName(hidden).constData(), 0444), 0);
    MoveFileCommand(*rig.ctx, hiddenSrc, hidden);
    EXPECT_EQ(rig.textsOfType(2), QStringList{});
    EXPECT_EQ(readFile(hidden), "new");
    EXPECT_FALSE(QFileInfo::exists(hiddenSrc));
    EXPECT_FALSE(rig.state.CommandFailed);

    // A folder or a link in the target's place: the move fails, and says why.
    const QString dir = box.file(QStringLiteral("dir/a.txt"));
    QDir().mkpath(dir);
    const QString other = box.write(QStringLiteral("other.txt"), "other");
    const QString link = box.file(QStringLiteral("lnk/a.txt"));
    QDir().mkpath(box.file(QStringLiteral("lnk")));
    ASSERT_TRUE(QFile::link(other, link));
    const std::pair<QString, QString> targets[] = {{dir, QStringLiteral("Is a directory")},
                                                   {link, QStringLiteral("File exists")}};
    for (const auto &[tgt, why] : targets) {
        rig.bar.lines.clear();
        rig.state.CommandFailed = false;
        MoveFileCommand(*rig.ctx, src, tgt);
        EXPECT_EQ(rig.textsOfType(2), QStringList{moveError(src, tgt, why)});
        EXPECT_TRUE(rig.state.CommandFailed);
        EXPECT_EQ(readFile(src), "new");
    }
    EXPECT_EQ(readFile(other), "other");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// The target is looked at before the move is announced; whatever takes its
// name between that look and the move gets the same treatment as a target
// that was there from the start.
TEST(MoveFile, WhatTakesTheTargetNameWhileTheMoveIsAnnouncedIsJudgedAfresh) {
    struct Case {
        const char *what;
        bool replaced;
        const char *why; // the reason the error line names
    };
    const Case cases[] = {{"link", false, "File exists"}, {"folder", false, "Is a directory"}, {"file", true, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        ActionRig rig;
        const QString src = box.write(QStringLiteral("in/a.txt"), "new");
        const QString other = box.write(QStringLiteral("other.txt"), "other");
        QDir().mkpath(box.file(QStringLiteral("out")));
        const QString tgt = box.file(QStringLiteral("out/a.txt"));
        const QString what = QString::fromLatin1(c.what);
        rig.bar.onLine = [&](const QString &text) {
            if (!text.startsWith(QStringLiteral("Moving file"))) return;
            if (what == QStringLiteral("link")) ASSERT_TRUE(QFile::link(other, tgt));
            else if (what == QStringLiteral("folder")) ASSERT_TRUE(QDir().mkpath(tgt));
            else box.write(QStringLiteral("out/a.txt"), "old");
        };
        MoveFileCommand(*rig.ctx, src, tgt);
        if (c.replaced) {
            EXPECT_EQ(readFile(tgt), "new");
            EXPECT_FALSE(QFileInfo::exists(src));
            EXPECT_FALSE(rig.state.CommandFailed);
        } else {
            EXPECT_EQ(rig.textsOfType(2), QStringList{moveError(src, tgt, QString::fromLatin1(c.why))});
            EXPECT_EQ(readFile(src), "new");
            EXPECT_TRUE(rig.state.CommandFailed);
        }
        EXPECT_EQ(readFile(other), "other");
        if (what == QStringLiteral("link")) {
            EXPECT_TRUE(QFileInfo(tgt).isSymLink());
        }
        if (what == QStringLiteral("folder")) {
            EXPECT_TRUE(QFileInfo(tgt).isDir());
        }
    }
}

TEST(MoveFile, NeitherASourceNorATargetInUseIsMovedOrReplaced) {
    Sandbox box;
    struct Case {
        const char *what;
        bool holdSource;
        bool across;
    };
    for (const Case c : {Case{"target", false, false}, Case{"source", true, false}, Case{"target, across", false, true},
                         Case{"source, across", true, true}}) {
        for (const HoldCase &h : kHolds) {
            SCOPED_TRACE(std::string(c.what) + ", " + h.what);
            ActionRig rig;
            const QString src = box.write(QStringLiteral("in/a.txt"), "new");
            const QString tgt = box.write(QStringLiteral("out/a.txt"), "old");
            Holder holder(c.holdSource ? src : tgt, QString::fromLatin1(h.how));
            ASSERT_TRUE(holder.ready());
            moveWith(rig, src, tgt, c.across ? acrossFileSystems(src) : FileCalls{});
            EXPECT_EQ(readFile(src), "new");
            EXPECT_EQ(readFile(tgt), "old");
            EXPECT_EQ(rig.textsOfType(2), QStringList{moveError(src, tgt, c.holdSource ? kInUse : kTargetInUse)});
            EXPECT_TRUE(rig.state.CommandFailed);
            EXPECT_TRUE(leftovers(box.file(QStringLiteral("out"))).isEmpty());
        }
    }
}

TEST(MoveFile, LeftoverTemporariesInTheTargetFolderGoUnlessHeld) {
    Sandbox box;
    ActionRig rig;
    const QString out = box.file(QStringLiteral("out"));
    const QString left = box.write(QStringLiteral("out/.brvmove-Ab12Cd"), "half a copy");
    const QString held = box.write(QStringLiteral("out/.brvmove-Zz99Yy"), "a copy under way");
    // Only ordinary files of exactly that pattern, and only in the target folder.
    const QStringList kept = {
        box.write(QStringLiteral("out/.brvmove-toolong7"), "x"), box.write(QStringLiteral("out/.brvmove-abc"), "x"),
        box.write(QStringLiteral("out/brvmove-abcdef"), "x"),    box.write(QStringLiteral("out/.brvmove-Ab12C."), "x"),
        box.write(QStringLiteral("in/.brvmove-Ab12Cd"), "x"),
    };
    const QString folder = box.file(QStringLiteral("out/.brvmove-Fo1der"));
    QDir().mkpath(folder);
    const QString link = box.file(QStringLiteral("out/.brvmove-L1nk00"));
    ASSERT_TRUE(QFile::link(kept.first(), link));
    Holder holder(held, QStringLiteral("exec 3>>\"$0\""));
    ASSERT_TRUE(holder.ready());

    const QString src = box.write(QStringLiteral("in/a.txt"), "data");
    MoveFileCommand(*rig.ctx, src, out + QStringLiteral("/a.txt"));
    EXPECT_EQ(readFile(out + QStringLiteral("/a.txt")), "data");
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_EQ(readFile(held), "a copy under way");
    for (const QString &k : kept) EXPECT_TRUE(QFileInfo::exists(k)) << k.toStdString();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(rig.state.CommandFailed);
}

TEST(MoveFile, MissingSourceIsAWarning) {
    Sandbox box;
    ActionRig rig;
    const QString src = box.file(QStringLiteral("gone.txt"));
    const QString tgt = box.file(QStringLiteral("out/gone.txt"));
    MoveFileCommand(*rig.ctx, src, tgt);
    EXPECT_EQ(rig.texts(), QStringList{QStringLiteral("WARNING_MOVE-FILE: Sourcefile [") + src + "] not found!"});
    EXPECT_FALSE(rig.state.CommandFailed);
    EXPECT_FALSE(QFileInfo::exists(box.file(QStringLiteral("out"))));
}

// ---- across file systems ----


TEST(MoveFileAcross, CopiesFlushesRenamesThenRemovesTheSource) {
    Sandbox box;
    ActionRig rig;
    const QString src = box.write(QStringLiteral("in/a.txt"), QByteArray(200000, 'z'));
    ASSERT_EQ(::chmod(QFile::encodeName(src).constData(), 0640), 0);
    const struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(src).constData(), times, 0), 0);
    const QString tgt = box.write(QStringLiteral("out/a.txt"), "old");
    moveWith(rig, src, tgt, acrossFileSystems(src));
    EXPECT_FALSE(QFileInfo::exists(src));
    EXPECT_EQ(readFile(tgt), QByteArray(200000, 'z'));
    const struct stat st = statOf(tgt);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
    EXPECT_TRUE(leftovers(box.file(QStringLiteral("out"))).isEmpty());
    EXPECT_FALSE(rig.state.CommandFailed);
}

TEST(MoveFileAcross, AnyFailureLeavesSourceAndOldTarget) {
    Sandbox box;
    // Each failure line names its reason, and a failed copy is made once a
    // round, whatever the failure and whether a target was there.
    const struct {
        const char *step;
        int renameErr;
        int fsyncErr;
        bool targetThere;
        const char *why;
    } steps[] = {
        {"flush", 0, EIO, true, "Input/output error while flushing the copy"},
        {"rename into place", ENOSPC, 0, true, "No space left on device while putting the copy in place"},
        {"flush refused, no target", 0, EINVAL, false, "Invalid argument while flushing the copy"},
        {"flush not offered, no target", 0, ENOSYS, false, "Function not implemented while flushing the copy"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.step);
        ActionRig rig;
        const QString src = box.write(QStringLiteral("in/a.txt"), "new");
        const QString tgt = box.file(QStringLiteral("out/a.txt"));
        QFile::remove(tgt);
        QDir().mkpath(box.file(QStringLiteral("out")));
        if (s.targetThere) box.write(QStringLiteral("out/a.txt"), "old");
        FileCalls ops = acrossFileSystems(src, s.renameErr, s.fsyncErr);
        int copies = 0;
        ops.Fsync = [&](int) {
            ++copies;
            return s.fsyncErr;
        };
        moveWith(rig, src, tgt, ops);
        EXPECT_EQ(readFile(src), "new");
        EXPECT_EQ(QFileInfo::exists(tgt), s.targetThere);
        if (s.targetThere) {
            EXPECT_EQ(readFile(tgt), "old");
        }
        EXPECT_EQ(copies, 1);
        EXPECT_TRUE(leftovers(box.file(QStringLiteral("out"))).isEmpty());
        EXPECT_EQ(rig.textsOfType(2), QStringList{moveError(src, tgt, QString::fromLatin1(s.why))});
        EXPECT_TRUE(rig.state.CommandFailed);
    }
}

// A daemon that may read a file but not take it out of its folder (a
// sticky inbox holding another user's file, an inbox it may not write)
// makes no copy at all: the copy could never be finished, and would replace
// the target again every round. One line a round says why.
TEST(MoveFileAcross, ASourceThatCannotBeTakenOutIsNotCopied) {
    if (!CanActAsOtherUsers()) GTEST_SKIP() << "needs root, to move as another user";
    for (const ForeignInbox &c : kForeignInboxes) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const QString src = box.write(QStringLiteral("in/a.txt"), "upload"); // root's, 0644
        const QString tgt = box.write(QStringLiteral("out/a.txt"), "old");
        for (const auto &[path, mode] : {std::pair{box.path(), mode_t(0755)}, std::pair{box.file(QStringLiteral("in")), c.mode},
                                         std::pair{box.file(QStringLiteral("out")), mode_t(0777)},
                                         std::pair{src, mode_t(0644)}, std::pair{tgt, mode_t(0666)}})
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        // Two rounds, as the daemon that runs as nobody makes them.
        const int code = RunAs(kNobody, [&] {
            int copies = 0;
            for (int round = 1; round <= 2; ++round) {
                ActionRig rig;
                FileCalls calls = acrossFileSystems(src);
                calls.Fsync = [&](int fd) {
                    ++copies;
                    return ::fsync(fd) == 0 ? 0 : errno;
                };
                moveWith(rig, src, tgt, calls);
                if (rig.textsOfType(2) != QStringList{moveError(src, tgt, QString::fromLatin1(c.why))}) return 10 + round;
                if (!rig.state.CommandFailed) return 20 + round;
            }
            return copies == 0 ? 0 : 3;
        });
        EXPECT_EQ(code, 0) << "1x: not the one line; 2x: not failed; 3: copied";
        EXPECT_EQ(readFile(src), "upload");
        EXPECT_EQ(readFile(tgt), "old");
        EXPECT_TRUE(leftovers(box.file(QStringLiteral("out"))).isEmpty());
        EXPECT_TRUE(setAside(box.file(QStringLiteral("in"))).isEmpty());
    }
}

// ---- onto file systems that keep no permissions or owner ----

namespace keep {
// What such file systems answer: fusefat ENOSYS to every mode, owner and
// time change, vfat EPERM to the setuid, setgid and sticky bits and to any
// other owner, others EOPNOTSUPP; a disk that fails answers EIO.
int noSuch(int) { errno = ENOSYS; return -1; }
int chmodNoSuch(int fd, mode_t) { return noSuch(fd); }
int chownNoSuch(int fd, uid_t, gid_t) { return noSuch(fd); }
int timesNoSuch(int fd, const struct timespec *) { return noSuch(fd); }
int chmodVfat(int fd, mode_t mode) {
    if (mode & 07000) {
        errno = EPERM;
        return -1;
    }
    return ::fchmod(fd, mode);
}
int chownRefused(int, uid_t, gid_t) {
    errno = EPERM;
    return -1;
}
int chmodNotSupported(int, mode_t) {
    errno = EOPNOTSUPP;
    return -1;
}
// vfat mounted with the default mask takes any mode without a word and
// keeps its own: the file is open to everyone.
int chmodFixedMask(int fd, mode_t) { return ::fchmod(fd, 0755); }
int chmodFails(int, mode_t) {
    errno = EIO;
    return -1;
}
} // namespace keep

// The copy across file systems keeps what the target can keep, as mv does,
// and the file arrives whole; only a real failure stops the move, and says
// why. A target that opens the file to others says so once.
TEST(MoveFileAcross, LandsOnFileSystemsThatKeepNoPermissionsOrOwner) {
    struct Case {
        const char *what;
        KeepCalls calls;
        mode_t mode;          // the source's
        bool moved;
        const char *error;    // the reason of the error line, when not moved
        const char *warning;  // the warning's reason, when one is said
    };
    const Case cases[] = {
        {"FUSE FAT: no mode, owner or times (ENOSYS)",
         {keep::chmodNoSuch, keep::chownNoSuch, keep::timesNoSuch}, 0640, true, "", ""},
        {"vfat: setuid and setgid refused (EPERM), other owners refused", {keep::chmodVfat, keep::chownRefused, ::futimens},
         06755, true, "", ""},
        {"no modes at all (EOPNOTSUPP)", {keep::chmodNotSupported, ::fchown, ::futimens}, 0600, true, "", ""},
        {"a fixed mask that opens the file to others", {keep::chmodFixedMask, ::fchown, ::futimens}, 0600, true, "",
         "the target's file system keeps no permissions of its own: the file is open to others (mode 0755 instead of "
         "0600)"},
        {"a disk that fails", {keep::chmodFails, ::fchown, ::futimens}, 0640, false,
         "Input/output error while giving the copy the file's permissions", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        ActionRig rig;
        const QString src = box.write(QStringLiteral("in/a.txt"), QByteArray(100000, 'q'));
        ASSERT_EQ(::chmod(QFile::encodeName(src).constData(), c.mode), 0);
        // Root gives the copy the source's owner; one of somebody else's
        // makes the owner change be asked.
        if (::geteuid() == 0) ASSERT_EQ(::chown(QFile::encodeName(src).constData(), 65534, 65534), 0);
        const QString tgt = box.write(QStringLiteral("out/a.txt"), "old");
        FileCalls ops = acrossFileSystems(src);
        ops.Keep = c.calls;
        moveWith(rig, src, tgt, ops);
        if (c.moved) {
            EXPECT_FALSE(QFileInfo::exists(src));
            EXPECT_EQ(readFile(tgt), QByteArray(100000, 'q'));
            EXPECT_TRUE(rig.textsOfType(2).isEmpty());
            EXPECT_FALSE(rig.state.CommandFailed);
        } else {
            EXPECT_EQ(readFile(src), QByteArray(100000, 'q'));
            EXPECT_EQ(readFile(tgt), "old");
            EXPECT_EQ(rig.textsOfType(2), QStringList{moveError(src, tgt, QString::fromLatin1(c.error))});
            EXPECT_TRUE(rig.state.CommandFailed);
        }
        const QStringList warnings =
            *c.warning ? QStringList{QStringLiteral("WARNING_MOVE-FILE: Moved file [") + src + QStringLiteral("] to [") +
                                     tgt + QStringLiteral("], but ") + QString::fromLatin1(c.warning)}
                       : QStringList{};
        EXPECT_EQ(rig.textsOfType(1), warnings);
        EXPECT_TRUE(leftovers(box.file(QStringLiteral("out"))).isEmpty());
        EXPECT_TRUE(setAside(box.file(QStringLiteral("in"))).isEmpty());
    }
}

// The same on a real FAT volume (kernel vfat on a loop device, else FUSE
// FAT), with a source whose setuid bit and owner FAT cannot keep: the file
// arrives whole, in one round, and the source is gone.
TEST(MoveFileAcross, OntoARealFatVolume) {
    Sandbox box;
    brv::test::FatVolume fat(box.file(QStringLiteral("fat")));
    if (!fat.mounted) GTEST_SKIP() << fat.why.toStdString();
    SCOPED_TRACE(fat.kind.toStdString());
    for (const mode_t mode : {mode_t(0644), mode_t(04755)}) {
        ActionRig rig;
        const QString src = box.write(QStringLiteral("in/report.txt"), QByteArray(300000, 'r'));
        ASSERT_EQ(::chmod(QFile::encodeName(src).constData(), mode), 0);
        if (::geteuid() == 0) ASSERT_EQ(::chown(QFile::encodeName(src).constData(), 65534, 65534), 0);
        const QString tgt = fat.dir + QStringLiteral("/out/report.txt");
        MoveFileCommand(*rig.ctx, src, tgt);
        EXPECT_EQ(rig.textsOfType(2), QStringList{});
        EXPECT_FALSE(rig.state.CommandFailed);
        EXPECT_FALSE(QFileInfo::exists(src));
        EXPECT_EQ(readFile(tgt), QByteArray(300000, 'r'));
        EXPECT_TRUE(leftovers(fat.dir + QStringLiteral("/out")).isEmpty());
        EXPECT_TRUE(setAside(box.file(QStringLiteral("in"))).isEmpty());
    }
}

TEST(MoveFileAcross, RemovesOnlyTheFileItCopied) {
    Sandbox box;
    struct Case {
        const char *what;
        bool renamedOver; // a new file renamed onto the source's name; otherwise the source is written to
    };
    for (const Case c : {Case{"a new file took the name", true}, Case{"the source grew", false}}) {
        SCOPED_TRACE(c.what);
        ActionRig rig;
        const QString src = box.write(QStringLiteral("in/a.txt"), "first");
        const QString tgt = box.file(QStringLiteral("out/a.txt"));
        QDir().mkpath(box.file(QStringLiteral("out")));
        FileCalls ops = acrossFileSystems(src);
        bool done = false;
        // While the copy is flushed, that is after it was read and before it
        // takes the target's name.
        ops.Fsync = [&](int fd) {
            if (!done) {
                done = true;
                if (c.renamedOver) {
                    const QString next = box.write(QStringLiteral("in/.next"), "second");
                    EXPECT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(src).constData()), 0);
                } else {
                    QFile more(src);
                    EXPECT_TRUE(more.open(QIODevice::Append));
                    more.write(" and more");
                }
            }
            return ::fsync(fd) == 0 ? 0 : errno;
        };
        moveWith(rig, src, tgt, ops);
        if (c.renamedOver) {
            EXPECT_EQ(readFile(tgt), "first");
            EXPECT_EQ(readFile(src), "second");
            EXPECT_FALSE(rig.state.CommandFailed);
        } else {
            EXPECT_EQ(readFile(src), "first and more");
            EXPECT_FALSE(QFileInfo::exists(tgt));
            EXPECT_EQ(rig.textsOfType(2), QStringList{moveError(src, tgt, kInUse)});
            EXPECT_TRUE(rig.state.CommandFailed);
        }
        EXPECT_TRUE(leftovers(box.file(QStringLiteral("out"))).isEmpty());
        QFile::remove(src);
        QFile::remove(tgt);
    }
}

// What other programs do to the source once its copy was checked, before it
// is removed: nothing they write may be lost, and the move is whole or not
// at all.
TEST(MoveFileAcross, NothingWrittenToTheSourceDuringTheMoveIsLost) {
    Sandbox box;
    struct Case {
        const char *what;
        int atFsync;         // 1: while the copy is flushed, 2: while the target folder is
        bool byName;         // opens the source by name and appends (then closes); else holds it open
        QByteArray source;   // afterwards
        QByteArray target;   // afterwards ("" none)
        bool fails;
    };
    const Case cases[] = {
        // A writer that opens the file anew for each append: the append
        // after the check finds the name free and starts a new file.
        {"append by name after the check", 2, true, " more", "first", false},
        // A writer that had it open all along: never removed under it.
        {"writer holding it open", 1, false, "first more", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ActionRig rig;
        const QString in = box.file(QStringLiteral("in"));
        const QString src = box.write(QStringLiteral("in/a.txt"), "first");
        const QString tgt = box.file(QStringLiteral("out/a.txt"));
        QDir().mkpath(box.file(QStringLiteral("out")));
        FileCalls ops = acrossFileSystems(src);
        int fsyncs = 0;
        QFile held(src);
        ops.Fsync = [&](int fd) {
            if (++fsyncs == c.atFsync) {
                if (c.byName) {
                    QFile more(src);
                    EXPECT_TRUE(more.open(QIODevice::Append));
                    more.write(" more");
                } else {
                    EXPECT_TRUE(held.open(QIODevice::Append));
                }
            }
            return ::fsync(fd) == 0 ? 0 : errno;
        };
        moveWith(rig, src, tgt, ops);
        if (held.isOpen()) {
            held.write(" more");
            held.close();
        }
        EXPECT_EQ(readFile(src), c.source);
        EXPECT_EQ(QFile::exists(tgt), !c.target.isEmpty());
        if (!c.target.isEmpty()) {
            EXPECT_EQ(readFile(tgt), c.target);
        }
        EXPECT_EQ(rig.textsOfType(2), c.fails ? QStringList{moveError(src, tgt, kInUse)} : QStringList{});
        EXPECT_EQ(rig.state.CommandFailed, c.fails);
        EXPECT_TRUE(setAside(in).isEmpty());
        EXPECT_TRUE(leftovers(box.file(QStringLiteral("out"))).isEmpty());
        QFile::remove(src);
        QFile::remove(tgt);
    }
}

// A move that fails after its source was set aside puts the source back;
// a newer file that took the name meanwhile keeps it, and the source is
// kept beside it, never over it.
TEST(MoveFileAcross, AFailedMoveNeverPutsItsSourceBackOverANewerFile) {
    Sandbox box;
    ActionRig rig;
    const QString in = box.file(QStringLiteral("in"));
    const QString src = box.write(QStringLiteral("in/a.txt"), "first");
    const QString tgt = box.file(QStringLiteral("out/a.txt"));
    QDir().mkpath(box.file(QStringLiteral("out")));
    FileCalls ops = acrossFileSystems(src);
    // The copy's rename into place fails, after a writer started a new file
    // under the source's name.
    ops.Rename = [&](int fromDir, const char *from, int toDir, const char *to, unsigned flags) {
        if (!QByteArray(from).startsWith(".brvmove-")) {
            if (fromDir != toDir) return EXDEV;
            return ::renameat2(fromDir, from, toDir, to, flags) == 0 ? 0 : errno;
        }
        box.write(QStringLiteral("in/a.txt"), "second");
        return ENOSPC;
    };
    moveWith(rig, src, tgt, ops);
    EXPECT_EQ(readFile(src), "second");
    const QStringList kept = QDir(in).entryList({QStringLiteral("a.txt.brvkept-*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readFile(in + QLatin1Char('/') + kept.first()), "first");
    EXPECT_FALSE(QFile::exists(tgt));
    EXPECT_TRUE(setAside(in).isEmpty());
    EXPECT_EQ(rig.textsOfType(1), QStringList{QStringLiteral("WARNING: Kept [") + in + QLatin1Char('/') + kept.first() +
                                              QStringLiteral("], set aside while it was moved: a newer file has its name [") +
                                              src + QLatin1Char(']')});
    EXPECT_EQ(rig.textsOfType(2),
              QStringList{moveError(src, tgt, QStringLiteral("No space left on device while putting the copy in place"))});
}

// Where the file system can neither refuse to replace in a rename nor
// remove the file's own name once a second one was made (a sticky folder
// whose file is somebody else's), nothing is set aside: the file keeps its
// one name, and the callers act by it.
TEST(SetAsideFiles, AFileWhoseNameCannotGoIsNotLeftUnderTwoNames) {
    Sandbox box;
    const QString in = box.file(QStringLiteral("in"));
    box.write(QStringLiteral("in/a.txt"), "data");
    const Fd dir(::open(QFile::encodeName(in).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FileCalls calls;
    calls.Rename = [](int fromDir, const char *from, int toDir, const char *to, unsigned flags) {
        return flags ? EINVAL : FileCalls::System().Rename(fromDir, from, toDir, to, flags);
    };
    calls.Unlink = [](int dir, const char *name) {
        return QByteArray(name) == "a.txt" ? EPERM : FileCalls::System().Unlink(dir, name);
    };
    QByteArray aside;
    EXPECT_EQ(SetAsideEntry(dir.get(), "a.txt", aside, calls), EPERM);
    EXPECT_EQ(QDir(in).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("a.txt")});
    EXPECT_EQ(statOf(in + QStringLiteral("/a.txt")).st_nlink, 1u);
}

// A name too long to be given a set-aside name is still deleted and moved
// across file systems, by its own name.
TEST(SetAsideFiles, ANameTooLongForOneIsActedOnByItsOwnName) {
    const QString name = QString(250, QLatin1Char('n'));
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move across" : "delete");
        Sandbox box;
        ActionRig rig;
        const QString in = box.file(QStringLiteral("in"));
        const QString src = box.write(QStringLiteral("in/") + name, "data");
        rig.queue(in, name);
        const QString out = box.file(QStringLiteral("out"));
        rig.ctx->Moves->SetCallsForTesting(acrossFileSystems(src));
        if (move) MoveCurrentFile(*rig.ctx, out);
        else DeleteCurrentFile(*rig.ctx);
        EXPECT_FALSE(QFile::exists(src));
        EXPECT_EQ(QFile::exists(out + QLatin1Char('/') + name), move);
        EXPECT_EQ(QDir(in).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
        EXPECT_FALSE(rig.state.CommandFailed);
    }
}

// A file the move would replace that another program opens while the copy
// is made (after the first look at the target) is not replaced either.
TEST(MoveFileAcross, ATargetOpenedDuringTheCopyIsNotReplaced) {
    Sandbox box;
    for (const HoldCase &h : kHolds) {
        SCOPED_TRACE(h.what);
        ActionRig rig;
        const QString src = box.write(QStringLiteral("in/a.txt"), "new");
        const QString tgt = box.write(QStringLiteral("out/a.txt"), "old");
        FileCalls ops = acrossFileSystems(src);
        std::unique_ptr<Holder> holder;
        ops.Fsync = [&](int fd) {
            if (!holder) holder = std::make_unique<Holder>(tgt, QString::fromLatin1(h.how));
            return ::fsync(fd) == 0 ? 0 : errno;
        };
        moveWith(rig, src, tgt, ops);
        ASSERT_TRUE(holder && holder->ready());
        EXPECT_EQ(readFile(src), "new");
        EXPECT_EQ(readFile(tgt), "old");
        EXPECT_EQ(rig.textsOfType(2), QStringList{moveError(src, tgt, kTargetInUse)});
        EXPECT_TRUE(leftovers(box.file(QStringLiteral("out"))).isEmpty());
        EXPECT_TRUE(setAside(box.file(QStringLiteral("in"))).isEmpty());
    }
}

// A target that is not there when the move looks, and that another program
// makes and holds open while the copy is made, or a moment before the copy
// would take its name, is not replaced; the source stays whole where it was.
TEST(MoveFileAcross, ATargetMadeAndHeldDuringTheCopyIsNotReplaced) {
    Sandbox box;
    for (const bool lastMoment : {false, true}) {
        SCOPED_TRACE(lastMoment ? "made before the rename into place" : "made while the copy is flushed");
        ActionRig rig;
        const QString src = box.write(QStringLiteral("in/a.txt"), "new");
        const QString tgt = box.file(QStringLiteral("out/a.txt"));
        QDir().mkpath(box.file(QStringLiteral("out")));
        FileCalls ops = acrossFileSystems(src);
        std::unique_ptr<Holder> holder;
        const auto makeAndHold = [&] {
            if (!holder) holder = std::make_unique<Holder>(tgt, QStringLiteral("exec 3>>\"$0\"; printf held >&3"));
        };
        if (lastMoment) {
            const auto rename = ops.Rename;
            ops.Rename = [&, rename](int fromDir, const char *from, int toDir, const char *to, unsigned flags) {
                if (QByteArray(from).startsWith(".brvmove-")) makeAndHold();
                return rename(fromDir, from, toDir, to, flags);
            };
        } else {
            ops.Fsync = [&](int fd) {
                makeAndHold();
                return ::fsync(fd) == 0 ? 0 : errno;
            };
        }
        moveWith(rig, src, tgt, ops);
        ASSERT_TRUE(holder && holder->ready());
        EXPECT_EQ(readFile(src), "new");
        EXPECT_EQ(readFile(tgt), "held");
        EXPECT_EQ(rig.textsOfType(2), QStringList{moveError(src, tgt, kTargetInUse)});
        EXPECT_TRUE(rig.state.CommandFailed);
        EXPECT_TRUE(leftovers(box.file(QStringLiteral("out"))).isEmpty());
        EXPECT_TRUE(setAside(box.file(QStringLiteral("in"))).isEmpty());
        holder.reset();
        QFile::remove(tgt);
    }
}

// What a daemon killed in the middle of a move across file systems leaves
// in the source folder, and what the next scan of that folder does with it.
TEST(SetAsideFiles, TheScanPutsThemBack) {
    struct Case {
        const char *what;
        const char *aside;           // the set-aside file's name
        const char *own;             // a file under its own name already, or nullptr
        bool sameFile;               // ... which is the set-aside file itself (a second name)
        bool held;                   // another process holds the set-aside file open
        QStringList after;           // every name in the folder afterwards (kept names as "KEPT")
        const char *line;            // the log line ("" none), with %1 the folder
    };
    const Case cases[] = {
        {"alone", ".brvaside-Ab12Cd-a.txt", nullptr, false, false, {"a.txt"},
         "WARNING: Put back [%1/a.txt], set aside by an interrupted delete or move"},
        {"a newer file has its name", ".brvaside-Ab12Cd-a.txt", "a.txt", false, false, {"a.txt", "KEPT"},
         "WARNING: Kept [%1/KEPT], set aside by an interrupted delete or move: a newer file has its name [%1/a.txt]"},
        {"a second name of the same file", ".brvaside-Ab12Cd-a.txt", "a.txt", true, false, {"a.txt"},
         "WARNING: Put back [%1/a.txt], set aside by an interrupted delete or move"},
        {"held open by a move under way", ".brvaside-Ab12Cd-a.txt", nullptr, false, true,
         {".brvaside-Ab12Cd-a.txt"}, ""},
        {"not a set-aside name", ".brvaside-Ab12C-a.txt", nullptr, false, false, {".brvaside-Ab12C-a.txt"}, ""},
        {"no name of its own", ".brvaside-Ab12Cd-", nullptr, false, false, {".brvaside-Ab12Cd-"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        ActionRig rig;
        const QString in = box.file(QStringLiteral("in"));
        const QString aside = box.write(QStringLiteral("in/") + QLatin1String(c.aside), "set aside");
        if (c.own) {
            const QString own = in + QLatin1Char('/') + QLatin1String(c.own);
            if (c.sameFile) ASSERT_EQ(::link(QFile::encodeName(aside).constData(), QFile::encodeName(own).constData()), 0);
            else box.write(QStringLiteral("in/") + QLatin1String(c.own), "newer");
        }
        std::unique_ptr<Holder> holder;
        if (c.held) {
            holder = std::make_unique<Holder>(aside, QStringLiteral("exec 3<\"$0\""));
            ASSERT_TRUE(holder->ready());
        }
        Dirsifter &ds = rig.state.Dirsifters[0];
        ds.SCANDIRECTORY = in;
        ds.INPUTFILTER = QStringLiteral("*");
        ASSERT_TRUE(ScanDirsifterRoot(*rig.ctx, 0));
        // A set-aside file is never queued as a file of its own.
        for (const FoundFile &f : ds.FoundFiles) EXPECT_FALSE(IsSetAsideName(QFile::encodeName(f.FileName()).constData()));

        QStringList names = QDir(in).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        QString kept;
        for (QString &n : names)
            if (n.startsWith(QLatin1String("a.txt.brvkept-")) && n.size() == 20) kept = std::exchange(n, QStringLiteral("KEPT"));
        names.sort();
        QStringList wanted = c.after;
        wanted.sort();
        EXPECT_EQ(names, wanted);
        if (!kept.isEmpty()) {
            EXPECT_EQ(readFile(in + QLatin1Char('/') + kept), "set aside");
        }
        if (names.contains(QStringLiteral("a.txt"))) {
            EXPECT_EQ(readFile(in + QStringLiteral("/a.txt")), c.own && !c.sameFile ? "newer" : "set aside");
        }
        const QString line = QString::fromLatin1(c.line).arg(in).replace(QStringLiteral("KEPT"), kept);
        EXPECT_EQ(rig.textsOfType(1), line.isEmpty() ? QStringList{} : QStringList{line});

        // The next scan queues what was put back, once.
        if (!holder) {
            ASSERT_TRUE(ScanDirsifterRoot(*rig.ctx, 0));
            QStringList queued;
            for (const FoundFile &f : ds.FoundFiles)
                if (!f.FileName().startsWith(QLatin1Char('.'))) queued << f.FileName();
            queued.sort();
            EXPECT_EQ(queued, QDir(in).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name));
        }
    }
}

TEST(MoveFileAcross, RealMoveToDevShm) {
    Sandbox box;
    if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable()) GTEST_SKIP() << "/dev/shm is not writable here";
    QTemporaryDir shm(QStringLiteral("/dev/shm/brv-move-XXXXXX"));
    ASSERT_TRUE(shm.isValid());
    const QString src = box.write(QStringLiteral("in/a.txt"), "across");
    if (statOf(src).st_dev == statOf(shm.path()).st_dev)
        GTEST_SKIP() << "/dev/shm is on the same file system as the sandbox";
    ActionRig rig;
    const QString tgt = shm.path() + QStringLiteral("/sub/a.txt");
    MoveFileCommand(*rig.ctx, src, tgt);
    EXPECT_FALSE(QFileInfo::exists(src));
    EXPECT_EQ(readFile(tgt), "across");
    EXPECT_TRUE(leftovers(shm.path() + QStringLiteral("/sub")).isEmpty());
    EXPECT_TRUE(setAside(box.file(QStringLiteral("in"))).isEmpty());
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
    ds.CurrentFile = 1;
    EXPECT_THROW(MoveCurrentFile(*rig.ctx, box.file(QStringLiteral("out"))), CommandError);
    ds.FoundFiles.clear(); // count says 1, queue holds nothing
    ds.CurrentFile = 0;
    EXPECT_THROW(DeleteCurrentFile(*rig.ctx), CommandError);
    EXPECT_TRUE(QFileInfo::exists(f));
}

// A user who may write the scan folder swaps a sub-folder for a link to
// another folder after the scan: the actions still act in the folder the
// scan listed, or not at all.
TEST(CurrentFileActions, ASwappedFolderNeverRedirectsThem) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "delete");
        Sandbox box;
        ActionRig rig;
        const QString in = box.file(QStringLiteral("in"));
        const QString found = box.write(QStringLiteral("in/sub/a.txt"), "scanned");
        const QString elsewhere = box.write(QStringLiteral("other/a.txt"), "not yours");
        Dirsifter &ds = rig.state.Dirsifters[0];
        ds.SCANDIRECTORY = in;
        ds.INPUTFILTER = QStringLiteral("*");
        ds.INCLUDESUBDIR = 1;
        ASSERT_TRUE(ScanDirsifterRoot(*rig.ctx, 0));
        ASSERT_EQ(ds.FoundFileCount, 1);
        ASSERT_EQ(ds.FoundFiles.at(0).FullPath, found);
        ds.CurrentFile = 0;

        ASSERT_TRUE(QDir(in).rename(QStringLiteral("sub"), QStringLiteral("sub.old")));
        ASSERT_TRUE(QFile::link(box.file(QStringLiteral("other")), box.file(QStringLiteral("in/sub"))));
        const QString out = box.file(QStringLiteral("out"));
        if (move) MoveCurrentFile(*rig.ctx, out);
        else DeleteCurrentFile(*rig.ctx);

        EXPECT_EQ(readFile(elsewhere), "not yours");
        EXPECT_EQ(readFile(box.file(QStringLiteral("in/sub.old/a.txt"))), "scanned");
        EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/a.txt")));
        EXPECT_EQ(rig.textsOfType(2), QStringList{move ? moveError(found, out + QStringLiteral("/a.txt"), kFolderChanged)
                                                       : killError(found, kFolderChanged)});
        EXPECT_TRUE(rig.state.CommandFailed);

        // The folder back in its place: the same actions go through.
        QFile::remove(box.file(QStringLiteral("in/sub")));
        ASSERT_TRUE(QDir(in).rename(QStringLiteral("sub.old"), QStringLiteral("sub")));
        rig.bar.lines.clear();
        rig.state.CommandFailed = false;
        if (move) MoveCurrentFile(*rig.ctx, out);
        else DeleteCurrentFile(*rig.ctx);
        EXPECT_FALSE(QFileInfo::exists(found));
        EXPECT_EQ(QFileInfo::exists(out + QStringLiteral("/a.txt")), move);
        EXPECT_FALSE(rig.state.CommandFailed);
    }
}

// cp --remove-destination after the scan: on ext4 the new version gets the
// old inode number back, and only its birth time tells it from the file the
// scan found. Neither action may take it: its own run has not seen it.
TEST(CurrentFileActions, ANewVersionUnderTheOldInodeNumberIsNotTheScannedFile) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "delete");
        Sandbox box;
        ActionRig rig;
        const QString in = box.file(QStringLiteral("in"));
        const QString found = box.write(QStringLiteral("in/a.txt"), "scanned");
        Dirsifter &ds = rig.state.Dirsifters[0];
        ds.SCANDIRECTORY = in;
        ds.INPUTFILTER = QStringLiteral("*");
        ASSERT_TRUE(ScanDirsifterRoot(*rig.ctx, 0));
        ASSERT_EQ(ds.FoundFileCount, 1);
        ds.CurrentFile = 0;
        if (!ds.FoundFiles.at(0).File.HasBirth()) GTEST_SKIP() << "this file system keeps no birth time";

        bool sameNumber = false;
        for (int i = 0; i < 20 && !sameNumber; ++i) {
            ASSERT_TRUE(QFile::remove(found));
            box.write(QStringLiteral("in/a.txt"), "new version");
            sameNumber = statOf(found).st_ino == ds.FoundFiles.at(0).File.ino;
        }
        if (!sameNumber) GTEST_SKIP() << "this file system did not give the inode number back";

        const QString out = box.file(QStringLiteral("out"));
        if (move) MoveCurrentFile(*rig.ctx, out);
        else DeleteCurrentFile(*rig.ctx);
        EXPECT_EQ(readFile(found), "new version");
        EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/a.txt")));
        const QString changed = QStringLiteral("The file changed since it was checked");
        EXPECT_EQ(rig.textsOfType(2), QStringList{move ? moveError(found, out + QStringLiteral("/a.txt"), changed)
                                                       : killError(found, changed)});
        // Nor does the state check call it free.
        EXPECT_NE(GetFileState(*rig.ctx, ds.FoundFiles.at(0), 0), FileState::Free);
    }
}

// ---- folder creation ----

TEST(CreateDirectory, QuietAndLoudFailures) {
    Sandbox box;
    ActionRig rig;
    box.write(QStringLiteral("blocker"), "file in the way");
    const QString path = box.file(QStringLiteral("blocker/sub/deeper"));

    EXPECT_FALSE(CreateDirectoryPath(*rig.ctx, path, true));
    EXPECT_TRUE(rig.texts().isEmpty());
    EXPECT_FALSE(rig.state.CommandFailed);

    EXPECT_FALSE(CreateDirectoryPath(*rig.ctx, path, false));
    EXPECT_EQ(rig.texts(), QStringList{QStringLiteral("ERROR-CREATE_DIRECTORY: Could not create directory: [") + path + "]"});
    EXPECT_TRUE(rig.state.CommandFailed);
}

TEST(CreateDirectory, ExistingLevelsAreLeftAloneAndQuietWritesNothing) {
    Sandbox box;
    ActionRig rig;
    const QString path = box.file(QStringLiteral("a//b/c/"));
    EXPECT_TRUE(CreateDirectoryPath(*rig.ctx, path, true));
    EXPECT_TRUE(QFileInfo(box.file(QStringLiteral("a/b/c"))).isDir());
    EXPECT_TRUE(rig.texts().isEmpty());
    EXPECT_TRUE(CreateDirectoryPath(*rig.ctx, path, false)); // all there: no lines
    EXPECT_TRUE(rig.texts().isEmpty());
}
