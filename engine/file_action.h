#pragma once
// The one way the engine deletes or moves a file, whoever asks: the delete
// and move of a script's current file (IFTHENELSE, ERRORACTION, a hand-over's
// receiver) and the scan's rejected files alike. Callers name the file by a
// reference and turn the one result into their own log lines.
//
// A reference is a descriptor of the file's folder, the file's name there
// and, for a file a scan found, the identities (common/file_key.h) the scan
// saw of the folder and of the file. An action acts in that folder whatever
// the path leads to by then, and only on that file: a folder swapped for a
// link, or a newer file put under the name, is refused. A file another
// process holds open or locked is never deleted, moved or replaced: that is
// tested at the moment of acting, with the file set aside under a hidden
// name first (engine/set_aside.h) wherever that is possible, so nothing
// renamed onto the name and nobody who opens it by name comes between the
// test and the act.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <sys/stat.h>

#include "common/file_helpers.h"
#include "common/file_key.h"
#include "core/daemon_state.h"
#include "engine/engine_context.h"
#include "engine/file_move.h"
#include "engine/file_result.h"

namespace brv {

class FileRef {
public:
    // The file at path, its folder opened as the path leads to it now.
    // record: the scan's record of the file (its identities), or nullptr.
    static FileRef ForPath(const QString &path, const FoundFile *record = nullptr);
    // The same, but a file the round's scan listed is taken in the folder
    // the scan read, through the round's descriptor (round_folders.h).
    static FileRef ForPath(const RoundFolders &round, const QString &path, const FoundFile *record);
    // The entry name of folderFd, a folder the caller keeps open while the
    // reference is used; path is what log lines call it.
    static FileRef InFolder(int folderFd, const QByteArray &name, const QString &path, const FoundFile *record);

    FileRef(FileRef &&) = default;
    FileRef &operator=(FileRef &&) = default;

    // Looks at the entry now: true when an ordinary file whose name is not
    // hidden is there (the actions need that look first).
    bool Present();

    const QString &Path() const { return path_; }
    int FolderFd() const { return folderFd_; }
    const QByteArray &Name() const { return name_; }
    const struct stat &Seen() const { return seen_; }
    const FileKey &SeenKey() const { return seenKey_; }

    // Not known (a record that did not come from a scan): any will do.
    FileKey Folder;
    FileKey File;
    bool FolderIsKnown() const { return folderKnown_; }
    // Set for a file the caller checked a moment ago and whose size and
    // change time it took then: a delete refuses one written since (a writer
    // that opened it by name after the check), whoever holds it by then.
    bool MustBeUnchanged = false;
    off_t CheckedSize = 0;
    struct timespec CheckedTime {};
    // The Dirsifter whose log a put-back line goes to (-1: the current one).
    int DsIndex = -1;

private:
    FileRef() = default;
    QString path_;
    QByteArray name_;
    std::unique_ptr<Fd> owned_;
    int folderFd_ = -1;
    // The folder is the one Folder names: the round resolved it from the
    // very descriptor the scan took that identity from.
    bool folderKnown_ = false;
    struct stat seen_ {};
    FileKey seenKey_;
};

// Deletes the file (Present() must have found it).
FileActionResult DeleteFileAt(EngineContext &ctx, FileRef &file);

// Where a move goes, and what its caller does once the target was looked at.
struct MoveTarget {
    QString Path; // the target's full path
    // Called after the target passed its look and before the move, with
    // whether the target's folder could not be opened (the caller makes it
    // then, with its own lines, and announces the move).
    std::function<void(bool folderMissing)> BeforeMove;
};

// The one move of a file the engine acts on, whoever asks: moves the file
// (Present() must have found it) onto Path, replacing an ordinary file there
// (see MoveSeenEntry). The target's folder is opened and the name looked at
// here, once, for every caller: an existing file there is replaced only
// when the daemon could have deleted it (ReadOnly otherwise; IsReadOnlyAt),
// and a name found missing is taken only where nothing has it by then.
FileActionResult MoveFileTo(EngineContext &ctx, FileRef &file, const MoveTarget &target);

} // namespace brv
