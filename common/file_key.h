#pragma once
// The one identity of a file, for every comparison the daemon makes between
// a file it saw and the file a name holds now: device, inode and, where the
// file system keeps one, the birth time. A file system hands a freed inode
// number to the next file it makes (ext4 does so at once: cp
// --remove-destination and sed -i get the old number back), so device and
// inode alone take a new version for the old one. An overwrite in place
// keeps all three: it is the same file.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

namespace brv {

struct FileKey {
    dev_t dev = 0;
    ino_t ino = 0;
    // Nanoseconds since the epoch; 0 where the file system (or the call that
    // saw the file) reports none.
    std::int64_t birth = 0;

    // Device and inode only (the birth time is not in a struct stat).
    static FileKey Of(const struct stat &st) { return FileKey{st.st_dev, st.st_ino, 0}; }
    static FileKey Of(const struct statx &sx);

    // Not known: nothing was seen (a record that did not come from a scan).
    bool Known() const { return dev != 0 || ino != 0; }
    bool HasBirth() const { return birth != 0; }

    // One device and inode and, where both sides know it, one birth time.
    bool operator==(const FileKey &o) const {
        return dev == o.dev && ino == o.ino && (birth == 0 || o.birth == 0 || birth == o.birth);
    }
};

inline bool SameIdentity(const FileKey &a, const FileKey &b) { return a == b; }
// For two looks a moment apart at what must be one file (the birth time is
// what tells files apart over a longer time, and a struct stat has none).
inline bool SameIdentity(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// a >= b for two moments.
inline bool NotBefore(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// Keyed on device and inode only, so keys with and without a birth time that
// compare equal land together.
struct FileKeyHash {
    std::size_t operator()(const FileKey &k) const {
        return std::hash<unsigned long long>()(static_cast<unsigned long long>(k.ino) * 1000003ULL ^
                                               static_cast<unsigned long long>(k.dev));
    }
};

// fstatat (flags as there) and the file's key with its birth time, in the
// one call either needs: st is filled as fstatat fills it. -1 with errno
// set on failure. Where the kernel refuses statx the key has no birth time.
int StatKeyAt(int dir, const char *name, int flags, struct stat &st, FileKey &key);
// The same for an open descriptor (O_PATH ones too).
int StatKeyOf(int fd, struct stat &st, FileKey &key);

} // namespace brv
