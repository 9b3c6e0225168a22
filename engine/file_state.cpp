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

        const QByteArray native = QFile::encodeName(path);
        struct stat st;
        FileKey key;
        const auto statTakenAt = ctx.clock.MonotonicNow();
        if (StatKeyAt(AT_FDCWD, native.constData(), AT_SYMLINK_NOFOLLOW, st, key) != 0) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) return FileState::NotFound;
            return notStable();
        }
        // Folders, links, pipes, sockets and devices are not files to process.
        if (!S_ISREG(st.st_mode)) return FileState::NotFound;
        // Before the read-only test, which would let a new read-only version
        // through unchecked.
        if (scanned && scanned->File.Known() && !(scanned->File == key)) return notStable();

        if (IsReadOnlyAt(AT_FDCWD, native.constData(), st.st_mode)) {
            if (state.Settings.PROCESSREADONLYFILES == 1) return FileState::Free;
            ctx.LogDirsifter(QStringLiteral("WARNING: File [") + path +
                                 QStringLiteral("] is ReadOnly and <Process ReadOnly> setting is disabled!"),
                             1, dsIndex);
            return FileState::Locked;
        }

        if (InUseForStateCheck(ctx.Files, path, native, st, statTakenAt)) return notStable();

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

} // namespace brv
