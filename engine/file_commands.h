#pragma once
// Deleting and moving the file a script is handling, for the branches of
// IFTHENELSE and the ERRORACTION handler: each asks the file-action layer
// (engine/file_action.h) and says the result in the system's own lines.
#include <QString>

#include "core/daemon_state.h"
#include "engine/command_error.h"
#include "engine/engine_context.h"

namespace brv {

// Deletes the file at path. A missing file is a warning and leaves
// CommandFailed alone; a read-only file (IsReadOnlyAt), a file in use, or
// one whose folder, or the file itself, is no longer the one the scan found
// (when path is the current queued file's) is not deleted and is reported as
// a failure.
void KillFileCommand(EngineContext &ctx, const QString &path);

// Moves the file to target, creating the target's missing folders. A missing
// source is a warning; every failure is logged and sets CommandFailed.
void MoveFileCommand(EngineContext &ctx, const QString &source, const QString &target);

// The entry CurrentFile of the current Dirsifter's queue, copied. Throws
// CommandError("Subscript out of range") when the live queue does not hold
// it (never scanned, empty, or the index is past its end).
FoundFile CurrentQueuedFile(const EngineContext &ctx);

// The branch actions on the current file: delete it, or move it into folder.
// Both throw CommandError when the queue does not hold a current file (the
// caller reports it under its own tag); the actions report their own results.
void DeleteCurrentFile(EngineContext &ctx);
void MoveCurrentFile(EngineContext &ctx, const QString &folder);

} // namespace brv
