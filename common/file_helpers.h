#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <sys/types.h>
#include <unistd.h>

namespace brv {

// A descriptor closed however its holder leaves.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : fd_(other.release()) {}
    Fd &operator=(Fd &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Writes all of a buffer, going on after short writes and signals; 0 or
// the errno of the write that failed (ENOSPC for one that wrote nothing).
// written, when given, gets the bytes written, a failed write or not.
int WriteAll(int fd, const char *data, size_t size, size_t *written = nullptr);
// The same at an offset of the file, leaving its position alone (on a
// descriptor opened with O_APPEND, Linux writes at the end instead).
int WriteAllAt(int fd, const char *data, size_t size, off_t offset);
// Reads exactly size bytes at an offset, going on after short reads and
// signals; 0 or the errno (EIO where the file ends first).
int ReadAllAt(int fd, char *data, size_t size, off_t offset);

// The folder part of a native path ("." for a bare name, "/" at the root)
// and its last name.
QByteArray FolderPart(const QByteArray &path);
QByteArray NamePart(const QByteArray &path);

// One answer for every caller on what the Windows attributes mean here.
// Hidden: the name starts with ".". System: never. Read-only: this process
// may not write the file, or the file has no write bit at all (root may
// write any file, and would otherwise delete or replace it without a word).
// Ordinary: a regular file (never a FIFO, socket, device or folder);
// symbolic links are judged by what they are, not by what they point at.
bool IsHiddenName(const QString &fileName);
// For an entry of an open folder (AT_FDCWD for a path) whose mode the caller
// has already read: the state check and the file actions.
bool IsReadOnlyAt(int dirFd, const char *name, mode_t mode);
bool IsOrdinaryFile(const QString &path);
bool PathExistsNoFollow(const QString &path);

// Windows wildcards: "*" any run of characters, "?" any one character;
// nothing else is special (a "[" is just a "[").
bool HasWildcards(const QString &name);
bool WildcardMatch(const QString &pattern, const QString &name, Qt::CaseSensitivity cs = Qt::CaseInsensitive);

// The ordinary, non-hidden files a path names, as a listing of "normal"
// files finds them: wildcards only in the last part (matched ignoring case),
// a name without wildcards as the file system spells it. Full paths, sorted.
QStringList ListOrdinaryFiles(const QString &pathOrPattern);

// How many random letters or digits the programs' temporary and set-aside
// names carry (".brvmove-", ".brvaside-", ".brvkept-", the store's
// ".reg." temporaries): names left by older runs must still be recognised.
inline constexpr std::size_t kHiddenNameRandomLength = 6;
// text followed by kHiddenNameRandomLength random letters or digits.
QByteArray WithRandomLetters(QByteArray text);
// How many letters or digits begin text.
std::size_t LettersAtStart(const char *text);

// The one way a folder is made. name is relative to dirFd (AT_FDCWD: a
// path); mode is what the folder gets, less the umask, so a caller that
// keeps its folders to itself says so here rather than narrowing them after
// they were made. A link in the last part is never followed. 0, EEXIST when
// an entry of that name is there already (of any kind: what counts is the
// caller's to say), or the errno of the failure.
int MakeFolderAt(int dirFd, const char *name, mode_t mode);
// Makes every missing level of a folder path with mode, following links on
// the way as the path does; true when the path leads to a folder afterwards.
bool MakePath(const QString &path, mode_t mode);

// Joins a folder and a name with exactly one "/" between them.
QString JoinPath(const QString &folder, const QString &name);

} // namespace brv
