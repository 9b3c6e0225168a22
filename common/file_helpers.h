#pragma once
#include <QString>

namespace brv {

// One answer for every caller on what the Windows attributes mean here.
// Hidden: the name starts with ".". System: never. Read-only: this process
// may not write the file. Ordinary: a regular file (never a FIFO, socket,
// device or folder); symbolic links are judged by what they are, not by
// what they point at.
bool IsHiddenName(const QString &fileName);
bool IsReadOnlyForUs(const QString &path);
bool IsOrdinaryFile(const QString &path);
bool IsDirectoryNoFollow(const QString &path);
bool PathExistsNoFollow(const QString &path);

// Creates every missing level of a folder path; true when the folder exists
// afterwards.
bool MakePath(const QString &path);

// Joins a folder and a name with exactly one "/" between them.
QString JoinPath(const QString &folder, const QString &name);

} // namespace brv
