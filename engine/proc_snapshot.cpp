#include "engine/proc_snapshot.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/dir_entries.h"

namespace brv {
namespace {

bool isDigits(const char *s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

} // namespace

void ProcSnapshot::SetProcRoot(const QByteArray &root) {
    thread_(kWhat);
    procRoot_ = root;
    valid_ = false;
    sight_ = Sight::Unknown;
    inPidNamespace_.reset();
}

bool ProcSnapshot::inPidNamespace() {
    if (!inPidNamespace_) inPidNamespace_ = InPidNamespace(procRoot_);
    return *inPidNamespace_;
}

bool ProcSnapshot::SeesEveryProcess() {
    thread_(kWhat);
    if (sight_ == Sight::Unknown) sight_ = ProcessDescriptorsVisible(procRoot_) ? Sight::All : Sight::Partial;
    return sight_ == Sight::All && !inPidNamespace();
}

void ProcSnapshot::walk() {
    open_.clear();
    takenAt_ = clock_.MonotonicNow();
    // The coarse clock is the one file times are taken from: a change after
    // this moment never carries an earlier time.
    ::clock_gettime(CLOCK_REALTIME_COARSE, &takenAtReal_);
    valid_ = true;
    ++walks_;
    const pid_t self = ::getpid();

    char self_text[32];
    std::snprintf(self_text, sizeof self_text, "%d", static_cast<int>(self));
    bool all = true;
    const int error = ForEachEntryAt(AT_FDCWD, procRoot_.constData(), [&](const DirEntry &e) {
        if (!isDigits(e.name) || std::strcmp(e.name, self_text) == 0) return true;
        char sub[300];
        std::snprintf(sub, sizeof sub, "%s/fd", e.name);
        // Fails for processes we may not look into, and for ones that ended.
        const int listed = ForEachEntryAt(e.dirFd, sub, [this](const DirEntry &f) {
            if (f.name[0] == '.') return true;
            struct stat st;
            // stat through the descriptor's link: never opens the target,
            // so pipes, sockets and devices cannot block here.
            if (::fstatat(f.dirFd, f.name, &st, 0) != 0) return true;
            if (S_ISREG(st.st_mode)) open_.insert(FileKey{st.st_dev, st.st_ino});
            return true;
        });
        if (listed != 0 && listed != ENOENT && listed != ESRCH) all = false;
        return true;
    });
    if (error != 0) all = false;
    sight_ = all ? Sight::All : Sight::Partial;
    readLocks(self);
}

// Lines look like "1: POSIX  ADVISORY  WRITE 1234 08:01:5678 0 EOF" (or with
// "->" for a waiter); the device is major:minor in hexadecimal.
void ProcSnapshot::readLocks(pid_t self) {
    FILE *f = std::fopen((procRoot_ + "/locks").constData(), "re");
    if (!f) return;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        char *save = nullptr;
        long prevNumber = 0;
        bool havePrev = false;
        for (char *tok = ::strtok_r(line, " \t\n", &save); tok; tok = ::strtok_r(nullptr, " \t\n", &save)) {
            unsigned int major = 0, minor = 0;
            unsigned long long ino = 0;
            int used = 0;
            if (std::sscanf(tok, "%x:%x:%llu%n", &major, &minor, &ino, &used) == 3 &&
                tok[used] == '\0') {
                if (!(havePrev && prevNumber == self)) open_.insert(FileKey{makedev(major, minor), static_cast<ino_t>(ino)});
                break;
            }
            char *end = nullptr;
            const long n = std::strtol(tok, &end, 10);
            havePrev = end && *end == '\0' && end != tok;
            prevNumber = n;
        }
    }
    std::fclose(f);
}

ProcSnapshot::Answer ProcSnapshot::Query(const struct stat &st, Clock::Monotonic statTakenAt) {
    thread_(kWhat);
    const auto now = clock_.MonotonicNow();
    const FileKey key = FileKey::Of(st);
    if (!valid_ || now - takenAt_ > kMaxAge) {
        walk();
        vouched_ = key;
        vouchedCtime_ = st.st_ctim;
    }

    // A walk that began after the caller's lstat saw every process that had
    // the file open at that moment.
    if (takenAt_ < statTakenAt) {
        // Against file times: the kernel's clock they come from, not the Clock.
        struct timespec realNow;
        ::clock_gettime(CLOCK_REALTIME, &realNow);
        const struct timespec &ctime = st.st_ctim;
        // A change from after the walk began (a far-future time is a clock
        // skew, not a change after the walk) means a writer may have opened
        // the file since.
        const struct timespec farFuture{realNow.tv_sec + 2, realNow.tv_nsec};
        const bool changedSince =
            NotBefore(ctime, takenAtReal_) && !NotBefore(ctime, farFuture);
        // Unless the walk was made for this very file, unchanged since.
        const bool vouched = vouched_ == key && vouchedCtime_.tv_sec == ctime.tv_sec &&
                             vouchedCtime_.tv_nsec == ctime.tv_nsec;
        if (changedSince && !vouched) {
            if (now - takenAt_ < kMinInterval) return Answer::Unsure;
            walk();
            vouched_ = key;
            vouchedCtime_ = ctime;
        }
    }
    return open_.count(key) ? Answer::Open : Answer::NotOpen;
}

bool InPidNamespace(const QByteArray &procRoot) {
    // A /proc mounted inside the namespace (a container's own) lists only the
    // ids from its level down, one id: the namespace's own number tells
    // there. The machine's first PID namespace always has this one.
    constexpr unsigned long long kFirstPidNamespace = 0xEFFFFFFCULL;
    char link[64];
    const ssize_t n = ::readlink((procRoot + "/self/ns/pid").constData(), link, sizeof link - 1);
    if (n > 0) {
        link[n] = '\0';
        unsigned long long id = 0;
        if (std::sscanf(link, "pid:[%llu]", &id) == 1 && id != kFirstPidNamespace) return true;
    }
    FILE *f = std::fopen((procRoot + "/self/status").constData(), "re");
    if (!f) return false;
    char line[512];
    bool nested = false;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "NSpid:", 6) != 0) continue;
        // One id per namespace level, the outermost first.
        int ids = 0;
        char *save = nullptr;
        for (char *tok = ::strtok_r(line + 6, " \t\n", &save); tok; tok = ::strtok_r(nullptr, " \t\n", &save))
            if (isDigits(tok)) ++ids;
        nested = ids > 1;
        break;
    }
    std::fclose(f);
    return nested;
}

bool ProcessDescriptorsVisible(const QByteArray &procRoot) {
    bool all = true;
    const int error = ForEachEntryAt(AT_FDCWD, procRoot.constData(), [&all](const DirEntry &e) {
        if (!isDigits(e.name)) return true;
        char sub[300];
        std::snprintf(sub, sizeof sub, "%s/fd", e.name);
        const int fd = ::openat(e.dirFd, sub, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        // A process that ended meanwhile is no sign of anything.
        if (errno != ENOENT && errno != ESRCH) {
            all = false;
            return false;
        }
        return true;
    });
    // A listing that could not be read to its end saw only some.
    return error == 0 && all;
}

bool ProcSnapshot::OpenNow(const struct stat &st) {
    thread_(kWhat);
    Invalidate();
    return Query(st, clock_.MonotonicNow()) != Answer::NotOpen;
}

} // namespace brv
