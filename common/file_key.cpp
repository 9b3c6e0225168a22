/*
 * Reads a file's state and its identifying key together, so both describe the same moment when
 * statx answers. StatKeyAt passes that answer to fillStat for the struct stat and to FileKey::Of
 * for the key, and falls back on fstatat where statx is refused. StatKeyOf takes the same path for
 * an open descriptor, using an empty name.
 */
#include "common/file_key.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/sysmacros.h>

namespace brv {
namespace {

constexpr unsigned kMask = STATX_BASIC_STATS | STATX_BTIME;

struct timespec timeOf(const struct statx_timestamp &t) {
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(t.tv_sec);
    ts.tv_nsec = static_cast<long>(t.tv_nsec);
    return ts;
}

// As glibc fills a struct stat from statx where it has no other call.
void fillStat(const struct statx &sx, struct stat &st) {
    st = {};
    st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st.st_ino = static_cast<ino_t>(sx.stx_ino);
    st.st_mode = sx.stx_mode;
    st.st_nlink = static_cast<nlink_t>(sx.stx_nlink);
    st.st_uid = sx.stx_uid;
    st.st_gid = sx.stx_gid;
    st.st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st.st_size = static_cast<off_t>(sx.stx_size);
    st.st_blksize = static_cast<blksize_t>(sx.stx_blksize);
    st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
    st.st_atim = timeOf(sx.stx_atime);
    st.st_mtim = timeOf(sx.stx_mtime);
    st.st_ctim = timeOf(sx.stx_ctime);
}

// Old kernels lack statx; some sandboxes refuse it.
bool refused(int error) { return error == ENOSYS || error == EPERM; }

} // namespace

FileKey FileKey::Of(const struct statx &sx) {
    FileKey k{makedev(sx.stx_dev_major, sx.stx_dev_minor), static_cast<ino_t>(sx.stx_ino), 0};
    // The birth time counts only if the mask says it was supplied; otherwise birth stays 0. It is
    // held in nanoseconds: 2 s and 5 ns give 2000000005.
    if (sx.stx_mask & STATX_BTIME)
        k.birth = static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000000000LL +
                  static_cast<std::int64_t>(sx.stx_btime.tv_nsec);
    return k;
}

int StatKeyAt(int dir, const char *name, int flags, struct stat &st, FileKey &key) {
    struct statx sx;
    if (::statx(dir, name, flags | AT_STATX_SYNC_AS_STAT, kMask, &sx) == 0) {
        fillStat(sx, st);
        key = FileKey::Of(sx);
        return 0;
    }
    // Other errors, such as ENOENT, are real answers: they return at once with errno set and st
    // and key untouched.
    if (!refused(errno)) return -1;
    if (::fstatat(dir, name, &st, flags) != 0) return -1;
    key = FileKey::Of(st);
    return 0;
}

int StatKeyOf(int fd, struct stat &st, FileKey &key) { return StatKeyAt(fd, "", AT_EMPTY_PATH, st, key); }

} // namespace brv
