#pragma once
#include <QString>
#include <QStringList>

namespace brv {

// The running processes' executable paths, read from /proc.
class ProcessList {
public:
    // Re-reads /proc/<pid>/exe of every process this user may read.
    void RefreshProcessList();
    const QStringList &Paths() const { return paths_; }
    // Some process's executable path contains the text, ignoring case.
    bool IsProcessRunning(const QString &name) const;
    // More than one process's path contains the text.
    bool IsAlreadyRunning(const QString &name) const;
    int CountMatching(const QString &name) const;

private:
    QStringList paths_;
};

} // namespace brv
