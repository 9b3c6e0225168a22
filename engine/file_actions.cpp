#include "engine/file_actions.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "engine/create_directory.h"

namespace brv {
namespace {

QByteArray enc(const QString &path) { return QFile::encodeName(path); }

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString nameOf(const QString &path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// A file nobody may write counts as read-only even for root, who could
// otherwise delete or replace it without a word.
bool isReadOnly(const QString &path, const struct stat &st) {
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
    return IsReadOnlyForUs(path);
}
bool isReadOnly(const QString &path) {
    struct stat st;
    if (::lstat(enc(path).constData(), &st) != 0) return false;
    return isReadOnly(path, st);
}

// lstat of a path the file actions may act on: an ordinary file whose name
// is not hidden. errno-style result: 0, or why it is not such a file.
int actionStat(const QString &path, const QByteArray &native, struct stat &st) {
    if (path.isEmpty() || IsHiddenName(nameOf(path))) return ENOENT;
    if (::lstat(native.constData(), &st) != 0) return errno;
    return S_ISREG(st.st_mode) ? 0 : EINVAL;
}

int sysRename(const QByteArray &from, const QByteArray &to) {
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}
int sysFsync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

int writeAll(int fd, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

// The cross-file-system leg: copy beside the target, flush, rename into
// place, then drop the source. Returns 0 or the errno of the failing step;
// on failure the temporary copy is removed and the source is untouched.
int copyAcross(const QByteArray &src, const struct stat &srcStat, const QByteArray &tgt,
               const std::function<int(const QByteArray &, const QByteArray &)> &renameFn,
               const std::function<int(int)> &fsyncFn) {
    const int in = ::open(src.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st;
    if (::fstat(in, &st) != 0 || st.st_dev != srcStat.st_dev || st.st_ino != srcStat.st_ino || !S_ISREG(st.st_mode)) {
        ::close(in);
        return ENOENT; // the source changed under us: leave everything alone
    }
    const qsizetype slash = tgt.lastIndexOf('/');
    QByteArray tmpl = (slash < 0 ? QByteArray(".") : tgt.left(slash)) + "/.brvmove-XXXXXX";
    if (slash == 0) tmpl = "/.brvmove-XXXXXX";
    const int out = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        return e;
    }
    auto fail = [&](int e) {
        ::close(in);
        ::close(out);
        ::unlink(tmpl.constData());
        return e;
    };
    char buf[1 << 16];
    for (;;) {
        const ssize_t r = ::read(in, buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (r == 0) break;
        if (const int e = writeAll(out, buf, static_cast<size_t>(r))) return fail(e);
    }
    // Keep what a move keeps: permissions, times and, where allowed, owner.
    if (::fchown(out, st.st_uid, st.st_gid) != 0) { /* not ours to give away: keep ours */ }
    if (::fchmod(out, st.st_mode & 07777) != 0) return fail(errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    if (const int e = fsyncFn(out)) return fail(e);
    ::close(in);
    if (::close(out) != 0) {
        const int e = errno;
        ::unlink(tmpl.constData());
        return e;
    }
    if (const int e = renameFn(tmpl, tgt)) {
        ::unlink(tmpl.constData());
        return e;
    }
    // Make the new name durable before the only other copy goes.
    const QByteArray folder = slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : tgt.left(slash));
    const int dfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsyncFn(dfd);
        ::close(dfd);
    }
    if (::unlink(src.constData()) != 0) return errno;
    return 0;
}

void logMoveError(EngineContext &ctx, const QString &source, const QString &target, const QString &description) {
    ctx.LogDirsifter(QStringLiteral("ERROR_MOVE-FILE: Could not move file [") + source + QStringLiteral("] to [") +
                         target + QStringLiteral("] [") + description + QStringLiteral("]"),
                     2);
    ctx.state.CommandFailed = true;
}

} // namespace

bool ActionFileExists(const QString &path) {
    if (path.isEmpty() || IsHiddenName(nameOf(path))) return false;
    return IsOrdinaryFile(path);
}

void KillFileCommand(EngineContext &ctx, const QString &path) {
    try {
        if (!ActionFileExists(path)) {
            ctx.LogDirsifter(QStringLiteral("WARNING_KILLFILE: Sourcefile [") + path + QStringLiteral("] not found!"), 1);
            return;
        }
        if (ctx.AutoLog()) ctx.LogDirsifter(QStringLiteral("Deleting file [") + path + QStringLiteral("]"), 0);
        if (isReadOnly(path)) throw CommandError(errnoText(EACCES).toStdString());
        // unlink removes the name itself: a link put there meanwhile is what
        // goes, never the file it points at.
        if (::unlink(enc(path).constData()) != 0) throw CommandError(errnoText(errno).toStdString());
    } catch (const std::exception &e) {
        ctx.LogDirsifter(QStringLiteral("ERROR_KILLFILE: Could not delete file [") + path + QStringLiteral("] [") +
                             QString::fromStdString(e.what()) + QStringLiteral("]"),
                         2);
        ctx.state.CommandFailed = true;
    }
}

namespace {

// The move of MoveFileReplacing, from the caller's lstat of the source (an
// ordinary file) and of the target (targetFound false: nothing there).
MoveResult moveReplacing(const QByteArray &src, const struct stat &s, const QByteArray &tgt, bool targetFound,
                         const struct stat &t, const FileMoveOps &ops) {
    MoveResult result;
    const auto renameFn = ops.Rename ? ops.Rename : std::function<int(const QByteArray &, const QByteArray &)>(sysRename);
    const auto fsyncFn = ops.Fsync ? ops.Fsync : std::function<int(int)>(sysFsync);
    if (targetFound) {
        if (t.st_dev == s.st_dev && t.st_ino == s.st_ino) {
            // The same file under the same or another name: nothing to do,
            // and removing either name could lose it.
            result.Ok = true;
            result.SameFile = true;
            return result;
        }
        if (!S_ISREG(t.st_mode)) {
            result.Error = S_ISDIR(t.st_mode) ? EISDIR : EEXIST;
            return result;
        }
    }
    int e = renameFn(src, tgt);
    if (e == EXDEV) e = copyAcross(src, s, tgt, renameFn, fsyncFn);
    result.Error = e;
    result.Ok = e == 0;
    return result;
}

} // namespace

MoveResult MoveFileReplacing(const QString &source, const QString &target, const FileMoveOps &ops) {
    MoveResult result;
    const QByteArray src = enc(source);
    const QByteArray tgt = enc(target);
    struct stat s;
    if (::lstat(src.constData(), &s) != 0) {
        result.Error = errno;
        return result;
    }
    if (!S_ISREG(s.st_mode)) {
        result.Error = EINVAL;
        return result;
    }
    struct stat t;
    const bool targetFound = ::lstat(tgt.constData(), &t) == 0;
    return moveReplacing(src, s, tgt, targetFound, t, ops);
}

void MoveFileCommand(EngineContext &ctx, const QString &source, const QString &target, const FileMoveOps &ops) {
    try {
        // Each path is looked at once: what is seen here is what the move
        // acts on (the rename itself is the final word on both).
        const QByteArray src = enc(source);
        const QByteArray tgt = enc(target);
        struct stat s, t;
        if (actionStat(source, src, s) != 0) {
            ctx.LogDirsifter(QStringLiteral("WARNING_MOVE-FILE: Sourcefile [") + source + QStringLiteral("] not found!"),
                             1);
            return;
        }
        const bool targetFound = ::lstat(tgt.constData(), &t) == 0;
        // An existing target is replaced only when the daemon could have
        // deleted it; it stays in place until the new file takes its name.
        if (targetFound && S_ISREG(t.st_mode) && !IsHiddenName(nameOf(target)) && isReadOnly(target, t))
            throw CommandError(errnoText(EACCES).toStdString());
        const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
        if (slash > 0) CreateDirectoryPath(ctx, target.left(slash), false);
        if (ctx.AutoLog())
            ctx.LogDirsifter(QStringLiteral("Moving file [") + source + QStringLiteral("] to [") + target +
                                 QStringLiteral("]..."),
                             0);
        const MoveResult r = moveReplacing(src, s, tgt, targetFound, t, ops);
        // The move call itself gives no description of its failure.
        if (!r.Ok) logMoveError(ctx, source, target, QString());
    } catch (const std::exception &e) {
        logMoveError(ctx, source, target, QString::fromStdString(e.what()));
    }
}

FoundFile CurrentQueuedFile(const EngineContext &ctx) {
    const DaemonState &st = ctx.state;
    if (!st.ValidIndex(st.CurrentDirsifter)) throw CommandError("Subscript out of range");
    const Dirsifter &ds = st.Dirsifters.at(st.CurrentDirsifter);
    const qsizetype live = std::min<qsizetype>(ds.FoundFileCount, ds.FoundFiles.size());
    if (ds.CurrentFile < 0 || ds.CurrentFile >= live) throw CommandError("Subscript out of range");
    return ds.FoundFiles.at(ds.CurrentFile);
}

void DeleteCurrentFile(EngineContext &ctx) {
    const FoundFile file = CurrentQueuedFile(ctx);
    KillFileCommand(ctx, file.FullPath);
}

void MoveCurrentFile(EngineContext &ctx, const QString &folder, const FileMoveOps &ops) {
    const FoundFile file = CurrentQueuedFile(ctx);
    if (folder.isEmpty()) {
        // Without a folder the target would be the file system's root or the
        // daemon's working folder: neither is a place anyone meant.
        logMoveError(ctx, file.FullPath, QLatin1Char('/') + file.FileName, QStringLiteral("No target folder given"));
        return;
    }
    MoveFileCommand(ctx, file.FullPath, JoinPath(folder, file.FileName), ops);
}

} // namespace brv
