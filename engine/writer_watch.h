#pragma once
// What the scan folders' watch (platform/file_watch.h) and the daemon's own
// earlier looks show of a file's writers: the file guard's third witness,
// for what neither a lease nor the walk of /proc can show (writers of other
// users, or outside the daemon's PID namespace).
#include <QHash>
#include <QString>
#include <chrono>
#include <ctime>
#include <memory>
#include <sys/types.h>
#include <unordered_map>

#include "common/date_time.h"
#include "common/file_key.h"
#include "platform/file_watch.h"

struct stat;

namespace brv {

// How long a file that was already in its folder when the folder's watch
// began, and unchanged since, is held. Its writer may have opened it before
// the watch and be pausing between two parts of an upload (an uploader's
// pause is seldom more than a few seconds); a writer's next part ends the
// quiet (the watch sees it) and holds the file until that writer's close.
constexpr std::chrono::milliseconds kQuietTime = std::chrono::seconds(10);

class WriterWatch {
public:
    // The watch it makes is timed on clock, which must outlive it.
    explicit WriterWatch(const Clock &clock);
    ~WriterWatch();
    WriterWatch(const WriterWatch &) = delete;
    WriterWatch &operator=(const WriterWatch &) = delete;

    // Watches a scan folder (spelt as its files' paths begin) for opens and
    // writes; dirFd: an open descriptor of it, or -1. A folder whose watch
    // could not be made is blind until a later call makes it.
    FileWatch::WatchResult WatchFolder(const QString &folder, int dirFd);
    // False when the watch, or (where no watch covers the file) a change
    // since the previous look, shows a writer that /proc may not have
    // shown. Ends the look at the file. kernelSaysNobodyHolds: a lease was
    // granted a moment ago, which outweighs what the watch only presumes.
    bool NoWriterSeen(const QString &path, const struct stat &st, bool kernelSaysNobodyHolds);
    // Drops what NoWriterSeen remembered of this file (device and inode).
    void Forget(const struct stat &st);
    // How many files NoWriterSeen remembers.
    std::size_t RememberedCount() const { return seen_.size(); }
    QString WatchError() { return watch().Error(); }
    // For tests: the watch to use.
    void SetFileWatch(std::unique_ptr<FileWatch> watch);

    // Whether a watch-related warning was already logged (once per program;
    // for a missing instance, once until it is made).
    bool warnedNoRoom = false;
    bool warnedUnavailable = false;
    bool warnedNoInstance = false;

private:
    FileWatch &watch();

    const Clock &clock_;
    std::unique_ptr<FileWatch> watch_;
    // Size and times of files outside any watch at their previous look.
    struct Seen {
        off_t size;
        struct timespec mtime, ctime;
        Clock::Monotonic at;
        Clock::Monotonic still; // the first look that found it as it is
    };
    std::unordered_map<FileKey, Seen, FileKeyHash> seen_;
    size_t seenPrunedAt_ = 0;
    // Folders whose latest watch could not be made, with when that was.
    QHash<QString, Clock::Monotonic> blind_;
    qsizetype blindPrunedAt_ = 0;
};

} // namespace brv
