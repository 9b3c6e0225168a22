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
// blocks as any other would: only the open itself never waits.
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

// The calls that put a file under a name and make it last, each answering 0
// or an errno. Production takes the system's; the object that does the file
// work (a move, a store's lock) holds a table a test may replace, to make a
// step fail or act in the middle of it.
struct FileCalls {
    using RenameCall = std::function<int(int fromDir, const char *from, int toDir, const char *to, unsigned flags)>;
    using LinkCall = std::function<int(int fromDir, const char *from, int toDir, const char *to)>;
    using UnlinkCall = std::function<int(int dir, const char *name)>;
    using FsyncCall = std::function<int(int fd)>;
    RenameCall Rename; // renameat2
    LinkCall Link;     // linkat, following no link
    UnlinkCall Unlink; // unlinkat of a file
    FsyncCall Fsync;
    KeepCalls Keep;

    FileCalls();
    // The system's calls, made once.
    static const FileCalls &System();
};

// How a rename that replaces nothing gave the file its new name, where it
// did: the file system refused to replace (Refusing), a second name was
// made and the first removed (Linked), or, where the file system has
// neither, the name was looked at and then renamed onto (Looked: another
// program that takes the name in between loses its file).
enum class NoReplaceWay { None, Refusing, Linked, Looked };

struct NoReplaceResult {
    int error = 0; // EEXIST: the name is taken
    NoReplaceWay way = NoReplaceWay::None;
};

// The one rename that never replaces anything: renameat2's RENAME_NOREPLACE;
// else a hard link and the old name's removal, a link whose old name cannot
// be removed being taken back so the file never ends up under two names;
// else, where mayLook, a look and a plain rename (EOPNOTSUPP with way None
// otherwise: the caller makes the name in its own way).
NoReplaceResult RenameNoReplaceAt(int fromDir, const char *from, int toDir, const char *to, bool mayLook = true,
                                  const FileCalls &calls = FileCalls::System());

// Flushes a folder, so the names made in it last; dirFd may be an O_PATH
// descriptor. 0 or the errno.
int SyncFolder(int dirFd, const FileCalls &calls = FileCalls::System());

// How a commit puts the temporary in place.
enum class CommitMode {
    Replace,   // over whatever has the target's name
    NoReplace, // only where nothing has it (RenameNoReplaceAt)
    Exchange,  // only over the very file the caller judged: an exchange shows what it took out, and another
               // file is put back (EAGAIN); where the file system knows no exchange, the name is looked at
               // just before the rename
};

struct CommitOptions {
    bool syncFolder = true;
    // Exchange: the lstat of the file the target must still be.
    const struct stat *judged = nullptr;
    // NoReplace on a file system with neither the flag nor hard links: a
    // look and a rename will do. Otherwise EOPNOTSUPP, and way() is None.
    bool mayLook = true;
};

// The temporary of one replace: made new in the target's folder, written,
// given its mode and owner, flushed, then renamed over the target. Until the
// rename it is removed however its holder leaves, so a failed replace leaves
// nothing behind but the untouched target. The first error of a write, a
// Keep or a flush is kept, and the commit answers it instead of renaming.
class PendingReplace {
public:
    // Makes the temporary in dirFd, owner-only until Keep gives it its mode.
    // ok() is false on failure, with error() saying why. calls must outlive
    // the object.
    PendingReplace(int dirFd, const TempName &naming, const FileCalls &calls = FileCalls::System());
    // Makes `target` itself, where nothing has its name (O_EXCL), for a file
    // system on which no temporary can take a name without replacing: the
    // commit then only flushes. Removed again unless committed.
    struct InPlace {};
    PendingReplace(int dirFd, const QByteArray &target, InPlace, const FileCalls &calls = FileCalls::System());
    ~PendingReplace();
    PendingReplace(const PendingReplace &) = delete;
    PendingReplace &operator=(const PendingReplace &) = delete;

    bool ok() const { return fd_.ok(); }
    int error() const { return error_; }
    int fd() const { return fd_.get(); }
    const QByteArray &name() const { return name_; }

    // 0 or the errno of the write that failed (kept for the commit).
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
    int Keep(mode_t mode, std::optional<Owner> owner = std::nullopt, const struct timespec *times = nullptr);
    bool modeKept() const { return modeKept_; }
    mode_t keptMode() const { return keptMode_; }

    // Flushes the temporary's content to disk: 0 or the errno.
    int Sync();

    // Closes the temporary's descriptor: a network file system may say only
    // now that the data did not arrive. 0 or the errno (kept).
    int Close();

    // Puts the temporary in place as mode says and, unless told not to,
    // flushes the folder, so the rename itself lasts. 0 or the errno (the
    // first one kept from before, if any); on failure the temporary stays
    // until this object ends, for the caller to try otherwise.
    int Commit(const QByteArray &target, CommitMode mode = CommitMode::Replace, const CommitOptions &options = {});
    // How the last NoReplace commit went about it.
    NoReplaceWay way() const { return way_; }

    // The descriptor of the file, which lives on after a Commit.
    int ReleaseFd() { return fd_.release(); }

private:
    int keep(int e) {
        if (e != 0 && error_ == 0) error_ = e;
        return e;
    }
    int exchange(const QByteArray &target, const struct stat &judged);

    int dirFd_;
    const FileCalls &calls_;
    Fd fd_;
    QByteArray name_;
    int error_ = 0;
    bool created_ = false;
    bool inPlace_ = false;
    bool committed_ = false;
    bool modeKept_ = true;
    mode_t keptMode_ = 0;
    NoReplaceWay way_ = NoReplaceWay::None;
};

// The whole replace in one call for a target whose new content is in
// memory: temporary, write, mode and owner, flush, commit, folder flush. A
// NoReplace target on a file system with neither the flag nor hard links
// (FUSE FAT) is made by an exclusive create of its own name instead.
struct ReplaceRequest {
    TempName naming;
    mode_t mode = 0600;
    std::optional<PendingReplace::Owner> owner;
    bool sync = true;
    // Flush the folder after the rename (a replace that must outlast a crash).
    bool syncFolder = true;
    CommitMode commit = CommitMode::Replace;
    // Writes the content when given (a test's stand-in for a full disk);
    // otherwise `data` is written.
    std::function<int(int fd, const char *data, qsizetype size)> write;
};

struct ReplaceResult {
    int error = 0;          // 0 when the target was replaced
    bool modeKept = true;   // the file system took the mode asked for
    mode_t keptMode = 0;    // what it holds instead
    NoReplaceWay way = NoReplaceWay::None;
    bool inPlace = false;   // made by an exclusive create of its own name
    Fd fd;                  // the new file, when keepOpen was asked
};

ReplaceResult ReplaceFileAt(int dirFd, const QByteArray &target, const QByteArray &data,
                            const ReplaceRequest &request, bool keepOpen = false,
                            const FileCalls &calls = FileCalls::System());
ReplaceResult ReplaceFileAt(int dirFd, const QByteArray &target, const char *data, qsizetype size,
                            const ReplaceRequest &request, bool keepOpen = false,
                            const FileCalls &calls = FileCalls::System());

} // namespace brv
