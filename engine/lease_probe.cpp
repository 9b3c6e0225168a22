#include "engine/lease_probe.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/safe_file.h"
#include "platform/lease_marks.h"

namespace brv {
namespace {

long systemFileSystemType(int fd) {
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 ? static_cast<long>(fs.f_type) : 0;
}

// Takes a write lease on fd and drops it again at once. The kernel grants
// one only while no other open file refers to the file (readers, writers and
// lock holders of any user, mappings included) and refuses it with EAGAIN
// otherwise. The lease is held across nothing but the two calls: anyone who
// opens the file between them breaks it, and the break handler
// (platform/lease_marks.h) lets go before our own release, so nobody ever
// waits on the daemon, even one stopped or frozen right after the grant for
// longer than the notice takes to arrive.
LeaseProbe::Answer takeAndGiveBack(int fd, const InUseProbes &probes) {
    if (::fcntl(fd, F_SETSIG, LeaseBreakSignal()) != 0) return LeaseProbe::Answer::Unknown;
    const HeldLease mark(fd);
    if (!mark.Ok()) return LeaseProbe::Answer::Unknown;
    const unsigned long noticesBefore = LeaseBreakNotices();
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        // A break between the two calls: somebody opened the file while
        // we held it, so it is not free.
        return LeaseBreakNotices() == noticesBefore ? LeaseProbe::Answer::Free : LeaseProbe::Answer::InUse;
    }
    if (errno != EAGAIN) return LeaseProbe::Answer::Unknown;
    return LeaseRefusalMeansInUse(probes.FileSystemType(fd)) ? LeaseProbe::Answer::InUse : LeaseProbe::Answer::Unknown;
}

// Only the owner, or root, may take a lease.
bool mayLease(const struct stat &st, const InUseProbes &probes) {
    return probes.LeaseUser == 0 || st.st_uid == probes.LeaseUser;
}

LeaseProbe::Answer askEntry(int dirFd, const QByteArray &name, const struct stat &st, const InUseProbes &probes) {
    if (!mayLease(st, probes)) return LeaseProbe::Answer::Unknown;
    // No access time left behind.
    OpenChecks checks;
    checks.noAtime = true;
    checks.sameAs = &st;
    const OpenedFile opened = OpenOrdinaryAt(dirFd, name.constData(), checks);
    switch (opened.refusal) {
    case OpenRefusal::None:
        return takeAndGiveBack(opened.fd.get(), probes);
    case OpenRefusal::Busy:        // another process holds a lease of its own on it
    case OpenRefusal::OtherFile:   // something else has the name now: not the
    case OpenRefusal::NotOrdinary: // file the scan saw, so not yet free
        return LeaseProbe::Answer::InUse;
    default:
        return LeaseProbe::Answer::Unknown;
    }
}

} // namespace

const InUseProbes &SystemInUseProbes() {
    // Asked once: the daemon never changes its user.
    static const InUseProbes probes{systemFileSystemType, ::geteuid()};
    return probes;
}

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

LeaseProbe::Answer LeaseProbe::AskEntry(int dirFd, const QByteArray &name, const struct stat &st) const {
    return askEntry(dirFd, name, st, probes_);
}

LeaseProbe::Answer LeaseProbe::AskOpen(int fd, const struct stat &st) const {
    if (!mayLease(st, probes_)) return Answer::Unknown;
    return takeAndGiveBack(fd, probes_);
}

} // namespace brv
