#pragma once
#include <QByteArray>
#include <functional>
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
};

// The temporary file a trim writes the kept lines of the log file at native
// to: "<log>_tmp" beside it. Where that is longer than a name may be in its
// folder (nameMax bytes; 0 asks the folder), the temporary keeps as much of
// the log's name as fits, then "~", sixteen hex digits that tell the log's
// whole name apart, and "_tmp": the same name for every trim of that log,
// so a leftover of one is found and replaced by the next.
QByteArray TrimTemporaryPath(const QByteArray &native, long nameMax = 0);

// Writes size bytes of data to the trim's temporary file and renames it
// over the log file at native. Whatever has the temporary's name (a
// leftover, or a link planted there) is removed first and the file is made
// new, so the rewrite never writes through a link or into a file it did not
// make; a temporary that could not be written whole goes at once. The
// descriptor of the new log file, or -1 with errno set.
int ReplaceByTemporary(const QByteArray &native, const char *data, qsizetype size, const LogTrimOps &ops);

// True for the errors of a copy that found no room for itself.
bool NoRoomForCopy(int error);

// Cuts the first `from` bytes (whole lines) off the log file open for
// writing at fd, whose whole content is `content` and ends in a line end,
// without writing a copy anywhere else. Afterwards `content` is what the
// file holds: its lines after `from`, behind one blank line where the file
// system dropped whole blocks and the cut fell inside one. Cut off at any
// point (a kill), the file still holds only whole lines in their order,
// every line after `from` among them, with one blank line in the middle and
// at most one line twice. False when a step failed or was stopped.
bool CutLogFileFront(int fd, QByteArray &content, qsizetype from, const LogTrimOps &ops);

} // namespace brv
