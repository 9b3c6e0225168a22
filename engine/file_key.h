#pragma once
// A file's identity (device and inode), as the file guard's parts key what
// they know of a file.
#include <cstddef>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>
#include <ctime>

namespace brv {

struct FileKey {
    dev_t dev;
    ino_t ino;
    static FileKey Of(const struct stat &st) { return FileKey{st.st_dev, st.st_ino}; }
    bool operator==(const FileKey &o) const { return dev == o.dev && ino == o.ino; }
};

// The same file: one device and inode.
inline bool SameIdentity(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// a >= b for two moments.
inline bool NotBefore(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

struct FileKeyHash {
    std::size_t operator()(const FileKey &k) const {
        return std::hash<unsigned long long>()(static_cast<unsigned long long>(k.ino) * 1000003ULL ^
                                               static_cast<unsigned long long>(k.dev));
    }
};

} // namespace brv
