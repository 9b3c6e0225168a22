#pragma once
#include <QByteArray>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

namespace brv {

// What a trim of a log file does to the file system, so a test can make a
// step fail or stop in the middle. Empty members use the system calls.
struct LogTrimOps {
    // Writes the kept lines into the temporary file: 0 or an errno value.
    std::function<int(int fd, const char *data, qsizetype size)> WriteCopy;
    // Drops the first length bytes of the file (whole blocks): 0 or an
    // errno value.
    std::function<int(int fd, off_t length)> DropFrontBlocks;
    // Asked before every change a cut in place makes to the file; false ends
    // the cut there, leaving the file as a kill of the daemon would.
    std::function<bool()> CutStep;
    // Called once the log file and its folder are open and a trim is about
    // to change them: whatever then happens to the folder's path (a link
    // put in its place) must change nothing the trim does.
    std::function<void()> Trimming;
};

// How a cut drops whole blocks from the front of a file, worked out from
// the content alone. The file system drops `drop` bytes (whole blocks, never
// more than the dropped part); before that the bytes [blankFrom, blankTo)
// are blanked in one write, so that what stays in front of the kept lines
// is one blank line and never part of one, even after a kill between the
// two. drop 0: there is no whole block to drop.
struct BlockDropPlan {
    qsizetype drop = 0;
    qsizetype blankFrom = 0;
    qsizetype blankTo = 0;
};

// The plan for cutting the first `from` bytes (whole lines) off `content`
// on a file system whose blocks are `block` bytes.
BlockDropPlan PlanBlockDrop(const QByteArray &content, qsizetype from, qsizetype block);

// The temporary file a trim writes the kept lines of the log file at native
// to: "<log>_tmp" beside it. Where that is longer than a name may be in its
// folder (nameMax bytes; 0 asks the folder), the temporary keeps as much of
// the log's name as fits, then "~", sixteen hex digits that tell the log's
// whole name apart, and "_tmp": the same name for every trim of that log,
// so a leftover of one is found and replaced by the next.
QByteArray TrimTemporaryPath(const QByteArray &native, long nameMax = 0);
// The same for a log file of that name in a folder whose names may be
// nameMax bytes long.
QByteArray TrimTemporaryName(const QByteArray &name, long nameMax);
// The name of the whole copy a cut in place keeps of a line it moves over
// its own old place ("<log>_cut", shortened as the temporary's name is).
QByteArray CutCopyName(const QByteArray &name, long nameMax);

// Writes size bytes of data to the trim's temporary file in the folder open
// at dirFd and renames it over the log file `name` there, with the mode and
// owner of the log file as it is now (log). Whatever has the temporary's
// name (a leftover, or a link planted there) is removed first and the file
// is made new, so the rewrite never writes through a link or into a file it
// did not make; a temporary that could not be written whole goes at once.
// Every step acts at dirFd, so the folder the log was opened in is the one
// rewritten, whatever its path names by now. The descriptor of the new log
// file, or -1 with errno set.
int ReplaceByTemporary(int dirFd, const QByteArray &name, const char *data, qsizetype size,
                       const struct stat &log, const LogTrimOps &ops);

// True for the errors of a copy that found no room for itself.
bool NoRoomForCopy(int error);

// The log file a cut works on: its folder (open) and its name there, where
// the cut keeps a whole copy of a line it moves over its own old place.
struct CutPlace {
    int folder = -1;
    QByteArray name;
};

// Cuts the first `from` bytes (whole lines) off the log file open for
// writing at fd (named place.name in the folder open at place.folder),
// whose whole content is `content` and ends in a line end, without writing
// a copy of the file anywhere else. Afterwards `content` is what the file
// holds: its lines after `from`, behind one blank line where the file
// system dropped whole blocks and the cut fell inside one. Cut off at any
// point (a kill), the file still holds only whole lines in their order,
// every line after `from` among them, with one blank line in the middle and
// at most one line twice; except while a line longer than the dropped part
// is moved over its own old place: a whole copy of it is kept beside the
// file until it is in place, which FinishInterruptedCut puts back. Where no
// such copy can be written the cut stops before that line, which stays
// whole where it is. False when a step failed or was stopped.
bool CutLogFileFront(int fd, QByteArray &content, qsizetype from, const LogTrimOps &ops, const CutPlace &place);

// Puts back the line a cut in place was moving over its own old place when
// it was stopped (a kill, a failed write) into the log file open at fd, from
// the copy the cut kept beside it, and removes the copy. A copy that is not
// whole, not of this file or not the daemon's own is removed unused.
// Nothing when there is none (one failed open).
void FinishInterruptedCut(int fd, const CutPlace &place);

} // namespace brv
