#include "common/key_file_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/safe_file.h"
#include "common/store_limits.h"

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

bool groupShared(const struct stat &folder) { return (folder.st_mode & (S_IWGRP | S_IWOTH)) == S_IWGRP; }

// Whose files a store takes: those of whoever may replace any of them at
// will anyway. A file another user planted in a folder open to others is no
// setting.
bool trustedFile(const struct stat &file, const struct stat &folder) {
    return file.st_uid == ::geteuid() || file.st_uid == folder.st_uid ||
           (groupShared(folder) && file.st_gid == folder.st_gid);
}

QString foreignOwner(uid_t owner) { return QStringLiteral("belongs to another user (uid %1)").arg(owner); }

QString kindOf(mode_t mode) {
    if (S_ISLNK(mode)) return QStringLiteral("a symbolic link");
    if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    return QStringLiteral("not an ordinary file");
}

// Refusals are judged on the opened descriptor, so nothing that took the
// name between a look and the open gets through.
Loaded loadKeyFile(int dirFd, const QByteArray &name, const QString &path, const struct stat &folder) {
    Loaded l;
    const auto refuse = [&](const struct stat &s, const QString &why) {
        l.outcome = Outcome::Refused;
        l.id = identityOf(s);
        l.note = refusalNote(path, why);
        return l;
    };
    const auto tooLarge = [&](const struct stat &s) {
        return refuse(s, QStringLiteral("is larger than %1 bytes").arg(kMaxKeyFileBytes));
    };
    OpenedFile opened = OpenOrdinaryAt(dirFd, name.constData());
    struct stat &st = opened.st;
    switch (opened.refusal) {
    case OpenRefusal::None: break;
    case OpenRefusal::Missing: l.outcome = Outcome::Missing; return l;
    case OpenRefusal::Link:
    case OpenRefusal::NotOrdinary: return refuse(st, QStringLiteral("is ") + kindOf(st.st_mode));
    default: return l;
    }
    if (!trustedFile(st, folder)) return refuse(st, foreignOwner(st.st_uid));
    if (st.st_size > kMaxKeyFileBytes) return tooLarge(st);
    const Fd fd(opened.fd.release());
    // One byte more than the bound tells a file that grew past it.
    l.raw.resize(static_cast<qsizetype>(st.st_size) + 1);
    qsizetype got = 0;
    for (;;) {
        if (got == l.raw.size()) {
            if (got > kMaxKeyFileBytes) {
                st.st_size = got;
                return tooLarge(st);
            }
            l.raw.resize(std::min<qsizetype>(got * 2 + 4096, kMaxKeyFileBytes + 1));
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
