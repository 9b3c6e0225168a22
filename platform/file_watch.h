#pragma once
// Which files of a watched folder some process has open, or has written to,
// as the kernel reports every process's access, whoever owns the process.
// A daemon that may not look into other users' /proc/<pid>/fd still learns
// of their writers this way, from the moment a folder is watched on.
#include <QByteArray>
#include <QString>
#include <chrono>
#include <ctime>
#include <memory>

#include "common/date_time.h"

namespace brv {

class FileWatch {
public:
    enum class WatchResult {
        Watching,
        NoRoom,      // the per-user limit of watches is used up
        NoInstance,  // no inotify instance to be had (the per-user limit of
                     // instances is used up; the reason is in Error());
                     // asked again at the next watch
        Unavailable  // this folder cannot be watched (the reason is in Error())
    };

    // What the watch has seen of one file.
    struct Activity {
        bool Watched = false; // the file's folder is watched: the rest means something
        int Opens = 0;        // opens seen, less closes seen (never below 0; see kStaleOpen)
        bool Written = false; // written to since the previous look
        // When the folder's watch began (file-time clock): nothing done to
        // the file before this moment has been seen.
        struct timespec WatchedSince {};
        // The folder was made, or moved in, while its parent was watched, or
        // events were lost: whatever was done in it before WatchedSince may
        // be as recent as that moment.
        bool Recent = false;
        // WatchedSince on the monotonic clock, for timing a quiet span.
        Clock::Monotonic WatchBegan{};
        // Written to while no open was counted: a writer that opened the
        // file before the watch began (or whose open the kernel merged with
        // another) still holds it, until a close the count does not account
        // for is seen (or kStaleOpen passes with nothing happening).
        bool UncountedWriter = false;
    };

    virtual ~FileWatch() = default;

    // Watches `folder` from now on, renewing the watch when it already
    // exists. A sub-folder made in a watched folder is watched from the
    // moment its making is read, so are the sub-folders already in it. `folder` is the spelling later looks will use; `dirFd`, when
    // not -1, is an open descriptor of that very folder, so the watch lands
    // on the folder that was opened, not on whatever the path names now.
    virtual WatchResult Watch(const QString &folder, int dirFd = -1) = 0;

    // What has been seen of `name` in `folder` (spelt as given to Watch).
    // A look ends the "written" span: the next look reports only writes
    // made after this one. A close of an open that was never counted (the
    // kernel merged it with another, or it came before the watch) counts as
    // a write: whoever held the file may have written to it unseen.
    virtual Activity Look(const QString &folder, const QByteArray &name) = 0;

    // Why the watch is unavailable, for a log line.
    virtual QString Error() const = 0;
};

// How long a file may stay open with nothing at all happening to it before
// its opens are no longer believed. The kernel merges two identical events
// that follow each other unread, so two closes at once can count as one; a
// count left too high would hold the file for good.
constexpr std::chrono::milliseconds kStaleOpen = std::chrono::minutes(10);

// inotify; when it cannot be set up, a watch that reports Unavailable.
// Every span it times is read from clock, which must outlive the watch.
std::unique_ptr<FileWatch> MakeFileWatch(const Clock &clock);

} // namespace brv
