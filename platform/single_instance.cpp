#include "platform/single_instance.h"

#include <QDir>
#include <QStandardPaths>
#include <unistd.h>

namespace brv {

SingleInstance::SingleInstance(const QString &programName) {
    // Never a shared folder such as /tmp: there another user could hold our
    // lock's name and keep us from starting. Qt's fallback for a missing
    // $XDG_RUNTIME_DIR is a folder of this user's own, mode 0700.
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    QString name = programName;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    path_ = dir + QLatin1Char('/') + name + QLatin1Char('-') + QString::number(::geteuid()) +
            QStringLiteral(".lock");
    lock_ = std::make_unique<QLockFile>(path_);
    lock_->setStaleLockTime(0); // only a live holder counts, however old its lock
    held_ = lock_->tryLock(0);
    anotherRunning_ = !held_;
}

SingleInstance::~SingleInstance() { Release(); }

void SingleInstance::Release() {
    if (held_ && lock_) lock_->unlock();
    held_ = false;
}

} // namespace brv
