#include "engine/file_in_use.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "common/dir_entries.h"
#include "common/file_helpers.h"
#include "platform/signal_watcher.h"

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

bool sameIdentity(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

enum class Probe { Free, InUse, Unknown };

long systemFileSystemType(int fd) {
    struct statfs fs;
    return ::fstatfs(fd, &fs) == 0 ? static_cast<long>(fs.f_type) : 0;
}

// Takes a write lease on fd and drops it again at once. The kernel grants
// one only while no other open file refers to the file (readers, writers and
// lock holders of any user, mappings included) and refuses it with EAGAIN
// otherwise. The lease is held across nothing but the two calls: anyone who
// opens the file between them breaks it, and the break handler
// (platform/signal_watcher.h) lets go before our own release, so nobody ever
// waits on the daemon, even one stopped or frozen right after the grant for
// longer than the notice takes to arrive.
Probe leaseProbe(int fd, const InUseProbes &probes) {
    if (::fcntl(fd, F_SETSIG, LeaseBreakSignal()) != 0) return Probe::Unknown;
    const HeldLease mark(fd);
    if (!mark.Ok()) return Probe::Unknown;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return Probe::Free;
    }
    if (errno != EAGAIN) return Probe::Unknown;
    return LeaseRefusalMeansInUse(probes.FileSystemType(fd)) ? Probe::InUse : Probe::Unknown;
}

// Only the owner, or root, may take a lease.
bool mayLease(const struct stat &st, const InUseProbes &probes) {
    return probes.LeaseUser == 0 || st.st_uid == probes.LeaseUser;
}

Probe probeEntry(int dirFd, const QByteArray &name, const struct stat &st, const InUseProbes &probes) {
    if (!mayLease(st, probes)) return Probe::Unknown;
    // Never a FIFO or device (O_NOFOLLOW, then the identity check), and no
    // access time left behind.
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::openat(dirFd, name.constData(), flags | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = ::openat(dirFd, name.constData(), flags);
    // EWOULDBLOCK: another process holds a lease of its own on the file.
    if (fd < 0) return errno == EWOULDBLOCK ? Probe::InUse : Probe::Unknown;
    Fd guard(fd);
    struct stat now;
    if (::fstat(fd, &now) != 0 || !sameIdentity(now, st) || !S_ISREG(now.st_mode)) return Probe::InUse;
    return leaseProbe(fd, probes);
}

const InUseProbes &probesOf(EngineContext *ctx) { return ctx ? OpenFilesOf(*ctx).Probes() : SystemInUseProbes(); }

// The state check's own table, walked afresh.
bool walkSaysOpen(EngineContext *ctx, const struct stat &st) {
    SystemClock systemClock;
    const Clock &clock = ctx ? ctx->clock : systemClock;
    std::unique_ptr<OpenFileTable> own;
    OpenFileTable *table = nullptr;
    if (ctx) {
        table = &OpenFilesOf(*ctx);
    } else {
        own = std::make_unique<OpenFileTable>(clock);
        table = own.get();
    }
    table->Invalidate();
    return table->Query(st, clock.MonotonicNow()) != OpenFileTable::Answer::NotOpen;
}

} // namespace

const InUseProbes &SystemInUseProbes() {
    // Asked once: the daemon never changes its user.
    static const InUseProbes probes{systemFileSystemType, ::geteuid()};
    return probes;
}

OpenFileTable::OpenFileTable(const Clock &clock) : clock_(clock) {}
OpenFileTable::~OpenFileTable() = default;

void OpenFileTable::SetProcRoot(const QByteArray &root) {
    procRoot_ = root;
    valid_ = false;
    sight_ = Sight::Unknown;
    inPidNamespace_.reset();
}

bool OpenFileTable::inPidNamespace() {
    if (!inPidNamespace_) inPidNamespace_ = InPidNamespace(procRoot_);
    return *inPidNamespace_;
}

bool OpenFileTable::SeesEveryProcess() {
    if (sight_ == Sight::Unknown) sight_ = ProcessDescriptorsVisible(procRoot_) ? Sight::All : Sight::Partial;
    return sight_ == Sight::All && !inPidNamespace();
}

void OpenFileTable::SetFileWatch(std::unique_ptr<FileWatch> watch) { watch_ = std::move(watch); }

FileWatch &OpenFileTable::watch() {
    if (!watch_) watch_ = MakeFileWatch(clock_);
    return *watch_;
}

FileWatch::WatchResult OpenFileTable::WatchFolder(const QString &folder, int dirFd) {
    return watch().Watch(folder, dirFd);
}

void OpenFileTable::Forget(const struct stat &st) { seen_.erase(Key{st.st_dev, st.st_ino}); }

bool OpenFileTable::NoWriterSeen(const QString &path, const struct stat &st, bool kernelSaysNobodyHolds) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // No folder watched yet: nothing to ask.
    const FileWatch::Activity a =
        watch_ ? watch_->Look(path.left(slash < 0 ? 0 : slash), QFile::encodeName(path.mid(slash + 1)))
               : FileWatch::Activity{};
    const auto now = clock_.MonotonicNow();
    const Key key{st.st_dev, st.st_ino};
    const Seen fresh{st.st_size, st.st_mtim, st.st_ctim, now};
    const auto it = seen_.find(key);
    bool changed = false;
    if (it != seen_.end()) {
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
    if (!a.Watched) {
        // No watch: a change since the previous look is a writer at work.
        return !changed;
    }
    // Written since the previous look: no lease can say otherwise, the
    // writer may open the file again for its next part.
    if (a.Written) return false;
    if (kernelSaysNobodyHolds) return true;
    // Opens seen and not yet closed, and a writer whose open the watch
    // never saw (it opened before the watch began): held until its close.
    if (a.Opens > 0 || a.UncountedWriter) return false;
    // Unchanged since before its folder's watch began (so nothing of it has
    // been seen): its writer may hold it unseen, between two parts. The
    // change time, which no writer can set, tells; a change made just after
    // the watch began may carry a time a tick earlier, and waits too.
    const bool unchangedSinceWatch = notBefore(a.WatchedSince, st.st_ctim);
    if (unchangedSinceWatch && now - a.WatchBegan < kQuietTime) return false;
    return true;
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
            if (S_ISREG(st.st_mode)) open_.insert(Key{st.st_dev, st.st_ino});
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

OpenFileTable::Answer OpenFileTable::Query(const struct stat &st, Clock::Monotonic statTakenAt) {
    const auto now = clock_.MonotonicNow();
    const Key key{st.st_dev, st.st_ino};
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
    // The table lives in the context, whose clock outlives it.
    if (!ctx.OpenFiles) ctx.OpenFiles = std::make_shared<OpenFileTable>(ctx.clock);
    return *ctx.OpenFiles;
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

bool FileInUseNow(EngineContext *ctx, int dirFd, const QByteArray &name, const struct stat &st) {
    const Probe p = probeEntry(dirFd, name, st, probesOf(ctx));
    if (p != Probe::Unknown) return p == Probe::InUse;
    return walkSaysOpen(ctx, st);
}

bool OpenFileInUseNow(EngineContext *ctx, int fd, const struct stat &st) {
    const InUseProbes &probes = probesOf(ctx);
    if (mayLease(st, probes)) {
        const Probe p = leaseProbe(fd, probes);
        if (p != Probe::Unknown) return p == Probe::InUse;
    }
    return walkSaysOpen(ctx, st);
}

void ForgetLooks(EngineContext *ctx, const struct stat &st) {
    if (ctx) OpenFilesOf(*ctx).Forget(st);
}

bool InUseForStateCheck(EngineContext &ctx, const QString &path, const QByteArray &native, const struct stat &st,
                        Clock::Monotonic statTakenAt) {
    OpenFileTable &openFiles = OpenFilesOf(ctx);
    // 1. The kernel, where it can answer for every opener.
    const Probe answer = probeEntry(AT_FDCWD, native, st, openFiles.Probes());
    if (answer == Probe::InUse) return true;
    // 2. The walk of /proc, where it could not.
    if (answer == Probe::Unknown && openFiles.Query(st, statTakenAt) != OpenFileTable::Answer::NotOpen) return true;
    // 3. The watch, for what neither can show.
    if (!openFiles.SeesEveryProcess() && !openFiles.NoWriterSeen(path, st, answer == Probe::Free)) return true;
    return false;
}

} // namespace brv
