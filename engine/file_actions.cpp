#include "engine/file_actions.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "engine/file_state.h"

namespace brv {
namespace {

bool sameIdentity(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

enum class Probe { Free, InUse, Unknown };

// Takes a write lease on fd and drops it again. The kernel grants one only
// while no other open file refers to the file (readers, writers and lock
// holders of any user, mappings included) and refuses it with EAGAIN
// otherwise. Another process opening the file in the two system calls
// between breaks the lease: the notice of that comes as a signal, which
// would end the daemon by default, so an ignored one is asked for.
long systemFileSystemType(int fd) {
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 ? static_cast<long>(fs.f_type) : 0;
}

FileSystemTypeOf fileSystemTypeOf = systemFileSystemType;

Probe leaseProbe(int fd) {
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return Probe::Unknown;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return Probe::Free;
    }
    if (errno != EAGAIN) return Probe::Unknown;
    return LeaseRefusalMeansInUse(fileSystemTypeOf(fd)) ? Probe::InUse : Probe::Unknown;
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

} // namespace

bool LeaseRefusalMeansInUse(long fileSystemType) {
    // statfs magic numbers of file systems whose files live on this machine.
    static constexpr unsigned long kLocal[] = {
        0xEF53,     // ext2, ext3, ext4
        0x58465342, // xfs
        0x9123683E, // btrfs
        0x01021994, // tmpfs
        0x858458F6, // ramfs
        0xF2F52010, // f2fs
        0x52654973, // reiserfs
        0x3153464A, // jfs
        0x2FC12FC1, // zfs
        0xCA451A4E, // bcachefs
        0x3434,     // nilfs2
        0x4D44,     // vfat, msdos
        0x2011BAB0, // exfat
        0x5346544E, // ntfs, ntfs3
        0x482B,     // hfsplus
        0x794C7630, // overlay
    };
    const auto type = static_cast<unsigned long>(fileSystemType) & 0xFFFFFFFFUL;
    return std::find(std::begin(kLocal), std::end(kLocal), type) != std::end(kLocal);
}

std::optional<bool> LeaseSaysInUse(int dirFd, const QByteArray &name, const struct stat &st) {
    const Probe p = probeEntry(dirFd, name, st);
    if (p == Probe::Unknown) return std::nullopt;
    return p == Probe::InUse;
}

FileSystemTypeOf SetFileSystemTypeOf(FileSystemTypeOf probe) {
    const FileSystemTypeOf old = fileSystemTypeOf;
    fileSystemTypeOf = probe ? probe : systemFileSystemType;
    return old;
}

bool FileInUseNow(EngineContext *ctx, int dirFd, const QByteArray &name, const struct stat &st) {
    const Probe p = probeEntry(dirFd, name, st);
    if (p != Probe::Unknown) return p == Probe::InUse;
    return walkSaysOpen(ctx, st);
}

bool OpenFileInUseNow(EngineContext *ctx, int fd, const struct stat &st) { return openFileInUseNow(ctx, fd, st); }

void ForgetLooks(EngineContext *ctx, const struct stat &st) { forgetLooks(ctx, st); }

} // namespace brv
