#pragma once
// The scan of a Dirsifter's folder into its file queue, and what happens to
// the files its reject filter matches.
#include <QString>

#include "engine/engine_context.h"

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

// The name without and the extension after the last ".", unless that dot is
// the first character ("a.b.c" -> "a.b" + "c", ".profile" -> ".profile" + "",
// "x." -> "x" + "").
void SplitFileName(const QString &name, QString &baseName, QString &extension);

// The rejected-file actions; both act only on a "Free" file that nobody
// holds open at the moment of acting. folderFd: the folder the listing found
// the file in, held open by the caller, which the action works in whatever
// the path leads to by then; -1 opens the folder the path names.
void DeleteRejectedFile(EngineContext &ctx, const QString &path, int dsIndex = -1, int folderFd = -1);
void MoveRejectedFile(EngineContext &ctx, const QString &path, const QString &targetPath, int dsIndex = -1,
                      int folderFd = -1);


} // namespace brv
