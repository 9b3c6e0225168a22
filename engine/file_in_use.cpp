#include "engine/file_in_use.h"

#include "common/guard.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace brv {

void WatchScanFolder(EngineContext &ctx, const QString &folder, int dirFd) {
    Guarded("a watch that fails in any way costs only the watch: the scan goes on", [&] {
        FileGuard &guard = ctx.Files;
        // Every opener is in /proc: a watch would only cost a share of the
        // user's watches and the reading of our own moves' events.
        if (guard.Snapshot.SeesEveryProcess()) return;
        switch (guard.Writers.WatchFolder(folder, dirFd)) {
        case FileWatch::WatchResult::Watching:
            break;
        case FileWatch::WatchResult::NoRoom:
            if (guard.Writers.warnedNoRoom) break;
            guard.Writers.warnedNoRoom = true;
            ctx.LogSystem(QStringLiteral("WARNING: Cannot watch [") + folder +
                              QStringLiteral("] for writers: no inotify watches are left (fs.inotify.max_user_watches); "
                                             "files there that other users are writing may be taken too early"),
                          1);
            break;
        case FileWatch::WatchResult::Unavailable:
            if (guard.Writers.warnedUnavailable) break;
            guard.Writers.warnedUnavailable = true;
            ctx.LogSystem(QStringLiteral("WARNING: Cannot watch [") + folder + QStringLiteral("] for writers [") +
                              guard.Writers.WatchError() + QStringLiteral("]; files there that other users are writing may be "
                                                                  "taken too early"),
                          1);
            break;
        }
    });
}

namespace {

// The daemon's own descriptor is no other program's open: whatever it holds
// of the file between uses (a log file) goes before the kernel is asked,
// which cannot tell it from another's. An identity compared in memory with
// the few held files; a close only for the file asked about.
void letGoOwn(const FileGuard &guard, const struct stat &st) {
    if (guard.Own) guard.Own->LetGo(st.st_dev, st.st_ino);
}

} // namespace

bool FileInUseNow(FileGuard &guard, int dirFd, const QByteArray &name, const struct stat &st) {
    letGoOwn(guard, st);
    const LeaseProbe::Answer a = guard.Leases.AskEntry(dirFd, name, st);
    if (a != LeaseProbe::Answer::Unknown) return a == LeaseProbe::Answer::InUse;
    return guard.Snapshot.OpenNow(st);
}

bool OpenFileInUseNow(FileGuard &guard, int fd, const struct stat &st) {
    letGoOwn(guard, st);
    const LeaseProbe::Answer a = guard.Leases.AskOpen(fd, st);
    if (a != LeaseProbe::Answer::Unknown) return a == LeaseProbe::Answer::InUse;
    return guard.Snapshot.OpenNow(st);
}

bool InUseForStateCheck(FileGuard &guard, const QString &path, const QByteArray &native, const struct stat &st,
                        Clock::Monotonic statTakenAt) {
    letGoOwn(guard, st);
    // 1. The kernel, where it can answer for every opener.
    const LeaseProbe::Answer answer = guard.Leases.AskEntry(AT_FDCWD, native, st);
    if (answer == LeaseProbe::Answer::InUse) return true;
    // 2. The walk of /proc, where it could not.
    if (answer == LeaseProbe::Answer::Unknown &&
        guard.Snapshot.Query(st, statTakenAt) != ProcSnapshot::Answer::NotOpen)
        return true;
    // 3. The watch, for what neither can show.
    return !guard.Snapshot.SeesEveryProcess() &&
           !guard.Writers.NoWriterSeen(path, st, answer == LeaseProbe::Answer::Free);
}

} // namespace brv
