#pragma once
// Replacing a key file of the settings store atomically, and clearing what a
// killed save left beside it.
#include <QByteArray>
#include <QString>
#include <sys/types.h>

#include "common/key_file_reader.h"
#include "common/safe_file.h"

namespace brv::store {

// Creates the missing levels of a folder path, owner-only, and opens it:
// an invalid descriptor, errno saying why, when it is no folder or a level
// could not be made.
Fd makeFolders(const QString &path);
// Opens a folder path the same way, making nothing: the one way every read
// of the store reaches its root, so a read follows no link a save would not.
Fd openFolders(const QString &path);
Fd walkFolders(const QString &path, bool make);

// Temporaries a save that was killed left behind; only under the store's
// lock.
void removeLeftovers(int dirFd);

// Writes data beside the key file `name` of the open folder and renames it
// over the key file, with the mode asked for and, where the saver may, the
// owner and group of `before`; modeKept tells whether the file system took
// the mode.
ReplaceResult replaceKeyFile(int dirFd, const QByteArray &name, const QByteArray &data, mode_t mode, const Identity *before);

} // namespace brv::store
