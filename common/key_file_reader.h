#pragma once
// Reading one file of the settings store safely: never through a link, never
// a FIFO, device or folder, only a file of a trusted owner, up to a bound.
#include <QByteArray>
#include <QString>
#include <sys/stat.h>
#include <sys/types.h>

namespace brv::store {

// What identifies one state of a key file: a save by either program gives a
// new inode, an edit in place new times and mostly a new size.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    off_t size = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    struct timespec mtime{};
    struct timespec ctime{};
    bool operator==(const Identity &o) const {
        return dev == o.dev && ino == o.ino && mode == o.mode && size == o.size && uid == o.uid && gid == o.gid &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

Identity identityOf(const struct stat &st);

// A root folder its group may write and others may not: a store its
// operators share, whose files are the group's to read and replace.
bool groupShared(const struct stat &folder);
// Whose files a store takes: those of whoever may replace any of them at
// will anyway: the running user, the root folder's owner and, in a shared
// store, the folder's group.
bool trustedFile(const struct stat &file, const struct stat &folder);
QString foreignOwner(uid_t owner);
// "a symbolic link", "a FIFO", …: what stands where an ordinary file should.
QString kindOf(mode_t mode);

enum class Outcome { Missing, Read, Refused, Failed };

struct Loaded {
    Outcome outcome = Outcome::Failed;
    Identity id;
    QByteArray raw;
    QString note; // Refused: why
};

// Reads the key file `name` of an open folder (AT_FDCWD with a whole path)
// once, without following a link, without waiting on a FIFO and without
// opening anything but an ordinary file, up to the size bound.
Loaded loadKeyFile(int dirFd, const QByteArray &name, const QString &path, const struct stat &folder);

} // namespace brv::store
