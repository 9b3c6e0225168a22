// The folder-tree watch through inotify: what changes below one folder,
// for the desktop's change notifications.
#include "platform/folder_tree_watch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#include "common/dir_entries.h"
#include "platform/inotify_reader.h"

namespace brv {
namespace {

class InotifyFolderTreeWatch final : public FolderTreeWatch {
public:
    InotifyFolderTreeWatch(QString root, Handler onChange)
        : root_(std::move(root)), onChange_(std::move(onChange)), reader_(16384) {}

    ~InotifyFolderTreeWatch() override { *alive_ = false; }

    // False when the root folder cannot be watched.
    bool start() {
        if (!reader_.Open()) return false;
        if (!add(root_)) return false;
        addBelow(root_);
        reader_.OnReady([this] { drain(); });
        return true;
    }

    QString Root() const override { return root_; }

private:
    static constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB |
                                      IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

    bool add(const QString &folder) {
        const int wd = reader_.AddWatch(QFile::encodeName(folder), kMask);
        if (wd < 0) return false;
        watches_.insert(wd, folder);
        return true;
    }

    // Every folder below `folder`, through the one listing helper; a link
    // is never a folder here.
    void addBelow(const QString &folder) {
        std::vector<QString> todo{folder};
        while (!todo.empty()) {
            const QString next = std::move(todo.back());
            todo.pop_back();
            ForEachEntryAt(
                AT_FDCWD, QFile::encodeName(next).constData(),
                [&](const DirEntry &e) {
                    bool isFolder = e.type == DT_DIR;
                    if (e.type == DT_UNKNOWN) {
                        struct stat st;
                        isFolder = ::fstatat(e.dirFd, e.name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
                    }
                    if (!isFolder) return true;
                    const QString path = next + QLatin1Char('/') + QFile::decodeName(QByteArray(e.name));
                    add(path);
                    todo.push_back(path);
                    return true;
                },
                O_NOFOLLOW);
        }
    }

    void addTree(const QString &folder) {
        add(folder);
        addBelow(folder);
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
            changes.push_back(movedFrom);
            moving = false;
        };
        reader_.ReadAll([&](const inotify_event &e) {
            using Kind = FolderTreeChange::Kind;
            if (e.mask & IN_Q_OVERFLOW) {
                flushMovedFrom();
                report(Kind::Overflow, true, root_);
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
                    changes.push_back(FolderTreeChange{Kind::Renamed, isDir, movedFrom.Path, path});
                    moving = false;
                } else {
                    flushMovedFrom();
                    report(Kind::Created, isDir, path);
                }
                if (isDir) addTree(path);
                return;
            }
            flushMovedFrom();
            if (e.mask & IN_MOVED_FROM) {
                movedFrom = FolderTreeChange{Kind::Deleted, isDir, path, QString()};
                moving = true;
                movedCookie = e.cookie;
            } else if (e.mask & IN_CREATE) {
                report(Kind::Created, isDir, path);
                if (isDir) addTree(path);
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
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace

std::unique_ptr<FolderTreeWatch> WatchFolderTree(const QString &folder, FolderTreeWatch::Handler onChange) {
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) return nullptr;
    const QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    auto watch = std::make_unique<InotifyFolderTreeWatch>(root, std::move(onChange));
    if (!watch->start()) return nullptr;
    return watch;
}

} // namespace brv
