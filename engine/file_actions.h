#pragma once
// Deleting and moving the file a script is handling, for the branches of
// IFTHENELSE and the ERRORACTION handler.
#include <QString>
#include <functional>
#include <stdexcept>

#include "core/daemon_state.h"
#include "engine/engine_context.h"

namespace brv {

// A run-time error of a command, carrying the description its error line shows.
struct CommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the file actions see as an existing file: an ordinary file (never a
// folder, link, FIFO or device) whose name is not hidden.
bool ActionFileExists(const QString &path);

// Deletes the file at path. A missing file is a warning and leaves
// CommandFailed alone; a file the daemon may not write (or one with no write
// bit at all, which root could otherwise delete silently) is not deleted and
// is reported as a failure.
void KillFileCommand(EngineContext &ctx, const QString &path);

// Seams of the move itself, so a test can make a step fail. Each returns 0 or
// an errno value; empty members use the system calls.
struct FileMoveOps {
    std::function<int(const QByteArray &from, const QByteArray &to)> Rename;
    std::function<int(int fd)> Fsync;
};

struct MoveResult {
    bool Ok = false;
    bool SameFile = false; // source and target were one file: nothing was done
    int Error = 0;         // errno of the failing step
};

// Moves an ordinary file onto target, replacing an ordinary file there in one
// step (the old target stays until the new one is in place). Across file
// systems the file is copied to a temporary name beside the target, flushed,
// renamed into place, and only then is the source removed; any failure
// leaves the source where it was. A target that is no ordinary file (folder,
// link, ...) is never replaced.
MoveResult MoveFileReplacing(const QString &source, const QString &target, const FileMoveOps &ops = {});

// Moves the file to target, creating the target's missing folders. A missing
// source is a warning; every failure is logged and sets CommandFailed.
void MoveFileCommand(EngineContext &ctx, const QString &source, const QString &target,
                     const FileMoveOps &ops = {});

// The entry CurrentFile of the current Dirsifter's queue, copied. Throws
// CommandError("Subscript out of range") when the live queue does not hold
// it (never scanned, empty, or the index is past its end).
FoundFile CurrentQueuedFile(const EngineContext &ctx);

// The branch actions on the current file: delete it, or move it into folder.
// Both throw CommandError when the queue does not hold a current file (the
// caller reports it under its own tag); the actions report their own results.
void DeleteCurrentFile(EngineContext &ctx);
void MoveCurrentFile(EngineContext &ctx, const QString &folder, const FileMoveOps &ops = {});

} // namespace brv
