#include "engine/create_directory.h"

#include <QFile>
#include <sys/stat.h>

namespace brv {
namespace {

bool folderExists(const QString &path) {
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

bool CreateDirectoryPath(EngineContext &ctx, const QString &path, bool quiet) {
    // Each prefix that ends before a "/" names a folder, and so does the whole
    // path; the root itself is never created.
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path.at(i) != QLatin1Char('/')) continue;
        const QString folder = path.left(i);
        if (folder.endsWith(QLatin1Char('/')) || folderExists(folder)) continue;
        if (::mkdir(QFile::encodeName(folder).constData(), 0777) == 0) {
            if (ctx.AutoLog() && !quiet)
                ctx.LogDirsifter(QStringLiteral("Created directory [") + folder + QLatin1Char(']'));
            continue;
        }
        if (folderExists(folder)) continue; // made by someone else meanwhile
        if (quiet) continue;
        ctx.LogDirsifter(QStringLiteral("ERROR-CREATE_DIRECTORY: Could not create directory: [") + path +
                             QLatin1Char(']'),
                         2);
        ctx.state.CommandFailed = true;
        return false;
    }
    return folderExists(path);
}

} // namespace brv
