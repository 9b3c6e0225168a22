#include "common/key_file_replace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/dir_entries.h"
#include "common/file_helpers.h"

namespace brv::store {
namespace {

// A save writes ".<key file>.<6 letters or digits>.tmp" beside the key file:
// a key file's name never starts with "." (the name flattens every "."), so
// no key file can be taken for a temporary or the other way round.
constexpr int kTempRandomChars = static_cast<int>(kHiddenNameRandomLength);

} // namespace

// Creates the missing levels of a folder path, owner-only: folders the store
// makes for itself hold settings that are nobody else's business. Folders
// that are there already keep whatever their owner chose.
bool makeFolders(const QString &path) {
    QStringList missing;
    QFileInfo level(QDir::cleanPath(QDir(path).absolutePath()));
    while (!level.exists()) {
        missing.prepend(level.absoluteFilePath());
        const QString parent = level.absolutePath();
        if (parent == level.absoluteFilePath()) break;
        level = QFileInfo(parent);
    }
    for (const QString &dir : missing) {
        if (MakeFolderAt(AT_FDCWD, QFile::encodeName(dir).constData(), 0700) != 0 && !QFileInfo(dir).isDir())
            return false;
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return QFileInfo(path).isDir();
}

QByteArray tempNameFor(const QByteArray &keyFileName) {
    return WithRandomLetters('.' + keyFileName + '.') + ".tmp";
}

bool isTempName(const char *name) {
    const QByteArray n(name);
    const QByteArray reg = QByteArrayLiteral(".reg.");
    const qsizetype keyEnd = n.size() - 4 - kTempRandomChars; // where ".reg." ends
    if (!n.startsWith('.') || !n.endsWith(".tmp") || keyEnd < 1 + 1 + reg.size()) return false;
    if (n.at(1) == '.' || n.mid(keyEnd - reg.size(), reg.size()) != reg) return false;
    for (qsizetype i = keyEnd; i < keyEnd + kTempRandomChars; ++i)
        if (!std::isalnum(static_cast<unsigned char>(n.at(i)))) return false;
    return true;
}

// Temporaries a save that was killed left behind. Only under the store's
// lock: every save holds it for as long as its temporary exists, so any
// temporary seen then is nobody's.
void removeLeftovers(int dirFd) {
    ForEachEntry(dirFd, [dirFd](const DirEntry &e) {
        if (!isTempName(e.name)) return true;
        struct stat st;
        if (::fstatat(dirFd, e.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ::unlinkat(dirFd, e.name, 0);
        return true;
    });
}

// Writes the new text beside the key file and renames it over the key
// file's own name: a link planted there is replaced, never followed. The
// file gets the owner and group asked for (root saving an operator's file
// leaves it the operator's to edit); where the saver may not give it away,
// it becomes the saver's, as any other editor's save would make it.
bool replaceKeyFile(int dirFd, const QByteArray &name, const QByteArray &data, mode_t mode,
                    const Identity *before) {
    QByteArray temp;
    Fd out;
    for (int attempt = 0; attempt < 16 && !out.ok(); ++attempt) {
        temp = tempNameFor(name);
        out.reset(::openat(dirFd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.ok() && errno != EEXIST) return false;
    }
    if (!out.ok()) return false;
    if (before && (before->uid != ::geteuid() || before->gid != ::getegid()))
        (void)::fchown(out.get(), before->uid, before->gid);
    const bool written = WriteAll(out.get(), data.constData(), static_cast<size_t>(data.size())) == 0 &&
                         ::fchmod(out.get(), mode) == 0 && ::fsync(out.get()) == 0;
    if (!written || ::close(out.release()) != 0 || ::renameat(dirFd, temp.constData(), dirFd, name.constData()) != 0) {
        ::unlinkat(dirFd, temp.constData(), 0);
        return false;
    }
    // The rename itself lasts only once the folder is on disk.
    ::fsync(dirFd);
    return true;
}

} // namespace brv::store
