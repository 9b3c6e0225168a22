#pragma once
#include <QString>
#include <QStringList>

namespace brv {

// One answer for every caller on what the Windows attributes mean here.
// Hidden: the name starts with ".". System: never. Read-only: this process
// may not write the file. Ordinary: a regular file (never a FIFO, socket,
// device or folder); symbolic links are judged by what they are, not by
// what they point at.
bool IsHiddenName(const QString &fileName);
inline bool IsSystemFile(const QString & /*path*/) { return false; }
bool IsReadOnlyForUs(const QString &path);
bool IsOrdinaryFile(const QString &path);
bool IsDirectoryNoFollow(const QString &path);
bool PathExistsNoFollow(const QString &path);

// All of the above for one path, read with one lstat.
struct FileAttributes {
    bool Exists = false;
    bool Directory = false;  // a folder itself, not a link to one
    bool Ordinary = false;   // a regular file, not a link to one
    bool SymLink = false;
    bool Hidden = false;
    bool System = false;     // never set here
    bool ReadOnly = false;   // this process may not write it
};
FileAttributes ReadFileAttributes(const QString &path);

// Windows wildcards: "*" any run of characters, "?" any one character;
// nothing else is special (a "[" is just a "[").
bool HasWildcards(const QString &name);
bool WildcardMatch(const QString &pattern, const QString &name, Qt::CaseSensitivity cs = Qt::CaseInsensitive);

// The ordinary, non-hidden files a path names, as a listing of "normal"
// files finds them: wildcards only in the last part (matched ignoring case),
// a name without wildcards as the file system spells it. Full paths, sorted.
QStringList ListOrdinaryFiles(const QString &pathOrPattern);

// Creates every missing level of a folder path; true when the folder exists
// afterwards.
bool MakePath(const QString &path);

// Joins a folder and a name with exactly one "/" between them.
QString JoinPath(const QString &folder, const QString &name);

} // namespace brv
