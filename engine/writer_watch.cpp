#include "engine/writer_watch.h"

#include <QFile>
#include <sys/stat.h>

namespace brv {

WriterWatch::WriterWatch(const Clock &clock) : clock_(clock) {}
WriterWatch::~WriterWatch() = default;

void WriterWatch::SetFileWatch(std::unique_ptr<FileWatch> watch) { watch_ = std::move(watch); }

FileWatch &WriterWatch::watch() {
    if (!watch_) watch_ = MakeFileWatch(clock_);
    return *watch_;
}

FileWatch::WatchResult WriterWatch::WatchFolder(const QString &folder, int dirFd) {
    const FileWatch::WatchResult result = watch().Watch(folder, dirFd);
    if (result == FileWatch::WatchResult::Watching) {
        blind_.remove(folder);
        return result;
    }
    const auto now = clock_.MonotonicNow();
    blind_.insert(folder, now);
    // Folders no scan reaches any more (dated ones, a reload) leave their
    // entries: drop the ones not tried for a day whenever the table has doubled.
    if (blind_.size() > 2 * blindPrunedAt_ + 1024) {
        blind_.removeIf([&](const std::pair<const QString &, Clock::Monotonic &> &e) {
            return now - e.second > std::chrono::hours(25);
        });
        blindPrunedAt_ = blind_.size();
    }
    return result;
}

void WriterWatch::Forget(const struct stat &st) { seen_.erase(FileKey::Of(st)); }

bool WriterWatch::NoWriterSeen(const QString &path, const struct stat &st, bool kernelSaysNobodyHolds) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // No folder watched yet: nothing to ask.
    const FileWatch::Activity a =
        watch_ ? watch_->Look(path.left(slash < 0 ? 0 : slash), QFile::encodeName(path.mid(slash + 1)))
               : FileWatch::Activity{};
    const auto now = clock_.MonotonicNow();
    const FileKey key = FileKey::Of(st);
    Seen fresh{st.st_size, st.st_mtim, st.st_ctim, now, now};
    const auto it = seen_.find(key);
    bool changed = false;
    if (it != seen_.end()) {
        const Seen &o = it->second;
        changed = o.size != fresh.size || o.mtime.tv_sec != fresh.mtime.tv_sec ||
                  o.mtime.tv_nsec != fresh.mtime.tv_nsec || o.ctime.tv_sec != fresh.ctime.tv_sec ||
                  o.ctime.tv_nsec != fresh.ctime.tv_nsec;
        if (!changed) fresh.still = o.still;
        it->second = fresh;
    } else {
        seen_.emplace(key, fresh);
        // Files that went away leave their entries: drop the ones not looked
        // at for an hour whenever the table has doubled.
        if (seen_.size() > 2 * seenPrunedAt_ + 1024) {
            for (auto e = seen_.begin(); e != seen_.end();)
                e = now - e->second.at > std::chrono::hours(1) ? seen_.erase(e) : std::next(e);
            seenPrunedAt_ = seen_.size();
        }
    }
    if (!a.Watched) {
        // A folder whose watch could not be made: nothing of its writers is
        // seen, so a file goes only once it has been seen unchanged for the
        // quiet time (an uploader's pause is seldom longer).
        if (blind_.contains(path.left(slash < 0 ? 0 : slash))) return now - fresh.still >= kQuietTime;
        // No watch asked for: a change since the previous look is a writer at work.
        return !changed;
    }
    // Written since the previous look: no lease can say otherwise, the
    // writer may open the file again for its next part.
    if (a.Written) return false;
    if (kernelSaysNobodyHolds) return true;
    // Opens seen and not yet closed, and a writer whose open the watch
    // never saw (it opened before the watch began): held until its close.
    if (a.Opens > 0 || a.UncountedWriter) return false;
    // Unchanged since before its folder's watch began (so nothing of it has
    // been seen): its writer may hold it unseen, between two parts. The
    // change time, which no writer can set, tells; a change made just after
    // the watch began may carry a time a tick earlier, and waits too.
    const bool unchangedSinceWatch = NotBefore(a.WatchedSince, st.st_ctim);
    if (unchangedSinceWatch && now - a.WatchBegan < kQuietTime) return false;
    return true;
}

} // namespace brv
