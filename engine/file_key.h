#pragma once
// A file's identity (device and inode), as the file guard's parts key what
// they know of a file.
#include <cstddef>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

namespace brv {

struct FileKey {
    dev_t dev;
    ino_t ino;
    static FileKey Of(const struct stat &st) { return FileKey{st.st_dev, st.st_ino}; }
    bool operator==(const FileKey &o) const { return dev == o.dev && ino == o.ino; }
};

struct FileKeyHash {
    std::size_t operator()(const FileKey &k) const {
        return std::hash<unsigned long long>()(static_cast<unsigned long long>(k.ino) * 1000003ULL ^
                                               static_cast<unsigned long long>(k.dev));
    }
};

} // namespace brv
