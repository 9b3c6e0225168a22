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
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "common/file_helpers.h"
#include "engine/create_directory.h"
#include "engine/file_in_use.h"
#include "engine/file_state.h"

namespace brv {
namespace {

const QString kInUse = QStringLiteral("File is in use by another process");
const QString kTargetInUse = QStringLiteral("Target file is in use by another process");
const QString kFolderChanged = QStringLiteral("The file's folder is no longer the one that was scanned");
const QString kFileChanged = QStringLiteral("The file changed since it was checked");

constexpr char kTempPrefix[] = ".brvmove-";
constexpr size_t kTempPrefixLength = sizeof kTempPrefix - 1;
constexpr size_t kTempRandomLength = 6;
constexpr char kAsidePrefix[] = ".brvaside-";
constexpr size_t kAsidePrefixLength = sizeof kAsidePrefix - 1;
constexpr char kKeptInfix[] = ".brvkept-";
constexpr qsizetype kNameMax = 255;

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
    if (f.FullPath != path) return std::nullopt;
    if (f.FolderDevice == 0 && f.FolderInode == 0 && f.FileDevice == 0 && f.FileInode == 0) return std::nullopt;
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

// Whether the file now under the name (its lstat) is the one the scan found:
// a newer version renamed onto the name since was never checked, and is left
// for the next round, which checks it on its own.
bool isScannedFile(const struct stat &st, const std::optional<FoundFile> &scanned) {
    if (!scanned || (scanned->FileDevice == 0 && scanned->FileInode == 0)) return true;
    return static_cast<std::uint64_t>(st.st_dev) == scanned->FileDevice &&
           static_cast<std::uint64_t>(st.st_ino) == scanned->FileInode;
}

// A file the daemon moved or deleted has left the folder it was looked at
// in: what the state check remembered of it would only hold memory (a
// backlog's worth). Wherever it is looked at next, that is a first look.
void forgetLooks(EngineContext *ctx, const struct stat &st) {
    if (ctx) OpenFilesOf(*ctx).Forget(st);
}

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// How many letters or digits begin text.
size_t lettersAtStart(const char *text) {
    size_t n = 0;
    while (isLetterOrDigit(text[n])) ++n;
    return n;
}

bool isTempName(const char *name) {
    if (std::strncmp(name, kTempPrefix, kTempPrefixLength) != 0) return false;
    const char *rest = name + kTempPrefixLength;
    const size_t n = lettersAtStart(rest);
    return n == kTempRandomLength && rest[n] == '\0';
}

QByteArray withRandomLetters(QByteArray text) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (size_t i = 0; i < kTempRandomLength; ++i)
        text.append(kLetters[QRandomGenerator::global()->bounded(static_cast<int>(sizeof kLetters - 1))]);
    return text;
}

QByteArray randomTempName() { return withRandomLetters(QByteArray(kTempPrefix)); }

// The file's own name within a set-aside name.
QByteArray ownNameOf(const QByteArray &asideName) {
    return asideName.mid(static_cast<qsizetype>(kAsidePrefixLength + kTempRandomLength + 1));
}

// A rename that never replaces anything: renameat2 where the file system
// can refuse, else a hard link (which never replaces either) and the old
// name's removal.
int renameNoReplace(int dir, const QByteArray &from, const QByteArray &to) {
    if (::renameat2(dir, from.constData(), dir, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::linkat(dir, from.constData(), dir, to.constData(), 0) != 0) return errno;
    ::unlinkat(dir, from.constData(), 0);
    return 0;
}

// Sets the entry name aside under a new set-aside name (returned in aside).
// 0 or an errno: ENAMETOOLONG when the name is too long to be kept in one,
// another when the file system can neither refuse to replace in a rename
// nor link (or the file is gone, ENOENT); the callers then act by name.
int setAsideEntry(int dir, const QByteArray &name, QByteArray &aside) {
    if (static_cast<qsizetype>(kAsidePrefixLength + kTempRandomLength + 1) + name.size() > kNameMax)
        return ENAMETOOLONG;
    for (int attempt = 0; attempt < 100; ++attempt) {
        aside = withRandomLetters(QByteArray(kAsidePrefix)) + '-' + name;
        const int e = renameNoReplace(dir, name, aside);
        if (e != EEXIST) return e;
    }
    return EEXIST;
}

// Puts a set-aside file back under its own name; when a newer file holds
// that name, beside it under a name of its own, so neither is lost. Returns
// the name the file is under afterwards (aside itself when it could not be
// moved).
QByteArray putBack(int dir, const QByteArray &aside, const QByteArray &own) {
    int e = renameNoReplace(dir, aside, own);
    if (e == 0) return own;
    if (e != EEXIST) return aside;
    struct stat a, o;
    if (::fstatat(dir, aside.constData(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstatat(dir, own.constData(), &o, AT_SYMLINK_NOFOLLOW) == 0 && sameIdentity(a, o)) {
        // Both names lead to the one file (a link was made but the old name
        // not yet removed): the set-aside name is only a second name.
        ::unlinkat(dir, aside.constData(), 0);
        return own;
    }
    const QByteArray stem = own + kKeptInfix;
    if (stem.size() + static_cast<qsizetype>(kTempRandomLength) > kNameMax) return aside;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray kept = withRandomLetters(stem);
        e = renameNoReplace(dir, aside, kept);
        if (e == 0) return kept;
        if (e != EEXIST) break;
    }
    return aside;
}

// The path of an open folder, for a log line.
QString folderPrefixOf(int dirFd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    if (n <= 0) return QString();
    QString folder = QFile::decodeName(QByteArray(target, static_cast<qsizetype>(n)));
    if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    return folder;
}

// Why a file was set aside, for the line that says where it went.
enum class AsideFor { Delete, Move, Interrupted };

// putBack with its log line: a put-back after an interruption is said, one
// that ends a failed delete or move only when the file could not take its
// own name again.
void putBackAndSay(EngineContext *ctx, int dir, const QByteArray &aside, const QString &prefix, int dsIndex,
                   AsideFor reason) {
    const QByteArray own = ownNameOf(aside);
    const QByteArray now = putBack(dir, aside, own);
    const bool afterInterruption = reason == AsideFor::Interrupted;
    if (!ctx || (now == own && !afterInterruption)) return;
    const QString ownPath = prefix + QFile::decodeName(own);
    const QString nowPath = prefix + QFile::decodeName(now);
    const QString why = afterInterruption       ? QStringLiteral("set aside by an interrupted delete or move")
                        : reason == AsideFor::Move ? QStringLiteral("set aside while it was moved")
                                                   : QStringLiteral("set aside while it was deleted");
    if (now == own)
        ctx->LogDirsifter(QStringLiteral("WARNING: Put back [") + ownPath + QStringLiteral("], ") + why, 1, dsIndex);
    else if (now == aside)
        ctx->LogDirsifter(QStringLiteral("WARNING: Could not put back [") + nowPath + QStringLiteral("], ") + why +
                              QStringLiteral(", as [") + ownPath + QLatin1Char(']'),
                          1, dsIndex);
    else
        ctx->LogDirsifter(QStringLiteral("WARNING: Kept [") + nowPath + QStringLiteral("], ") + why +
                              QStringLiteral(": a newer file has its name [") + ownPath + QLatin1Char(']'),
                          1, dsIndex);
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
        if (const int e = WriteAll(out.get(), buf, static_cast<size_t>(r))) return fail(e);
    }
    // Keep what a move keeps: permissions, times and, where allowed, owner.
    if (::fchown(out.get(), st.st_uid, st.st_gid) != 0) { /* not ours to give away: keep ours */ }
    if (::fchmod(out.get(), st.st_mode & 07777) != 0) return fail(errno);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);
    if (const int e = fsyncFn(out.get())) return fail(e);

    // A source written to while it was read fails at once, before anything
    // is done to its name.
    const auto changedSince = [&](struct stat &now) {
        return ::fstat(in.get(), &now) != 0 || now.st_size != st.st_size || now.st_mtim.tv_sec != st.st_mtim.tv_sec ||
               now.st_mtim.tv_nsec != st.st_mtim.tv_nsec;
    };
    struct stat after;
    if (changedSince(after)) {
        result.SourceInUse = true;
        return fail(EBUSY);
    }

    // The source now goes to a hidden name of its own folder until its copy
    // has taken the target's name: a writer that opens it by name from here
    // on gets a new file, so all that can still reach the set-aside file
    // comes through a descriptor opened before, which the test below sees.
    // A daemon killed meanwhile leaves it so, and the scan of the folder
    // puts it back. A file that took the name meanwhile is not the one
    // copied: it keeps the name.
    QByteArray aside;
    bool setAside = false;   // the copied file is under `aside`
    bool nameDealt = false;  // its own name needs no removal at the end
    {
        struct stat named;
        if (::fstatat(srcDir, srcName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameIdentity(named, st)) {
            nameDealt = true;
        } else if (const int e = setAsideEntry(srcDir, srcName, aside); e == 0) {
            struct stat a;
            setAside = ::fstatat(srcDir, aside.constData(), &a, AT_SYMLINK_NOFOLLOW) == 0 && sameIdentity(a, st);
            if (!setAside) putBackAndSay(ctx, srcDir, aside, folderPrefixOf(srcDir), -1, AsideFor::Move);
            nameDealt = true;
        } else if (e == ENOENT) {
            nameDealt = true;
        }
        // Otherwise no hidden name is to be had: the source is removed by
        // name at the end, while it still names the file copied.
    }
    // Every way out without the move puts the source back first.
    const auto abandon = [&](int e) {
        if (setAside) putBackAndSay(ctx, srcDir, aside, folderPrefixOf(srcDir), -1, AsideFor::Move);
        return fail(e);
    };

    // The copy must be the whole file: one written to while it was read, or
    // open elsewhere now, stays where it is for a later round. Asked in this
    // order, since once nobody holds the set-aside file nobody can add to it
    // any more, so the size and time read after that are final.
    if (openFileInUseNow(ctx, in.get(), st)) {
        result.SourceInUse = true;
        return abandon(EBUSY);
    }
    if (changedSince(after)) {
        result.SourceInUse = true;
        return abandon(EBUSY);
    }
    struct stat old;
    if (::fstatat(tgtDir, tgtName.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(old.st_mode)) return abandon(S_ISDIR(old.st_mode) ? EISDIR : EEXIST);
        if (FileInUseNow(ctx, tgtDir, tgtName, old)) {
            result.TargetInUse = true;
            return abandon(EBUSY);
        }
    }
    if (::close(out.release()) != 0) return abandon(errno);
    if (const int e = renameFn(tgtDir, tmp, tgtDir, tgtName)) return abandon(e);
    // Make the new name durable before the only other copy goes.
    {
        const Fd folder(::openat(tgtDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.ok()) fsyncFn(folder.get());
    }
    if (setAside) {
        if (::unlinkat(srcDir, aside.constData(), 0) == 0) return 0;
        // Whole at the target and still here: better twice than hidden.
        const int e = errno;
        putBackAndSay(ctx, srcDir, aside, folderPrefixOf(srcDir), -1, AsideFor::Move);
        return e;
    }
    if (nameDealt) return 0;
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

bool IsSetAsideName(const char *name) {
    if (std::strncmp(name, kAsidePrefix, kAsidePrefixLength) != 0) return false;
    const char *rest = name + kAsidePrefixLength;
    return lettersAtStart(rest) >= kTempRandomLength && rest[kTempRandomLength] == '-' &&
           rest[kTempRandomLength + 1] != '\0';
}

void PutBackSetAside(EngineContext &ctx, int folderFd, const QByteArray &asideName, const QString &folderPrefix,
                     int dsIndex) {
    if (!IsSetAsideName(asideName.constData())) return;
    struct stat st;
    if (::fstatat(folderFd, asideName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
    // A move under way (of another daemon on the same folder) holds it open.
    if (FileInUseNow(&ctx, folderFd, asideName, st)) return;
    putBackAndSay(&ctx, folderFd, asideName, folderPrefix, dsIndex, AsideFor::Interrupted);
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
        if (!isScannedFile(st, scanned)) throw CommandError(kFileChanged.toStdString());
        if (IsReadOnlyAt(folder.get(), name.constData(), st.st_mode)) throw CommandError(errnoText(EACCES).toStdString());
        // The file is set aside first, so the test below and the removal
        // see the one file: nothing renamed onto the name, and nobody who
        // opens it by name, can come between them. unlinkat removes the name
        // itself: a link put there meanwhile is what goes, never the file it
        // points at.
        QByteArray aside;
        const int e = setAsideEntry(folder.get(), name, aside);
        if (e != 0) {
            // No hidden name to be had (see setAsideEntry): tested and
            // removed by name, as close together as can be.
            if (FileInUseNow(&ctx, folder.get(), name, st)) throw CommandError(kInUse.toStdString());
            if (::unlinkat(folder.get(), name.constData(), 0) != 0) throw CommandError(errnoText(errno).toStdString());
            forgetLooks(&ctx, st);
            return;
        }
        const auto giveUp = [&](const QString &why) {
            putBackAndSay(&ctx, folder.get(), aside, path.left(path.lastIndexOf(QLatin1Char('/')) + 1), -1,
                          AsideFor::Delete);
            throw CommandError(why.toStdString());
        };
        struct stat a;
        if (::fstatat(folder.get(), aside.constData(), &a, AT_SYMLINK_NOFOLLOW) != 0 || !sameIdentity(a, st))
            giveUp(kFileChanged);
        if (FileInUseNow(&ctx, folder.get(), aside, a)) giveUp(kInUse);
        if (::unlinkat(folder.get(), aside.constData(), 0) != 0) giveUp(errnoText(errno));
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
        if (!isScannedFile(s, scanned)) throw CommandError(kFileChanged.toStdString());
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
