#pragma once
// The one safe open of an existing ordinary file and the one atomic replace,
// both at a folder descriptor. A path is resolved once, by whoever opened
// the folder; every step here acts on that folder's descriptor, so a folder
// swapped for a link after it was opened changes nothing these steps do.
#include <QByteArray>
#include <QString>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "common/file_helpers.h"

namespace brv {

// What an open of an existing file must refuse besides links, FIFOs,
// devices, sockets and folders, which it always refuses.
struct OpenChecks {
    // O_RDONLY, O_WRONLY or O_RDWR, with O_APPEND where wanted. Never
    // O_CREAT: this open only ever meets a file that is already there.
    int access = O_RDONLY;
    // Leave no access time behind, where the file's owner allows it.
    bool noAtime = false;
    // Must be this very file (device and inode), as a scan saw it.
    const struct stat *sameAs = nullptr;
    // Refuse a file with a second name: a hard link planted beside it can
    // make a file somebody else's look like one of ours.
    bool singleLink = false;
    // The descriptor is only asked about (fstat, a lease), never read or
    // written: it stays non-blocking, which spares two calls per open.
    bool askOnly = false;
};

enum class OpenRefusal {
    None,        // opened
    Missing,     // no entry of that name
    Link,        // a symbolic link
    NotOrdinary, // a FIFO, device, socket or folder
    OtherFile,   // not the file sameAs names
    ManyLinks,   // more than one name
    Busy,        // another process holds a lease on it (EWOULDBLOCK)
    Failed       // any other error; errno in OpenedFile::error
};

struct OpenedFile {
    Fd fd;
    struct stat st {};   // of the opened file, or of what was refused where it was seen
    OpenRefusal refusal = OpenRefusal::Failed;
    int error = 0;       // the errno behind Failed (and behind Missing: ENOENT)
    bool ok() const { return fd.ok(); }
};

// Opens the entry `name` of the folder dirFd (AT_FDCWD: a path) without
// following a link, without ever waiting on a FIFO, a device or another
// process's lease, and without becoming a controlling terminal; the checks
// asked for are made on the opened descriptor, so nothing that replaced the
// entry between a look and the open gets through. The descriptor returned
// blocks as any other would (askOnly aside): only the open itself never waits.
OpenedFile OpenOrdinaryAt(int dirFd, const char *name, const OpenChecks &checks = {});

// The refusal as the words of a log line ("is a symbolic link", ...).
QString RefusalText(const OpenedFile &opened);

// Whether a mode or owner change failed only because the file system keeps
// no such thing (FAT, many FUSE and network mounts): what `mv` and `cp -p`
// shrug off.
bool FileSystemKeepsNoSuch(int error);

// How a replace names its temporary beside the target.
struct TempName {
    // A fixed name: whatever has it first (a leftover of a killed run, a link
    // planted there) is removed, and the temporary is made new.
    QByteArray fixed;
    // Otherwise prefix + random letters or digits + suffix, tried until one
    // is free.
    QByteArray prefix;
    QByteArray suffix;
};

// Whether name is one that naming makes: the fixed name, or the prefix,
// the random letters or digits and the suffix, nothing more or less. A
// sweep of leftovers asks this of every entry, so a name of anyone else's
// never matches by accident.
bool IsTempName(const char *name, const TempName &naming);
// The prefix of a name made of some prefix, the random letters or digits
// and suffix; empty when name is no such name. For sweeps whose prefix
// varies (one per key file).
QByteArray TempNamePrefix(const char *name, const QByteArray &suffix);

// The calls that give a temporary its mode, owner and times. A test stands
// in for a file system that keeps none of them; everyone else takes the
// system calls.
struct KeepCalls {
    int (*chmod)(int fd, mode_t mode) = ::fchmod;
    int (*chown)(int fd, uid_t uid, gid_t gid) = ::fchown;
    int (*utimens)(int fd, const struct timespec times[2]) = ::futimens;
};

// The temporary of one replace: made new in the target's folder, written,
// given its mode and owner, flushed, then renamed over the target. Until the
// rename it is removed however its holder leaves, so a failed replace leaves
// nothing behind but the untouched target.
class PendingReplace {
public:
    // Makes the temporary in dirFd, owner-only until Keep gives it its mode.
    // ok() is false on failure, with error() saying why.
    PendingReplace(int dirFd, const TempName &naming);
    ~PendingReplace();
    PendingReplace(const PendingReplace &) = delete;
    PendingReplace &operator=(const PendingReplace &) = delete;

    bool ok() const { return fd_.ok(); }
    int error() const { return error_; }
    int fd() const { return fd_.get(); }
    const QByteArray &name() const { return name_; }

    // 0 or the errno of the write that failed.
    int Write(const char *data, qsizetype size);

    // Gives the temporary the permission bits `mode` and, where owner is
    // given and the saver may give it, that owner and group (a saver who may
    // not give the file away still gives it the group where it belongs to
    // that group); times, where
    // given (access, modification), too. A file system that keeps no modes
    // or owners keeps what it can, as mv does (setuid, setgid and sticky
    // bits dropped first, then nothing): that is no failure, and modeKept
    // says whether the mode took, keptMode what the file has instead. 0 or
    // the errno of a real failure.
    struct Owner {
        uid_t uid;
        gid_t gid;
    };
    int Keep(mode_t mode, std::optional<Owner> owner = std::nullopt, const struct timespec *times = nullptr,
             const KeepCalls &calls = {});
    bool modeKept() const { return modeKept_; }
    mode_t keptMode() const { return keptMode_; }

    // Flushes the temporary's content to disk: 0 or the errno.
    int Sync();

    // Renames the temporary over `target` in the same folder (renameat2's
    // flags, e.g. RENAME_NOREPLACE) and, unless told not to, flushes the
    // folder, so the rename itself lasts. 0 or the errno; on failure the
    // temporary stays until this object ends, for the caller to try
    // otherwise.
    int Commit(const QByteArray &target, unsigned renameFlags = 0, bool syncFolder = true);
    // For a caller that renamed the temporary itself: it is no longer ours
    // to remove.
    void Committed() { committed_ = true; }

    // The descriptor of the file, which lives on after a Commit.
    int ReleaseFd() { return fd_.release(); }

private:
    int dirFd_;
    Fd fd_;
    QByteArray name_;
    int error_ = 0;
    bool created_ = false;
    bool committed_ = false;
    bool modeKept_ = true;
    mode_t keptMode_ = 0;
};

// The whole replace in one call for a target whose new content is in
// memory: temporary, write, mode and owner, flush, rename, folder flush.
struct ReplaceRequest {
    TempName naming;
    mode_t mode = 0600;
    std::optional<PendingReplace::Owner> owner;
    bool sync = true;
    // Flush the folder after the rename (a replace that must outlast a crash).
    bool syncFolder = true;
    // renameat2's flags for the last step (RENAME_NOREPLACE: make the
    // target only where nothing has its name).
    unsigned renameFlags = 0;
    // Writes the content when given (a test's stand-in for a full disk);
    // otherwise `data` is written.
    std::function<int(int fd, const char *data, qsizetype size)> write;
};

struct ReplaceResult {
    int error = 0;          // 0 when the target was replaced
    bool modeKept = true;   // the file system took the mode asked for
    Fd fd;                  // the new file, when keepOpen was asked
};

ReplaceResult ReplaceFileAt(int dirFd, const QByteArray &target, const QByteArray &data,
                            const ReplaceRequest &request, bool keepOpen = false);
ReplaceResult ReplaceFileAt(int dirFd, const QByteArray &target, const char *data, qsizetype size,
                            const ReplaceRequest &request, bool keepOpen = false);

} // namespace brv
