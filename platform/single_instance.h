#pragma once
#include <QLockFile>
#include <QString>
#include <memory>

namespace brv {

// The previous-instance test: a per-user lock file in $XDG_RUNTIME_DIR (or
// the temporary folder), held for the life of the process.
class SingleInstance {
public:
    explicit SingleInstance(const QString &programName);
    // True when another live process of this program holds the lock.
    bool AnotherInstanceRunning() const { return !held_; }
    QString LockPath() const { return path_; }

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
    bool held_ = false;
};

} // namespace brv
