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
#include "common/safe_file.h"

namespace brv::store {
namespace {

// A save writes ".<key file>.<6 letters or digits>.tmp" beside the key file:
// a key file's name never starts with "." (the name flattens every "."), so
// no key file can be taken for a temporary or the other way round.
constexpr int kTempRandomChars = static_cast<int>(kHiddenNameRandomLength);

// A new lock file on its way to its name: ".store.lock.<6 letters>.tmp".
bool isLockTempName(const char *name) {
    const QByteArray n(name);
    const QByteArray head = QByteArrayLiteral(".store.lock.");
    return n.size() == head.size() + kTempRandomChars + 4 && n.startsWith(head) && n.endsWith(".tmp") &&
           LettersAtStart(name + head.size()) >= static_cast<std::size_t>(kTempRandomChars);
}

} // namespace

// Creates the missing levels of a folder path, owner-only: folders the store
// makes for itself hold settings that are nobody else's business. Folders
// that are there already keep whatever their owner chose. Each new level is
// made, opened and given its mode through its parent's descriptor and
// never through a link, so whoever may write a parent cannot turn the
// making aside: a level the store made that turns out to be a link or
// somebody else's folder ends the making.
Fd makeFolders(const QString &path) {
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QStringList missing;
    QString existing = clean;
    struct stat st;
    while (::stat(QFile::encodeName(existing).constData(), &st) != 0) {
        if (errno != ENOENT) return Fd();
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash < 0) return Fd();
        missing.prepend(existing.mid(slash + 1));
        existing = slash == 0 ? QStringLiteral("/") : existing.left(slash);
    }
    // What was there before the store came is the operator's path, links
    // and all; only the levels made here are held to the store's rules.
    Fd dir(::open(QFile::encodeName(existing).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const QString &level : missing) {
        if (!dir.ok()) return Fd();
        const QByteArray name = QFile::encodeName(level);
        const int made = MakeFolderAt(dir.get(), name.constData(), 0700);
        if (made != 0 && made != EEXIST) return Fd();
        Fd next(::openat(dir.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Seen missing a moment ago: whatever stands there now must be the
        // running user's own folder, whoever made it.
        if (!next.ok() || ::fstat(next.get(), &st) != 0 || st.st_uid != ::geteuid()) return Fd();
        if (made == 0 && (st.st_mode & 07777) != 0700 && ::fchmod(next.get(), 0700) != 0 &&
            !FileSystemKeepsNoSuch(errno))
            return Fd();
        dir = std::move(next);
    }
    if (dir.ok() && (::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode))) return Fd();
    return dir;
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
// temporary seen then is nobody's. A new lock file's temporary is made
// without the lock; one swept meanwhile only makes its maker start again.
void removeLeftovers(int dirFd) {
    ForEachEntry(dirFd, [dirFd](const DirEntry &e) {
        if (!isTempName(e.name) && !isLockTempName(e.name)) return true;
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
ReplaceResult replaceKeyFile(int dirFd, const QByteArray &name, const QByteArray &data, mode_t mode,
                             const Identity *before) {
    ReplaceRequest request;
    request.naming.prefix = '.' + name + '.';
    request.naming.suffix = ".tmp";
    request.mode = mode;
    if (before) request.owner = PendingReplace::Owner{before->uid, before->gid};
    return ReplaceFileAt(dirFd, name, data, request);
}

} // namespace brv::store
