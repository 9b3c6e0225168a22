#pragma once
// The hidden name under which a delete, and a move across file systems,
// keep a file while they make sure it is the one to act on and nobody holds
// it: ".brvaside-", six letters or digits, "-" and the file's own name. A
// writer that opens the file by name from then on gets a new file. A daemon
// killed meanwhile leaves the file so; the scan of its folder puts it back.
#include <QByteArray>
#include <QString>
#include <cstddef>

#include "common/file_helpers.h"
#include "common/safe_file.h"
#include "engine/engine_context.h"

namespace brv {

bool IsSetAsideName(const char *name);

// Sets the entry name aside under a new set-aside name (returned in aside).
// 0 or an errno: ENAMETOOLONG when the name is too long to be kept in one,
// another when the file system can neither refuse to replace in a rename
// nor link (or the file is gone, ENOENT); the callers then act by name.
// calls: those of the object that sets the file aside (a move's).
int SetAsideEntry(int dir, const QByteArray &name, QByteArray &aside, const FileCalls &calls = FileCalls::System());

// Why a file was set aside, for the line that says where it went.
enum class AsideFor { Delete, Move, Interrupted };

// Puts a set-aside file back under its own name; when a newer file holds
// that name, beside it under a name of its own (its name, ".brvkept-" and
// six letters or digits), so neither is lost. A put-back after an
// interruption is said; one that ends a failed delete or move only when the
// file could not take its own name again. prefix: the folder's path ending
// in "/" (empty: asked of the descriptor).
void PutBackAndSay(EngineContext &ctx, int dir, const QByteArray &aside, QString prefix, int dsIndex,
                   AsideFor reason, const FileCalls &calls = FileCalls::System());

// Puts a file set aside by an interrupted delete or move (asideName, in the
// open folder folderFd whose path is folderPrefix, ending in "/") back, with
// one log line. A set-aside file that a process holds open (a move under
// way elsewhere) is left alone.
void PutBackSetAside(EngineContext &ctx, int folderFd, const QByteArray &asideName, const QString &folderPrefix,
                     int dsIndex = -1);

} // namespace brv
