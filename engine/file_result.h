#pragma once
// The one result of the file layer: a delete, a move and the copy across
// file systems under it all answer with it, and every log line about a file
// action is made from it.
#include <QString>

namespace brv {

enum class FileActionStatus {
    Done,
    FolderChanged, // the folder is not the one the scan listed
    FileChanged,   // another file has the name, or the file was written since its check
    ReadOnly,      // the daemon may not delete the file, or the one a move would replace
    InUse,         // another process holds the file (the source of a move)
    TargetInUse,   // another process holds the file a move would replace
    Failed,        // a system call failed: Error, in Step
};

struct FileActionResult {
    FileActionStatus Status = FileActionStatus::Failed;
    int Error = 0;   // the errno behind Failed
    QString Step;    // what Failed was doing, where the errno alone would not tell ("copying the file")
    // A done move that could not keep something the operator may rely on
    // (the target's file system keeps no permissions of its own): said once,
    // the file is moved all the same.
    QString Warning;

    bool Ok() const { return Status == FileActionStatus::Done; }
    // The reason an error line names: never empty for a result that is not
    // Ok ("File is in use by another process", "No space left on device
    // while copying the file", ...).
    QString Text() const;

    static FileActionResult Of(FileActionStatus status) { return FileActionResult{status, 0, {}, {}}; }
    static FileActionResult Failure(int error, const QString &step = {}) {
        return FileActionResult{FileActionStatus::Failed, error, step, {}};
    }
};

} // namespace brv
