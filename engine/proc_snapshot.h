#pragma once
// The files other processes hold open (through /proc/<pid>/fd) or lock
// (through /proc/locks), keyed by device and inode: the file guard's second
// witness, asked where no lease can answer.
#include <QByteArray>
#include <chrono>
#include <ctime>
#include <optional>
#include <sys/types.h>
#include <unordered_set>

#include "common/date_time.h"
#include "common/thread_check.h"
#include "common/file_key.h"

struct stat;

namespace brv {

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
class ProcSnapshot {
public:
    // Every span is timed on clock's monotonic reading; clock must outlive
    // the snapshot.
    explicit ProcSnapshot(const Clock &clock) : clock_(clock) {}

    static constexpr std::chrono::milliseconds kMaxAge{500};
    static constexpr std::chrono::milliseconds kMinInterval{50};

    enum class Answer { NotOpen, Open, Unsure };

    // st: the file's lstat, taken by the caller at statTakenAt (on the
    // snapshot's clock).
    Answer Query(const struct stat &st, Clock::Monotonic statTakenAt);
    // Forgets the snapshot; the next query walks /proc again.
    void Invalidate() {
        thread_(kWhat);
        valid_ = false;
    }
    // A fresh walk's answer, for an action that asks at the moment it acts.
    bool OpenNow(const struct stat &st);
    // How many walks were made (for the benchmark).
    qint64 WalkCount() const {
        thread_(kWhat);
        return walks_;
    }
    // Whether the walk of /proc shows every process: the latest walk (or,
    // before any, a look at /proc) could read the open files of every
    // process, and the daemon is in no PID namespace of its own.
    bool SeesEveryProcess();
    // For tests: where the walk looks instead of /proc.
    void SetProcRoot(const QByteArray &root);

private:
    void walk();
    void readLocks(pid_t self);
    bool inPidNamespace();

    // The snapshot is the engine thread's: unlocked, and filled by one walk.
    static constexpr const char *kWhat = "the file guard";
    ThreadCheck thread_;
    const Clock &clock_;
    std::unordered_set<FileKey, FileKeyHash> open_;
    bool valid_ = false;
    enum class Sight { Unknown, All, Partial } sight_ = Sight::Unknown;
    std::optional<bool> inPidNamespace_;
    Clock::Monotonic takenAt_{};
    struct timespec takenAtReal_{};
    // The file whose check made the last walk, and its change time then: a
    // file looked at again within the coarse tick of its last change (a
    // state check soon after the scan's, another round) needs no new walk.
    FileKey vouched_{0, 0};
    struct timespec vouchedCtime_{};
    qint64 walks_ = 0;
    QByteArray procRoot_ = QByteArrayLiteral("/proc");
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

} // namespace brv
