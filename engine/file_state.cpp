#include "engine/file_state.h"

#include <QFile>
#include <typeinfo>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/file_helpers.h"

namespace brv {
namespace {

bool isDigits(const char *s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// a >= b for two moments
bool notBefore(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

} // namespace

void OpenFileTable::walk() {
    open_.clear();
    takenAt_ = SteadyClock::now();
    // The coarse clock is the one file times are taken from: a change after
    // this moment never carries an earlier time.
    ::clock_gettime(CLOCK_REALTIME_COARSE, &takenAtReal_);
    valid_ = true;
    ++walks_;
    const pid_t self = ::getpid();

    DIR *proc = ::opendir("/proc");
    if (proc) {
        const int procFd = ::dirfd(proc);
        char self_text[32];
        std::snprintf(self_text, sizeof self_text, "%d", static_cast<int>(self));
        while (struct dirent *e = ::readdir(proc)) {
            if (!isDigits(e->d_name) || std::strcmp(e->d_name, self_text) == 0) continue;
            char sub[300];
            std::snprintf(sub, sizeof sub, "%s/fd", e->d_name);
            // Fails for processes we may not look into, and for ones that ended.
            const int fdDir = ::openat(procFd, sub, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fdDir < 0) continue;
            DIR *fds = ::fdopendir(fdDir);
            if (!fds) {
                ::close(fdDir);
                continue;
            }
            while (struct dirent *f = ::readdir(fds)) {
                if (f->d_name[0] == '.') continue;
                struct stat st;
                // stat through the descriptor's link: never opens the target,
                // so pipes, sockets and devices cannot block here.
                if (::fstatat(fdDir, f->d_name, &st, 0) != 0) continue;
                if (S_ISREG(st.st_mode)) open_.insert(Key{st.st_dev, st.st_ino});
            }
            ::closedir(fds);
        }
        ::closedir(proc);
    }
    readLocks(self);
}

// Lines look like "1: POSIX  ADVISORY  WRITE 1234 08:01:5678 0 EOF" (or with
// "->" for a waiter); the device is major:minor in hexadecimal.
void OpenFileTable::readLocks(pid_t self) {
    FILE *f = std::fopen("/proc/locks", "re");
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
                if (!(havePrev && prevNumber == self)) open_.insert(Key{makedev(major, minor), static_cast<ino_t>(ino)});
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

OpenFileTable::Answer OpenFileTable::Query(const struct stat &st, SteadyClock::time_point statTakenAt) {
    const auto now = SteadyClock::now();
    const Key key{st.st_dev, st.st_ino};
    if (!valid_ || now - takenAt_ > kMaxAge) {
        walk();
        vouched_ = key;
        vouchedCtime_ = st.st_ctim;
    }

    // A walk that began after the caller's lstat saw every process that had
    // the file open at that moment.
    if (takenAt_ < statTakenAt) {
        struct timespec realNow;
        ::clock_gettime(CLOCK_REALTIME, &realNow);
        const struct timespec &ctime = st.st_ctim;
        // A change from after the walk began (a far-future time is a clock
        // skew, not a change after the walk) means a writer may have opened
        // the file since.
        const struct timespec farFuture{realNow.tv_sec + 2, realNow.tv_nsec};
        const bool changedSince =
            notBefore(ctime, takenAtReal_) && !notBefore(ctime, farFuture);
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

OpenFileTable &OpenFilesOf(EngineContext &ctx) {
    if (!ctx.OpenFiles) ctx.OpenFiles = std::make_shared<OpenFileTable>();
    return *ctx.OpenFiles;
}

QString GetFileState(EngineContext &ctx, const QString &path, int dsIndex) {
    DaemonState &state = ctx.state;
    if (dsIndex == -1) dsIndex = state.CurrentDirsifter;
    auto notStable = [&]() {
        if (state.Settings.SHOWUNSTABLEMESSAGES)
            ctx.LogDirsifter(QStringLiteral("File [") + path + QStringLiteral("] is not stable"), 0, dsIndex);
        return kFileLocked;
    };
    try {
        // Hidden files (and system files, which do not exist here) are
        // invisible to the check.
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (path.isEmpty() || IsHiddenName(path.mid(slash + 1))) return kFileNotFound;

        const QByteArray native = QFile::encodeName(path);
        struct stat st;
        const auto statTakenAt = OpenFileTable::SteadyClock::now();
        if (::lstat(native.constData(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return kFileNotFound;
            return notStable();
        }
        // Folders, links, pipes, sockets and devices are not files to process.
        if (!S_ISREG(st.st_mode)) return kFileNotFound;

        if (IsReadOnlyAt(AT_FDCWD, native.constData(), st.st_mode)) {
            if (state.Settings.PROCESSREADONLYFILES == 1) return kFileFree;
            ctx.LogDirsifter(QStringLiteral("WARNING: File [") + path +
                                 QStringLiteral("] is ReadOnly and <Process ReadOnly> setting is disabled!"),
                             1, dsIndex);
            return kFileLocked;
        }

        if (OpenFilesOf(ctx).Query(st, statTakenAt) != OpenFileTable::Answer::NotOpen) return notStable();

        if (dsIndex < 0 || dsIndex >= state.Dirsifters.size()) return notStable();
        const double stable = state.Dirsifters.at(dsIndex).STABLETIMER;
        if (stable == -1.0) return kFileFree;

        // Whole seconds on both sides; the wait rounds half to even
        // (nearbyint in the default rounding mode), so 2.5 waits 2 s, 3.5 waits 4 s.
        // The system clock's local time costs a time-zone lookup per call;
        // seconds since the epoch are the same without it.
        const qint64 now = typeid(ctx.clock) == typeid(Clock) ? QDateTime::currentSecsSinceEpoch()
                                                              : ctx.clock.Now().toSecsSinceEpoch();
        const double age = static_cast<double>(now - static_cast<qint64>(st.st_mtim.tv_sec));
        if (age >= std::nearbyint(stable)) return kFileFree;
        return notStable();
    } catch (...) {
        try {
            return notStable();
        } catch (...) {
            return kFileLocked;
        }
    }
}

} // namespace brv
