#pragma once
// Whether another process has a file open, locked or is writing to it: the
// one place that asks, for the state check and for the file actions alike.
//
// Three witnesses, asked in this order:
//  1. The kernel, through a write lease, wherever the daemon may take one
//     (root, or the file's owner, on a local file system; see
//     LeaseRefusalMeansInUse). It is granted only while no other open file
//     refers to the file, so it answers for every opener: processes of any
//     user, in any PID namespace, and kernel file servers (knfsd, ksmbd)
//     whose threads no /proc shows.
//  2. Where no lease can be asked, the walk of /proc (OpenFileTable): every
//     process's open descriptors and /proc/locks.
//  3. Where the daemon does not see every process (not root, or in a PID
//     namespace), the scan folders' watch (platform/file_watch.h) fills in
//     what the other two cannot show. What happened since the previous look
//     (a write) always counts; what the watch can only presume about the
//     present (an open count, a writer whose open it never saw, a file that
//     was there before its folder's watch began) counts only where no lease
//     answered, since the kernel knows better.
#include <QByteArray>
#include <QString>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>

#include "common/file_helpers.h"
#include "engine/engine_context.h"
#include "platform/file_watch.h"

struct stat;

namespace brv {

// How long a file that was already in its folder when the folder's watch
// began, and unchanged since, is held. Its writer may have opened it before
// the watch and be pausing between two parts of an upload (an uploader's
// pause is seldom more than a few seconds); a writer's next part ends the
// quiet (the watch sees it) and holds the file until that writer's close.
constexpr std::chrono::milliseconds kQuietTime = std::chrono::seconds(10);

// What the lease test asks of the system about the daemon itself and a
// file's file system; a test sets its own on a context's table.
struct InUseProbes {
    // The statfs type of the file system under fd; 0 when it cannot be read.
    long (*FileSystemType)(int fd);
    // The user whose leases the daemon may take (root: any; another: only
    // on that user's files). The daemon never changes its user.
    uid_t LeaseUser;
};
// The daemon's own: fstatfs and its effective user id.
const InUseProbes &SystemInUseProbes();

// The files other processes hold open (through /proc/<pid>/fd) or lock
// (through /proc/locks), keyed by device and inode, and what the scan
// folders' watch has seen of them.
//
// One walk of /proc serves many checks, so checking thousands of files in a
// round costs one walk, not one per file. How fresh an answer is:
//  - a snapshot is used for at most kMaxAge (0.5 s) after its walk began;
//  - a file changed (ctime) since the walk began (to the coarse clock tick
//    file times use) cannot be vouched for by it: such a file forces a new walk, or,
//    when the last walk is younger than kMinInterval (50 ms), counts as in
//    use. A writer that opens a file and writes to it is therefore always
//    seen; only a process that opened an unchanged file less than 0.5 s ago
//    can go unseen.
//  - a walk taken after the file's own lstat always answers for it, and
//    goes on answering for it while its change time stays the same.
// Processes of other users are seen only when the daemon runs as root (or
// /proc lets it look); their locks are always seen through /proc/locks.
// Our own process's descriptors do not count.
class OpenFileTable {
public:
    // Every span is timed on clock's monotonic reading, and so is the watch
    // the table makes; clock must outlive the table.
    explicit OpenFileTable(const Clock &clock);
    ~OpenFileTable();
    OpenFileTable(const OpenFileTable &) = delete;
    OpenFileTable &operator=(const OpenFileTable &) = delete;

    static constexpr std::chrono::milliseconds kMaxAge{500};
    static constexpr std::chrono::milliseconds kMinInterval{50};

    enum class Answer { NotOpen, Open, Unsure };

    // st: the file's lstat, taken by the caller at statTakenAt (on the
    // table's clock).
    Answer Query(const struct stat &st, Clock::Monotonic statTakenAt);
    // Forgets the snapshot; the next query walks /proc again.
    void Invalidate() { valid_ = false; }
    // How many walks were made (for the benchmark).
    qint64 WalkCount() const { return walks_; }
    // How many files NoWriterSeen remembers.
    std::size_t RememberedCount() const { return seen_.size(); }

    // Watches a scan folder (spelt as its files' paths begin) for opens and
    // writes; dirFd: an open descriptor of it, or -1.
    FileWatch::WatchResult WatchFolder(const QString &folder, int dirFd);
    // False when the watch, or (where no watch covers the file) a change
    // since the previous look, shows a writer that /proc may not have
    // shown. Ends the look at the file. kernelSaysNobodyHolds: a lease was
    // granted a moment ago, which outweighs what the watch only presumes.
    bool NoWriterSeen(const QString &path, const struct stat &st, bool kernelSaysNobodyHolds);
    // Drops what NoWriterSeen remembered of this file (device and inode).
    void Forget(const struct stat &st);
    QString WatchError() { return watch().Error(); }
    // Whether the walk of /proc shows every process: the latest walk (or,
    // before any, a look at /proc) could read the open files of every
    // process, and the daemon is in no PID namespace of its own.
    bool SeesEveryProcess();

    // For tests: where the walk looks instead of /proc, and the watch to use.
    void SetProcRoot(const QByteArray &root);
    void SetFileWatch(std::unique_ptr<FileWatch> watch);
    // What the lease test asks of the system (SystemInUseProbes unless set).
    const InUseProbes &Probes() const { return probes_; }
    void SetProbes(const InUseProbes &probes) { probes_ = probes; }
    // Whether a watch-related warning was already logged (once per program).
    bool warnedNoRoom = false;
    bool warnedUnavailable = false;

private:
    struct Key {
        dev_t dev;
        ino_t ino;
        bool operator==(const Key &o) const { return dev == o.dev && ino == o.ino; }
    };
    struct KeyHash {
        size_t operator()(const Key &k) const {
            return std::hash<unsigned long long>()(static_cast<unsigned long long>(k.ino) * 1000003ULL ^
                                                   static_cast<unsigned long long>(k.dev));
        }
    };
    void walk();
    void readLocks(pid_t self);
    bool inPidNamespace();

    std::unordered_set<Key, KeyHash> open_;
    bool valid_ = false;
    enum class Sight { Unknown, All, Partial } sight_ = Sight::Unknown;
    std::optional<bool> inPidNamespace_;
    const Clock &clock_;
    Clock::Monotonic takenAt_{};
    struct timespec takenAtReal_{};
    // The file whose check made the last walk, and its change time then: a
    // file looked at again within the coarse tick of its last change (a
    // state check soon after the scan's, another round) needs no new walk.
    Key vouched_{0, 0};
    struct timespec vouchedCtime_{};
    qint64 walks_ = 0;
    QByteArray procRoot_ = QByteArrayLiteral("/proc");
    InUseProbes probes_ = SystemInUseProbes();

    FileWatch &watch();
    std::unique_ptr<FileWatch> watch_;
    // Size and times of files outside any watch at their previous look.
    struct Seen {
        off_t size;
        struct timespec mtime, ctime;
        Clock::Monotonic at;
    };
    std::unordered_map<Key, Seen, KeyHash> seen_;
    size_t seenPrunedAt_ = 0;
};

// True when this process may read the open-file lists of every process
// under procRoot. When it may not (a daemon that is not root), writers of
// other users are known only through the folder watch.
bool ProcessDescriptorsVisible(const QByteArray &procRoot = QByteArrayLiteral("/proc"));

// True when this process runs in a PID namespace of its own (a container):
// the NSpid line of procRoot/self/status lists more than one id, or, where
// /proc was mounted inside that namespace and so lists one, procRoot/self/ns/pid
// names another namespace than the machine's first. Its /proc shows only the
// processes of that namespace, whoever runs it.
bool InPidNamespace(const QByteArray &procRoot = QByteArrayLiteral("/proc"));

// Watches a folder the scan is about to read; a watch that cannot be set up
// is said once (a type-1 system line) and the scan goes on without it.
void WatchScanFolder(EngineContext &ctx, const QString &folder, int dirFd);

// The table of a context, made on first use, on the context's clock.
OpenFileTable &OpenFilesOf(EngineContext &ctx);

// The state check's question: whether anything shows another process
// holding or writing the file at path (native: its encoded name), whose
// lstat st was taken at statTakenAt (ctx.clock). Asks the witnesses in the
// order above. No lease outlives the check: the file's action asks again.
bool InUseForStateCheck(EngineContext &ctx, const QString &path, const QByteArray &native, const struct stat &st,
                        Clock::Monotonic statTakenAt);

// Whether a process holds the file open or locked at this moment, asked of
// the kernel when it can answer for every process (a lease is granted only
// on a file nobody else has open), else from a fresh walk of /proc. dirFd
// and name: the entry, st: its lstat. The file is opened for reading a
// moment to ask; a file that changed identity meanwhile counts as in use.
bool FileInUseNow(EngineContext *ctx, int dirFd, const QByteArray &name, const struct stat &st);
// The same for a file this process has open itself (the source of a copy,
// fd): the lease is asked on that very descriptor.
bool OpenFileInUseNow(EngineContext *ctx, int fd, const struct stat &st);

// A file the daemon moved or deleted has left the folder it was looked at
// in: what the state check remembered of it (st: its lstat) would only hold
// memory, a backlog's worth. Wherever it is looked at next is a first look.
void ForgetLooks(EngineContext *ctx, const struct stat &st);

// Whether the kernel's refusal of a write lease (EAGAIN) means another
// holder on a file system of this statfs type. Only on local file systems:
// a network client (CIFS, SMB2, NFS, 9p, FUSE, Ceph, ...) refuses one
// whenever the server granted it no caching, held or not; there the walk
// of /proc (and the folder watch) answer instead.
bool LeaseRefusalMeansInUse(long fileSystemType);

} // namespace brv
