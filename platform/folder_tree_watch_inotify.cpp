// The folder-tree watch through inotify: what changes below one folder,
// for the desktop's change notifications. The watched folder is resolved
// once, when the watch begins; every folder is opened one name at a time,
// never through a link, and watched through the descriptor so opened.
#include "platform/folder_tree_watch.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "common/dir_entries.h"
#include "common/file_helpers.h"
#include "platform/inotify_reader.h"

namespace brv {
namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

class InotifyFolderTreeWatch final : public FolderTreeWatch {
public:
    InotifyFolderTreeWatch(QString root, Handler onChange)
        : root_(std::move(root)), onChange_(std::move(onChange)), reader_(16384) {}

    ~InotifyFolderTreeWatch() override { *alive_ = false; }

    // False when the root folder, open as rootFd, cannot be watched.
    bool start(int rootFd) {
        if (!reader_.Open()) return false;
        const int wd = reader_.AddWatchAt(rootFd, kMask);
        if (wd < 0) return false;
        watches_.insert(wd, root_);
        walk(rootFd, root_, nullptr);
        reader_.OnReady([this] { drain(); });
        return true;
    }

    QString Root() const override { return root_; }

private:
    static constexpr uint32_t kMask =
        IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR;

    // The folder `path` spells (the root or a folder below it), opened one
    // name at a time from the top, never through a link: the root's path is
    // the resolved one, so a link anywhere on the way is one put there
    // since, and ends the open. The watch holds no descriptor between
    // events: one held on the root would keep the kernel from telling that
    // it was removed.
    static Fd openNoLinks(const QString &path) {
        Fd at(::open("/", kFolderFlags));
        for (const QByteArray &name : QFile::encodeName(path).split('/')) {
            if (name.isEmpty() || !at.ok()) continue;
            at.reset(::openat(at.get(), name.constData(), kFolderFlags | O_NOFOLLOW));
        }
        return at;
    }

    // Watches every folder below the one open as `fd` (spelt `path`),
    // depth first, holding one descriptor per level. With `found`, every
    // entry met is reported there as made: the folder is new to the tree,
    // and what was put in it before its watch began has no event of its
    // own; their names wait in caughtUp_ for the events that may follow.
    void walk(int fd, const QString &path, std::vector<FolderTreeChange> *found) {
        const size_t firstFound = found ? found->size() : 0;
        struct Level {
            Fd fd;
            QString path;
            std::vector<QByteArray> folders;
            size_t next = 0;
        };
        std::vector<Level> levels;
        const auto list = [&](Fd folderFd, const QString &folderPath) {
            Level level{std::move(folderFd), folderPath, {}, 0};
            ForEachEntry(level.fd.get(), [&](const DirEntry &e) {
                bool isFolder = e.type == DT_DIR;
                if (e.type == DT_UNKNOWN) {
                    struct stat st;
                    isFolder = ::fstatat(e.dirFd, e.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
                }
                if (isFolder) {
                    level.folders.emplace_back(e.name);
                } else if (found) {
                    found->push_back({FolderTreeChange::Kind::Created, false,
                                      folderPath + QLatin1Char('/') + QFile::decodeName(QByteArray(e.name)), {}});
                }
                return true;
            });
            levels.push_back(std::move(level));
        };
        list(Fd(::openat(fd, ".", kFolderFlags)), path);
        while (!levels.empty()) {
            Level &top = levels.back();
            if (top.next >= top.folders.size()) {
                levels.pop_back();
                continue;
            }
            const QByteArray name = top.folders[top.next++];
            const QString inner = top.path + QLatin1Char('/') + QFile::decodeName(name);
            // A link put there since the listing is not followed.
            Fd innerFd(::openat(top.fd.get(), name.constData(), kFolderFlags | O_NOFOLLOW));
            if (!innerFd.ok()) continue; // gone, or no descriptor left: it is not watched
            const int wd = reader_.AddWatchAt(innerFd.get(), kMask);
            if (wd >= 0) watches_.insert(wd, inner);
            if (found) found->push_back({FolderTreeChange::Kind::Created, true, inner, {}});
            list(std::move(innerFd), inner);
        }
        if (found)
            for (size_t i = firstFound; i < found->size(); ++i) caughtUp_.insert((*found)[i].Path);
    }

    // A folder new to the tree (made, or moved in from outside): watched,
    // with everything below it, and all that is already in it reported.
    void addNewFolder(const QString &path, std::vector<FolderTreeChange> &changes) {
        const Fd fd = openNoLinks(path);
        if (!fd.ok()) return;
        const int wd = reader_.AddWatchAt(fd.get(), kMask);
        if (wd < 0) return;
        watches_.insert(wd, path);
        walk(fd.get(), path, &changes);
    }

    // A folder moved within the tree: its watches and those below carry on,
    // under the new names.
    void renameFolder(const QString &from, const QString &to) {
        const QString below = from + QLatin1Char('/');
        for (auto it = watches_.begin(); it != watches_.end(); ++it) {
            if (it.value() == from)
                it.value() = to;
            else if (it.value().startsWith(below))
                it.value() = to + it.value().mid(from.size());
        }
    }

    // A folder moved off the tree: nothing below it is watched any more, as
    // its reports would name paths that no longer exist.
    void dropFolder(const QString &path) {
        const QString below = path + QLatin1Char('/');
        for (auto it = watches_.begin(); it != watches_.end();) {
            if (it.value() == path || it.value().startsWith(below)) {
                reader_.RemoveWatch(it.key());
                it = watches_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Reports were lost, and with them folders made meanwhile, moved or
    // removed: every folder of the tree is watched again as it stands now,
    // and a watch on a folder no longer in it is ended.
    void resync() {
        const QHash<int, QString> before = std::exchange(watches_, {});
        const Fd rootFd = openNoLinks(root_);
        const int wd = rootFd.ok() ? reader_.AddWatchAt(rootFd.get(), kMask) : -1;
        if (wd >= 0) {
            watches_.insert(wd, root_);
            walk(rootFd.get(), root_, nullptr);
        }
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            if (!watches_.contains(it.key())) reader_.RemoveWatch(it.key());
    }

    void drain() {
        std::vector<FolderTreeChange> changes;
        // A rename arrives as a "moved from" followed by a "moved to" with
        // the same cookie; a "moved from" without its partner left the tree.
        FolderTreeChange movedFrom;
        bool moving = false;
        uint32_t movedCookie = 0;
        const auto report = [&](FolderTreeChange::Kind what, bool folder, const QString &path) {
            changes.push_back(FolderTreeChange{what, folder, path, QString()});
        };
        const auto flushMovedFrom = [&] {
            if (!moving) return;
            moving = false;
            changes.push_back(movedFrom);
            if (movedFrom.Folder) dropFolder(movedFrom.Path);
        };
        reader_.ReadAll([&](const inotify_event &e) {
            using Kind = FolderTreeChange::Kind;
            if (e.mask & IN_Q_OVERFLOW) {
                flushMovedFrom();
                report(Kind::Overflow, true, root_);
                resync();
                return;
            }
            if (e.mask & IN_IGNORED) {
                watches_.remove(e.wd);
                return;
            }
            const QString folder = watches_.value(e.wd);
            if (folder.isEmpty()) return;
            const bool isDir = e.mask & IN_ISDIR;
            const QString path =
                e.len > 0 ? folder + QLatin1Char('/') + QFile::decodeName(QByteArray(e.name)) : folder;
            if (e.mask & IN_MOVED_TO) {
                if (moving && movedCookie == e.cookie) {
                    moving = false;
                    changes.push_back(FolderTreeChange{Kind::Renamed, isDir, movedFrom.Path, path});
                    if (isDir) renameFolder(movedFrom.Path, path);
                } else {
                    flushMovedFrom();
                    if (caughtUp_.remove(path)) return;
                    report(Kind::Created, isDir, path);
                    if (isDir) addNewFolder(path, changes);
                }
                return;
            }
            flushMovedFrom();
            if (e.mask & IN_MOVED_FROM) {
                movedFrom = FolderTreeChange{Kind::Deleted, isDir, path, QString()};
                moving = true;
                movedCookie = e.cookie;
            } else if (e.mask & IN_CREATE) {
                // Already told by the walk of a folder made at once with it.
                if (caughtUp_.remove(path)) return;
                report(Kind::Created, isDir, path);
                if (isDir) addNewFolder(path, changes);
            } else if (e.mask & IN_DELETE) {
                report(Kind::Deleted, isDir, path);
            } else if (e.mask & IN_DELETE_SELF) {
                // Folders below are reported by their parent; only the root
                // going away is told here.
                if (folder == root_) report(Kind::RootGone, true, folder);
            } else if (e.mask & IN_CLOSE_WRITE) {
                report(Kind::Written, false, path);
            } else if (e.mask & IN_ATTRIB) {
                report(Kind::Attributes, isDir, path);
            }
        });
        flushMovedFrom();
        // Every event of a change the walks found came before the queue
        // ran dry, so none of their names is waited for any longer.
        caughtUp_.clear();
        // Handed on once the kernel's queue is read; a handler that ends the
        // watch ends the reports with it.
        const std::shared_ptr<bool> alive = alive_;
        for (const FolderTreeChange &c : changes) {
            if (!*alive) return;
            onChange_(c);
        }
    }

    QString root_;
    Handler onChange_;
    InotifyReader reader_;
    QHash<int, QString> watches_;
    // Paths a catch-up walk reported as made, whose own creation event may
    // still be in the queue.
    QSet<QString> caughtUp_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace

std::unique_ptr<FolderTreeWatch> WatchFolderTree(const QString &folder, FolderTreeWatch::Handler onChange) {
    if (folder.isEmpty()) return nullptr;
    // Resolved once, a link to a folder included: from here on the watch
    // acts on the folder it opened, and reports spell that folder's path.
    Fd fd(::open(QFile::encodeName(folder).constData(), kFolderFlags));
    if (!fd.ok()) return nullptr;
    char resolved[4096];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd.get());
    const ssize_t n = ::readlink(self.constData(), resolved, sizeof resolved);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof resolved) || resolved[0] != '/') return nullptr;
    const QString root = QDir::cleanPath(QFile::decodeName(QByteArray(resolved, n)));
    auto watch = std::make_unique<InotifyFolderTreeWatch>(root, std::move(onChange));
    if (!watch->start(fd.get())) return nullptr;
    return watch;
}

} // namespace brv
