#pragma once
// Moving a file onto a name, replacing an ordinary file there: a rename
// within one file system, a copy beside the target across file systems.
#include <QByteArray>
#include <QString>

#include "common/safe_file.h"
#include "engine/engine_context.h"
#include "engine/file_result.h"

struct stat;

namespace brv {

// A folder to act in: links in the path are followed (a configured folder
// may be reached through one), the identity is checked by the caller where
// it matters. O_PATH: acting needs no read permission on the folder. -1
// with errno set when it cannot be opened.
int OpenActionFolder(const QByteArray &folder);

// Moves the ordinary file srcName of folder srcDir onto tgtName in tgtDir,
// replacing an ordinary file there in one step (the old target stays until
// the new one is in place). Across file systems the file is copied to a
// hidden temporary beside the target, given the source's mode, owner and
// times as far as the target's file system keeps them (one that keeps none
// still gets the file), and flushed; the source is then set
// aside in its own folder (engine/set_aside.h), so a writer that opens it by
// name from then on gets a new file, and only a source that nobody holds
// open and that is still as it was copied is removed, after its copy has
// taken the target's name. Any failure puts the source back where it was. A
// target that is no ordinary file (folder, link, ...) is never replaced, nor
// one another process holds. Leftover temporaries in the target folder that
// nobody holds open are removed first.
//
// srcSeen: the source's lstat when the caller has it (a source replaced
// after that look fails the in-use test's identity check and stays where it
// is); targetSeenMissing: the caller found no entry of that name in tgtDir
// a moment ago, so the move first tries a rename that replaces nothing.
// Done also when source and target were one file (nothing is done then);
// InUse also for a source written to while it was copied.
FileActionResult MoveSeenEntry(EngineContext &ctx, int srcDir, const QByteArray &srcName, const struct stat *srcSeen,
                               int tgtDir, const QByteArray &tgtName, bool targetSeenMissing);

} // namespace brv
