/*
 * Works out a file's texts from FullPath and the stored numbers at each call. The path parts are
 * cut at the last "/", and the name's two halves come from SplitFileName. A negative Size or
 * RootLength means unknown and gives empty text.
 */
#include "core/daemon_state.h"

#include <QDateTime>

#include "common/date_time.h"

namespace brv {
namespace {

qsizetype lastSlash(const QString &path) { return path.lastIndexOf(QLatin1Char('/')); }

} // namespace

QString FoundFile::Directory() const {
    const qsizetype slash = lastSlash(FullPath);
    return slash < 0 ? QString() : FullPath.left(slash);
}

QString FoundFile::FileName() const { return FullPath.mid(lastSlash(FullPath) + 1); }

QString FoundFile::BaseName() const {
    QString base, extension;
    SplitFileName(FileName(), base, extension);
    return base;
}

QString FoundFile::Extension() const {
    QString base, extension;
    SplitFileName(FileName(), base, extension);
    return extension;
}

QString FoundFile::FileDate() const {
    // Size decides for the time as well, because 0 seconds is itself a valid moment.
    if (Size < 0) return QString();
    return FormatMomentText(QDateTime::fromSecsSinceEpoch(ModifiedTime));
}

QString FoundFile::SubDirectory() const {
    if (RootLength < 0) return QString();
    const qsizetype slash = lastSlash(FullPath);
    // "/data/in/b.txt" with RootLength 8 has its last slash at 8, so "."; "/data/in/a/b.txt" has
    // it at 10, and mid(9, 1) gives "a".
    if (slash <= RootLength) return QStringLiteral(".");
    return FullPath.mid(RootLength + 1, slash - RootLength - 1);
}

QString FoundFile::FileSize() const { return Size < 0 ? QString() : QString::number(Size); }

void SplitFileName(const QString &name, QString &baseName, QString &extension) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) {
        baseName = name;
        extension.clear();
        return;
    }
    baseName = name.left(dot);
    extension = name.mid(dot + 1);
}

} // namespace brv
