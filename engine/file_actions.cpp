#include "engine/file_actions.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/file_helpers.h"
#include "engine/create_directory.h"
#include "engine/file_state.h"

namespace brv {
namespace {

const QString kInUse = QStringLiteral("File is in use by another process");
const QString kTargetInUse = QStringLiteral("Target file is in use by another process");
const QString kFolderChanged = QStringLiteral("The file's folder is no longer the one that was scanned");

constexpr char kTempPrefix[] = ".brvmove-";
constexpr size_t kTempPrefixLength = sizeof kTempPrefix - 1;
constexpr size_t kTempRandomLength = 6;

QByteArray enc(const QString &path) { return QFile::encodeName(path); }

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString nameOf(const QString &path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// A folder to act in: links in the path are followed (a configured folder
// may be reached through one), the identity is checked by the caller where
// it matters. O_PATH: acting needs no read permission on the folder.
int openFolder(const QByteArray &folder) { return ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

bool sameIdentity(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The scan's record of the current file when path is that file's, with the
// identity of the folder it was found in.
std::optional<FoundFile> scannedEntryFor(const EngineContext &ctx, const QString &path) {
    const DaemonState &st = ctx.state;
    if (!st.ValidIndex(st.CurrentDirsifter)) return std::nullopt;
    const Dirsifter &ds = st.Dirsifters.at(st.CurrentDirsifter);
    const qsizetype live = std::min<qsizetype>(ds.FoundFileCount, ds.FoundFiles.size());
    if (ds.CurrentFile < 0 || ds.CurrentFile >= live) return std::nullopt;
    const FoundFile &f = ds.FoundFiles.at(ds.CurrentFile);
    if (f.FullPath != path || (f.FolderDevice == 0 && f.FolderInode == 0)) return std::nullopt;
    return f;
}

// Whether the opened folder is the one the scan listed (always, for a file
// that did not come from a scan).
bool isScannedFolder(int folderFd, const std::optional<FoundFile> &scanned) {
    if (!scanned) return true;
    struct stat st;
    if (::fstat(folderFd, &st) != 0) return false;
    return static_cast<std::uint64_t>(st.st_dev) == scanned->FolderDevice &&
           static_cast<std::uint64_t>(st.st_ino) == scanned->FolderInode;
}

enum class Probe { Free, InUse, Unknown };

// Takes a write lease on fd and drops it again. The kernel grants one only
// while no other open file refers to the file (readers, writers and lock
// holders of any user, mappings included) and refuses it with EAGAIN
// otherwise. Another process opening the file in the two system calls
// between breaks the lease: the notice of that comes as a signal, which
// would end the daemon by default, so an ignored one is asked for.
Probe leaseProbe(int fd) {
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return Probe::Unknown;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return Probe::Free;
    }
    return errno == EAGAIN ? Probe::InUse : Probe::Unknown;
}

// Only the owner, or root, may take a lease. The daemon never changes its
// user, so its effective id is asked once.
bool mayLease(const struct stat &st) {
    static const uid_t euid = ::geteuid();
    return euid == 0 || st.st_uid == euid;
}

Probe probeEntry(int dirFd, const QByteArray &name, const struct stat &st) {
    if (!mayLease(st)) return Probe::Unknown;
    // Never a FIFO or device (O_NOFOLLOW, then the identity check), and no
    // access time left behind.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(dirFd, name.constData(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::openat(dirFd, name.constData(), flags);
    // EWOULDBLOCK: another process holds a lease of its own on the file.
    if (fd < 0) return errno == EWOULDBLOCK ? Probe::InUse : Probe::Unknown;
    const Fd guard(fd);
    struct stat now;
    if (::fstat(fd, &now) != 0 || !sameIdentity(now, st) || !S_ISREG(now.st_mode)) return Probe::InUse;
    return leaseProbe(fd);
}

// A file the daemon moved or deleted has left the folder it was looked at
// in: what the state check remembered of it would only hold memory (a
// backlog's worth). Wherever it is looked at next, that is a first look.
void forgetLooks(EngineContext *ctx, const struct stat &st) {
    if (ctx) OpenFilesOf(*ctx).Forget(st);
}

// The state check's own table, walked afresh.
bool walkSaysOpen(EngineContext *ctx, const struct stat &st) {
    std::unique_ptr<OpenFileTable> own;
    OpenFileTable *table = nullptr;
    if (ctx) {
        table = &OpenFilesOf(*ctx);
    } else {
        own = std::make_unique<OpenFileTable>();
        table = own.get();
    }
    table->Invalidate();
    return table->Query(st, OpenFileTable::SteadyClock::now()) != OpenFileTable::Answer::NotOpen;
}

// The same test on a file this process has open for reading itself (the
// source of a copy): its own descriptor is the one the lease is asked on.
bool openFileInUseNow(EngineContext *ctx, int fd, const struct stat &st) {
    if (mayLease(st)) {
        const Probe p = leaseProbe(fd);
        if (p != Probe::Unknown) return p == Probe::InUse;
    }
    return walkSaysOpen(ctx, st);
}

bool isTempName(const char *name) {
    if (std::strncmp(name, kTempPrefix, kTempPrefixLength) != 0) return false;
    const char *rest = name + kTempPrefixLength;
    size_t n = 0;
    for (; rest[n]; ++n) {
        const char c = rest[n];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return n == kTempRandomLength;
}

QByteArray randomTempName() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name(kTempPrefix);
    for (size_t i = 0; i < kTempRandomLength; ++i)
        name.append(kLetters[QRandomGenerator::global()->bounded(static_cast<int>(sizeof kLetters - 1))]);
    return name;
}

// Removes what a daemon killed in the middle of a copy left in a folder:
// ordinary files named like the copy's temporaries that nobody holds open
// (a copy under way, by another daemon, keeps its temporary open).
void sweepLeftovers(EngineContext *ctx, int folderFd) {
    struct stat self;
    if (::fstat(folderFd, &self) != 0) return;
    if (ctx) {
        if (!ctx->Sweeps) ctx->Sweeps = std::make_shared<FolderSweeps>();
        if (!ctx->Sweeps->Swept.emplace(static_cast<std::uint64_t>(self.st_dev), static_cast<std::uint64_t>(self.st_ino))
                 .second)
            return;
    }
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    std::vector<QByteArray> found;
    while (const struct dirent *e = ::readdir(dir))
        if (isTempName(e->d_name)) found.emplace_back(e->d_name);
    ::closedir(dir);
    for (const QByteArray &name : found) {
        struct stat st;
        if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (FileInUseNow(ctx, folderFd, name, st)) continue;
        ::unlinkat(folderFd, name.constData(), 0);
    }
}

int sysRename(int fromDir, const QByteArray &from, int toDir, const QByteArray &to) {
    return ::renameat(fromDir, from.constData(), toDir, to.constData()) == 0 ? 0 : errno;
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

using RenameFn = std::function<int(int, const QByteArray &, int, const QByteArray &)>;
using FsyncFn = std::function<int(int)>;

// The cross-file-system leg: copy beside the target, flush, rename into
// place, then drop the source. Returns 0 or the errno of the failing step
// (with result's in-use flags set where that was the reason); on failure the
// temporary copy is removed and the source is untouched.
int copyAcross(EngineContext *ctx, int srcDir, const QByteArray &srcName, const struct stat &srcStat, int tgtDir,
               const QByteArray &tgtName, const RenameFn &renameFn, const FsyncFn &fsyncFn, MoveResult &result) {
    Fd in(::openat(srcDir, srcName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.ok()) return errno;
    struct stat st;
    if (::fstat(in.get(), &st) != 0 || !sameIdentity(st, srcStat) || !S_ISREG(st.st_mode))
        return ENOENT; // the source changed under us: leave everything alone

    QByteArray tmp;
    Fd out;
    for (int attempt = 0; attempt < 100 && !out.ok(); ++attempt) {
        tmp = randomTempName();
        out.reset(::openat(tgtDir, tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.ok() && errno != EEXIST) return errno;
    }
    if (!out.ok()) return EEXIST;
    auto fail = [&](int e) {
        out.reset();
        ::unlinkat(tgtDir, tmp.constData(), 0);
        return e;
    };
    char buf[1 << 16];
    for (;;) {
        const ssize_t r = ::read(in.get(), buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (r == 0) break;
        if (const int e = writeAll(out.get(), buf, static_cast<size_t>(r))) return fail(e);
    }
    // Keep what a move keeps: permissions, times and, where allowed, owner.
    if (::fchown(out.get(), st.st_uid, st.st_gid) != 0) { /* not ours to give away: keep ours */ }
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) return fail(errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);
    if (const int e = fsyncFn(out.get())) return fail(e);

    // The copy must be the whole file: one written to while it was read,
    // or open elsewhere now, stays where it is for a later round.
    struct stat after;
    if (::fstat(in.get(), &after) != 0) return fail(errno);
    if (after.st_size != st.st_size || after.st_mtim.tv_sec != st.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != st.st_mtim.tv_nsec || openFileInUseNow(ctx, in.get(), after)) {
        result.SourceInUse = true;
        return fail(EBUSY);
    }
    struct stat old;
    if (::fstatat(tgtDir, tgtName.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(old.st_mode)) return fail(S_ISDIR(old.st_mode) ? EISDIR : EEXIST);
        if (FileInUseNow(ctx, tgtDir, tgtName, old)) {
            result.TargetInUse = true;
            return fail(EBUSY);
        }
    }
    if (::close(out.release()) != 0) return fail(errno);
    if (const int e = renameFn(tgtDir, tmp, tgtDir, tgtName)) return fail(e);
    // Make the new name durable before the only other copy goes.
    {
        const Fd folder(::openat(tgtDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.ok()) fsyncFn(folder.get());
    }
    // Remove the source only while its name still names the file copied: a
    // file that took the name meanwhile is new, and stays for the next round.
    struct stat now;
    if (::fstatat(srcDir, srcName.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameIdentity(now, st)) return 0;
    if (::unlinkat(srcDir, srcName.constData(), 0) != 0) return errno;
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

bool FileInUseNow(EngineContext *ctx, int dirFd, const QByteArray &name, const struct stat &st) {
    const Probe p = probeEntry(dirFd, name, st);
    if (p != Probe::Unknown) return p == Probe::InUse;
    return walkSaysOpen(ctx, st);
}

void KillFileCommand(EngineContext &ctx, const QString &path) {
    const std::optional<FoundFile> scanned = scannedEntryFor(ctx, path);
    try {
        const QByteArray native = enc(path);
        const QByteArray name = NamePart(native);
        Fd folder;
        if (!name.isEmpty() && !IsHiddenName(nameOf(path))) folder.reset(openFolder(FolderPart(native)));
        struct stat st;
        if (!folder.ok() || ::fstatat(folder.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode)) {
            ctx.LogDirsifter(QStringLiteral("WARNING_KILLFILE: Sourcefile [") + path + QStringLiteral("] not found!"), 1);
            return;
        }
        if (ctx.AutoLog()) ctx.LogDirsifter(QStringLiteral("Deleting file [") + path + QStringLiteral("]"), 0);
        if (!isScannedFolder(folder.get(), scanned)) throw CommandError(kFolderChanged.toStdString());
        if (IsReadOnlyAt(folder.get(), name.constData(), st.st_mode)) throw CommandError(errnoText(EACCES).toStdString());
        if (FileInUseNow(&ctx, folder.get(), name, st)) throw CommandError(kInUse.toStdString());
        // unlinkat removes the name itself: a link put there meanwhile is
        // what goes, never the file it points at.
        if (::unlinkat(folder.get(), name.constData(), 0) != 0) throw CommandError(errnoText(errno).toStdString());
        forgetLooks(&ctx, st);
    } catch (const std::exception &e) {
        ctx.LogDirsifter(QStringLiteral("ERROR_KILLFILE: Could not delete file [") + path + QStringLiteral("] [") +
                             QString::fromStdString(e.what()) + QStringLiteral("]"),
                         2);
        ctx.state.CommandFailed = true;
    }
}

namespace {

// The move with the source's lstat already in hand (srcSeen), or taken here.
// A source replaced after that look fails the in-use test's identity check
// and stays where it is. targetSeenMissing: the caller found no entry of
// that name in tgtDir a moment ago.
MoveResult moveEntry(EngineContext *ctx, int srcDir, const QByteArray &srcName, const struct stat *srcSeen,
                     int tgtDir, const QByteArray &tgtName, bool targetSeenMissing, const FileMoveOps &ops) {
    MoveResult result;
    const RenameFn renameFn = ops.Rename ? ops.Rename : RenameFn(sysRename);
    const FsyncFn fsyncFn = ops.Fsync ? ops.Fsync : FsyncFn(sysFsync);
    if (srcName.isEmpty() || tgtName.isEmpty()) {
        result.Error = EINVAL;
        return result;
    }
    struct stat s;
    if (srcSeen) {
        s = *srcSeen;
    } else if (::fstatat(srcDir, srcName.constData(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
        result.Error = errno;
        return result;
    }
    if (!S_ISREG(s.st_mode)) {
        result.Error = EINVAL;
        return result;
    }
    sweepLeftovers(ctx, tgtDir);
    // A rename that refuses to replace anything needs no second look at a
    // target that was missing; whatever took the name meanwhile makes it
    // fail, and gets the full look below.
    if (targetSeenMissing && !ops.Rename) {
        if (FileInUseNow(ctx, srcDir, srcName, s)) {
            result.SourceInUse = true;
            result.Error = EBUSY;
            return result;
        }
        int e = ::renameat2(srcDir, srcName.constData(), tgtDir, tgtName.constData(), RENAME_NOREPLACE) == 0 ? 0 : errno;
        if (e == EXDEV) e = copyAcross(ctx, srcDir, srcName, s, tgtDir, tgtName, renameFn, fsyncFn, result);
        // EINVAL: a file system that cannot refuse; it gets the full look.
        if (e != EEXIST && e != EINVAL && e != ENOSYS) {
            result.Error = e;
            result.Ok = e == 0;
            if (result.Ok) forgetLooks(ctx, s);
            return result;
        }
    }
    struct stat t;
    bool haveTarget = false;
    if (::fstatat(tgtDir, tgtName.constData(), &t, AT_SYMLINK_NOFOLLOW) == 0) {
        if (sameIdentity(t, s)) {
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
        haveTarget = true;
    }
    if (FileInUseNow(ctx, srcDir, srcName, s)) {
        result.SourceInUse = true;
        result.Error = EBUSY;
        return result;
    }
    // A writer of the replaced file would go on writing into a file no name
    // leads to any more.
    if (haveTarget && FileInUseNow(ctx, tgtDir, tgtName, t)) {
        result.TargetInUse = true;
        result.Error = EBUSY;
        return result;
    }
    int e = renameFn(srcDir, srcName, tgtDir, tgtName);
    if (e == EXDEV) e = copyAcross(ctx, srcDir, srcName, s, tgtDir, tgtName, renameFn, fsyncFn, result);
    result.Error = e;
    result.Ok = e == 0;
    if (result.Ok) forgetLooks(ctx, s);
    return result;
}

} // namespace

MoveResult MoveEntryReplacing(EngineContext *ctx, int srcDir, const QByteArray &srcName, int tgtDir,
                              const QByteArray &tgtName, const FileMoveOps &ops) {
    return moveEntry(ctx, srcDir, srcName, nullptr, tgtDir, tgtName, false, ops);
}

MoveResult MoveFileReplacing(const QString &source, const QString &target, const FileMoveOps &ops) {
    const QByteArray src = enc(source);
    const QByteArray tgt = enc(target);
    const Fd srcDir(openFolder(FolderPart(src)));
    const Fd tgtDir(openFolder(FolderPart(tgt)));
    if (!srcDir.ok() || !tgtDir.ok()) {
        MoveResult r;
        r.Error = errno;
        return r;
    }
    return MoveEntryReplacing(nullptr, srcDir.get(), NamePart(src), tgtDir.get(), NamePart(tgt), ops);
}

void MoveFileCommand(EngineContext &ctx, const QString &source, const QString &target, const FileMoveOps &ops) {
    const std::optional<FoundFile> scanned = scannedEntryFor(ctx, source);
    try {
        const QByteArray src = enc(source);
        const QByteArray srcName = NamePart(src);
        Fd srcDir;
        if (!srcName.isEmpty() && !IsHiddenName(nameOf(source))) srcDir.reset(openFolder(FolderPart(src)));
        struct stat s;
        if (!srcDir.ok() || ::fstatat(srcDir.get(), srcName.constData(), &s, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(s.st_mode)) {
            ctx.LogDirsifter(QStringLiteral("WARNING_MOVE-FILE: Sourcefile [") + source + QStringLiteral("] not found!"),
                             1);
            return;
        }
        const QByteArray tgt = enc(target);
        const QByteArray tgtFolder = FolderPart(tgt);
        const QByteArray tgtName = NamePart(tgt);
        // A target folder that opens exists: only a missing one needs making
        // (with its log lines, before the move's own). A missing folder holds
        // no target.
        Fd tgtDir(openFolder(tgtFolder));
        bool targetMissing = !tgtDir.ok();
        if (tgtDir.ok() && !tgtName.isEmpty()) {
            struct stat t;
            if (::fstatat(tgtDir.get(), tgtName.constData(), &t, AT_SYMLINK_NOFOLLOW) != 0) {
                targetMissing = errno == ENOENT;
            } else if (S_ISREG(t.st_mode) && !IsHiddenName(nameOf(target)) &&
                       IsReadOnlyAt(tgtDir.get(), tgtName.constData(), t.st_mode)) {
                // An existing target is replaced only when the daemon could
                // have deleted it; it stays in place until the new file takes
                // its name.
                throw CommandError(errnoText(EACCES).toStdString());
            }
        }
        const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
        if (!tgtDir.ok() && slash > 0) CreateDirectoryPath(ctx, target.left(slash), false);
        if (ctx.AutoLog())
            ctx.LogDirsifter(QStringLiteral("Moving file [") + source + QStringLiteral("] to [") + target +
                                 QStringLiteral("]..."),
                             0);
        if (!isScannedFolder(srcDir.get(), scanned)) throw CommandError(kFolderChanged.toStdString());
        if (!tgtDir.ok()) tgtDir.reset(openFolder(tgtFolder));
        // The move call itself gives no description of its failure.
        if (!tgtDir.ok()) {
            logMoveError(ctx, source, target, QString());
            return;
        }
        const MoveResult r = moveEntry(&ctx, srcDir.get(), srcName, &s, tgtDir.get(), tgtName, targetMissing, ops);
        if (r.SourceInUse) logMoveError(ctx, source, target, kInUse);
        else if (r.TargetInUse) logMoveError(ctx, source, target, kTargetInUse);
        else if (!r.Ok) logMoveError(ctx, source, target, QString());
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
        logMoveError(ctx, file.FullPath, QLatin1Char('/') + file.FileName(), QStringLiteral("No target folder given"));
        return;
    }
    MoveFileCommand(ctx, file.FullPath, JoinPath(folder, file.FileName()), ops);
}

} // namespace brv
