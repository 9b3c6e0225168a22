#include "engine/file_commands.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

#include "common/file_helpers.h"
#include "engine/create_directory.h"
#include "engine/file_action.h"

namespace brv {
namespace {

QString nameOf(const QString &path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// The scan's record of the current file when path is that file's.
std::optional<FoundFile> scannedEntryFor(const EngineContext &ctx, const QString &path) {
    const DaemonState &st = ctx.state;
    if (!st.ValidIndex(st.CurrentDirsifter)) return std::nullopt;
    const Dirsifter &ds = st.Dirsifters.at(st.CurrentDirsifter);
    const qsizetype live = std::min<qsizetype>(ds.FoundFileCount, ds.FoundFiles.size());
    if (ds.CurrentFile < 0 || ds.CurrentFile >= live) return std::nullopt;
    const FoundFile &f = ds.FoundFiles.at(ds.CurrentFile);
    if (f.FullPath != path) return std::nullopt;
    return f;
}

void logMoveError(EngineContext &ctx, const QString &source, const QString &target, const QString &description) {
    ctx.LogDirsifter(QStringLiteral("ERROR_MOVE-FILE: Could not move file [") + source + QStringLiteral("] to [") +
                         target + QStringLiteral("] [") + description + QStringLiteral("]"),
                     2);
    ctx.state.CommandFailed = true;
}

} // namespace

void KillFileCommand(EngineContext &ctx, const QString &path) {
    const std::optional<FoundFile> scanned = scannedEntryFor(ctx, path);
    try {
        FileRef file = FileRef::ForPath(path, scanned ? &*scanned : nullptr);
        if (!file.Present()) {
            ctx.LogDirsifter(QStringLiteral("WARNING_KILLFILE: Sourcefile [") + path + QStringLiteral("] not found!"), 1);
            return;
        }
        if (ctx.AutoLog()) ctx.LogDirsifter(QStringLiteral("Deleting file [") + path + QStringLiteral("]"), 0);
        const FileActionResult r = DeleteFileAt(ctx, file);
        if (!r.Ok()) throw CommandError(FileActionDescription(r).toStdString());
    } catch (const std::exception &e) {
        ctx.LogDirsifter(QStringLiteral("ERROR_KILLFILE: Could not delete file [") + path + QStringLiteral("] [") +
                             QString::fromStdString(e.what()) + QStringLiteral("]"),
                         2);
        ctx.state.CommandFailed = true;
    }
}

void MoveFileCommand(EngineContext &ctx, const QString &source, const QString &target, const FileMoveOps &ops) {
    const std::optional<FoundFile> scanned = scannedEntryFor(ctx, source);
    try {
        FileRef file = FileRef::ForPath(source, scanned ? &*scanned : nullptr);
        if (!file.Present()) {
            ctx.LogDirsifter(QStringLiteral("WARNING_MOVE-FILE: Sourcefile [") + source + QStringLiteral("] not found!"),
                             1);
            return;
        }
        const QByteArray tgt = QFile::encodeName(target);
        const QByteArray tgtFolder = FolderPart(tgt);
        const QByteArray tgtName = NamePart(tgt);
        // A target folder that opens exists: only a missing one needs making
        // (with its log lines, before the move's own). A missing folder holds
        // no target.
        Fd tgtDir(OpenActionFolder(tgtFolder));
        bool targetMissing = !tgtDir.ok();
        if (tgtDir.ok() && !tgtName.isEmpty()) {
            struct stat t;
            if (::fstatat(tgtDir.get(), tgtName.constData(), &t, AT_SYMLINK_NOFOLLOW) != 0) {
                targetMissing = errno == ENOENT;
            } else if (S_ISREG(t.st_mode) && !IsHiddenName(nameOf(target)) &&
                       IsReadOnlyAt(tgtDir.get(), tgtName.constData(), t.st_mode)) {
                // An existing target is replaced only when the daemon could
                // have deleted it; it stays in place until the new file takes
                // its name.
                throw CommandError(std::strerror(EACCES));
            }
        }
        const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
        if (!tgtDir.ok() && slash > 0) CreateDirectoryPath(ctx, target.left(slash), false);
        if (ctx.AutoLog())
            ctx.LogDirsifter(QStringLiteral("Moving file [") + source + QStringLiteral("] to [") + target +
                                 QStringLiteral("]..."),
                             0);
        if (!tgtDir.ok()) tgtDir.reset(OpenActionFolder(tgtFolder));
        const FileActionResult r = MoveFileAt(ctx, file, tgtDir.get(), tgtName, targetMissing, ops);
        // The move call itself gives no description of its failure.
        if (r.Status == FileActionStatus::Failed) logMoveError(ctx, source, target, QString());
        else if (!r.Ok()) logMoveError(ctx, source, target, FileActionDescription(r));
    } catch (const std::exception &e) {
        logMoveError(ctx, source, target, QString::fromStdString(e.what()));
    }
}

FoundFile CurrentQueuedFile(const EngineContext &ctx) {
    const DaemonState &st = ctx.state;
    if (!st.ValidIndex(st.CurrentDirsifter)) throw CommandError("Subscript out of range");
    const Dirsifter &ds = st.Dirsifters.at(st.CurrentDirsifter);
    const qsizetype live = std::min<qsizetype>(ds.FoundFileCount, ds.FoundFiles.size());
    if (ds.CurrentFile < 0 || ds.CurrentFile >= live) throw CommandError("Subscript out of range");
    return ds.FoundFiles.at(ds.CurrentFile);
}

void DeleteCurrentFile(EngineContext &ctx) {
    const FoundFile file = CurrentQueuedFile(ctx);
    KillFileCommand(ctx, file.FullPath);
}

void MoveCurrentFile(EngineContext &ctx, const QString &folder, const FileMoveOps &ops) {
    const FoundFile file = CurrentQueuedFile(ctx);
    if (folder.isEmpty()) {
        // Without a folder the target would be the file system's root or the
        // daemon's working folder: neither is a place anyone meant.
        logMoveError(ctx, file.FullPath, QLatin1Char('/') + file.FileName(), QStringLiteral("No target folder given"));
        return;
    }
    MoveFileCommand(ctx, file.FullPath, JoinPath(folder, file.FileName()), ops);
}

} // namespace brv
