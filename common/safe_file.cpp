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
    if (!checks.askOnly) {
        const int now = ::fcntl(fd, F_GETFL);
        if (now >= 0) (void)::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    }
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

PendingReplace::PendingReplace(int dirFd, const TempName &naming) : dirFd_(dirFd) {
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

PendingReplace::~PendingReplace() {
    if (created_ && !committed_) ::unlinkat(dirFd_, name_.constData(), 0);
}

int PendingReplace::Write(const char *data, qsizetype size) {
    return WriteAll(fd_.get(), data, static_cast<size_t>(size));
}

int PendingReplace::Keep(mode_t mode, std::optional<Owner> owner, const struct timespec *times,
                         const KeepCalls &calls) {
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
        if (!FileSystemKeepsNoSuch(first)) return first;
        // vfat refuses the setuid, setgid and sticky bits alone.
        if ((mode & 07000) != 0 && calls.chmod(fd_.get(), mode & 0777) != 0) {
            const int second = errno;
            if (!FileSystemKeepsNoSuch(second)) return second;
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

int PendingReplace::Sync() { return ::fsync(fd_.get()) == 0 ? 0 : errno; }

int PendingReplace::Commit(const QByteArray &target, unsigned renameFlags, bool syncFolder) {
    int r = renameFlags ? ::renameat2(dirFd_, name_.constData(), dirFd_, target.constData(), renameFlags)
                        : ::renameat(dirFd_, name_.constData(), dirFd_, target.constData());
    // A file system without renameat2's flags (many FUSE mounts): a second
    // name made by link() is just as exclusive, and the temporary's own
    // name then goes.
    if (r != 0 && errno == EINVAL && renameFlags == RENAME_NOREPLACE) {
        r = ::linkat(dirFd_, name_.constData(), dirFd_, target.constData(), 0);
        if (r == 0) (void)::unlinkat(dirFd_, name_.constData(), 0);
    }
    if (r != 0) return errno;
    committed_ = true;
    // The rename lasts only once the folder is on disk.
    if (syncFolder) (void)::fsync(dirFd_);
    return 0;
}

ReplaceResult ReplaceFileAt(int dirFd, const QByteArray &target, const QByteArray &data,
                            const ReplaceRequest &request, bool keepOpen) {
    return ReplaceFileAt(dirFd, target, data.constData(), data.size(), request, keepOpen);
}

ReplaceResult ReplaceFileAt(int dirFd, const QByteArray &target, const char *data, qsizetype size,
                            const ReplaceRequest &request, bool keepOpen) {
    ReplaceResult result;
    PendingReplace temp(dirFd, request.naming);
    if (!temp.ok()) {
        result.error = temp.error();
        return result;
    }
    int e = request.write ? request.write(temp.fd(), data, size) : temp.Write(data, size);
    if (e == 0) e = temp.Keep(request.mode, request.owner);
    if (e == 0 && request.sync) e = temp.Sync();
    if (e == 0) e = temp.Commit(target, request.renameFlags, request.syncFolder);
    result.error = e;
    result.modeKept = temp.modeKept();
    if (e == 0 && keepOpen) result.fd.reset(temp.ReleaseFd());
    return result;
}

} // namespace brv
