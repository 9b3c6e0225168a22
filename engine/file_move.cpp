#include "engine/file_move.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/dir_entries.h"
#include "common/file_helpers.h"
#include "engine/file_in_use.h"
#include "engine/set_aside.h"

namespace brv {
namespace {

constexpr char kTempPrefix[] = ".brvmove-";
constexpr std::size_t kTempPrefixLength = sizeof kTempPrefix - 1;

bool sameIdentity(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }


bool isTempName(const char *name) {
    if (std::strncmp(name, kTempPrefix, kTempPrefixLength) != 0) return false;
    const char *rest = name + kTempPrefixLength;
    const std::size_t n = LettersAtStart(rest);
    return n == kHiddenNameRandomLength && rest[n] == '\0';
}

// Removes what a daemon killed in the middle of a copy left in a folder:
// ordinary files named like the copy's temporaries that nobody holds open
// (a copy under way, by another daemon, keeps its temporary open).
void sweepLeftovers(EngineContext &ctx, int folderFd) {
    struct stat self;
    if (::fstat(folderFd, &self) != 0) return;
    if (!ctx.Sweeps) ctx.Sweeps = std::make_shared<FolderSweeps>();
    if (!ctx.Sweeps->Swept.emplace(static_cast<std::uint64_t>(self.st_dev), static_cast<std::uint64_t>(self.st_ino))
             .second)
        return;
    std::vector<QByteArray> found;
    ForEachEntry(folderFd, [&found](const DirEntry &e) {
        if (isTempName(e.name)) found.emplace_back(e.name);
        return true;
    });
    for (const QByteArray &name : found) {
        struct stat st;
        if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (FileInUseNow(ctx.Files, folderFd, name, st)) continue;
        ::unlinkat(folderFd, name.constData(), 0);
    }
}

int sysRename(int fromDir, const QByteArray &from, int toDir, const QByteArray &to, unsigned flags) {
    return ::renameat2(fromDir, from.constData(), toDir, to.constData(), flags) == 0 ? 0 : errno;
}
int sysFsync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

using RenameFn = std::function<int(int, const QByteArray &, int, const QByteArray &, unsigned)>;
using FsyncFn = std::function<int(int)>;

// The cross-file-system leg: copy beside the target, flush, rename into
// place, then drop the source. Returns 0 or the errno of the failing step
// (with result's in-use flags set where that was the reason); on failure the
// temporary copy is removed and the source is untouched.
int copyAcross(EngineContext &ctx, int srcDir, const QByteArray &srcName, const struct stat &srcStat, int tgtDir,
               const QByteArray &tgtName, const RenameFn &renameFn, const FsyncFn &fsyncFn, MoveResult &result) {
    Fd in(::openat(srcDir, srcName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!in.ok()) return errno;
    struct stat st;
    if (::fstat(in.get(), &st) != 0 || !sameIdentity(st, srcStat) || !S_ISREG(st.st_mode))
        return ENOENT; // the source changed under us: leave everything alone

    QByteArray tmp;
    Fd out;
    for (int attempt = 0; attempt < 100 && !out.ok(); ++attempt) {
        tmp = WithRandomLetters(QByteArray(kTempPrefix));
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
        } else if (const int e = SetAsideEntry(srcDir, srcName, aside); e == 0) {
            struct stat a;
            setAside = ::fstatat(srcDir, aside.constData(), &a, AT_SYMLINK_NOFOLLOW) == 0 && sameIdentity(a, st);
            if (!setAside) PutBackAndSay(ctx, srcDir, aside, QString(), -1, AsideFor::Move);
            nameDealt = true;
        } else if (e == ENOENT) {
            nameDealt = true;
        }
        // Otherwise no hidden name is to be had: the source is removed by
        // name at the end, while it still names the file copied.
    }
    // Every way out without the move puts the source back first.
    const auto abandon = [&](int e) {
        if (setAside) PutBackAndSay(ctx, srcDir, aside, QString(), -1, AsideFor::Move);
        return fail(e);
    };

    // The copy must be the whole file: one written to while it was read, or
    // open elsewhere now, stays where it is for a later round. Asked in this
    // order, since once nobody holds the set-aside file nobody can add to it
    // any more, so the size and time read after that are final.
    if (OpenFileInUseNow(ctx.Files, in.get(), st)) {
        result.SourceInUse = true;
        return abandon(EBUSY);
    }
    if (changedSince(after)) {
        result.SourceInUse = true;
        return abandon(EBUSY);
    }
    struct stat old;
    bool haveOld = false;
    if (::fstatat(tgtDir, tgtName.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(old.st_mode)) return abandon(S_ISDIR(old.st_mode) ? EISDIR : EEXIST);
        if (FileInUseNow(ctx.Files, tgtDir, tgtName, old)) {
            result.TargetInUse = true;
            return abandon(EBUSY);
        }
        haveOld = true;
    }
    if (::close(out.release()) != 0) return abandon(errno);
    // Where no target was found just now, nothing that takes the name from
    // here on was looked at: the copy does not replace it.
    int placed = renameFn(tgtDir, tmp, tgtDir, tgtName, haveOld ? 0U : RENAME_NOREPLACE);
    if (!haveOld && (placed == EINVAL || placed == ENOSYS)) placed = renameFn(tgtDir, tmp, tgtDir, tgtName, 0U);
    if (placed == EEXIST && !haveOld) {
        // Taken meanwhile: judged as any target is, once more.
        if (::fstatat(tgtDir, tgtName.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
            FileInUseNow(ctx.Files, tgtDir, tgtName, old))
            result.TargetInUse = true;
        return abandon(result.TargetInUse ? EBUSY : EEXIST);
    }
    if (placed != 0) return abandon(placed);
    // Make the new name durable before the only other copy goes.
    {
        const Fd folder(::openat(tgtDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.ok()) fsyncFn(folder.get());
    }
    if (setAside) {
        if (::unlinkat(srcDir, aside.constData(), 0) == 0) return 0;
        // Whole at the target and still here: better twice than hidden.
        const int e = errno;
        PutBackAndSay(ctx, srcDir, aside, QString(), -1, AsideFor::Move);
        return e;
    }
    if (nameDealt) return 0;
    struct stat now;
    if (::fstatat(srcDir, srcName.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !sameIdentity(now, st)) return 0;
    if (::unlinkat(srcDir, srcName.constData(), 0) != 0) return errno;
    return 0;
}

// The move with the source's lstat already in hand (srcSeen), or taken here.
// A source replaced after that look fails the in-use test's identity check
// and stays where it is. targetSeenMissing: the caller found no entry of
// that name in tgtDir a moment ago.
MoveResult moveEntry(EngineContext &ctx, int srcDir, const QByteArray &srcName, const struct stat *srcSeen,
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
    if (targetSeenMissing) {
        if (FileInUseNow(ctx.Files, srcDir, srcName, s)) {
            result.SourceInUse = true;
            result.Error = EBUSY;
            return result;
        }
        int e = renameFn(srcDir, srcName, tgtDir, tgtName, RENAME_NOREPLACE);
        if (e == EXDEV) e = copyAcross(ctx, srcDir, srcName, s, tgtDir, tgtName, renameFn, fsyncFn, result);
        // EINVAL: a file system that cannot refuse; it gets the full look.
        if (e != EEXIST && e != EINVAL && e != ENOSYS) {
            result.Error = e;
            result.Ok = e == 0;
            if (result.Ok) ForgetLooks(ctx.Files, s);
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
    if (FileInUseNow(ctx.Files, srcDir, srcName, s)) {
        result.SourceInUse = true;
        result.Error = EBUSY;
        return result;
    }
    // A writer of the replaced file would go on writing into a file no name
    // leads to any more.
    if (haveTarget && FileInUseNow(ctx.Files, tgtDir, tgtName, t)) {
        result.TargetInUse = true;
        result.Error = EBUSY;
        return result;
    }
    int e = renameFn(srcDir, srcName, tgtDir, tgtName, 0U);
    if (e == EXDEV) e = copyAcross(ctx, srcDir, srcName, s, tgtDir, tgtName, renameFn, fsyncFn, result);
    result.Error = e;
    result.Ok = e == 0;
    if (result.Ok) ForgetLooks(ctx.Files, s);
    return result;
}

} // namespace

int OpenActionFolder(const QByteArray &folder) { return ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

MoveResult MoveSeenEntry(EngineContext &ctx, int srcDir, const QByteArray &srcName, const struct stat *srcSeen,
                         int tgtDir, const QByteArray &tgtName, bool targetSeenMissing, const FileMoveOps &ops) {
    return moveEntry(ctx, srcDir, srcName, srcSeen, tgtDir, tgtName, targetSeenMissing, ops);
}

} // namespace brv
