/*
 * Wraps the system's file calls so that callers get whole transfers and a single errno or a yes or
 * no, and handles names, patterns and paths. WriteAll and WriteAllAt share writeLoop and differ
 * only in the call they hand it. MakePath works through makeLevels down to MakeFolderAt, while
 * ListOrdinaryFiles combines the hidden-name, wildcard and file-type tests.
 */
#include "common/file_helpers.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brv {

namespace {

// The one write loop: write(p, n, done) writes from the done-th byte on.
template <typename Write>
int writeLoop(const char *data, size_t size, size_t *written, Write write) {
    // With size 0 no call is made and the result is 0.
    size_t done = 0;
    int error = 0;
    while (done < size) {
        const ssize_t n = write(data + done, size - done, done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            // A write that takes nothing would take nothing again.
            error = n == 0 ? ENOSPC : errno;
            break;
        }
    }
    if (written) *written = done;
    return error;
}

} // namespace

int WriteAll(int fd, const char *data, size_t size, size_t *written) {
    return writeLoop(data, size, written, [fd](const char *p, size_t n, size_t) { return ::write(fd, p, n); });
}

int WriteAllAt(int fd, const char *data, size_t size, off_t offset) {
    return writeLoop(data, size, nullptr, [fd, offset](const char *p, size_t n, size_t done) {
        // The offset moves on with the bytes done: after a short write of 100 bytes at 4096, the
        // next goes to 4196.
        return ::pwrite(fd, p, n, offset + static_cast<off_t>(done));
    });
}

int ReadAllAt(int fd, char *data, size_t size, off_t offset) {
    // On an error, data may already hold the bytes read before it, and the caller is not told how
    // many.
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

// A trailing "/" counts as a separator too: "/a/b/" has the folder part "/a/b" and an empty name
// part.
QByteArray FolderPart(const QByteArray &path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) return QByteArrayLiteral(".");
    if (slash == 0) return QByteArrayLiteral("/");
    return path.left(slash);
}

// Without a "/" the index is -1, so the cut starts at 0 and gives the whole path.
QByteArray NamePart(const QByteArray &path) { return path.mid(path.lastIndexOf('/') + 1); }

bool IsHiddenName(const QString &fileName) { return fileName.startsWith(QLatin1Char('.')); }

bool IsReadOnlyAt(int dirFd, const char *name, mode_t mode) {
    if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    // AT_EACCESS asks for the effective user, the one later writes are judged by. Any failure of
    // the call counts as read-only, a missing entry included.
    return ::faccessat(dirFd, name, W_OK, AT_EACCESS) != 0;
}

bool IsOrdinaryFile(const QString &path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISREG(st.st_mode);
}

bool PathExistsNoFollow(const QString &path) {
    struct stat st;
    // A link whose target is gone still exists here. Any failure of lstat, such as a folder that
    // may not be searched, reads as absent.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool HasWildcards(const QString &name) {
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

bool WildcardMatch(const QString &pattern, const QString &name, Qt::CaseSensitivity cs) {
    // Iterative match with one backtrack point per "*": linear in practice and
    // never recursive, whatever the pattern.
    qsizetype p = 0, n = 0, starP = -1, starN = 0;
    auto same = [cs](QChar a, QChar b) {
        return cs == Qt::CaseSensitive ? a == b : a.toCaseFolded() == b.toCaseFolded();
    };
    while (n < name.size()) {
        // The star is tested before plain equality, so a "*" in the name itself cannot use it up
        // as an ordinary character.
        if (p < pattern.size() && pattern.at(p) == QLatin1Char('*')) {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern.at(p) == QLatin1Char('?') || same(pattern.at(p), name.at(n)))) {
            ++p;
            ++n;
        } else if (starP >= 0) {
            // The last star takes one more character and the rest of the pattern is tried again.
            // For "*ab" and "aab", "b" fails against the second "a", so the star takes the first
            // "a" and "ab" then fits.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern.at(p) == QLatin1Char('*')) ++p;
    // Trailing stars match nothing at all; any other pattern left over means the name was too
    // short.
    return p == pattern.size();
}

QStringList ListOrdinaryFiles(const QString &pathOrPattern) {
    QStringList found;
    if (pathOrPattern.isEmpty()) return found;
    const qsizetype slash = pathOrPattern.lastIndexOf(QLatin1Char('/'));
    const QString name = pathOrPattern.mid(slash + 1);
    // A path ending in "/" names no file. A pattern such as ".*" gets past this test, but the loop
    // below drops each hidden entry it matches.
    if (name.isEmpty() || (IsHiddenName(name) && !HasWildcards(name))) return found;
    if (!HasWildcards(name)) {
        if (IsOrdinaryFile(pathOrPattern)) found.push_back(pathOrPattern);
        return found;
    }
    const QString folder = slash < 0 ? QStringLiteral(".") : (slash == 0 ? QStringLiteral("/") : pathOrPattern.left(slash));
    // QDir is asked for entries of every kind, because the loop applies this program's own rules
    // for hidden names, matching and file type.
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                       QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &e : entries) {
        if (IsHiddenName(e) || !WildcardMatch(name, e)) continue;
        // A pattern without a folder gives bare names, with no "./" in front.
        const QString full = slash < 0 ? e : JoinPath(pathOrPattern.left(slash + 1), e);
        if (IsOrdinaryFile(full)) found.push_back(full);
    }
    return found;
}

int MakeFolderAt(int dirFd, const char *name, mode_t mode) { return ::mkdirat(dirFd, name, mode) == 0 ? 0 : errno; }

namespace {

bool leadsToFolder(const QByteArray &path) {
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The level first; its parent only when the level could not be made for
// want of it, so a path that is mostly there costs one call.
bool makeLevels(const QByteArray &path, mode_t mode) {
    // For "/a/b/c" with only "/a" there, the first try fails with ENOENT, the recursion makes
    // "/a/b", and the second try makes "c".
    int e = MakeFolderAt(AT_FDCWD, path.constData(), mode);
    if (e == ENOENT) {
        const qsizetype slash = path.lastIndexOf('/');
        if (slash < 1) return false;
        if (!makeLevels(path.left(slash), mode)) return false;
        e = MakeFolderAt(AT_FDCWD, path.constData(), mode);
    }
    // EEXIST can come from a folder made by another process in the meantime, but also from a file
    // or a dangling link, so the path is looked at again.
    return e == 0 || (e == EEXIST && leadsToFolder(path));
}

} // namespace

bool MakePath(const QString &path, mode_t mode) {
    if (path.isEmpty()) return false;
    QByteArray p = QFile::encodeName(path);
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    struct stat st;
    // What is already there keeps its mode; a path that leads to something other than a folder
    // fails without a try.
    if (::stat(p.constData(), &st) == 0) return S_ISDIR(st.st_mode);
    return makeLevels(p, mode);
}

QByteArray WithRandomLetters(QByteArray text) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // sizeof counts the closing NUL, so the bound is 62 and the index runs from 0 to 61. Whether
    // the name is free is not checked here.
    for (std::size_t i = 0; i < kHiddenNameRandomLength; ++i)
        text.append(kLetters[QRandomGenerator::global()->bounded(static_cast<int>(sizeof kLetters - 1))]);
    return text;
}

// text must end in NUL, which stops the count. Only ASCII counts, whatever the locale: "ab3.x"
// gives 3.
std::size_t LettersAtStart(const char *text) {
    const auto letterOrDigit = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    std::size_t n = 0;
    while (letterOrDigit(text[n])) ++n;
    return n;
}

QString JoinPath(const QString &folder, const QString &name) {
    if (folder.isEmpty()) return name;
    if (folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}

} // namespace brv
