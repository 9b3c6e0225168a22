#pragma once
#include <QString>
#include <QStringList>

namespace brv {

// 1 was the Windows 9x family, 2 the NT family. This platform reports full
// executable paths, as the NT family did, so it answers 2.
constexpr int kPlatformNtFamily = 2;
int GetPlatformId();

// The running processes' executable paths, read from /proc.
class ProcessList {
public:
    // Re-reads /proc/<pid>/exe of every process this user may read, from
    // scratch; processes we may not inspect (other users', kernel threads)
    // are left out, and an executable replaced on disk keeps its path.
    void RefreshProcessList();
    const QStringList &Paths() const { return paths_; }
    const QStringList &ProcessNames() const { return paths_; }
    int ProcessCount() const { return int(paths_.size()); }

    // Each test refreshes the list first; nothing is cached, so a condition
    // tested in a loop sees processes come and go.
    // Some process's executable path contains the text, ignoring case (an
    // empty text is in every path).
    bool IsProcessRunning(const QString &name);
    // More than one process's path contains the text: the running program
    // itself is one.
    bool IsAlreadyRunning(const QString &name);
    // Entries of the current list whose path contains the text, ignoring case.
    int CountMatching(const QString &name) const;

private:
    QStringList paths_;
};

} // namespace brv
