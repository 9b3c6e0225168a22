#include "engine/file_state.h"

#include <QFile>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/file_key.h"
#include "common/guard.h"

namespace brv {

namespace {

// Where to look at a file: the folder the round's scan read, through its
// descriptor, and the name there; otherwise (no record, or a folder the
// round let go) the whole path.
struct Entry {
    int dirFd = AT_FDCWD;
    QByteArray name;
};

Entry entryOf(EngineContext &ctx, const QString &path, const FoundFile *scanned) {
    Entry e{AT_FDCWD, QFile::encodeName(path)};
    if (scanned && (scanned->Folder.Known())) {
        const int held = ctx.Folders.Scanned(scanned->Folder.dev, scanned->Folder.ino);
        if (held >= 0) {
            e.dirFd = held;
            e.name = NamePart(e.name);
        }
    }
    return e;
}

FileState notStableAt(EngineContext &ctx, const QString &path, int dsIndex) {
    if (ctx.state.Settings.SHOWUNSTABLEMESSAGES)
        ctx.LogDirsifter(QStringLiteral("File [") + path + QStringLiteral("] is not stable"), 0, dsIndex);
    return FileState::Locked;
}

FileState checkFileStateOnce(EngineContext &ctx, const QString &path, int dsIndex, const FoundFile *scanned) {
    DaemonState &state = ctx.state;
    auto notStable = [&]() { return notStableAt(ctx, path, dsIndex); };
    {
        // Hidden files (and system files, which do not exist here) are
        // invisible to the check.
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        if (path.isEmpty() || IsHiddenName(path.mid(slash + 1))) return FileState::NotFound;

        // A file the round's scan listed is looked at in the folder the scan
        // read: no step looks the whole path up again, and a folder swapped
        // for a link since leads nowhere else.
        const Entry entry = entryOf(ctx, path, scanned);
        const int dirFd = entry.dirFd;
        const QByteArray &name = entry.name;
        struct stat st;
        FileKey key;
        const auto statTakenAt = ctx.clock.MonotonicNow();
        if (StatKeyAt(dirFd, name.constData(), AT_SYMLINK_NOFOLLOW, st, key) != 0) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return FileState::NotFound;
            return notStable();
        }
        // Folders, links, pipes, sockets and devices are not files to process.
        if (!S_ISREG(st.st_mode)) return FileState::NotFound;
        // Before the read-only test, which would let a new read-only version
        // through unchecked.
        if (scanned && scanned->File.Known() && !(scanned->File == key)) return notStable();

        const WriteAccess access = WriteAccessAt(dirFd, name.constData(), st.st_mode);
        if (access != WriteAccess::Ours) {
            if (state.Settings.PROCESSREADONLYFILES != 1) {
                ctx.LogDirsifter(QStringLiteral("WARNING: File [") + path +
                                     QStringLiteral("] is ReadOnly and <Process ReadOnly> setting is disabled!"),
                                 1, dsIndex);
                return FileState::Locked;
            }
            // A file nobody can write any more is final: taken at once. One
            // only this process may not write (another user's upload, 0644,
            // to a daemon that is not root) may still be being written by
            // its owner: it is checked as any other file.
            if (access == WriteAccess::Nobody) return FileState::Free;
        }

        if (InUseForStateCheck(ctx.Files, path, dirFd, name, st, statTakenAt)) return notStable();

        if (dsIndex < 0 || dsIndex >= state.Dirsifters.size()) return notStable();
        const double stable = state.Dirsifters.at(dsIndex).STABLETIMER;
        if (stable == -1.0) return FileState::Free;

        // Whole seconds on both sides; the wait rounds half to even
        // (nearbyint in the default rounding mode), so 2.5 waits 2 s, 3.5 waits 4 s.
        // Seconds since the epoch: no time-zone look-up per file.
        const qint64 now = ctx.clock.NowSeconds();
        const double age = static_cast<double>(now - static_cast<qint64>(st.st_mtim.tv_sec));
        if (age >= std::nearbyint(stable)) return FileState::Free;
        return notStable();
    }
}

// scanned: the scan's record of the file, or nullptr to go by the path.
FileState checkFileState(EngineContext &ctx, const QString &path, int dsIndex, const FoundFile *scanned) {
    if (dsIndex == -1) dsIndex = ctx.state.CurrentDirsifter;
    FileState answer = FileState::Locked;
    if (Guarded("a check that fails leaves the file for a later round",
                [&] { answer = checkFileStateOnce(ctx, path, dsIndex, scanned); }))
        return answer;
    Guarded("even the answer failing never takes the file", [&] { notStableAt(ctx, path, dsIndex); });
    return FileState::Locked;
}

} // namespace

QString FileStateText(FileState state) {
    switch (state) {
    case FileState::Free: return QStringLiteral("Free");
    case FileState::Locked: return QStringLiteral("Locked");
    case FileState::NotFound: return QStringLiteral("Not Found");
    }
    return QStringLiteral("Locked");
}

FileState GetFileState(EngineContext &ctx, const QString &path, int dsIndex) {
    return checkFileState(ctx, path, dsIndex, nullptr);
}

FileState GetFileState(EngineContext &ctx, const FoundFile &file, int dsIndex) {
    return checkFileState(ctx, file.FullPath, dsIndex, &file);
}

bool QueuedFileGone(EngineContext &ctx, const FoundFile &file) {
    const Entry entry = entryOf(ctx, file.FullPath, &file);
    struct stat st;
    return ::fstatat(entry.dirFd, entry.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0;
}

} // namespace brv
