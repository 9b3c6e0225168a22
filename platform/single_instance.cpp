#include "platform/single_instance.h"

#include <QDir>
#include <unistd.h>

namespace brv {

SingleInstance::SingleInstance(const QString &programName) {
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty()) dir = QDir::tempPath();
    path_ = dir + QLatin1Char('/') + programName + QLatin1Char('-') + QString::number(::geteuid()) +
            QStringLiteral(".lock");
    lock_ = std::make_unique<QLockFile>(path_);
    lock_->setStaleLockTime(0); // only a live holder counts
    held_ = lock_->tryLock(0);
}

} // namespace brv
