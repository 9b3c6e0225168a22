#pragma once
// A watch on a folder and on every folder below it, the ones made or moved
// in later included, for the desktop's change notifications. One change
// comes as one report with full paths; a move within the tree comes as one
// rename with both names.
#include <QString>
#include <functional>
#include <memory>

namespace brv {

struct FolderTreeChange {
    enum class Kind {
        Created,    // made, or moved in from outside the tree
        Deleted,    // removed, or moved out of the tree
        Renamed,    // moved within the tree: Path is the old name, NewPath the new
        Written,    // closed after writing
        Attributes, // permissions, owner, times and the like
        RootGone,   // the watched folder itself was removed
        Overflow,   // reports were lost: anything in the tree may have changed
    };
    Kind What = Kind::Created;
    bool Folder = false;
    QString Path;
    QString NewPath;
};

class FolderTreeWatch {
public:
    using Handler = std::function<void(const FolderTreeChange &)>;
    virtual ~FolderTreeWatch() = default;
    // The watched folder's clean absolute path, as reports spell it.
    virtual QString Root() const = 0;
};

// Watches `folder` and everything below it from now on, never through a
// link; each change reaches `onChange` from the event loop, in the order
// they happened. Nothing when the folder is missing or no watch could be
// set on it.
std::unique_ptr<FolderTreeWatch> WatchFolderTree(const QString &folder, FolderTreeWatch::Handler onChange);

} // namespace brv
