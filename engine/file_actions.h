#pragma once
// Deleting and moving the file a script is handling, for the branches of
// IFTHENELSE and the ERRORACTION handler, and the steps the scan's
// rejected-file actions share with them.
//
// Every action works relative to a descriptor of the file's folder, so the
// checks and the act itself see the same folder whatever happens to the
// path meanwhile; when the file came from a scan, that folder must still be
// the one the scan listed. A file another process holds open or locked is
// never deleted, moved or replaced: that is tested at the moment of acting.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "core/daemon_state.h"
#include "engine/engine_context.h"
#include "engine/file_in_use.h"

struct stat;

namespace brv {

// A run-time error of a command, carrying the description its error line shows.
struct CommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the file actions see as an existing file: an ordinary file (never a
// folder, link, FIFO or device) whose name is not hidden.
bool ActionFileExists(const QString &path);

// Deletes the file at path. A missing file is a warning and leaves
// CommandFailed alone; a read-only file (IsReadOnlyFile), a file in use, or
// one whose folder, or the file itself, is no longer the one the scan found
// (when path is the current queued file's) is not deleted and is reported as
// a failure.
void KillFileCommand(EngineContext &ctx, const QString &path);

// Seams of the move itself, so a test can make a step fail or act in the
// middle of it. Each returns 0 or an errno value; empty members use the
// system calls.
struct FileMoveOps {
    std::function<int(int fromDir, const QByteArray &fromName, int toDir, const QByteArray &toName)> Rename;
    std::function<int(int fd)> Fsync;
};

struct MoveResult {
    bool Ok = false;
    bool SameFile = false;    // source and target were one file: nothing was done
    bool SourceInUse = false; // another process had the source open, or wrote to it while it was copied
    bool TargetInUse = false; // another process had the file to be replaced open
    int Error = 0;            // errno of the failing step
};

// Folders already cleared of the temporaries an interrupted copy leaves
// (".brvmove-" and six letters or digits), by device and inode: a killed
// daemon's leftovers are looked for once per folder, not at every move.
struct FolderSweeps {
    std::set<std::pair<std::uint64_t, std::uint64_t>> Swept;
};

// Moves the ordinary file srcName of folder srcDir onto tgtName in tgtDir,
// replacing an ordinary file there in one step (the old target stays until
// the new one is in place). Across file systems the file is copied to a
// hidden temporary beside the target and flushed; the source is then set
// aside in its own folder (IsSetAsideName), so a writer that opens it by
// name from then on gets a new file, and only a source that nobody holds
// open and that is still as it was copied is removed, after its copy has
// taken the target's name. Any failure puts the source back where it was. A
// target that is no ordinary file (folder, link, ...) is never replaced.
// Leftover temporaries in the target folder that nobody holds open are
// removed first. ctx may be null (no memory of swept folders then).
MoveResult MoveEntryReplacing(EngineContext *ctx, int srcDir, const QByteArray &srcName, int tgtDir,
                              const QByteArray &tgtName, const FileMoveOps &ops = {});
// The same for two paths, each folder opened as the path names it.
MoveResult MoveFileReplacing(const QString &source, const QString &target, const FileMoveOps &ops = {});

// The name under which a delete, and a move across file systems, keep the
// file while they make sure it is the one to act on and nobody holds it:
// ".brvaside-", six letters or digits, "-" and the file's own name. A
// daemon killed meanwhile leaves the file so; the scan of its folder puts
// it back.
bool IsSetAsideName(const char *name);

// Puts a file set aside by an interrupted delete or move (asideName, in the open
// folder folderFd whose path is folderPrefix, ending in "/") back under its
// own name, with one log line. When a newer file holds that name, neither
// replaces the other: the set-aside file gets a name of its own beside it
// (its name, ".brvkept-" and six letters or digits). A set-aside file that a
// process holds open (a move under way elsewhere) is left alone.
void PutBackSetAside(EngineContext &ctx, int folderFd, const QByteArray &asideName, const QString &folderPrefix,
                     int dsIndex = -1);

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
