/*
 * Runs a script's delete and move commands: the path becomes a FileRef, DeleteFileAt or MoveFileTo
 * does the work, and the result turns into log lines and CommandFailed. The current-file variants
 * copy the queue's entry and go through the same path commands, which look the path up in the
 * queue again so that the scan's record travels with it. A missing source or a move that ends with
 * a warning leaves CommandFailed as it was; a failure sets it, and nothing here clears it.
 */
#include "engine/file_commands.h"

#include <algorithm>
#include <optional>

#include "common/file_helpers.h"
#include "engine/create_directory.h"
#include "engine/file_action.h"

namespace brv {
namespace {

// The scan's record of the current file when path is that file's.
std::optional<FoundFile> scannedEntryFor(const EngineContext &ctx, const QString &path) {
    const DaemonState &st = ctx.state;
    if (!st.ValidIndex(st.CurrentDirsifter)) return std::nullopt;
    const Dirsifter &ds = st.Dirsifters.at(st.CurrentDirsifter);
    // The smaller of the count and the list's real length bounds the index: with a count of 5 but
    // 3 entries, index 3 is refused before at() is reached.
    const qsizetype live = std::min<qsizetype>(ds.FoundFileCount, ds.FoundFiles.size());
    if (ds.CurrentFile < 0 || ds.CurrentFile >= live) return std::nullopt;
    const FoundFile &f = ds.FoundFiles.at(ds.CurrentFile);
    // Compared as text: the same file spelled another way gets no record, and the caller then
    // passes null.
    if (f.FullPath != path) return std::nullopt;
    return f;
}

void logMoveError(EngineContext &ctx, const QString &source, const QString &target, const QString &why) {
    ctx.LogDirsifter(QStringLiteral("ERROR_MOVE-FILE: Could not move file [") + source + QStringLiteral("] to [") +
                         target + QStringLiteral("] [") + why + QStringLiteral("]"),
                     2);
    ctx.state.CommandFailed = true;
}

} // namespace

void KillFileCommand(EngineContext &ctx, const QString &path) {
    const std::optional<FoundFile> scanned = scannedEntryFor(ctx, path);
    // The pointer leads into the local optional, which is declared first and so outlives file.
    FileRef file = FileRef::ForPath(path, scanned ? &*scanned : nullptr);
    if (!file.Present()) {
        ctx.LogDirsifter(QStringLiteral("WARNING_KILLFILE: Sourcefile [") + path + QStringLiteral("] not found!"), 1);
        return;
    }
    // Said before the attempt, so an error line for the same file may follow it; success adds no
    // line here.
    if (ctx.AutoLog()) ctx.LogDirsifter(QStringLiteral("Deleting file [") + path + QStringLiteral("]"), 0);
    const FileActionResult r = DeleteFileAt(ctx, file);
    if (r.Ok()) return;
    ctx.LogDirsifter(QStringLiteral("ERROR_KILLFILE: Could not delete file [") + path + QStringLiteral("] [") +
                         r.Text() + QStringLiteral("]"),
                     2);
    ctx.state.CommandFailed = true;
}

void MoveFileCommand(EngineContext &ctx, const QString &source, const QString &target) {
    const std::optional<FoundFile> scanned = scannedEntryFor(ctx, source);
    FileRef file = FileRef::ForPath(source, scanned ? &*scanned : nullptr);
    if (!file.Present()) {
        ctx.LogDirsifter(QStringLiteral("WARNING_MOVE-FILE: Sourcefile [") + source + QStringLiteral("] not found!"), 1);
        return;
    }
    MoveTarget to{target, nullptr};
    // The target's missing folders are made, with their own lines, before
    // the move is announced; a target that may not be replaced stops it
    // before either.
    to.BeforeMove = [&](bool folderMissing) {
        // For "/out/a/x.txt" the slash is at 6 and the folder is "/out/a"; for "/x.txt" (0) or a
        // bare name (-1) no folder is created.
        const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
        if (folderMissing && slash > 0) CreateDirectoryPath(ctx, target.left(slash), false);
        if (ctx.AutoLog())
            ctx.LogDirsifter(QStringLiteral("Moving file [") + source + QStringLiteral("] to [") + target +
                                 QStringLiteral("]..."),
                             0);
    };
    // The callback captures this frame's variables by reference, so it is only valid during this
    // call.
    const FileActionResult r = MoveFileTo(ctx, file, to);
    if (!r.Ok()) {
        logMoveError(ctx, source, target, r.Text());
    } else if (!r.Warning.isEmpty()) {
        ctx.LogDirsifter(QStringLiteral("WARNING_MOVE-FILE: Moved file [") + source + QStringLiteral("] to [") +
                             target + QStringLiteral("], but ") + r.Warning,
                         1);
    }
}

// Keeps the same bounds as scannedEntryFor, but throws where that returns nothing.
FoundFile CurrentQueuedFile(const EngineContext &ctx) {
    const DaemonState &st = ctx.state;
    if (!st.ValidIndex(st.CurrentDirsifter)) throw CommandError("Subscript out of range");
    const Dirsifter &ds = st.Dirsifters.at(st.CurrentDirsifter);
    const qsizetype live = std::min<qsizetype>(ds.FoundFileCount, ds.FoundFiles.size());
    if (ds.CurrentFile < 0 || ds.CurrentFile >= live) throw CommandError("Subscript out of range");
    return ds.FoundFiles.at(ds.CurrentFile);
}

void DeleteCurrentFile(EngineContext &ctx) {
    // The local copy owns the path passed on by reference, so a change to the queue meanwhile
    // cannot invalidate it.
    const FoundFile file = CurrentQueuedFile(ctx);
    KillFileCommand(ctx, file.FullPath);
}

void MoveCurrentFile(EngineContext &ctx, const QString &folder) {
    // Asked before the folder is checked, so without a current file this throws even when folder
    // is empty.
    const FoundFile file = CurrentQueuedFile(ctx);
    if (folder.isEmpty()) {
        // Without a folder the target would be the file system's root or the
        // daemon's working folder: neither is a place anyone meant.
        logMoveError(ctx, file.FullPath, QLatin1Char('/') + file.FileName(), QStringLiteral("No target folder given"));
        return;
    }
    MoveFileCommand(ctx, file.FullPath, JoinPath(folder, file.FileName()));
}

} // namespace brv
