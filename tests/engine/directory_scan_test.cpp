/*
 * Runs ScanDirsifterRoot on real folders and checks what gets queued, what becomes of rejected
 * files and how a scan copes when things change under it. Tests on the Scan fixture fill a Sandbox
 * folder, set the current Dirsifter's fields, scan, and then compare the queue, the log lines and
 * the disk. Several act in the middle of a scan, either from the monitor's onLine callback or from
 * zero-interval timers that fire when the scan dispatches events. Smaller tests cover name
 * splitting, the fields a record derives from its path, and a move between file systems.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <climits>
#include <cstring>
#include <algorithm>
#include <dirent.h>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "engine/directory_scan.h"
#include "engine/file_move.h"
#include "engine/file_state.h"
#include "scan_fixture.h"

using namespace brv;
using namespace brv::test;

namespace {

// Gives a path as bytes for the system calls. The temporary lives until the end of the full
// expression, so its constData() may be used inside a call but not kept.
QByteArray native(const QString &p) { return QFile::encodeName(p); }

// Sets access and modification time alike, on a link itself and not on its target. A failed ASSERT
// leaves only this helper, so the calling test goes on.
void setMtime(const QString &path, qint64 secs) {
    const struct timespec times[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, native(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class Scan : public ::testing::Test, public EngineFixture {
protected:
    Scan() {
        root = box.file(QStringLiteral("in"));
        QDir().mkpath(root);
        ds().SCANDIRECTORY = root;
        ds().INPUTFILTER = QStringLiteral("*");
        ds().STABLETIMER = -1;
    }
    // An old file, so the stable time never holds it back.
    QString put(const QString &rel, const QByteArray &data = "x") {
        const QString p = box.write(QStringLiteral("in/") + rel, data);
        setMtime(p, 1000000000);
        return p;
    }
    // Sorted because readdir() promises no order; tests that care about order look at FoundFiles
    // itself.
    QStringList queuedNames() const {
        QStringList out;
        for (const FoundFile &f : state.Dirsifters[0].FoundFiles) out << f.FileName();
        out.sort();
        return out;
    }
    // Index of the first queued file of that sub-folder, or -1. If sub1 were missing, the
    // comparison "sub1 + 1" would expect index 0, where a file of the root stands, so the test
    // would still fail.
    qsizetype indexOfSubDir(const QString &sub) const {
        const auto &q = state.Dirsifters[0].FoundFiles;
        for (qsizetype i = 0; i < q.size(); ++i)
            if (q[i].SubDirectory() == sub) return i;
        return -1;
    }

    Sandbox box;
    QString root;
};

} // namespace

// The last dot divides the name unless it is the first character: ".profile" is all base, while
// "..a" is divided at its second dot into "." and "a". The dot belongs to neither part, so "x."
// gives the base "x" and an empty extension.
TEST(SplitFileName, AtTheLastDotUnlessItLeads) {
    const struct {
        const char *name, *base, *ext;
    } cases[] = {
        {"a.b.c", "a.b", "c"}, {".profile", ".profile", ""}, {"x.", "x", ""},
        {"noext", "noext", ""}, {"a.txt", "a", "txt"},       {"..a", ".", "a"},
    };
    for (const auto &c : cases) {
        QString base, ext;
        SplitFileName(QString::fromLatin1(c.name), base, ext);
        EXPECT_EQ(base, QString::fromLatin1(c.base)) << c.name;
        EXPECT_EQ(ext, QString::fromLatin1(c.ext)) << c.name;
    }
}

TEST_F(Scan, OwnFilesFirstThenEachSubFolderDepthFirst) {
    put(QStringLiteral("a.txt"));
    put(QStringLiteral("b.txt"));
    put(QStringLiteral("sub1/c.txt"));
    const QString deep = put(QStringLiteral("sub1/deep/d.txt"), "hello");
    put(QStringLiteral("sub2/e.txt"));
    put(QStringLiteral("sub2/deep2/f.txt"));
    const QDateTime when(QDate(2004, 3, 5), QTime(14, 7, 9));
    setMtime(deep, when.toSecsSinceEpoch());
    ds().INCLUDESUBDIR = 1;
    ds().SCANDIRECTORY = root + QLatin1Char('/'); // one trailing "/" is dropped

    EXPECT_TRUE(ScanDirsifterRoot(ctx));
    EXPECT_EQ(state.ScanRoot, root);
    const auto &q = ds().FoundFiles;
    ASSERT_EQ(ds().FoundFileCount, 6);
    ASSERT_EQ(q.size(), 6);
    EXPECT_EQ(q[0].SubDirectory(), QStringLiteral("."));
    EXPECT_EQ(q[1].SubDirectory(), QStringLiteral("."));
    EXPECT_EQ(q[0].Directory(), root);
    // Depth first: a sub-folder's own sub-folder comes before its sibling.
    EXPECT_EQ(indexOfSubDir(QStringLiteral("sub1/deep")), indexOfSubDir(QStringLiteral("sub1")) + 1);
    // The distance of one holds because sub1 and sub2 have one file each of their own. Which of
    // the two comes first depends on the folder listing, so no fixed index is expected.
    EXPECT_EQ(indexOfSubDir(QStringLiteral("sub2/deep2")), indexOfSubDir(QStringLiteral("sub2")) + 1);

    const FoundFile &d = q[indexOfSubDir(QStringLiteral("sub1/deep"))];
    EXPECT_EQ(d.FullPath, deep);
    EXPECT_EQ(d.Directory(), root + QStringLiteral("/sub1/deep"));
    EXPECT_EQ(d.FileName(), QStringLiteral("d.txt"));
    EXPECT_EQ(d.BaseName(), QStringLiteral("d"));
    EXPECT_EQ(d.Extension(), QStringLiteral("txt"));
    EXPECT_EQ(d.FileDate(), FormatMomentText(when));
    EXPECT_EQ(d.FileSize(), QStringLiteral("5"));

    // A second scan must replace the queue and not add to it: the six entries shrink to the two
    // files in the root.
    ds().INCLUDESUBDIR = 0;
    EXPECT_TRUE(ScanDirsifterRoot(ctx));
    EXPECT_EQ(queuedNames(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
}

// SUBDIR and SCANPATH do not depend on how SCANDIRECTORY was spelt.
TEST_F(Scan, SubDirIsRightWhateverTheRootsSpelling) {
    put(QStringLiteral("top.txt"));
    put(QStringLiteral("sub/mid.txt"));
    put(QStringLiteral("sub/deeper/low.txt"));
    ds().INCLUDESUBDIR = 1;
    // Doubles the slash before the last part, so /tmp/box/in would become /tmp/box//in. With the
    // slashes added at the end, repeats are covered both inside and behind the path.
    const QString inner = root.left(root.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("//") +
                          root.mid(root.lastIndexOf(QLatin1Char('/')) + 1);
    for (const QString &spelling : {root, root + QStringLiteral("/"), root + QStringLiteral("//"),
                                    root + QStringLiteral("///"), inner + QStringLiteral("//")}) {
        SCOPED_TRACE(spelling.toStdString());
        ds().SCANDIRECTORY = spelling;
        EXPECT_TRUE(ScanDirsifterRoot(ctx));
        EXPECT_EQ(state.ScanRoot, root);
        QStringList got;
        for (const FoundFile &f : ds().FoundFiles) got << f.SubDirectory() + QLatin1Char('|') + f.Directory() + QLatin1Char('|') + f.FullPath;
        // Each entry reads sub-folder|folder|full path. With one file and at most one sub-folder
        // per level the order cannot vary, so the whole list can be compared without sorting.
        EXPECT_EQ(got, (QStringList{QStringLiteral(".|%1|%1/top.txt").arg(root),
                                    QStringLiteral("sub|%1/sub|%1/sub/mid.txt").arg(root),
                                    QStringLiteral("sub/deeper|%1/sub/deeper|%1/sub/deeper/low.txt").arg(root)}));
    }
    // The root of the file system becomes an empty string, so that root, "/" and a name join to
    // "/name" without a doubled slash. A record with RootLength 0 belongs to this form.
    EXPECT_EQ(NormaliseScanRoot(QStringLiteral("/")), QString());
    EXPECT_EQ(NormaliseScanRoot(QStringLiteral("//")), QString());
    EXPECT_EQ(NormaliseScanRoot(QStringLiteral("relative//in/")), QStringLiteral("relative/in"));
}

TEST_F(Scan, AMissingFolderWarnsAndLeavesTheQueueEmpty) {
    // An entry left from an earlier scan: it must go although the folder is missing, or the script
    // would work on a file this scan never found.
    ds().FoundFiles.append(FoundFile{});
    ds().FoundFileCount = 1;
    ds().SCANDIRECTORY = root + QStringLiteral("/gone");
    EXPECT_TRUE(ScanDirsifterRoot(ctx));
    EXPECT_EQ(ds().FoundFileCount, 0);
    EXPECT_TRUE(ds().FoundFiles.isEmpty());
    ASSERT_EQ(monitor.lines.size(), 1);
    EXPECT_EQ(monitor.lines[0].message, QStringLiteral("WARNING: ScanDirectory [") + root +
                                            QStringLiteral("/gone] does not exist!"));
    EXPECT_EQ(monitor.lines[0].mType, 1);
    // The missing folder is only a warning: the scan returns true and no command counts as failed.
    EXPECT_FALSE(state.CommandFailed);
}

TEST_F(Scan, OnlyRegularFilesAndNoLinksAreFollowed) {
    put(QStringLiteral("real.txt"));
    put(QStringLiteral(".hidden"));
    const QString outside = box.write(QStringLiteral("outside/keep.txt"), "precious");
    ASSERT_EQ(::symlink(native(outside).constData(), native(root + QStringLiteral("/link.txt")).constData()), 0);
    // A link back up would loop forever if followed.
    ASSERT_EQ(::symlink(native(box.path()).constData(), native(root + QStringLiteral("/up")).constData()), 0);
    // A plain open of a named pipe for reading waits until a writer comes, so the pipe has to be
    // passed over by its type, before it is opened.
    ASSERT_EQ(::mkfifo(native(root + QStringLiteral("/pipe.txt")).constData(), 0644), 0);
    ds().INCLUDESUBDIR = 1;

    EXPECT_TRUE(ScanDirsifterRoot(ctx));
    // A leading dot does not keep a file out of the queue. Had the scan followed "up", keep.txt
    // from the folder beside the root would be listed here too.
    EXPECT_EQ(queuedNames(), (QStringList{QStringLiteral(".hidden"), QStringLiteral("real.txt")}));

    // Nor does a link let a reject rule reach a file elsewhere.
    ds().REJECTFILTER = QStringLiteral("*");
    ds().REMOVEREJECTED = true;
    EXPECT_TRUE(ScanDirsifterRoot(ctx));
    EXPECT_TRUE(ds().FoundFiles.isEmpty());
    EXPECT_EQ(readFile(outside), QByteArray("precious"));
    EXPECT_TRUE(QFileInfo(root + QStringLiteral("/link.txt")).isSymLink());
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("/real.txt")));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("/.hidden"))); // hidden: never "Free"
}

TEST_F(Scan, ANameThatIsNotTextIsPassedOver) {
    put(QStringLiteral("good.txt"));
    // The byte 0xFF never occurs in UTF-8, and 0xC3 opens a two-byte character that "(" cannot
    // complete, so neither this name nor the folder's below can become text.
    const QByteArray bad = native(root) + "/bad\xff.txt";
    int fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::mkdir((native(root) + "/dir\xc3(").constData(), 0755), 0);
    ds().INCLUDESUBDIR = 1;
    const QString warning = QStringLiteral("WARNING: Skipped [%1/bad\\xFF.txt]: its name is not valid text").arg(root);
    const QString folderWarning = QStringLiteral("WARNING: Skipped [%1/dir\\xC3(]: its name is not valid text").arg(root);
    // Sorted because the file and the folder may be listed in either order; "bad" then comes
    // before "dir".
    const auto warnings = [&] {
        QStringList out;
        for (const auto &l : monitor.lines)
            if (l.mType == 1) out << l.message;
        out.sort();
        return out;
    };
    // Said once, whether or not internal commands are logged, however many scans.
    for (const int autoLog : {0, 1}) {
        state.Settings.AUTOLOGINTERNALCOMMANDS = autoLog;
        EXPECT_TRUE(ScanDirsifterRoot(ctx));
        EXPECT_EQ(queuedNames(), QStringList{QStringLiteral("good.txt")});
    }
    EXPECT_EQ(warnings(), (QStringList{warning, folderWarning}));
    for (const auto &l : monitor.lines) EXPECT_EQ(l.kind, QStringLiteral("M")) << l.message.toStdString();

    // Gone and back again: a new file, said again.
    ::unlink(bad.constData());
    // This scan without the file is what makes its warning due again. After the file returns, the
    // first scan warns and the second is silent, which makes two warnings for the file and one for
    // the folder that stayed.
    EXPECT_TRUE(ScanDirsifterRoot(ctx));
    fd = ::open(bad.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(ScanDirsifterRoot(ctx));
    EXPECT_TRUE(ScanDirsifterRoot(ctx));
    EXPECT_EQ(warnings(), (QStringList{warning, warning, folderWarning}));
    ::unlink(bad.constData()); // the sandbox cannot name them to remove them
    ::rmdir((native(root) + "/dir\xc3(").constData());
}

// Valid parts are kept and only the bytes that do not fit are escaped: in the third name the first
// \xc3 forms an é with the byte after it, while the last stands alone and is shown as \xC3.
TEST(ReadableName, InvalidBytesAreShownAsEscapes) {
    EXPECT_EQ(ReadableName("plain.txt"), QStringLiteral("plain.txt"));
    EXPECT_EQ(ReadableName("bad\xff.txt"), QStringLiteral("bad\\xFF.txt"));
    EXPECT_EQ(ReadableName("caf\xc3\xa9\xc3"), QStringLiteral("caf\u00e9\\xC3"));
    EXPECT_EQ(ReadableName("\xed\xa0\x80"), QStringLiteral("\\xED\\xA0\\x80")); // an encoded surrogate
}

TEST_F(Scan, RejectedFileRules) {
    const QString target = box.file(QStringLiteral("rejected/today"));
    // The switches rank remove, move, skip. The first row sets all three and the file is deleted;
    // the third sets move and skip and it is moved. Skip alone leaves the file in place and adds
    // the "Rejected:" line, which also needs internal commands to be logged. With no switch set
    // the file stays and nothing is said.
    const struct {
        bool remove, move, skip;
        int autoLog;
        bool staysInPlace, moved;
        QStringList lines; // with %1 for the file's path, %2 for its target
    } cases[] = {
        {true, true, true, 1, false, false,
         {QStringLiteral("Deleting rejected-file [%1]"), QStringLiteral("Done.")}},
        {true, false, false, 0, false, false, {}},
        {false, true, true, 1, false, true,
         {QStringLiteral("Moving rejected-file [%1] to [%2]"), QStringLiteral("Done.")}},
        {false, false, true, 1, true, false, {QStringLiteral("Rejected: [%1]")}},
        {false, false, true, 0, true, false, {}},
        {false, false, false, 1, true, false, {}},
    };
    for (const auto &c : cases) {
        // Clears what the move row leaves behind, as later rows expect no moved file. It also
        // means that the move itself has to create both levels of rejected/today.
        QDir(target).removeRecursively();
        monitor.lines.clear();
        const QString bak = put(QStringLiteral("old.bak"));
        put(QStringLiteral("new.txt"));
        ds().INPUTFILTER = QStringLiteral("*.txt");
        ds().REJECTFILTER = QStringLiteral("*.bak");
        ds().REMOVEREJECTED = c.remove;
        ds().MOVEREJECTED = c.move;
        ds().SKIPREJECTED = c.skip;
        ds().MOVEREJECTEDDIRECTORY = target;
        state.Settings.AUTOLOGINTERNALCOMMANDS = c.autoLog;
        // The files are made anew for each row, so what the previous scan learnt about open files
        // must not be used again.
        ctx.Files.Snapshot.Invalidate();

        EXPECT_TRUE(ScanDirsifterRoot(ctx));
        const QString moved = target + QStringLiteral("/old.bak");
        SCOPED_TRACE(QStringLiteral("remove %1 move %2 skip %3 log %4")
                         .arg(c.remove).arg(c.move).arg(c.skip).arg(c.autoLog).toStdString());
        EXPECT_EQ(queuedNames(), QStringList{QStringLiteral("new.txt")});
        EXPECT_EQ(QFile::exists(bak), c.staysInPlace);
        EXPECT_EQ(QFile::exists(moved), c.moved);
        QStringList expected;
        // replace() leaves a text without the mark as it is, so "Done." passes through unchanged,
        // where arg() would warn about a missing place marker.
        for (QString l : c.lines)
            expected << l.replace(QStringLiteral("%1"), bak).replace(QStringLiteral("%2"), moved);
        EXPECT_EQ(messages(), expected);
        EXPECT_FALSE(state.CommandFailed);
        QFile::remove(bak);
    }
}

TEST_F(Scan, ARejectedFileThatIsNotFreeIsLeftAlone) {
    const QString young = put(QStringLiteral("young.bak"));
    // Five seconds old against a stable time of 60, so the reject rule has to wait. The age is
    // measured from the fixture's clock, and the file's time is set to match it.
    setMtime(young, clock.Now().toSecsSinceEpoch() - 5);
    ds().STABLETIMER = 60;
    ds().REJECTFILTER = QStringLiteral(".bak");
    ds().REMOVEREJECTED = true;
    state.Settings.AUTOLOGINTERNALCOMMANDS = 1;
    EXPECT_TRUE(ScanDirsifterRoot(ctx));
    EXPECT_TRUE(QFile::exists(young));
    EXPECT_EQ(messages(), QStringList{QStringLiteral("File [") + young + QStringLiteral("] is not stable")});
}

// Let through as "Free" by PROCESSREADONLYFILES, a read-only rejected file
// is still not deleted, as no delete of a read-only file succeeds.
TEST_F(Scan, ARejectedFileNobodyMayWriteIsNotDeleted) {
    const QString ro = put(QStringLiteral("ro.bak"), "keep");
    ASSERT_EQ(::chmod(native(ro).constData(), 0444), 0);
    ds().REJECTFILTER = QStringLiteral(".bak");
    ds().REMOVEREJECTED = true;
    state.Settings.PROCESSREADONLYFILES = 1;
    EXPECT_TRUE(ScanDirsifterRoot(ctx));
    EXPECT_EQ(readFile(ro), QByteArray("keep"));
    EXPECT_EQ(messages(), QStringList{QStringLiteral("ERROR-DELETE_REJECTED: Could not delete file [") + ro +
                                      QStringLiteral("] [Permission denied]")});
    // A rejected file that is merely not stable yet is left without an error, but one that cannot
    // be deleted marks the command as failed.
    EXPECT_TRUE(state.CommandFailed);
}

TEST_F(Scan, MovingReplacesTheTargetAndNeverMovesAFileOntoItself) {
    const QString target = box.file(QStringLiteral("rejected"));
    box.write(QStringLiteral("rejected/r.bak"), "old target");
    const QString src = put(QStringLiteral("r.bak"), "new content");
    ds().REJECTFILTER = QStringLiteral(".bak");
    ds().MOVEREJECTED = true;
    ds().MOVEREJECTEDDIRECTORY = target;
    EXPECT_TRUE(ScanDirsifterRoot(ctx));
    EXPECT_FALSE(QFile::exists(src));
    EXPECT_EQ(readFile(target + QStringLiteral("/r.bak")), QByteArray("new content"));

    // The reject folder is the scan folder itself: the file must survive.
    put(QStringLiteral("s.bak"), "keep me");
    // Source and target are now the same file. Removing the target to make room for the source
    // would destroy the only copy.
    ds().MOVEREJECTEDDIRECTORY = root;
    ctx.Files.Snapshot.Invalidate();
    EXPECT_TRUE(ScanDirsifterRoot(ctx));
    EXPECT_EQ(readFile(root + QStringLiteral("/s.bak")), QByteArray("keep me"));
    EXPECT_FALSE(state.CommandFailed);
}

TEST_F(Scan, AFailedMoveIsReportedAndKeepsTheFile) {
    const QString src = put(QStringLiteral("r.bak"), "data");
    // The target name is taken by a folder: the move cannot replace it.
    QDir().mkpath(box.file(QStringLiteral("rejected/r.bak")));
    ds().REJECTFILTER = QStringLiteral(".bak");
    ds().MOVEREJECTED = true;
    ds().MOVEREJECTEDDIRECTORY = box.file(QStringLiteral("rejected"));
    EXPECT_TRUE(ScanDirsifterRoot(ctx));
    EXPECT_EQ(readFile(src), QByteArray("data"));
    EXPECT_TRUE(state.CommandFailed);
    ASSERT_EQ(monitor.lines.size(), 1);
    // The reason is the system's text for EISDIR, which rename() gives when a file is to take the
    // place of a folder.
    EXPECT_EQ(monitor.lines[0].message, QStringLiteral("ERROR-MOVE_REJECTED: Could not move file [") + src +
                                            QStringLiteral("] to [") + box.file(QStringLiteral("rejected/r.bak")) +
                                            QStringLiteral("] [Is a directory]"));
    EXPECT_EQ(monitor.lines[0].mType, 2);
}

// A rejected file's move looks at its target by the same rule as a
// script's move: a file there that the daemon could not delete is not
// replaced.
TEST_F(Scan, ARejectedFileIsNotMovedOverATargetTheDaemonCouldNotDelete) {
    const QString src = put(QStringLiteral("r.bak"), "new");
    const QString ro = box.write(QStringLiteral("rejected/r.bak"), "kept");
    // Only the target's own mode stands in the way. A plain rename() asks for write access to the
    // folders and not to the file it replaces, so the refusal has to come from the daemon's own
    // look at the target.
    ASSERT_EQ(::chmod(native(ro).constData(), 0444), 0);
    ds().REJECTFILTER = QStringLiteral(".bak");
    ds().MOVEREJECTED = true;
    ds().MOVEREJECTEDDIRECTORY = box.file(QStringLiteral("rejected"));
    EXPECT_TRUE(ScanDirsifterRoot(ctx));
    EXPECT_EQ(readFile(src), QByteArray("new"));
    EXPECT_EQ(readFile(ro), QByteArray("kept"));
    EXPECT_EQ(messages(), QStringList{QStringLiteral("ERROR-MOVE_REJECTED: Could not move file [") + src +
                                      QStringLiteral("] to [") + ro + QStringLiteral("] [Permission denied]")});
    EXPECT_TRUE(state.CommandFailed);
}

// What comes between a rejected file's state check and its delete or move
// (said in the line that announces it): another file renamed onto its name
// is not the file that was checked, and is neither deleted nor moved; a
// writer that opens the checked file by name and writes to it loses
// nothing.
TEST_F(Scan, WhatComesBetweenARejectedFilesCheckAndItsActionIsNeverLost) {
    const QString rejected = box.file(QStringLiteral("rejected"));
    // Only the append before a move succeeds: the move carries the very file that was checked, so
    // the writer's text arrives with it as "checked more". A delete would lose that text, and
    // after a swap the name stands for a file nobody checked, so the other three rows must fail
    // and keep the data at its source.
    const struct {
        const char *what;
        bool move;
        const char *meanwhile; // "swap": a new file renamed onto the name; "append": a writer appends by name
        QByteArray source;     // afterwards ("" gone)
        QByteArray target;     // afterwards ("" none)
        bool fails;
        const char *why;       // the reason the error line names
    } cases[] = {
        {"delete, another file renamed onto the name", false, "swap", "newer", "", true, "The file changed since it was checked"},
        {"move, another file renamed onto the name", true, "swap", "newer", "", true, "The file changed since it was checked"},
        {"delete, a writer appends by name", false, "append", "checked more", "", true, "The file changed since it was checked"},
        {"move, a writer appends by name", true, "append", "", "checked more", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(rejected).removeRecursively();
        monitor.lines.clear();
        state.CommandFailed = false;
        ctx.Files.Snapshot.Invalidate();
        const QString bak = put(QStringLiteral("r.bak"), "checked");
        const QString moved = rejected + QStringLiteral("/r.bak");
        ds().REJECTFILTER = QStringLiteral(".bak");
        ds().REMOVEREJECTED = !c.move;
        ds().MOVEREJECTED = c.move;
        ds().MOVEREJECTEDDIRECTORY = rejected;
        state.Settings.AUTOLOGINTERNALCOMMANDS = 1;
        const QString announced = c.move ? QStringLiteral("Moving rejected-file [") + bak + QStringLiteral("] to [") +
                                               moved + QLatin1Char(']')
                                         : QStringLiteral("Deleting rejected-file [") + bak + QLatin1Char(']');
        // Limits the interference to one time, and is asserted after the scan: without that check
        // a row whose announcement never came could pass although nothing had happened in between.
        bool acted = false;
        monitor.onLine = [&](const QString &line) {
            if (acted || line != announced) return;
            acted = true;
            if (QLatin1String(c.meanwhile) == QLatin1String("swap")) {
                const QString next = box.write(QStringLiteral("next.bak"), "newer");
                // rename() puts the new file in place in one step, so the name exists throughout
                // while the file behind it changes. next.bak is written outside the scan folder,
                // where the scan does not meet it.
                ASSERT_EQ(::rename(native(next).constData(), native(bak).constData()), 0);
            } else {
                // From this very thread, as the daemon's own log line would:
                // the lease the check holds must not keep it waiting.
                QFile more(bak);
                ASSERT_TRUE(more.open(QIODevice::Append));
                more.write(" more");
            }
        };
        EXPECT_TRUE(ScanDirsifterRoot(ctx));
        monitor.onLine = nullptr;
        ASSERT_TRUE(acted);
        EXPECT_EQ(QFile::exists(bak), !c.source.isEmpty());
        if (!c.source.isEmpty()) {
            EXPECT_EQ(readFile(bak), c.source);
        }
        EXPECT_EQ(QFile::exists(moved), !c.target.isEmpty());
        if (!c.target.isEmpty()) {
            EXPECT_EQ(readFile(moved), c.target);
        }
        const QString error = c.move ? QStringLiteral("ERROR-MOVE_REJECTED: Could not move file [") + bak +
                                           QStringLiteral("] to [") + moved + QStringLiteral("] [") + c.why +
                                           QLatin1Char(']')
                                     : QStringLiteral("ERROR-DELETE_REJECTED: Could not delete file [") + bak +
                                           QStringLiteral("] [") + c.why + QLatin1Char(']');
        EXPECT_EQ(messages(), (QStringList{announced, c.fails ? error : QStringLiteral("Done.")}));
        EXPECT_EQ(state.CommandFailed, c.fails);
        // No working file with this prefix may stay in the scan folder, whether the action failed
        // or succeeded. Hidden is needed because the names begin with a dot.
        EXPECT_EQ(QDir(root).entryList({QStringLiteral(".brvaside-*")}, QDir::Files | QDir::Hidden), QStringList{});
        QFile::remove(bak);
    }
}

// A writer that opened the rejected file by name after its check and still
// holds it: the file is neither deleted nor moved under it, whether the
// check could take a lease (the writer's open breaks it) or not (the file is
// another user's: the action's own look finds the writer).
TEST_F(Scan, ARejectedFileAWriterOpenedAfterItsCheckIsKept) {
    const QString rejected = box.file(QStringLiteral("rejected"));
    // Any user id other than the process's own will do: 65534, or 65533 if the test itself runs as
    // 65534. Given to the probes, it makes the test's files look like another user's, so that no
    // lease is taken on them.
    const uid_t someoneElse = ::geteuid() == 65534 ? 65533 : 65534;
    for (const bool move : {false, true}) {
        for (const bool lease : {true, false}) {
            SCOPED_TRACE(std::string(move ? "move" : "delete") + (lease ? ", lease held" : ", no lease"));
            monitor.lines.clear();
            state.CommandFailed = false;
            ctx.Files.Snapshot.Invalidate();
            ctx.Files.Leases.SetProbes(InUseProbes{SystemInUseProbes().FileSystemType, lease ? ::geteuid() : someoneElse});
            const QString bak = put(QStringLiteral("w.bak"), "checked");
            ds().REJECTFILTER = QStringLiteral(".bak");
            ds().REMOVEREJECTED = !move;
            ds().MOVEREJECTED = move;
            ds().MOVEREJECTEDDIRECTORY = rejected;
            state.Settings.AUTOLOGINTERNALCOMMANDS = 1;
            // The shell opens the file for appending as descriptor 3, reports "ready" and waits in
            // read, so it holds the file open during the whole scan. Only after a line arrives
            // does it write, and the final content "checked more" shows that the file it held is
            // still the one at that path.
            const QString script = QStringLiteral("exec 3>>\"$0\"; echo ready; read -r x; echo \" more\" >&3");
            QProcess writer;
            monitor.onLine = [&](const QString &line) {
                // Only the announcement contains "rejected-file [", so the writer starts after the
                // check and before the action.
                if (writer.state() != QProcess::NotRunning || !line.contains(QLatin1String("rejected-file ["))) return;
                // Where the check holds a lease, the writer's open breaks it
                // and goes on at once.
                writer.start(QStringLiteral("bash"), {QStringLiteral("-c"), script, bak});
                // Starting the process does not mean that it has opened the file yet. Waiting for
                // its "ready" makes sure that the file is held before the action goes on.
                ASSERT_TRUE(writer.waitForReadyRead(10000));
            };
            EXPECT_TRUE(ScanDirsifterRoot(ctx));
            monitor.onLine = nullptr;
            // Releases the shell's read, and only after the scan is over; what the line says does
            // not matter.
            writer.write("go\n");
            writer.closeWriteChannel();
            ASSERT_TRUE(writer.waitForFinished(10000));
            EXPECT_EQ(readFile(bak), QByteArray("checked more\n"));
            EXPECT_FALSE(QFile::exists(rejected + QStringLiteral("/w.bak")));
            EXPECT_TRUE(state.CommandFailed);
            QFile::remove(bak);
        }
    }
    ctx.Files.Leases.SetProbes(SystemInUseProbes());
}

TEST(MoveSeenEntry, AcrossFileSystemsKeepsModeAndTime) {
    Sandbox box;
    brv::test::EngineFixture f;
    QTemporaryDir other(QStringLiteral("/dev/shm/brv-move-XXXXXX"));
    struct stat a, b;
    // Equal st_dev values mean a single file system, where the move could be a plain rename and
    // would prove nothing, so the test is skipped.
    if (!other.isValid() || ::stat(native(box.path()).constData(), &a) != 0 ||
        ::stat(native(other.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to move to";
    const QString src = box.write(QStringLiteral("f.txt"), "payload");
    ASSERT_EQ(::chmod(native(src).constData(), 0640), 0);
    setMtime(src, 1000000000);
    const QString dst = other.filePath(QStringLiteral("f.txt"));
    // The old content is one byte longer than the new: writing "payload" over "previous" without
    // cutting the file would leave "payloads".
    QFile old(dst);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous");
    old.close();

    // The move gets open folders and bare names instead of paths, so the two descriptors must stay
    // open until it returns.
    const Fd srcDir(OpenActionFolder(native(box.path())));
    const Fd dstDir(OpenActionFolder(native(other.path())));
    ASSERT_TRUE(srcDir.ok() && dstDir.ok());
    ASSERT_TRUE(MoveSeenEntry(f.ctx, srcDir.get(), "f.txt", nullptr, dstDir.get(), "f.txt", false).Ok());
    EXPECT_FALSE(QFile::exists(src));
    EXPECT_EQ(readFile(dst), QByteArray("payload"));
    struct stat st;
    ASSERT_EQ(::stat(native(dst).constData(), &st), 0);
    // A move to another file system has to make a new file, which would get default permissions
    // and the present time if neither were carried over. 0640 is set on the source so that a usual
    // default of 0644 would show.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    // Nothing but the moved file may be left in the target folder; Hidden makes a leftover with a
    // leading dot show up too.
    EXPECT_EQ(QDir(other.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("f.txt")});
}

namespace {

// Whether this process holds a descriptor on the folder.
bool holdsOpen(const QString &folder) {
    // The links under /proc/self/fd show resolved paths, so the wanted folder is resolved as well.
    // For a folder that does not exist the result is empty and matches nothing, since only targets
    // with n > 0 are compared.
    const QByteArray want = native(QFileInfo(folder).canonicalFilePath());
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds) return false;
    bool found = false;
    while (const struct dirent *e = ::readdir(fds)) {
        char target[4096];
        // readlinkat() does not end the text with a zero byte, so n has to give its length.
        const ssize_t n = ::readlinkat(::dirfd(fds), e->d_name, target, sizeof target);
        if (n > 0 && QByteArray(target, n) == want) found = true;
    }
    ::closedir(fds);
    return found;
}

} // namespace

// A user who may write the scan folder swaps in/sub for a link to another
// folder the moment the scan has opened it: the scan goes on in the folder
// it opened, and its rejected-file actions act nowhere else. The file found
// there is checked as the file the listing found: by its path another file
// answers now, so it is left where it is until a scan finds it there.
TEST_F(Scan, ASwappedSubFolderNeverLeadsTheScanOrItsActionsElsewhere) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move rejected" : "remove rejected");
        // The first pass leaves sub as a link to the other folder, so each pass starts from an
        // emptied box.
        QDir(box.path()).removeRecursively();
        QDir().mkpath(root);
        state.CommandFailed = false;
        ctx.Files.Snapshot.Invalidate(); // files made just now: a fresh look at who holds them
        put(QStringLiteral("sub/x.bak"), "scanned");
        put(QStringLiteral("sub/deeper/f.txt"));
        const QString other = box.file(QStringLiteral("other"));
        const QString otherBak = box.write(QStringLiteral("other/x.bak"), "not yours");
        setMtime(otherBak, 1000000000);
        box.write(QStringLiteral("other/deeper/g.txt"), "not yours");
        ds().INCLUDESUBDIR = 1;
        ds().REJECTFILTER = QStringLiteral(".bak");
        ds().REMOVEREJECTED = !move;
        ds().MOVEREJECTED = move;
        ds().MOVEREJECTEDDIRECTORY = box.file(QStringLiteral("rejected"));

        const QString sub = root + QStringLiteral("/sub");
        bool swapped = false;
        QTimer swapper;
        swapper.setInterval(0);
        QObject::connect(&swapper, &QTimer::timeout, [&] {
            // Waits until the scan itself has sub open; a swap before that would be the case of
            // the next test. The link is made only if the rename worked, and the flag is asserted
            // after the scan so that a pass without a swap cannot count.
            if (swapped || !holdsOpen(sub)) return;
            swapped = QDir(root).rename(QStringLiteral("sub"), QStringLiteral("sub.old")) && QFile::link(other, sub);
        });
        swapper.start();
        ScanOptions everyEntry;
        // An interval of 0 lets the scan dispatch events at each entry, so the timer gets its turn
        // while the folder is still open.
        everyEntry.dispatchIntervalMs = 0;
        EXPECT_TRUE(ScanDirsifterRoot(ctx, 0, everyEntry));
        swapper.stop();
        ASSERT_TRUE(swapped);

        // By path, sub/deeper now holds g.txt. Finding f.txt instead shows that the scan goes down
        // from the folder it has open and does not look the path up again.
        EXPECT_EQ(queuedNames(), QStringList{QStringLiteral("f.txt")});
        EXPECT_EQ(readFile(otherBak), QByteArray("not yours"));
        EXPECT_EQ(readFile(root + QStringLiteral("/sub.old/x.bak")), QByteArray("scanned"));
        EXPECT_FALSE(QFile::exists(box.file(QStringLiteral("rejected/x.bak"))));
        EXPECT_TRUE(messages().contains(QStringLiteral("File [") + root + QStringLiteral("/sub/x.bak] is not stable")))
            << messages().join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(state.CommandFailed);
    }
}

// A sub-folder swapped for a link after its parent was listed, before the
// scan enters it: the scan never follows the link.
TEST_F(Scan, ASubFolderSwappedForALinkBeforeItIsEnteredIsNotFollowed) {
    put(QStringLiteral("a/x.txt"));
    put(QStringLiteral("b/y.txt"));
    const QString other = box.write(QStringLiteral("other/not-yours.txt"), "elsewhere");
    setMtime(other, 1000000000);
    ds().INCLUDESUBDIR = 1;
    // Whichever of the two is entered first, the other is swapped meanwhile.
    QString swapped;
    QTimer swapper;
    swapper.setInterval(0);
    QObject::connect(&swapper, &QTimer::timeout, [&] {
        if (!swapped.isEmpty()) return;
        for (const auto &[entered, victim] : {std::pair{"a", "b"}, std::pair{"b", "a"}}) {
            if (!holdsOpen(root + QLatin1Char('/') + QLatin1String(entered))) continue;
            const QString v = root + QLatin1Char('/') + QLatin1String(victim);
            // The name is noted only when both the rename and the link succeeded, so the assertion
            // after the scan fails if no swap took place.
            if (QDir().rename(v, v + QStringLiteral(".old")) && QFile::link(box.file(QStringLiteral("other")), v))
                swapped = QLatin1String(victim);
            return;
        }
    });
    swapper.start();
    ScanOptions everyEntry;
    everyEntry.dispatchIntervalMs = 0;
    EXPECT_TRUE(ScanDirsifterRoot(ctx, 0, everyEntry));
    swapper.stop();
    ASSERT_FALSE(swapped.isEmpty());
    EXPECT_FALSE(queuedNames().contains(QStringLiteral("not-yours.txt"))) << "entered through the link";
    // The one file left belongs to the folder that was entered first. The other's file now lies
    // under a ".old" name that was not there when the root was listed.
    EXPECT_EQ(queuedNames().size(), 1);
}

namespace {

// Makes a chain of folders, each named `name`, below `top` (made first),
// by descriptor: the chain may be longer than any path can name.
void makeChain(const QString &top, const QByteArray &name, int levels, const QByteArray &fileAtEnd = {}) {
    // With levels 0 only top is made and name is never used, which serves to reach an existing or
    // new folder by its path.
    ASSERT_TRUE(QDir().mkpath(top));
    int fd = ::open(native(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Each step names a single component relative to the folder above, so the length of the whole
    // path does not matter. The parent is closed as soon as the child is open, so a long chain
    // never holds more than two descriptors.
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(fd, name.constData(), 0755), 0) << i;
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    if (!fileAtEnd.isEmpty()) {
        const int f = ::openat(fd, fileAtEnd.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        EXPECT_GE(f, 0);
        if (f >= 0) ::close(f);
        const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
        ::utimensat(fd, fileAtEnd.constData(), old, 0);
    }
    ::close(fd);
}

// Removes a tree however deep, by descriptor (a path could not name its depths).
void removeTree(int parentFd, const char *name) {
    // O_NOFOLLOW makes this fail on a link, and the last unlinkat() removes nothing but an empty
    // folder, so neither a link nor what it leads to is touched when one is passed in.
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        DIR *dir = ::fdopendir(fd);
        // All names are collected before the first removal, because a listing that is still being
        // read need not stay consistent while entries disappear.
        std::vector<std::pair<QByteArray, bool>> entries;
        while (const struct dirent *e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            entries.emplace_back(QByteArray(e->d_name), e->d_type == DT_DIR);
        }
        // closedir() also closes fd, so it has to wait until the entries, which are removed
        // relative to fd, are gone.
        for (const auto &[entry, isDir] : entries) {
            if (isDir) removeTree(fd, entry.constData());
            else ::unlinkat(fd, entry.constData(), 0);
        }
        ::closedir(dir);
    }
    ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

} // namespace

// A tree made deep on purpose: the scan goes no deeper than a hundred
// folders and no longer than a path can be, says once which folder or file
// it passed over, and queues the job's other files in the same scan.
TEST_F(Scan, ADeepTreeIsCutOffWithOneWarningPerEntry) {
    put(QStringLiteral("top.txt"));
    // "deep" itself is the first level, so 99 folders below it make a hundred and last.txt is
    // still queued. "deeper" has 140 below it, and the loop further down adds 99 steps to name its
    // hundredth level, whose child "d" is the folder that is warned about.
    makeChain(root + QStringLiteral("/deep"), "d", 99, "last.txt");        // the hundredth level
    makeChain(root + QStringLiteral("/deeper"), "d", 140, "never.txt");    // cut off at the 101st
    const QByteArray longName(200, 'n');
    makeChain(root + QStringLiteral("/long"), longName, 25, "far.txt");    // past PATH_MAX
    QString longFolder = root + QStringLiteral("/long");
    // Goes down while the next folder still leaves room for a slash and a one-byte name within the
    // 4095 bytes that PATH_MAX allows without its closing zero. Each step adds 201 bytes, the
    // slash and 200 letters. The loop therefore ends at the last folder the scan enters, and the
    // child it did not add is the one named in the warning.
    while (native(longFolder).size() + 1 + longName.size() + 2 <= PATH_MAX - 1)
        longFolder += QLatin1Char('/') + QString::fromLatin1(longName);
    QString deepest = root + QStringLiteral("/deeper");
    for (int i = 0; i < 99; ++i) deepest += QStringLiteral("/d");
    ds().INCLUDESUBDIR = 1;
    const QStringList expected{
        // sorted: "/deeper" before "/long"
        QStringLiteral("WARNING: Skipped [%1/d]: it lies more than 100 folders below the scan folder").arg(deepest),
        QStringLiteral("WARNING: Skipped [%1/%2]: its path is longer than 4095 bytes")
            .arg(longFolder, QString::fromLatin1(longName)),
    };
    // The second round must queue the same files again but add no warnings; they are collected
    // only after both rounds and must still be two.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(ScanDirsifterRoot(ctx));
        EXPECT_EQ(queuedNames(), (QStringList{QStringLiteral("last.txt"), QStringLiteral("top.txt")}));
    }
    QStringList warnings;
    for (const auto &l : monitor.lines)
        if (l.mType == 1) warnings << l.message;
    warnings.sort();
    EXPECT_EQ(warnings.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString());
    EXPECT_FALSE(state.CommandFailed);

    // A file whose own name takes its path past the limit.
    makeChain(longFolder, QByteArray(), 0);
    // Folder, slash and name come to size + 1 + (4095 - size) = 4096 bytes, one more than fits.
    // The loop above ended with size over 3892, so the name has at most 202 bytes and is itself
    // allowed. Only openat() with a folder descriptor can create it, as the full path would be
    // refused.
    const QByteArray fileName(PATH_MAX - 1 - native(longFolder).size(), 'f');
    const int f = ::open(native(longFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(f, 0);
    const int file = ::openat(f, fileName.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    EXPECT_GE(file, 0);
    ::close(file);
    ::close(f);
    EXPECT_TRUE(ScanDirsifterRoot(ctx));
    EXPECT_EQ(queuedNames(), (QStringList{QStringLiteral("last.txt"), QStringLiteral("top.txt")}));
    EXPECT_TRUE(monitor.lines.last().message.endsWith(QStringLiteral("]: its path is longer than 4095 bytes")));

    const int rootFd = ::open(native(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const char *top : {"deep", "deeper", "long"}) removeTree(rootFd, top);
    ::close(rootFd);
}

TEST_F(Scan, AReloadDuringTheScanEndsItSafely) {
    for (int i = 0; i < 20; ++i) put(QStringLiteral("sub/f%1.txt").arg(i));
    ds().INCLUDESUBDIR = 1;
    int fired = 0;
    // The timer can fire only when the scan dispatches events, so it acts in the middle of the
    // scan. ResetTable() drops the queue being filled, so whatever the scan holds on to across a
    // dispatch may be gone afterwards. The raised Generation marks the change, and the scan has to
    // answer it with false and leave the new table untouched.
    QTimer::singleShot(0, [&] {
        ++fired;
        ++state.Generation;
        state.ResetTable(); // the table the scan was filling is gone
    });
    ScanOptions everyEntry;
    everyEntry.dispatchIntervalMs = 0;
    EXPECT_FALSE(ScanDirsifterRoot(ctx, 0, everyEntry));
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(state.Dirsifters[0].FoundFiles.isEmpty());
}

TEST_F(Scan, AStopDuringTheScanEndsIt) {
    for (int i = 0; i < 20; ++i) put(QStringLiteral("f%1.txt").arg(i));
    state.Running = true;
    // Fires at the first dispatch, well before the twentieth file. Both the false result and the
    // count below 20 show that the scan broke off and did not run to its end.
    QTimer::singleShot(0, [&] { state.Running = false; });
    ScanOptions everyEntry;
    everyEntry.dispatchIntervalMs = 0;
    EXPECT_FALSE(ScanDirsifterRoot(ctx, 0, everyEntry));
    EXPECT_LT(ds().FoundFileCount, 20);
}

// Large folders are read in batches stat'ed off the main thread; the queue
// must still hold every file once, in the order the folder lists them.
TEST_F(Scan, ALargeFolderIsQueuedCompletelyInListingOrder) {
    const int count = 5000;
    for (int i = 0; i < count; ++i) {
        // The content is the file's own path, so its size must equal the path's length and a
        // record with the numbers of a shorter or longer name is noticed. i % 1000 == 7 is true
        // for 7, 1007, 2007, 3007 and 4007, which makes five .bak files.
        const QByteArray p = native(root) + "/f" + QByteArray::number(i) + (i % 1000 == 7 ? ".bak" : ".txt");
        const int fd = ::open(p.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, p.constData(), static_cast<size_t>(p.size())), p.size());
        ::close(fd);
    }
    ds().INPUTFILTER = QStringLiteral("*.txt");
    ds().REJECTFILTER = QStringLiteral(".bak");
    ds().SKIPREJECTED = true;
    state.Settings.AUTOLOGINTERNALCOMMANDS = 1;
    EXPECT_TRUE(ScanDirsifterRoot(ctx));

    QStringList listed;
    // An independent listing of the unchanged folder gives the order the queue must have. Sorting
    // both lists would hide a batch that was put in the wrong place.
    DIR *dir = ::opendir(native(root).constData());
    ASSERT_NE(dir, nullptr);
    while (struct dirent *e = ::readdir(dir))
        if (QByteArray(e->d_name).endsWith(".txt")) listed << QString::fromUtf8(e->d_name);
    ::closedir(dir);

    const auto &q = ds().FoundFiles;
    ASSERT_EQ(ds().FoundFileCount, count - 5);
    QStringList queued;
    for (const FoundFile &f : q) {
        queued << f.FileName();
        // Each record holds its own file's data.
        ASSERT_EQ(f.FileSize(), QString::number(native(f.FullPath).size())) << f.FullPath.toStdString();
        ASSERT_EQ(f.SubDirectory(), QStringLiteral("."));
    }
    EXPECT_EQ(queued, listed);
    // One "Rejected:" line for each of the five .bak files and no other line.
    EXPECT_EQ(monitor.lines.size(), 5);
}

TEST_F(Scan, AReloadWhileABatchIsReadEndsTheScanSafely) {
    for (int i = 0; i < 5000; ++i) {
        const QByteArray p = native(root) + "/f" + QByteArray::number(i) + ".txt";
        const int fd = ::open(p.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    int entries = 0;
    // Gives up after some thousands of entries, with a batch under way.
    std::function<void()> tick = [&] {
        // The tick queues itself again each time, so it counts dispatches. At the 4500th it
        // replaces the table and stops queueing, while some of the 5000 files are still to come.
        if (++entries == 4500) {
            ++state.Generation;
            state.ResetTable();
            return;
        }
        QTimer::singleShot(0, tick);
    };
    QTimer::singleShot(0, tick);
    ScanOptions everyEntry;
    everyEntry.dispatchIntervalMs = 0;
    EXPECT_FALSE(ScanDirsifterRoot(ctx, 0, everyEntry));
    EXPECT_TRUE(state.Dirsifters[0].FoundFiles.isEmpty());
}

namespace {

// Reads the count from the line "Threads:" of the kernel's status file: mid(8) drops the eight
// characters of the label and trimmed() the tab behind it. -1 means that it could not be read,
// which the caller's ASSERT_GT catches.
int threadsOfThisProcess() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
    return -1;
}

} // namespace

TEST_F(Scan, ALargeFolderIsReadOnTheScansOwnThreadAndItsQueueGivenBack) {
    for (int i = 0; i < 5000; ++i) {
        const QByteArray p = native(root) + "/f" + QByteArray::number(i) + ".txt";
        const int fd = ::open(p.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Looks at the process between entries, while the listing goes on.
    const int before = threadsOfThisProcess();
    ASSERT_GT(before, 0);
    int most = before;
    bool scanning = true;
    std::function<void()> look = [&] {
        // Keeps the highest count seen, so a helper thread that has ended before the scan returns
        // still shows if it was there at one of the looks.
        most = std::max(most, threadsOfThisProcess());
        if (scanning) QTimer::singleShot(0, look);
    };
    QTimer::singleShot(0, look);
    ScanOptions everyEntry;
    everyEntry.dispatchIntervalMs = 0;
    EXPECT_TRUE(ScanDirsifterRoot(ctx, 0, everyEntry));
    // look() queues itself for as long as this flag is true. Clearing it and processing events
    // once more lets the waiting call run out while the local variables it refers to still exist.
    scanning = false;
    QCoreApplication::processEvents();
    EXPECT_EQ(ds().FoundFileCount, 5000);
    EXPECT_EQ(most, before);

    // The next scan finds nothing: what the queue held goes, storage and all.
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(::unlink((native(root) + "/f" + QByteArray::number(i) + ".txt").constData()), 0);
    EXPECT_TRUE(ScanDirsifterRoot(ctx, 0));
    EXPECT_EQ(ds().FoundFileCount, 0);
    // A cleared QList may keep its allocation for later use, so an empty queue alone would not
    // show that the memory for 5000 records was given back; a capacity of 0 does.
    EXPECT_EQ(ds().FoundFiles.capacity(), 0);
}

// Only FullPath and RootLength are set in the rows, which shows that folder, name, base, extension
// and sub-folder are all worked out from these two.
TEST(FoundFileRecord, ItsVariablesComeFromThePathAndTheScansNumbers) {
    struct Case {
        const char *path;
        // Length of the scan root within path. With 3 for "/in", the folder part of
        // "/in/x/y/.profile" leaves "x/y", and a file directly in the root gives ".". 0 stands for
        // the root of the file system, and -1 for no scan root, which leaves the sub-folder empty.
        qsizetype rootLength;
        const char *dir, *name, *base, *ext, *sub;
    };
    const Case cases[] = {
        {"/in/a.b.txt", 3, "/in", "a.b.txt", "a.b", "txt", "."},
        {"/in/x/y/.profile", 3, "/in/x/y", ".profile", ".profile", "", "x/y"},
        {"/in/sub/noext", 3, "/in/sub", "noext", "noext", "", "sub"},
        {"/top.", 0, "", "top.", "top", "", "."},
        {"/etc/hosts", -1, "/etc", "hosts", "hosts", "", ""},
    };
    for (const Case &c : cases) {
        FoundFile f;
        f.FullPath = QString::fromUtf8(c.path);
        f.RootLength = c.rootLength;
        EXPECT_EQ(f.Directory(), QString::fromUtf8(c.dir)) << c.path;
        EXPECT_EQ(f.FileName(), QString::fromUtf8(c.name)) << c.path;
        EXPECT_EQ(f.BaseName(), QString::fromUtf8(c.base)) << c.path;
        EXPECT_EQ(f.Extension(), QString::fromUtf8(c.ext)) << c.path;
        EXPECT_EQ(f.SubDirectory(), QString::fromUtf8(c.sub)) << c.path;
    }
    // A record whose numbers were never set gives empty texts, which keeps an unknown size apart
    // from a real size of 0, shown as "0".
    FoundFile unknown;
    EXPECT_EQ(unknown.FileSize(), QString());
    EXPECT_EQ(unknown.FileDate(), QString());
    FoundFile known;
    known.Size = 0;
    known.ModifiedTime = QDateTime(QDate(2004, 3, 5), QTime(14, 7, 9)).toSecsSinceEpoch();
    EXPECT_EQ(known.FileSize(), QStringLiteral("0"));
    EXPECT_EQ(known.FileDate(), FormatMomentText(QDateTime(QDate(2004, 3, 5), QTime(14, 7, 9))));
}
