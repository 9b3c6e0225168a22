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
#include "engine/file_actions.h"

namespace brv {
namespace {

// How long before a folder's watch began a file's last change still counts
// as "just now" at the first look.
constexpr time_t kJustBeforeWatchSeconds = 2;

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

OpenFileTable::OpenFileTable() = default;
OpenFileTable::~OpenFileTable() = default;

void OpenFileTable::SetProcRoot(const QByteArray &root) {
    procRoot_ = root;
    valid_ = false;
    sight_ = Sight::Unknown;
}

bool OpenFileTable::SeesEveryProcess() {
    if (sight_ == Sight::Unknown) sight_ = ProcessDescriptorsVisible(procRoot_) ? Sight::All : Sight::Partial;
    return sight_ == Sight::All;
}

void OpenFileTable::SetFileWatch(std::unique_ptr<FileWatch> watch) { watch_ = std::move(watch); }

FileWatch &OpenFileTable::watch() {
    if (!watch_) watch_ = MakeFileWatch();
    return *watch_;
}

FileWatch::WatchResult OpenFileTable::WatchFolder(const QString &folder, int dirFd) {
    return watch().Watch(folder, dirFd);
}

void OpenFileTable::Forget(const struct stat &st) { seen_.erase(Key{st.st_dev, st.st_ino}); }

bool OpenFileTable::NoWriterSeen(const QString &path, const struct stat &st, const std::function<bool()> &nobodyHolds) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // No folder watched yet: nothing to ask.
    const FileWatch::Activity a =
        watch_ ? watch_->Look(path.left(slash < 0 ? 0 : slash), QFile::encodeName(path.mid(slash + 1)))
               : FileWatch::Activity{};
    const auto now = SteadyClock::now();
    const Key key{st.st_dev, st.st_ino};
    const Seen fresh{st.st_size, st.st_mtim, st.st_ctim, now};
    const auto it = seen_.find(key);
    const bool firstLook = it == seen_.end();
    bool changed = false;
    if (!firstLook) {
        const Seen &o = it->second;
        changed = o.size != fresh.size || o.mtime.tv_sec != fresh.mtime.tv_sec ||
                  o.mtime.tv_nsec != fresh.mtime.tv_nsec || o.ctime.tv_sec != fresh.ctime.tv_sec ||
                  o.ctime.tv_nsec != fresh.ctime.tv_nsec;
        it->second = fresh;
    } else {
        seen_.emplace(key, fresh);
        // Files that went away leave their entries: drop the ones not looked
        // at for an hour whenever the table has doubled.
        if (seen_.size() > 2 * seenPrunedAt_ + 1024) {
            for (auto e = seen_.begin(); e != seen_.end();)
                e = now - e->second.at > std::chrono::hours(1) ? seen_.erase(e) : std::next(e);
            seenPrunedAt_ = seen_.size();
        }
    }
    if (a.Watched) {
        if (a.Written || (a.Opens > 0 && !(nobodyHolds && nobodyHolds()))) return false;
        // Written before the watch began, a moment before or, in a folder
        // that is itself new, at any time: its writer may still hold it,
        // unseen. A look that finds it as the previous one left it decides.
        const struct timespec &m = st.st_mtim;
        const struct timespec &since = a.WatchedSince;
        const bool beforeWatch = m.tv_sec < since.tv_sec || (m.tv_sec == since.tv_sec && m.tv_nsec <= since.tv_nsec);
        if (beforeWatch && (a.Recent || m.tv_sec >= since.tv_sec - kJustBeforeWatchSeconds))
            return !firstLook && !changed;
        return true;
    }
    // No watch: a change since the previous look is a writer at work.
    return !changed;
}

bool ProcessDescriptorsVisible(const QByteArray &procRoot) {
    DIR *proc = ::opendir(procRoot.constData());
    if (!proc) return false;
    const int procFd = ::dirfd(proc);
    bool all = true;
    while (struct dirent *e = ::readdir(proc)) {
        if (!isDigits(e->d_name)) continue;
        char sub[300];
        std::snprintf(sub, sizeof sub, "%s/fd", e->d_name);
        const int fd = ::openat(procFd, sub, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            continue;
        }
        // A process that ended meanwhile is no sign of anything.
        if (errno != ENOENT && errno != ESRCH) {
            all = false;
            break;
        }
    }
    ::closedir(proc);
    return all;
}

void WatchScanFolder(EngineContext &ctx, const QString &folder, int dirFd) {
    try {
        OpenFileTable &table = OpenFilesOf(ctx);
        // Every opener is in /proc: a watch would only cost a share of the
        // user's watches and the reading of our own moves' events.
        if (table.SeesEveryProcess()) return;
        switch (table.WatchFolder(folder, dirFd)) {
        case FileWatch::WatchResult::Watching:
            break;
        case FileWatch::WatchResult::NoRoom:
            if (table.warnedNoRoom) break;
            table.warnedNoRoom = true;
            ctx.LogSystem(QStringLiteral("WARNING: Cannot watch [") + folder +
                              QStringLiteral("] for writers: no inotify watches are left (fs.inotify.max_user_watches); "
                                             "files there that other users are writing may be taken too early"),
                          1);
            break;
        case FileWatch::WatchResult::Unavailable:
            if (table.warnedUnavailable) break;
            table.warnedUnavailable = true;
            ctx.LogSystem(QStringLiteral("WARNING: Cannot watch [") + folder + QStringLiteral("] for writers [") +
                              table.WatchError() + QStringLiteral("]; files there that other users are writing may be "
                                                                  "taken too early"),
                          1);
            break;
        }
    } catch (...) {
        // The scan goes on without the watch.
    }
}

void OpenFileTable::walk() {
    open_.clear();
    takenAt_ = SteadyClock::now();
    // The coarse clock is the one file times are taken from: a change after
    // this moment never carries an earlier time.
    ::clock_gettime(CLOCK_REALTIME_COARSE, &takenAtReal_);
    valid_ = true;
    ++walks_;
    const pid_t self = ::getpid();

    DIR *proc = ::opendir(procRoot_.constData());
    bool all = proc != nullptr;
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
            if (fdDir < 0) {
                if (errno != ENOENT && errno != ESRCH) all = false;
                continue;
            }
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
    sight_ = all ? Sight::All : Sight::Partial;
    readLocks(self);
}

// Lines look like "1: POSIX  ADVISORY  WRITE 1234 08:01:5678 0 EOF" (or with
// "->" for a waiter); the device is major:minor in hexadecimal.
void OpenFileTable::readLocks(pid_t self) {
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

namespace {

// scanned: the scan's record of the file, or nullptr to go by the path.
QString checkFileState(EngineContext &ctx, const QString &path, int dsIndex, const FoundFile *scanned) {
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
        // Before the read-only test, which would let a new read-only version
        // through unchecked.
        if (scanned && (scanned->FileDevice != 0 || scanned->FileInode != 0) &&
            (static_cast<std::uint64_t>(st.st_dev) != scanned->FileDevice ||
             static_cast<std::uint64_t>(st.st_ino) != scanned->FileInode))
            return notStable();

        if (IsReadOnlyAt(AT_FDCWD, native.constData(), st.st_mode)) {
            if (state.Settings.PROCESSREADONLYFILES == 1) return kFileFree;
            ctx.LogDirsifter(QStringLiteral("WARNING: File [") + path +
                                 QStringLiteral("] is ReadOnly and <Process ReadOnly> setting is disabled!"),
                             1, dsIndex);
            return kFileLocked;
        }

        OpenFileTable &openFiles = OpenFilesOf(ctx);
        if (openFiles.Query(st, statTakenAt) != OpenFileTable::Answer::NotOpen) return notStable();
        // Writers /proc does not show us (other users' processes, when we
        // are not root).
        // Where the kernel can answer through a lease, a count of opens the
        // watch holds against the file does not outweigh it.
        const auto nobodyHolds = [&] { return LeaseSaysInUse(AT_FDCWD, native, st) == std::optional<bool>(false); };
        if (!openFiles.SeesEveryProcess() && !openFiles.NoWriterSeen(path, st, nobodyHolds)) return notStable();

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

} // namespace

QString GetFileState(EngineContext &ctx, const QString &path, int dsIndex) {
    return checkFileState(ctx, path, dsIndex, nullptr);
}

QString GetFileState(EngineContext &ctx, const FoundFile &file, int dsIndex) {
    return checkFileState(ctx, file.FullPath, dsIndex, &file);
}

} // namespace brv
