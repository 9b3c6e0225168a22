// The file watch through inotify: open and close events come for every
// process that touches a file in a watched folder, so counting them tells
// which files are open now, as far as the opens happened after the watch
// began; modify events tell of writers whose open came earlier.
#include "platform/file_watch.h"

#include <QFile>
#include <QHash>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <unordered_map>
#include <vector>

#include "common/dir_entries.h"
#include "platform/inotify_reader.h"

namespace brv {
namespace {

constexpr uint32_t kEvents = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                             IN_DELETE | IN_CREATE | IN_ONLYDIR | IN_EXCL_UNLINK;
// How deep, and how many folders of, a tree made at once (mkdir -p, or a
// tree moved in) are watched from the report of its making; the rest is
// watched when the scan reaches it. Bounds the work done between two events.
constexpr int kNewTreeDepth = 32;
constexpr int kNewTreeFolders = 1000;
// A folder no scan has come back to for this long is no longer watched: a
// reload may have dropped it, and watches are a per-user resource.
constexpr auto kUnvisitedWatch = std::chrono::hours(25);
constexpr auto kPruneEvery = std::chrono::minutes(1);

class InotifyFileWatch final : public FileWatch {
public:
    explicit InotifyFileWatch(const Clock &clock) : clock_(clock), reader_(64 * 1024) {
        // Read as events come, so the kernel's queue never overflows while
        // no file is being checked; a look reads what is left first.
        reader_.OnReady([this] { drain(); });
        reader_.Open();
        lastPrune_ = clock_.MonotonicNow();
    }

    WatchResult Watch(const QString &folder, int dirFd) override {
        if (!reader_.IsOpen()) {
            error_ = reader_.Error();
            return WatchResult::Unavailable;
        }
        const auto now = clock_.MonotonicNow();
        if (now - lastPrune_ > kPruneEvery) prune(now);
        int wd = dirFd >= 0 ? reader_.AddWatchAt(dirFd, kEvents) : -1;
        if (wd < 0 && errno != ENOSPC) wd = reader_.AddWatch(QFile::encodeName(folder), kEvents);
        if (wd < 0) {
            if (errno == ENOSPC) return WatchResult::NoRoom;
            error_ = QString::fromLocal8Bit(std::strerror(errno));
            return WatchResult::Unavailable;
        }
        const auto old = wdOf_.constFind(folder);
        if (old != wdOf_.constEnd() && old.value() != wd) {
            // The spelling now names another folder.
            const auto f = folders_.find(old.value());
            if (f != folders_.end()) f->second.spellings.removeAll(folder);
        }
        wdOf_.insert(folder, wd);
        const bool fresh = folders_.find(wd) == folders_.end();
        Folder &f = folders_[wd];
        // Taken after the watch is in place, on the fine clock: a file time
        // is never later than it for a change made before this moment (file
        // times come from the coarse clock, or the fine one at its newest).
        if (fresh) {
            ::clock_gettime(CLOCK_REALTIME, &f.since);
            f.began = clock_.MonotonicNow();
        }
        if (!f.spellings.contains(folder)) f.spellings.append(folder);
        f.visited = now;
        return WatchResult::Watching;
    }

    Activity Look(const QString &folder, const QByteArray &name) override {
        drain();
        Activity a;
        const auto w = wdOf_.constFind(folder);
        if (w == wdOf_.constEnd()) return a;
        const auto f = folders_.find(w.value());
        if (f == folders_.end()) return a;
        a.Watched = true;
        a.WatchedSince = f->second.since;
        a.Recent = f->second.recent;
        a.WatchBegan = f->second.began;
        const auto r = f->second.files.find(name);
        if (r == f->second.files.end()) return a;
        if ((r->opens > 0 || r->uncountedWriter) && clock_.MonotonicNow() - r->last > kStaleOpen) {
            r->opens = 0;
            r->uncountedWriter = false;
        }
        a.Opens = r->opens;
        a.Written = r->written;
        a.UncountedWriter = r->uncountedWriter;
        r->written = false;
        if (r->opens == 0 && !r->uncountedWriter) f->second.files.erase(r);
        return a;
    }

    QString Error() const override { return reader_.IsOpen() ? error_ : reader_.Error(); }

private:
    struct Record {
        int opens = 0;
        bool written = false;
        bool uncountedWriter = false; // see Activity::UncountedWriter
        Clock::Monotonic last{}; // the latest event about it
    };
    struct Folder {
        QHash<QByteArray, Record> files;
        QStringList spellings;
        Clock::Monotonic visited;
        // Compared with file times, so read from the kernel's clock they
        // come from, never from the Clock.
        struct timespec since {};
        Clock::Monotonic began{}; // since, on the monotonic clock
        bool recent = false; // see Activity::Recent
    };

    void forget(int wd) {
        const auto f = folders_.find(wd);
        if (f == folders_.end()) return;
        for (const QString &s : f->second.spellings) {
            const auto w = wdOf_.constFind(s);
            if (w != wdOf_.constEnd() && w.value() == wd) wdOf_.erase(w);
        }
        folders_.erase(f);
    }

    void prune(Clock::Monotonic now) {
        lastPrune_ = now;
        std::vector<int> stale;
        for (const auto &[wd, f] : folders_)
            if (now - f.visited > kUnvisitedWatch) stale.push_back(wd);
        for (const int wd : stale) {
            reader_.RemoveWatch(wd);
            forget(wd);
        }
    }

    // Watches a folder just made (or moved) in a watched one under each of
    // its parent's spellings, and the folders already made inside it.
    void watchNewFolder(const QStringList &parentSpellings, const QByteArray &name) {
        struct Pending {
            QStringList spellings;
            int depth;
        };
        std::vector<Pending> todo;
        QStringList first;
        for (const QString &p : parentSpellings) first.append(p + QLatin1Char('/') + QFile::decodeName(name));
        todo.push_back({first, 0});
        const auto now = clock_.MonotonicNow();
        for (int added = 0; !todo.empty() && added < kNewTreeFolders; ++added) {
            const Pending next = std::move(todo.back());
            todo.pop_back();
            if (next.spellings.isEmpty()) continue;
            const QByteArray path = QFile::encodeName(next.spellings.first());
            // Never through a link put in the folder's place meanwhile.
            const int wd = reader_.AddWatch(path, kEvents | IN_DONT_FOLLOW);
            if (wd < 0) continue; // no room: the scan says so when it reaches the folder
            const bool fresh = folders_.find(wd) == folders_.end();
            Folder &f = folders_[wd];
            if (fresh) {
                ::clock_gettime(CLOCK_REALTIME, &f.since);
                f.began = clock_.MonotonicNow();
                f.recent = true;
            }
            for (const QString &s : next.spellings) {
                if (!f.spellings.contains(s)) f.spellings.append(s);
                wdOf_.insert(s, wd);
            }
            f.visited = now;
            if (!fresh || next.depth >= kNewTreeDepth) continue;
            ForEachEntryAt(
                AT_FDCWD, path.constData(),
                [&](const DirEntry &e) {
                    if (added + static_cast<int>(todo.size()) >= kNewTreeFolders) return false;
                    if (e.type != DT_DIR) return true;
                    QStringList inner;
                    for (const QString &s : next.spellings)
                        inner.append(s + QLatin1Char('/') + QFile::decodeName(QByteArray(e.name)));
                    todo.push_back({inner, next.depth + 1});
                    return true;
                },
                O_NOFOLLOW);
        }
    }

    // Reads every event the kernel holds. Touches only these tables, so it
    // is safe from an event handler and from a look alike.
    void drain() {
        std::unordered_map<uint32_t, Record> moving;
        reader_.ReadAll([&](const inotify_event &ev) { handle(ev, moving); });
    }

    void handle(const inotify_event &ev, std::unordered_map<uint32_t, Record> &moving) {
        if (ev.mask & IN_Q_OVERFLOW) {
            // Events were lost: opens can no longer be counted, every file
            // that was active is taken as written since its last look, and
            // every watch starts afresh from now (so every file unchanged
            // since waits out a quiet span).
            struct timespec now;
            ::clock_gettime(CLOCK_REALTIME, &now);
            const auto monotonicNow = clock_.MonotonicNow();
            for (auto &[wd, f] : folders_) {
                f.since = now;
                f.began = monotonicNow;
                f.recent = true;
                for (Record &r : f.files) {
                    r.opens = 0;
                    r.uncountedWriter = false;
                    r.written = true;
                }
            }
            return;
        }
        const auto f = folders_.find(ev.wd);
        if (f == folders_.end()) return;
        if (ev.mask & IN_IGNORED) {
            forget(ev.wd);
            return;
        }
        if (ev.len == 0) return;
        const QByteArray name(ev.name, static_cast<qsizetype>(::strnlen(ev.name, ev.len)));
        if (ev.mask & IN_ISDIR) {
            // A writer that makes a folder and writes into it at once: the
            // sooner the folder is watched, the fewer of its opens are missed.
            if (ev.mask & (IN_CREATE | IN_MOVED_TO)) watchNewFolder(f->second.spellings, name);
            return;
        }
        auto &files = f->second.files;
        if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
            const auto r = files.find(name);
            if (r != files.end()) {
                if (ev.mask & IN_MOVED_FROM) moving[ev.cookie] = *r;
                files.erase(r);
            }
            return;
        }
        if (ev.mask & IN_MOVED_TO) {
            // Open descriptors follow the file to its new name; a file that
            // came from outside the watched folders brings nothing we know.
            const auto m = moving.find(ev.cookie);
            if (m != moving.end()) {
                files.insert(name, m->second);
                moving.erase(m);
            } else {
                files.remove(name);
            }
            return;
        }
        const auto now = clock_.MonotonicNow();
        if (ev.mask & (IN_OPEN | IN_MODIFY)) {
            Record &r = files[name];
            r.last = now;
            if (ev.mask & IN_OPEN) r.opens += 1;
            if (ev.mask & IN_MODIFY) {
                r.written = true;
                // Nobody we counted has it open: the writer opened it unseen.
                if (r.opens == 0) r.uncountedWriter = true;
            }
        }
        if (ev.mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
            const auto r = files.find(name);
            if (r == files.end() || r->opens == 0) {
                // An open we never counted: made before the watch, or merged
                // by the kernel with another one. Its holder may have written;
                // one that was seen writing has now let go.
                Record &unseen = files[name];
                unseen.last = now;
                unseen.written = true;
                unseen.uncountedWriter = false;
                return;
            }
            r->last = now;
            if (r->opens > 0) r->opens -= 1;
            // Every writer we know of is done: what it wrote is complete.
            if ((ev.mask & IN_CLOSE_WRITE) && r->opens == 0 && !r->uncountedWriter) r->written = false;
            if (r->opens == 0 && !r->written && !r->uncountedWriter) files.erase(r);
        }
    }

    const Clock &clock_;
    InotifyReader reader_;
    QString error_;
    std::unordered_map<int, Folder> folders_;
    QHash<QString, int> wdOf_;
    Clock::Monotonic lastPrune_{};
};

} // namespace

std::unique_ptr<FileWatch> MakeFileWatch(const Clock &clock) {
    return std::make_unique<InotifyFileWatch>(clock);
}

} // namespace brv
