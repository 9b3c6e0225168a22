#include "common/dir_entries.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace brv {

int ForEachEntryAt(int dirFd, const char *path, const EntryVisitor &visit, int openFlags) {
    // A descriptor of our own: reading the caller's would move its position
    // and closedir would close it.
    const int fd = ::openat(dirFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | openFlags);
    if (fd < 0) return errno;
    // Closed however the loop ends, a visitor that throws included.
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(::fdopendir(fd), ::closedir);
    if (!dir) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    int error = 0;
    for (;;) {
        // The visitor may leave errno set; only the read's own counts.
        errno = 0;
        const struct dirent *e = ::readdir(dir.get());
        if (!e) {
            error = errno;
            break;
        }
        const char *n = e->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        if (!visit(DirEntry{fd, n, e->d_type})) break;
    }
    return error;
}

int ForEachEntry(int dirFd, const EntryVisitor &visit) { return ForEachEntryAt(dirFd, ".", visit); }

} // namespace brv
