#pragma once
#include <QLockFile>
#include <QString>
#include <memory>

namespace brv {

// The previous-instance test: a per-user lock file in the runtime folder
// ($XDG_RUNTIME_DIR, else Qt's private per-user runtime folder), held for the
// life of the object. A lock left behind by a process that died is taken
// over, so a crash never keeps the program from starting again.
class SingleInstance {
public:
    explicit SingleInstance(const QString &programName);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // True when another live process of this program (or another object of
    // this process) holds the lock.
    bool AnotherInstanceRunning() const { return anotherRunning_; }
    bool Held() const { return held_; }
    // Lets a later instance start (the orderly end does this last).
    void Release();
    QString LockPath() const { return path_; }

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
    bool held_ = false;
    bool anotherRunning_ = false;
};

} // namespace brv
