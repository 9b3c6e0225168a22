#pragma once
// The scan of a Dirsifter's folder into its file queue, and what happens to
// the files its reject filter matches.
#include <QString>

#include "engine/engine_context.h"
#include "engine/file_action.h"

namespace brv {

struct ScanOptions {
    // How long a listing may run before it lets pending events through, in
    // milliseconds; 0 lets them through after every entry.
    int dispatchIntervalMs = 10;
};

// Empties the queue of Dirsifter dsIndex (-1: CurrentDirsifter), builds its
// filter lists, sets ScanRoot from SCANDIRECTORY and reads the folder (and
// its sub-folders when INCLUDESUBDIR is 1): a folder's own files first, then
// each sub-folder depth first. Only regular files are queued; symbolic links,
// pipes, sockets and devices are passed over and links to folders are never
// followed. Reports through log lines and CommandFailed, never throws.
// Returns false when it gave up because the table was reloaded or processing
// stopped while events ran; the caller must not go on with the round then.
bool ScanDirsifterRoot(EngineContext &ctx, int dsIndex = -1, const ScanOptions &options = {});

// Empties the queue of a Dirsifter and gives its storage back; after a
// queue of kReturnMemoryFrom records or more, the freed memory goes back to
// the system too.
inline constexpr qsizetype kReturnMemoryFrom = 4096;
void ReleaseQueue(Dirsifter &d);

// SINGLEFILEHANDLING 1: only one queued file is handled in a run, the first
// that is not hidden (a hidden file is never "Free", so handing it the turn
// would hold the job up for good). That file is brought to the front, the
// hidden ones before it stay queued behind it, and FoundFileCount becomes 1.
void KeepFirstVisibleFileOnly(Dirsifter &d);

// A file name's bytes for a log line: valid text as it is, every other byte
// as "\xHH" ("bad\xff.txt" gives bad\xFF.txt).
QString ReadableName(const QByteArray &raw);

// The scan root as every path of the scan is built from it: runs of "/"
// made one, no "/" at the end ("/in//" and "/in/" give "/in"), so SUBDIR
// and SCANPATH come out the same however SCANDIRECTORY was spelt.
QString NormaliseScanRoot(const QString &root);

// The rejected-file actions, on a file the scan found and found "Free" a
// moment ago (its one state check): each acts on that very file, in the
// folder the listing holds open, and only when nobody holds it open at the
// moment of acting; a delete also only when nobody wrote to it since.
void DeleteRejectedFile(EngineContext &ctx, FileRef &file, int dsIndex = -1);
void MoveRejectedFile(EngineContext &ctx, FileRef &file, const QString &targetPath, int dsIndex = -1);

} // namespace brv
