#include "common/file_helpers.h"

#include <QDir>
#include <sys/stat.h>
#include <unistd.h>

namespace brv {

bool IsHiddenName(const QString &fileName) { return fileName.startsWith(QLatin1Char('.')); }

bool IsReadOnlyForUs(const QString &path) {
    return ::access(QFile::encodeName(path).constData(), W_OK) != 0;
}

bool IsOrdinaryFile(const QString &path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISREG(st.st_mode);
}

bool IsDirectoryNoFollow(const QString &path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode);
}

bool PathExistsNoFollow(const QString &path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool MakePath(const QString &path) {
    if (path.isEmpty()) return false;
    QDir d;
    if (d.exists(path)) return QFileInfo(path).isDir();
    return d.mkpath(path);
}

QString JoinPath(const QString &folder, const QString &name) {
    if (folder.isEmpty()) return name;
    if (folder.endsWith(QLatin1Char('/'))) return folder + name;
    return folder + QLatin1Char('/') + name;
}

} // namespace brv
