#pragma once
// Whether a file may be processed now: "Free", "Locked" or "Not Found".
#include <QString>

#include "engine/engine_context.h"
#include "engine/file_in_use.h"

namespace brv {

enum class FileState { Free, Locked, NotFound };

// The state as the system writes it: "Free", "Locked" or "Not Found".
QString FileStateText(FileState state);

// The state of one file for the Dirsifter dsIndex (-1: CurrentDirsifter),
// whose STABLETIMER it reads. Opens nothing but an ordinary file, and that
// only for a moment to ask the kernel (file_in_use.h): a FIFO or device
// would block the daemon. Never changes the file, never throws.
FileState GetFileState(EngineContext &ctx, const QString &path, int dsIndex = -1);

// The same for a file a scan queued, at its FullPath. The check answers for
// the file the scan recorded: another file under the name now (a newer
// version renamed onto it since) was never looked at by the scan that queued
// the name, and is "Locked" this round; the next scan gives it a record and a
// check of its own. A record without an identity (not from a scan) is
// checked by its path alone.
FileState GetFileState(EngineContext &ctx, const FoundFile &file, int dsIndex = -1);

// Whether nothing has the queued file's name any more, looked at in the
// folder the round's scan read (by the path for a record without one, or
// once the round let the folder go). Follows no link.
bool QueuedFileGone(EngineContext &ctx, const FoundFile &file);

} // namespace brv
