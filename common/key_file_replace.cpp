#include "common/key_file_replace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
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
bool isKeyFileTemp(const char *name) {
    const QByteArray prefix = TempNamePrefix(name, QByteArrayLiteral(".tmp"));
    return prefix.size() > 1 + QByteArrayLiteral(".reg.").size() && prefix.startsWith('.') && prefix.at(1) != '.' &&
           prefix.endsWith(".reg.");
}

// A new lock file on its way to its name.
bool isLockTemp(const char *name) { return IsTempName(name, TempName{{}, ".store.lock.", ".tmp"}); }

} // namespace

namespace {

// A link stands in for the folder only where nobody but root or the saver
// could have put it: in a folder of theirs that no one else may write.
bool linksTrusted(int dirFd) {
    struct stat st;
    return ::fstat(dirFd, &st) == 0 && (st.st_uid == 0 || st.st_uid == ::geteuid()) && (st.st_mode & 022) == 0;
}

// A link where a folder was asked for: O_PATH with O_NOFOLLOW answers
// ENOTDIR for one, not ELOOP. errno is kept for the caller.
bool isLink(int dirFd, const QByteArray &level, int error) {
    if (error != ELOOP && error != ENOTDIR) return false;
    struct stat st;
    const bool link = ::fstatat(dirFd, level.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    errno = error;
    return link;
}

} // namespace

// Creates the missing levels of a folder path, owner-only: folders the store
// makes for itself hold settings that are nobody else's business. Folders
// that are there already keep whatever their owner chose. The path is
// walked one level at a time from the top, each through its parent's
// descriptor: a new level is made, opened and given its mode there without
// following a link, and a link on the way is followed only where nobody but
// root or the saver may write the folder it stands in. So whoever may write
// a folder on the way can neither turn the making aside nor lead it out.
Fd makeFolders(const QString &path) { return walkFolders(path, true); }

Fd openFolders(const QString &path) { return walkFolders(path, false); }

Fd walkFolders(const QString &path, bool make) {
    const QByteArray clean = QFile::encodeName(QDir::cleanPath(QDir(path).absolutePath()));
    constexpr int kWalk = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    Fd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    int links = 0;
    for (const QByteArray &level : clean.split('/')) {
        if (level.isEmpty()) continue;
        Fd next(::openat(dir.get(), level.constData(), kWalk));
        if (!next.ok() && errno == ENOENT && make) {
            const int made = MakeFolderAt(dir.get(), level.constData(), 0700);
            if (made != 0 && made != EEXIST) {
                errno = made;
                return Fd();
            }
            next.reset(::openat(dir.get(), level.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat st;
            // Made here a moment ago: what stands there now must be the
            // running user's own folder, or somebody swapped it.
            if (made == 0 && (!next.ok() || ::fstat(next.get(), &st) != 0 || st.st_uid != ::geteuid())) return Fd();
            if (made == 0 && (st.st_mode & 07777) != 0700 && ::fchmod(next.get(), 0700) != 0 &&
                !FileSystemKeepsNoSuch(errno))
                return Fd();
        } else if (!next.ok() && isLink(dir.get(), level, errno) && ++links <= 40 && linksTrusted(dir.get())) {
            next.reset(::openat(dir.get(), level.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        }
        if (!next.ok()) return Fd(); // errno says why
        dir = std::move(next);
    }
    return Fd(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Temporaries a save that was killed left behind. Only under the store's
// lock: every save holds it for as long as its temporary exists, so any
// temporary seen then is nobody's. A new lock file's temporary is made
// without the lock; one swept meanwhile only makes its maker start again.
void removeLeftovers(int dirFd) {
    ForEachEntry(dirFd, [dirFd](const DirEntry &e) {
        if (!isKeyFileTemp(e.name) && !isLockTemp(e.name)) return true;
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
