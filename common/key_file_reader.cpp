#include "common/key_file_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/registry_store.h"

namespace brv::store {
namespace {

QString refusalNote(const QString &path, const QString &why) {
    return QStringLiteral("Settings key file [") + path + QStringLiteral("] ") + why +
           QStringLiteral(": its values are neither read nor written, defaults are used");
}

} // namespace

Identity identityOf(const struct stat &st) {
    return Identity{st.st_dev, st.st_ino, st.st_mode, st.st_size, st.st_uid, st.st_gid, st.st_mtim, st.st_ctim};
}

// Whose files a store takes: the running user's and those of the user the
// root folder belongs to, who may replace any of them at will anyway. A
// file another user planted in a folder open to others is no setting.
bool trustedOwner(uid_t owner, uid_t storeOwner) { return owner == ::geteuid() || owner == storeOwner; }

QString foreignOwner(uid_t owner) { return QStringLiteral("belongs to another user (uid %1)").arg(owner); }

QString kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return QStringLiteral("a symbolic link");
    if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    return QStringLiteral("not an ordinary file");
}

// Reads the key file `name` of an open folder (AT_FDCWD with a whole path)
// once, without following a link, without waiting on a FIFO and without
// opening anything but an ordinary file, up to the size bound.
Loaded loadKeyFile(int dirFd, const QByteArray &name, const QString &path, uid_t storeOwner) {
    Loaded l;
    struct stat st;
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        l.outcome = errno == ENOENT ? Outcome::Missing : Outcome::Failed;
        return l;
    }
    const auto refuse = [&](const struct stat &s) {
        l.outcome = Outcome::Refused;
        l.id = identityOf(s);
        l.note = refusalNote(path, !S_ISREG(s.st_mode)                ? QStringLiteral("is ") + kindOf(s.st_mode)
                                   : !trustedOwner(s.st_uid, storeOwner) ? foreignOwner(s.st_uid)
                                                                         : QStringLiteral("is larger than %1 bytes")
                                                                               .arg(RegistryStore::kMaxKeyFileBytes));
        return l;
    };
    const auto unfit = [&](const struct stat &s) {
        return !S_ISREG(s.st_mode) || !trustedOwner(s.st_uid, storeOwner) ||
               s.st_size > RegistryStore::kMaxKeyFileBytes;
    };
    if (unfit(st)) return refuse(st);
    Fd fd(::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.ok()) {
        // Replaced by a link since the look.
        if (errno == ELOOP) {
            st.st_mode = S_IFLNK;
            return refuse(st);
        }
        l.outcome = errno == ENOENT ? Outcome::Missing : Outcome::Failed;
        return l;
    }
    if (::fstat(fd.get(), &st) != 0) return l;
    if (unfit(st)) return refuse(st);
    // One byte more than the bound tells a file that grew past it.
    l.raw.resize(static_cast<qsizetype>(st.st_size) + 1);
    qsizetype got = 0;
    for (;;) {
        if (got == l.raw.size()) {
            if (got > RegistryStore::kMaxKeyFileBytes) {
                st.st_size = got;
                return refuse(st);
            }
            l.raw.resize(std::min<qsizetype>(got * 2 + 4096, RegistryStore::kMaxKeyFileBytes + 1));
        }
        const ssize_t n = ::read(fd.get(), l.raw.data() + got, static_cast<size_t>(l.raw.size() - got));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            l.raw.clear();
            return l;
        }
        got += n;
    }
    l.raw.truncate(got);
    l.outcome = Outcome::Read;
    l.id = identityOf(st);
    return l;
}

} // namespace brv::store
