#include "common/safe_file.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brv {
namespace {

OpenRefusal refusalForMode(mode_t mode) {
    if (S_ISLNK(mode)) return OpenRefusal::Link;
    return S_ISREG(mode) ? OpenRefusal::None : OpenRefusal::NotOrdinary;
}

} // namespace

OpenedFile OpenOrdinaryAt(int dirFd, const char *name, const OpenChecks &checks) {
    OpenedFile out;
    // O_NONBLOCK: a FIFO or device put in the file's place, or another
    // process's lease, answers at once instead of holding the open.
    const int flags = (checks.access & (O_ACCMODE | O_APPEND)) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(dirFd, name, flags | (checks.noAtime ? O_NOATIME : 0));
    // O_NOATIME is for the file's owner only.
    if (fd < 0 && checks.noAtime && errno == EPERM) fd = ::openat(dirFd, name, flags);
    if (fd < 0) {
        out.error = errno;
        switch (errno) {
        case ENOENT: out.refusal = OpenRefusal::Missing; break;
        case ELOOP: out.refusal = OpenRefusal::Link; out.st.st_mode = S_IFLNK; break;
        case EWOULDBLOCK: out.refusal = OpenRefusal::Busy; break;
        case ENXIO: // a FIFO without a writer, or a socket
        case ENODEV:
        case EISDIR: out.refusal = OpenRefusal::NotOrdinary; break;
        default: out.refusal = OpenRefusal::Failed; break;
        }
        if (out.refusal == OpenRefusal::NotOrdinary) (void)::fstatat(dirFd, name, &out.st, AT_SYMLINK_NOFOLLOW);
        return out;
    }
    Fd guard(fd);
    if (::fstat(fd, &out.st) != 0) {
        out.error = errno;
        return out;
    }
    if ((out.refusal = refusalForMode(out.st.st_mode)) != OpenRefusal::None) return out;
    if (checks.sameAs && (out.st.st_dev != checks.sameAs->st_dev || out.st.st_ino != checks.sameAs->st_ino)) {
        out.refusal = OpenRefusal::OtherFile;
        return out;
    }
    if (checks.singleLink && out.st.st_nlink > 1) {
        out.refusal = OpenRefusal::ManyLinks;
        return out;
    }
    // Only the open was not to wait; reads and writes block as usual.
    const int now = ::fcntl(fd, F_GETFL);
    if (now >= 0) (void)::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    out.fd.reset(guard.release());
    return out;
}

QString RefusalText(const OpenedFile &opened) {
    switch (opened.refusal) {
    case OpenRefusal::None: return QString();
    case OpenRefusal::Missing: return QStringLiteral("does not exist");
    case OpenRefusal::Link: return QStringLiteral("is a symbolic link");
    case OpenRefusal::NotOrdinary: {
        const mode_t m = opened.st.st_mode;
        if (S_ISFIFO(m)) return QStringLiteral("is a FIFO");
        if (S_ISDIR(m)) return QStringLiteral("is a folder");
        if (S_ISCHR(m) || S_ISBLK(m)) return QStringLiteral("is a device");
        if (S_ISSOCK(m)) return QStringLiteral("is a socket");
        return QStringLiteral("is not an ordinary file");
    }
    case OpenRefusal::OtherFile: return QStringLiteral("is no longer the same file");
    case OpenRefusal::ManyLinks: return QStringLiteral("has more than one name (a hard link)");
    case OpenRefusal::Busy: return QStringLiteral("is held by another program");
    case OpenRefusal::Failed: break;
    }
    return QStringLiteral("cannot be opened (%1)").arg(QString::fromLocal8Bit(::strerror(opened.error)));
}

bool FileSystemKeepsNoSuch(int error) {
    return error == EPERM || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP || error == EINVAL;
}

bool IsTempName(const char *name, const TempName &naming) {
    if (!naming.fixed.isEmpty()) return naming.fixed == name;
    const QByteArray prefix = TempNamePrefix(name, naming.suffix);
    return !prefix.isEmpty() && prefix == naming.prefix;
}

QByteArray TempNamePrefix(const char *name, const QByteArray &suffix) {
    const QByteArray n(name);
    const qsizetype random = static_cast<qsizetype>(kHiddenNameRandomLength);
    const qsizetype prefixEnd = n.size() - suffix.size() - random;
    if (prefixEnd < 1 || !n.endsWith(suffix)) return QByteArray();
    if (LettersAtStart(name + prefixEnd) < kHiddenNameRandomLength) return QByteArray();
    return n.left(prefixEnd);
}

namespace {

int sysRename(int fromDir, const char *from, int toDir, const char *to, unsigned flags) {
    return ::renameat2(fromDir, from, toDir, to, flags) == 0 ? 0 : errno;
}
int sysLink(int fromDir, const char *from, int toDir, const char *to) {
    return ::linkat(fromDir, from, toDir, to, 0) == 0 ? 0 : errno;
}
int sysUnlink(int dir, const char *name) { return ::unlinkat(dir, name, 0) == 0 ? 0 : errno; }
int sysFsync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

// What a file system answers to a flag of renameat2 it does not know.
bool noSuchRenameFlag(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP; }
// What it answers to a hard link where it has none (vfat: EPERM).
bool noHardLinks(int e) { return e == EPERM || e == ENOSYS || e == EOPNOTSUPP; }

// Whether the folder's sticky bit keeps this process from removing the
// entry: the file and the folder are somebody else's (root may always).
bool stickyRefusesRemoval(int dirFd, const char *name) {
    struct stat folder, file;
    if (::geteuid() == 0 || ::fstat(dirFd, &folder) != 0 || (folder.st_mode & S_ISVTX) == 0) return false;
    if (folder.st_uid == ::geteuid() || ::fstatat(dirFd, name, &file, AT_SYMLINK_NOFOLLOW) != 0) return false;
    return file.st_uid != ::geteuid();
}

} // namespace

FileCalls::FileCalls() : Rename(sysRename), Link(sysLink), Unlink(sysUnlink), Fsync(sysFsync) {}

const FileCalls &FileCalls::System() {
    static const FileCalls calls;
    return calls;
}

NoReplaceResult RenameNoReplaceAt(int fromDir, const char *from, int toDir, const char *to, bool mayLook,
                                  const FileCalls &calls) {
    NoReplaceResult r;
    r.error = calls.Rename(fromDir, from, toDir, to, RENAME_NOREPLACE);
    if (r.error == 0) r.way = NoReplaceWay::Refusing;
    if (!noSuchRenameFlag(r.error)) return r;
    // A second name is just as exclusive; the first then goes. One that
    // cannot go takes its second name back: a file under two names is a
    // file a later delete leaves behind. Where the sticky bit would refuse
    // both removals, no second name is made.
    if (stickyRefusesRemoval(fromDir, from)) {
        r.error = EPERM;
        return r;
    }
    r.error = calls.Link(fromDir, from, toDir, to);
    if (r.error == 0) {
        r.error = calls.Unlink(fromDir, from);
        if (r.error == 0) r.way = NoReplaceWay::Linked;
        else (void)calls.Unlink(toDir, to);
        return r;
    }
    if (!noHardLinks(r.error)) return r;
    if (!mayLook) {
        r.error = EOPNOTSUPP;
        return r;
    }
    struct stat st;
    if (::fstatat(toDir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        r.error = EEXIST;
        return r;
    }
    if (errno != ENOENT) {
        r.error = errno;
        return r;
    }
    r.error = calls.Rename(fromDir, from, toDir, to, 0);
    if (r.error == 0) r.way = NoReplaceWay::Looked;
    return r;
}

int SyncFolder(int dirFd, const FileCalls &calls) {
    // An O_PATH descriptor can be acted in but not flushed.
    const int flags = ::fcntl(dirFd, F_GETFL);
    if (flags >= 0 && (flags & O_PATH) == 0) return calls.Fsync(dirFd);
    const Fd folder(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.ok() ? calls.Fsync(folder.get()) : errno;
}

PendingReplace::PendingReplace(int dirFd, const TempName &naming, const FileCalls &calls)
    : dirFd_(dirFd), calls_(calls) {
    constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    if (!naming.fixed.isEmpty()) {
        name_ = naming.fixed;
        // Whatever has the name is a leftover or a plant: removed as an
        // entry, never opened, and the temporary is made new.
        if (::unlinkat(dirFd, name_.constData(), 0) != 0 && errno != ENOENT) {
            error_ = errno;
            return;
        }
        fd_.reset(::openat(dirFd, name_.constData(), kCreate, 0600));
        created_ = fd_.ok();
        if (!created_) error_ = errno;
        return;
    }
    for (int attempt = 0; attempt < 100 && !fd_.ok(); ++attempt) {
        name_ = WithRandomLetters(naming.prefix) + naming.suffix;
        fd_.reset(::openat(dirFd, name_.constData(), kCreate, 0600));
        if (!fd_.ok() && errno != EEXIST) break;
    }
    created_ = fd_.ok();
    if (!created_) error_ = errno;
}

PendingReplace::PendingReplace(int dirFd, const QByteArray &target, InPlace, const FileCalls &calls)
    : dirFd_(dirFd), calls_(calls), name_(target), inPlace_(true) {
    fd_.reset(::openat(dirFd, name_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    created_ = fd_.ok();
    if (!created_) error_ = errno;
}

PendingReplace::~PendingReplace() {
    if (created_ && !committed_) (void)calls_.Unlink(dirFd_, name_.constData());
}

int PendingReplace::Write(const char *data, qsizetype size) {
    if (error_ != 0) return error_;
    return keep(WriteAll(fd_.get(), data, static_cast<size_t>(size)));
}

int PendingReplace::Keep(mode_t mode, std::optional<Owner> owner, const struct timespec *times) {
    if (error_ != 0) return error_;
    const KeepCalls &calls = calls_.Keep;
    // The owner first: giving a file away clears its setuid and setgid bits.
    // Not ours to give: it stays the saver's, in the group asked for where
    // the saver belongs to it. A file system without owners answers as it
    // likes (EPERM, ENOSYS): the file is the mount's either way.
    bool ownerKept = true;
    if (owner && (owner->uid != ::geteuid() || owner->gid != ::getegid()) &&
        calls.chown(fd_.get(), owner->uid, owner->gid) != 0) {
        ownerKept = false;
        if (owner->gid != ::getegid()) (void)calls.chown(fd_.get(), static_cast<uid_t>(-1), owner->gid);
    }
    mode &= 07777;
    // A setuid or setgid bit on a file that stayed ours would run its
    // owner's program with our rights: as `cp -p` does, it goes.
    if (!ownerKept) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (calls.chmod(fd_.get(), mode) != 0) {
        const int first = errno;
        if (!FileSystemKeepsNoSuch(first)) return keep(first);
        // vfat refuses the setuid, setgid and sticky bits alone.
        if ((mode & 07000) != 0 && calls.chmod(fd_.get(), mode & 0777) != 0) {
            const int second = errno;
            if (!FileSystemKeepsNoSuch(second)) return keep(second);
        }
    }
    // Asked whatever the calls answered: vfat takes a mode it cannot hold
    // without a word and keeps its own.
    struct stat st;
    keptMode_ = ::fstat(fd_.get(), &st) == 0 ? (st.st_mode & 07777) : mode;
    modeKept_ = keptMode_ == mode;
    if (times) (void)calls.utimens(fd_.get(), times); // a file system without times still gets the content
    return 0;
}

int PendingReplace::Sync() {
    if (error_ != 0) return error_;
    return keep(calls_.Fsync(fd_.get()));
}

int PendingReplace::Close() {
    if (error_ != 0) return error_;
    if (!fd_.ok()) return 0;
    return keep(::close(fd_.release()) == 0 ? 0 : errno);
}

int PendingReplace::exchange(const QByteArray &target, const struct stat &judged) {
    const char *temp = name_.constData();
    struct stat now;
    const int e = calls_.Rename(dirFd_, temp, dirFd_, target.constData(), RENAME_EXCHANGE);
    if (e == 0) {
        if (::fstatat(dirFd_, temp, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == judged.st_dev &&
            now.st_ino == judged.st_ino) {
            // What came out is the judged file, now under the temporary's name.
            (void)calls_.Unlink(dirFd_, temp);
            return 0;
        }
        // Another file came out: it goes back. Where it cannot, what has
        // the temporary's name is no longer ours to remove.
        if (calls_.Rename(dirFd_, temp, dirFd_, target.constData(), RENAME_EXCHANGE) != 0) committed_ = true;
        return EAGAIN;
    }
    if (!noSuchRenameFlag(e)) return e;
    if (::fstatat(dirFd_, target.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != judged.st_dev ||
        now.st_ino != judged.st_ino)
        return EAGAIN;
    return calls_.Rename(dirFd_, temp, dirFd_, target.constData(), 0);
}

int PendingReplace::Commit(const QByteArray &target, CommitMode mode, const CommitOptions &options) {
    if (error_ != 0) return error_;
    if (!created_) return EBADF;
    int e = 0;
    if (inPlace_) {
        // The file has its name already; only the folder is left to flush.
    } else if (mode == CommitMode::Replace) {
        e = calls_.Rename(dirFd_, name_.constData(), dirFd_, target.constData(), 0);
    } else if (mode == CommitMode::NoReplace) {
        const NoReplaceResult r =
            RenameNoReplaceAt(dirFd_, name_.constData(), dirFd_, target.constData(), options.mayLook, calls_);
        way_ = r.way;
        e = r.error;
    } else {
        e = options.judged ? exchange(target, *options.judged) : EINVAL;
    }
    if (e != 0) return e;
    committed_ = true;
    // The rename lasts only once the folder is on disk.
    if (options.syncFolder) (void)SyncFolder(dirFd_, calls_);
    return 0;
}

ReplaceResult ReplaceFileAt(int dirFd, const QByteArray &target, const QByteArray &data,
                            const ReplaceRequest &request, bool keepOpen, const FileCalls &calls) {
    return ReplaceFileAt(dirFd, target, data.constData(), data.size(), request, keepOpen, calls);
}

ReplaceResult ReplaceFileAt(int dirFd, const QByteArray &target, const char *data, qsizetype size,
                            const ReplaceRequest &request, bool keepOpen, const FileCalls &calls) {
    ReplaceResult result;
    const auto fill = [&](PendingReplace &temp) {
        if (!temp.ok()) return temp.error();
        int e = request.write ? request.write(temp.fd(), data, size) : temp.Write(data, size);
        if (e == 0) e = temp.Keep(request.mode, request.owner);
        if (e == 0 && request.sync) e = temp.Sync();
        if (e == 0) {
            CommitOptions options;
            options.syncFolder = request.syncFolder;
            // A new file's name is made by an exclusive create below rather
            // than after a look another program could come between.
            options.mayLook = false;
            e = temp.Commit(target, request.commit, options);
        }
        result.modeKept = temp.modeKept();
        result.keptMode = temp.keptMode();
        result.way = temp.way();
        if (e == 0 && keepOpen) result.fd.reset(temp.ReleaseFd());
        return e;
    };
    {
        PendingReplace temp(dirFd, request.naming, calls);
        result.error = fill(temp);
        if (!(request.commit == CommitMode::NoReplace && result.error == EOPNOTSUPP && temp.way() == NoReplaceWay::None &&
              temp.ok()))
            return result;
    }
    // Neither a rename that refuses to replace nor a hard link here: the
    // target's own name, made only where nothing has it, is as exclusive.
    PendingReplace inPlace(dirFd, target, PendingReplace::InPlace{}, calls);
    result.inPlace = true;
    result.error = fill(inPlace);
    return result;
}

} // namespace brv
