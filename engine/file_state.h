#pragma once
// Whether a file may be processed now: "Free", "Locked" or "Not Found".
#include <QString>
#include <chrono>
#include <ctime>
#include <functional>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>

#include "engine/engine_context.h"
#include "platform/file_watch.h"

struct stat;

namespace brv {

inline const QString kFileFree = QStringLiteral("Free");
inline const QString kFileLocked = QStringLiteral("Locked");
inline const QString kFileNotFound = QStringLiteral("Not Found");

// The files other processes hold open (through /proc/<pid>/fd) or lock
// (through /proc/locks), keyed by device and inode.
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
//
// What /proc cannot show (a daemon that may not look into every process),
// the scan folders' watch does (platform/file_watch.h): a file some process
// opened after its folder was watched, and not yet closed, is open; so is one
// written to since the previous look. Where no watch covers a file, a file
// whose size or times changed since the previous look counts as being
// written. Where /proc shows every process the walk alone decides, and no
// folder is watched: the watch could only add doubts (merged events) there.
class OpenFileTable {
public:
    OpenFileTable();
    ~OpenFileTable();
    OpenFileTable(const OpenFileTable &) = delete;
    OpenFileTable &operator=(const OpenFileTable &) = delete;

    using SteadyClock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kMaxAge{500};
    static constexpr std::chrono::milliseconds kMinInterval{50};

    enum class Answer { NotOpen, Open, Unsure };

    // st: the file's lstat, taken by the caller at statTakenAt.
    Answer Query(const struct stat &st, SteadyClock::time_point statTakenAt);
    // Forgets the snapshot; the next query walks /proc again.
    void Invalidate() { valid_ = false; }
    // How many walks were made (for the benchmark).
    qint64 WalkCount() const { return walks_; }
    // How many files NoWriterSeen remembers.
    std::size_t RememberedCount() const { return seen_.size(); }

    // Watches a scan folder (spelt as its files' paths begin) for opens and
    // writes; dirFd: an open descriptor of it, or -1.
    FileWatch::WatchResult WatchFolder(const QString &folder, int dirFd);
    // False when the watch, or a change since the previous look, shows a
    // writer that /proc may not have shown. Ends the look at the file.
    // nobodyHolds, asked only when an open count is all the watch holds
    // against the file, may overrule that count (closes the kernel merged
    // leave it too high).
    bool NoWriterSeen(const QString &path, const struct stat &st, const std::function<bool()> &nobodyHolds = {});
    // Drops what NoWriterSeen remembered of this file (device and inode).
    void Forget(const struct stat &st);
    QString WatchError() { return watch().Error(); }
    // Whether the latest walk of /proc (or, before any, a look at it) could
    // read the open files of every process.
    bool SeesEveryProcess();

    // For tests: where the walk looks instead of /proc, and the watch to use.
    void SetProcRoot(const QByteArray &root);
    void SetFileWatch(std::unique_ptr<FileWatch> watch);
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

    std::unordered_set<Key, KeyHash> open_;
    bool valid_ = false;
    enum class Sight { Unknown, All, Partial } sight_ = Sight::Unknown;
    SteadyClock::time_point takenAt_{};
    struct timespec takenAtReal_{};
    // The file whose check made the last walk, and its change time then: a
    // second check of it (a rejected file is checked twice) needs no new walk.
    Key vouched_{0, 0};
    struct timespec vouchedCtime_{};
    qint64 walks_ = 0;
    QByteArray procRoot_ = QByteArrayLiteral("/proc");

    FileWatch &watch();
    std::unique_ptr<FileWatch> watch_;
    // Size and times of files outside any watch at their previous look.
    struct Seen {
        off_t size;
        struct timespec mtime, ctime;
        SteadyClock::time_point at;
    };
    std::unordered_map<Key, Seen, KeyHash> seen_;
    size_t seenPrunedAt_ = 0;
};

// True when this process may read the open-file lists of every process
// under procRoot. When it may not (a daemon that is not root), writers of
// other users are known only through the folder watch.
bool ProcessDescriptorsVisible(const QByteArray &procRoot = QByteArrayLiteral("/proc"));

// Watches a folder the scan is about to read; a watch that cannot be set up
// is said once (a type-1 system line) and the scan goes on without it.
void WatchScanFolder(EngineContext &ctx, const QString &folder, int dirFd);

// The table of a context, made on first use.
OpenFileTable &OpenFilesOf(EngineContext &ctx);

// The state of one file for the Dirsifter dsIndex (-1: CurrentDirsifter),
// whose STABLETIMER it reads. Never opens the file (a FIFO or device would
// block the daemon), never changes it, never throws.
QString GetFileState(EngineContext &ctx, const QString &path, int dsIndex = -1);

// The same for a file a scan queued, at its FullPath. The check answers for
// the file the scan recorded: another file under the name now (a newer
// version renamed onto it since) was never looked at by the scan that queued
// the name, and is "Locked" this round; the next scan gives it a record and a
// check of its own. A record without an identity (not from a scan) is
// checked by its path alone.
QString GetFileState(EngineContext &ctx, const FoundFile &file, int dsIndex = -1);

} // namespace brv
