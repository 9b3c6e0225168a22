#include "engine/file_move.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/dir_entries.h"
#include "common/file_helpers.h"
#include "engine/file_in_use.h"
#include "common/file_key.h"
#include "engine/set_aside.h"

namespace brv {
namespace {

// The copy's temporary beside the target; a sweep knows it by this name.
const TempName kMoveTemp{{}, ".brvmove-", {}};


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
        if (IsTempName(e.name, kMoveTemp)) found.emplace_back(e.name);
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

QString modeText(mode_t mode) { return QString::number(mode & 07777, 8).rightJustified(4, QLatin1Char('0')); }

// What a file system that keeps no permissions of its own (FAT) did to the
// copy that matters: others may now read or write what they could not. A
// lost owner, setuid bit or execute bit only takes access away, as any mv
// onto such a volume does, and is not said.
QString openedWider(mode_t kept, mode_t asked) {
    if ((kept & ~asked & 077) == 0) return QString();
    return QStringLiteral("the target's file system keeps no permissions of its own: the file is open to others "
                          "(mode %1 instead of %2)")
        .arg(modeText(kept), modeText(asked));
}

// The cross-file-system leg: copy beside the target, flush, rename into
// place, then drop the source. On failure the temporary copy is removed and
// the source is where it was.
FileActionResult copyAcross(EngineContext &ctx, int srcDir, const QByteArray &srcName, const struct stat &srcStat,
                            int tgtDir, const QByteArray &tgtName, const RenameFn &renameFn, const FsyncFn &fsyncFn,
                            const KeepCalls &keepCalls) {
    using S = FileActionStatus;
    OpenChecks checks;
    checks.sameAs = &srcStat;
    OpenedFile opened = OpenOrdinaryAt(srcDir, srcName.constData(), checks);
    switch (opened.refusal) {
    case OpenRefusal::None:
        break;
    case OpenRefusal::Busy:
        return FileActionResult::Of(S::InUse);
    case OpenRefusal::Failed:
    case OpenRefusal::Missing:
        return FileActionResult::Failure(opened.error, QStringLiteral("opening the file to copy it"));
    default:
        return FileActionResult::Of(S::FileChanged); // the source changed under us: leave everything alone
    }
    const Fd in = std::move(opened.fd);
    const struct stat st = opened.st;

    PendingReplace copy(tgtDir, kMoveTemp);
    if (!copy.ok()) return FileActionResult::Failure(copy.error(), QStringLiteral("making the copy in the target folder"));
    char buf[1 << 16];
    for (;;) {
        const ssize_t r = ::read(in.get(), buf, sizeof buf);
        if (r < 0) {
            if (errno == EINTR) continue;
            return FileActionResult::Failure(errno, QStringLiteral("reading the file"));
        }
        if (r == 0) break;
        if (const int e = copy.Write(buf, static_cast<qsizetype>(r)))
            return FileActionResult::Failure(e, QStringLiteral("writing the copy"));
    }
    // Keep what a move keeps: permissions, times and, where allowed, owner;
    // a file system that keeps none of them still gets the file.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (const int e = copy.Keep(st.st_mode, PendingReplace::Owner{st.st_uid, st.st_gid}, times, keepCalls))
        return FileActionResult::Failure(e, QStringLiteral("giving the copy the file's permissions"));
    const QString warning = openedWider(copy.keptMode(), st.st_mode & 07777);
    if (const int e = fsyncFn(copy.fd())) return FileActionResult::Failure(e, QStringLiteral("flushing the copy"));

    // A source written to while it was read fails at once, before anything
    // is done to its name.
    const auto changedSince = [&](struct stat &now) {
        return ::fstat(in.get(), &now) != 0 || now.st_size != st.st_size || now.st_mtim.tv_sec != st.st_mtim.tv_sec ||
               now.st_mtim.tv_nsec != st.st_mtim.tv_nsec;
    };
    struct stat after;
    if (changedSince(after)) return FileActionResult::Of(S::InUse);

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
        if (::fstatat(srcDir, srcName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameIdentity(named, st)) {
            nameDealt = true;
        } else if (const int e = SetAsideEntry(srcDir, srcName, aside); e == 0) {
            struct stat a;
            setAside = ::fstatat(srcDir, aside.constData(), &a, AT_SYMLINK_NOFOLLOW) == 0 && SameIdentity(a, st);
            if (!setAside) PutBackAndSay(ctx, srcDir, aside, QString(), -1, AsideFor::Move);
            nameDealt = true;
        } else if (e == ENOENT) {
            nameDealt = true;
        }
        // Otherwise no hidden name is to be had: the source is removed by
        // name at the end, while it still names the file copied.
    }
    // Every way out without the move puts the source back first; the copy
    // goes with `copy`.
    const auto abandon = [&](FileActionResult why) {
        if (setAside) PutBackAndSay(ctx, srcDir, aside, QString(), -1, AsideFor::Move);
        return why;
    };

    // The copy must be the whole file: one written to while it was read, or
    // open elsewhere now, stays where it is for a later round. Asked in this
    // order, since once nobody holds the set-aside file nobody can add to it
    // any more, so the size and time read after that are final.
    if (OpenFileInUseNow(ctx.Files, in.get(), st)) return abandon(FileActionResult::Of(S::InUse));
    if (changedSince(after)) return abandon(FileActionResult::Of(S::InUse));
    struct stat old;
    bool haveOld = false;
    if (::fstatat(tgtDir, tgtName.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISREG(old.st_mode)) return abandon(FileActionResult::Failure(S_ISDIR(old.st_mode) ? EISDIR : EEXIST));
        if (FileInUseNow(ctx.Files, tgtDir, tgtName, old)) return abandon(FileActionResult::Of(S::TargetInUse));
        haveOld = true;
    }
    // A network file system may say only now that the data did not arrive.
    if (::close(copy.ReleaseFd()) != 0)
        return abandon(FileActionResult::Failure(errno, QStringLiteral("closing the copy")));
    // Where no target was found just now, nothing that takes the name from
    // here on was looked at: the copy does not replace it.
    int placed = renameFn(tgtDir, copy.name(), tgtDir, tgtName, haveOld ? 0U : RENAME_NOREPLACE);
    if (!haveOld && (placed == EINVAL || placed == ENOSYS)) placed = renameFn(tgtDir, copy.name(), tgtDir, tgtName, 0U);
    if (placed == EEXIST && !haveOld) {
        // Taken meanwhile: judged as any target is, once more.
        if (::fstatat(tgtDir, tgtName.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
            FileInUseNow(ctx.Files, tgtDir, tgtName, old))
            return abandon(FileActionResult::Of(S::TargetInUse));
        return abandon(FileActionResult::Failure(EEXIST));
    }
    if (placed != 0) return abandon(FileActionResult::Failure(placed, QStringLiteral("putting the copy in place")));
    copy.Committed();
    // Make the new name durable before the only other copy goes.
    {
        const Fd folder(::openat(tgtDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.ok()) fsyncFn(folder.get());
    }
    FileActionResult done = FileActionResult::Of(S::Done);
    done.Warning = warning;
    if (setAside) {
        if (::unlinkat(srcDir, aside.constData(), 0) == 0) return done;
        // Whole at the target and still here: better twice than hidden.
        const int e = errno;
        PutBackAndSay(ctx, srcDir, aside, QString(), -1, AsideFor::Move);
        return FileActionResult::Failure(e, QStringLiteral("removing the file after its copy"));
    }
    if (nameDealt) return done;
    struct stat now;
    if (::fstatat(srcDir, srcName.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameIdentity(now, st)) return done;
    if (::unlinkat(srcDir, srcName.constData(), 0) != 0)
        return FileActionResult::Failure(errno, QStringLiteral("removing the file after its copy"));
    return done;
}

// The move with the source's lstat already in hand (srcSeen), or taken here.
// A source replaced after that look fails the in-use test's identity check
// and stays where it is. targetSeenMissing: the caller found no entry of
// that name in tgtDir a moment ago.
FileActionResult moveEntry(EngineContext &ctx, int srcDir, const QByteArray &srcName, const struct stat *srcSeen,
                           int tgtDir, const QByteArray &tgtName, bool targetSeenMissing, const FileMoveOps &ops) {
    using S = FileActionStatus;
    const RenameFn renameFn = ops.Rename ? ops.Rename : RenameFn(sysRename);
    const FsyncFn fsyncFn = ops.Fsync ? ops.Fsync : FsyncFn(sysFsync);
    if (srcName.isEmpty() || tgtName.isEmpty()) return FileActionResult::Failure(EINVAL);
    struct stat s;
    if (srcSeen) {
        s = *srcSeen;
    } else if (::fstatat(srcDir, srcName.constData(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
        return FileActionResult::Failure(errno);
    }
    if (!S_ISREG(s.st_mode)) return FileActionResult::Failure(EINVAL);
    sweepLeftovers(ctx, tgtDir);
    const auto moved = [&](int renamed) {
        FileActionResult r = renamed == EXDEV
                                 ? copyAcross(ctx, srcDir, srcName, s, tgtDir, tgtName, renameFn, fsyncFn, ops.Keep)
                                 : renamed == 0 ? FileActionResult::Of(S::Done)
                                                : FileActionResult::Failure(renamed);
        if (r.Ok()) ForgetLooks(ctx.Files, s);
        return r;
    };
    // A rename that refuses to replace anything needs no second look at a
    // target that was missing; whatever took the name meanwhile makes it
    // fail, and gets the full look below.
    if (targetSeenMissing) {
        if (FileInUseNow(ctx.Files, srcDir, srcName, s)) return FileActionResult::Of(S::InUse);
        const int e = renameFn(srcDir, srcName, tgtDir, tgtName, RENAME_NOREPLACE);
        // EINVAL: a file system that cannot refuse; it gets the full look.
        if (e != EEXIST && e != EINVAL && e != ENOSYS) {
            FileActionResult r = moved(e);
            // The copy found the name taken meanwhile: it gets the full look too.
            if (e != EXDEV || r.Status != S::Failed || r.Error != EEXIST) return r;
        }
    }
    struct stat t;
    bool haveTarget = false;
    if (::fstatat(tgtDir, tgtName.constData(), &t, AT_SYMLINK_NOFOLLOW) == 0) {
        // The same file under the same or another name: nothing to do, and
        // removing either name could lose it.
        if (SameIdentity(t, s)) return FileActionResult::Of(S::Done);
        if (!S_ISREG(t.st_mode)) return FileActionResult::Failure(S_ISDIR(t.st_mode) ? EISDIR : EEXIST);
        haveTarget = true;
    }
    if (FileInUseNow(ctx.Files, srcDir, srcName, s)) return FileActionResult::Of(S::InUse);
    // A writer of the replaced file would go on writing into a file no name
    // leads to any more.
    if (haveTarget && FileInUseNow(ctx.Files, tgtDir, tgtName, t)) return FileActionResult::Of(S::TargetInUse);
    return moved(renameFn(srcDir, srcName, tgtDir, tgtName, 0U));
}

} // namespace

int OpenActionFolder(const QByteArray &folder) { return ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

FileActionResult MoveSeenEntry(EngineContext &ctx, int srcDir, const QByteArray &srcName, const struct stat *srcSeen,
                         int tgtDir, const QByteArray &tgtName, bool targetSeenMissing, const FileMoveOps &ops) {
    return moveEntry(ctx, srcDir, srcName, srcSeen, tgtDir, tgtName, targetSeenMissing, ops);
}

} // namespace brv
