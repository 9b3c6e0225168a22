#include "engine/create_directory.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include "common/file_helpers.h"
#include "common/guard.h"

namespace brv {
namespace {

bool isFolder(const QString &path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool CreateDirectoryPath(EngineContext &ctx, const QString &path, bool quiet) {
    if (path.isEmpty()) return false;
    // The file system's answers are reported where they come; a step that
    // throws is reported as the folder not made.
    bool made = false;
    const bool ran = Guarded("a folder that could not be made is reported as such", [&] {
        // A path that resolves to a folder went through every level as an
        // existing entry: nothing to make, and one look instead of one per level.
        if (isFolder(path)) {
            made = true;
            return;
        }
        // Every prefix that ends just before a "/" names a level, and so does
        // the whole path. The root ("" before a leading "/") and the empty
        // levels of doubled slashes are never made.
        QStringList levels;
        for (qsizetype i = 0; i < path.size(); ++i) {
            if (path.at(i) == QLatin1Char('/')) {
                if (i > 0 && path.at(i - 1) != QLatin1Char('/')) levels.push_back(path.left(i));
            } else if (i == path.size() - 1) {
                levels.push_back(path);
            }
        }
        for (const QString &level : levels) {
            // Any entry of that name counts, as a listing would find it; a file
            // in the way makes the next level fail, which is the honest report.
            if (PathExistsNoFollow(level)) continue;
            if (const int e = MakeFolderAt(AT_FDCWD, QFile::encodeName(level).constData(), 0777)) {
                if (e == EEXIST) continue; // made meanwhile by someone else
                if (quiet) continue;
                ctx.LogDirsifter(QStringLiteral("ERROR-CREATE_DIRECTORY: Could not create directory: [") + path +
                                     QStringLiteral("]"),
                                 2);
                ctx.state.CommandFailed = true;
                return;
            }
            if (!quiet && ctx.AutoLog())
                ctx.LogDirsifter(QStringLiteral("Created directory [") + level + QStringLiteral("]"), 0);
        }
        made = isFolder(path);
    });
    if (!ran && !quiet) {
        ctx.LogDirsifter(QStringLiteral("ERROR-CREATE_DIRECTORY: Could not create directory: [") + path + QStringLiteral("]"), 2);
        ctx.state.CommandFailed = true;
    }
    return made;
}

} // namespace brv
