#include "engine/file_move.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <optional>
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
    // A folder the round holds is looked at once in the round, not at every move.
    if (ctx.Folders.SweptThisRound(folderFd)) return;
    struct stat self;
    if (::fstat(folderFd, &self) != 0 || !ctx.Moves->FirstLookAt(self)) return;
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

// The move across file systems, in four phases after a look at whether the
// source may leave its folder at all: copy the source to a temporary beside
// the target, set the source aside, put the copy in place,
// drop the source. Each phase answers a result only when the move ends
// there. Until the source is dropped, leaving the object by any way puts it
// back where it was (a newer file that took its name keeps it), and the
// temporary goes with its own object.
class CrossMove {
public:
    CrossMove(EngineContext &ctx, int srcDir, const QByteArray &srcName, int tgtDir, const QByteArray &tgtName)
        : ctx_(ctx), calls_(ctx.Moves->Calls()), srcDir_(srcDir), srcName_(srcName), tgtDir_(tgtDir),
          tgtName_(tgtName) {}
    ~CrossMove() {
        if (asideHeld_) PutBackAndSay(ctx_, srcDir_, aside_, QString(), -1, AsideFor::Move, calls_);
    }
    CrossMove(const CrossMove &) = delete;
    CrossMove &operator=(const CrossMove &) = delete;

    FileActionResult Run(const struct stat &seen) {
        if (auto end = sourceCanLeave(seen)) return *end;
        if (auto end = copyToTemporary(seen)) return *end;
        if (auto end = setSourceAside()) return *end;
        if (auto end = putCopyInPlace()) return *end;
        return dropSource();
    }

private:
    using S = FileActionStatus;
    using Ending = std::optional<FileActionResult>;

    // A source this process may read but not take out of its folder would
    // leave a finished copy behind it, made again every round: said before
    // anything is copied, as the rename within one file system says it.
    Ending sourceCanLeave(const struct stat &seen) {
        QString why;
        const int e = SetAsideRefusal(srcDir_, srcName_, seen, why);
        if (e == 0) return std::nullopt;
        const QString step = QStringLiteral("taking the file from its folder");
        return FileActionResult::Failure(e, why.isEmpty() ? step : step + QStringLiteral(" (") + why + QLatin1Char(')'));
    }

    Ending copyToTemporary(const struct stat &seen) {
        OpenChecks checks;
        checks.sameAs = &seen;
        OpenedFile opened = OpenOrdinaryAt(srcDir_, srcName_.constData(), checks);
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
        in_ = std::move(opened.fd);
        st_ = opened.st;
        PendingReplace &copy = copy_.emplace(tgtDir_, kMoveTemp, calls_);
        if (!copy.ok())
            return FileActionResult::Failure(copy.error(), QStringLiteral("making the copy in the target folder"));
        char buf[1 << 16];
        for (;;) {
            const ssize_t r = ::read(in_.get(), buf, sizeof buf);
            if (r < 0) {
                if (errno == EINTR) continue;
                return FileActionResult::Failure(errno, QStringLiteral("reading the file"));
            }
            if (r == 0) break;
            if (const int e = copy.Write(buf, static_cast<qsizetype>(r)))
                return FileActionResult::Failure(e, QStringLiteral("writing the copy"));
        }
        // Keep what a move keeps: permissions, times and, where allowed,
        // owner; a file system that keeps none of them still gets the file.
        const struct timespec times[2] = {st_.st_atim, st_.st_mtim};
        if (const int e = copy.Keep(st_.st_mode, PendingReplace::Owner{st_.st_uid, st_.st_gid}, times))
            return FileActionResult::Failure(e, QStringLiteral("giving the copy the file's permissions"));
        warning_ = openedWider(copy.keptMode(), st_.st_mode & 07777);
        if (const int e = copy.Sync()) return FileActionResult::Failure(e, QStringLiteral("flushing the copy"));
        // A source written to while it was read fails at once, before
        // anything is done to its name.
        if (changedSinceRead()) return FileActionResult::Of(S::InUse);
        return std::nullopt;
    }

    // The source now goes to a hidden name of its own folder until its copy
    // has taken the target's name: a writer that opens it by name from here
    // on gets a new file, so all that can still reach the set-aside file
    // comes through a descriptor opened before, which the test below sees.
    // A daemon killed meanwhile leaves it so, and the scan of the folder
    // puts it back. A file that took the name meanwhile is not the one
    // copied: it keeps the name.
    Ending setSourceAside() {
        struct stat named;
        if (::fstatat(srcDir_, srcName_.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameIdentity(named, st_)) {
            nameDealt_ = true;
        } else if (const int e = SetAsideEntry(srcDir_, srcName_, aside_, calls_); e == 0) {
            struct stat a;
            asideHeld_ = ::fstatat(srcDir_, aside_.constData(), &a, AT_SYMLINK_NOFOLLOW) == 0 && SameIdentity(a, st_);
            // Another file took the name in between: it goes back at once.
            if (!asideHeld_) PutBackAndSay(ctx_, srcDir_, aside_, QString(), -1, AsideFor::Move, calls_);
            nameDealt_ = true;
        } else if (e == ENOENT) {
            nameDealt_ = true;
        }
        // Otherwise no hidden name is to be had: the source is removed by
        // name at the end, while it still names the file copied.

        // The copy must be the whole file: one written to while it was read,
        // or open elsewhere now, stays where it is for a later round. Asked
        // in this order, since once nobody holds the set-aside file nobody
        // can add to it any more, so the size and time read after that are
        // final.
        if (OpenFileInUseNow(ctx_.Files, in_.get(), st_)) return FileActionResult::Of(S::InUse);
        if (changedSinceRead()) return FileActionResult::Of(S::InUse);
        return std::nullopt;
    }

    Ending putCopyInPlace() {
        PendingReplace &copy = *copy_;
        struct stat old;
        bool haveOld = false;
        if (::fstatat(tgtDir_, tgtName_.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
            if (!S_ISREG(old.st_mode)) return FileActionResult::Failure(S_ISDIR(old.st_mode) ? EISDIR : EEXIST);
            if (FileInUseNow(ctx_.Files, tgtDir_, tgtName_, old)) return FileActionResult::Of(S::TargetInUse);
            haveOld = true;
        }
        if (const int e = copy.Close()) return FileActionResult::Failure(e, QStringLiteral("closing the copy"));
        // Where no target was found just now, nothing that takes the name
        // from here on was looked at: the copy does not replace it. The
        // folder is flushed with it, so the new name lasts before the only
        // other copy goes.
        const int placed = copy.Commit(tgtName_, haveOld ? CommitMode::Replace : CommitMode::NoReplace);
        if (placed == EEXIST && !haveOld) {
            // Taken meanwhile: judged as any target is, once more.
            if (::fstatat(tgtDir_, tgtName_.constData(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode) &&
                FileInUseNow(ctx_.Files, tgtDir_, tgtName_, old))
                return FileActionResult::Of(S::TargetInUse);
            return FileActionResult::Failure(EEXIST);
        }
        if (placed != 0) return FileActionResult::Failure(placed, QStringLiteral("putting the copy in place"));
        return std::nullopt;
    }

    FileActionResult dropSource() {
        FileActionResult done = FileActionResult::Of(S::Done);
        done.Warning = warning_;
        if (asideHeld_) {
            // Whole at the target and, where it cannot go, put back: better
            // twice than hidden.
            if (const int e = calls_.Unlink(srcDir_, aside_.constData()))
                return FileActionResult::Failure(e, QStringLiteral("removing the file after its copy"));
            asideHeld_ = false;
            return done;
        }
        if (nameDealt_) return done;
        struct stat now;
        if (::fstatat(srcDir_, srcName_.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !SameIdentity(now, st_))
            return done;
        if (const int e = calls_.Unlink(srcDir_, srcName_.constData()))
            return FileActionResult::Failure(e, QStringLiteral("removing the file after its copy"));
        return done;
    }

    bool changedSinceRead() const {
        struct stat now;
        return ::fstat(in_.get(), &now) != 0 || now.st_size != st_.st_size ||
               now.st_mtim.tv_sec != st_.st_mtim.tv_sec || now.st_mtim.tv_nsec != st_.st_mtim.tv_nsec;
    }

    EngineContext &ctx_;
    const FileCalls &calls_;
    const int srcDir_;
    const QByteArray &srcName_;
    const int tgtDir_;
    const QByteArray &tgtName_;
    Fd in_;
    struct stat st_ {};
    QString warning_;
    QByteArray aside_;
    bool asideHeld_ = false; // the copied file is under aside_, to be put back unless dropped
    bool nameDealt_ = false; // its own name needs no removal at the end
    // Declared last, so gone before the source is put back.
    std::optional<PendingReplace> copy_;
};

// The move with the source's lstat already in hand (srcSeen), or taken here.
// A source replaced after that look fails the in-use test's identity check
// and stays where it is. targetSeenMissing: the caller found no entry of
// that name in tgtDir a moment ago.
FileActionResult moveEntry(EngineContext &ctx, int srcDir, const QByteArray &srcName, const struct stat *srcSeen,
                           int tgtDir, const QByteArray &tgtName, bool targetSeenMissing) {
    using S = FileActionStatus;
    const FileCalls &calls = ctx.Moves->Calls();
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
        FileActionResult r = renamed == EXDEV ? CrossMove(ctx, srcDir, srcName, tgtDir, tgtName).Run(s)
                             : renamed == 0   ? FileActionResult::Of(S::Done)
                                              : FileActionResult::Failure(renamed);
        if (r.Ok()) ForgetLooks(ctx.Files, s);
        return r;
    };
    // A rename that refuses to replace anything needs no second look at a
    // target that was missing; whatever took the name meanwhile makes it
    // fail, and gets the full look below.
    if (targetSeenMissing) {
        if (FileInUseNow(ctx.Files, srcDir, srcName, s)) return FileActionResult::Of(S::InUse);
        const int e =
            RenameNoReplaceAt(srcDir, srcName.constData(), tgtDir, tgtName.constData(), false, calls).error;
        // EOPNOTSUPP: a file system that can neither refuse nor link; it
        // gets the full look.
        if (e != EEXIST && e != EOPNOTSUPP) {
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
    return moved(calls.Rename(srcDir, srcName.constData(), tgtDir, tgtName.constData(), 0U));
}

} // namespace

int OpenActionFolder(const QByteArray &folder) { return ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC); }

FileActionResult MoveSeenEntry(EngineContext &ctx, int srcDir, const QByteArray &srcName, const struct stat *srcSeen,
                               int tgtDir, const QByteArray &tgtName, bool targetSeenMissing) {
    return moveEntry(ctx, srcDir, srcName, srcSeen, tgtDir, tgtName, targetSeenMissing);
}

} // namespace brv
