/*
 * Turns the outcome of a file action into the words an error line shows: fixed text for statuses
 * that explain themselves, the system's error text for the rest.
 */
#include "engine/file_result.h"

#include <cerrno>
#include <cstring>

namespace brv {

QString FileActionResult::Text() const {
    switch (Status) {
    case FileActionStatus::Done:
        return QString();
    case FileActionStatus::FolderChanged:
        return QStringLiteral("The file's folder is no longer the one that was scanned");
    case FileActionStatus::FileChanged:
        return QStringLiteral("The file changed since it was checked");
    // Error is not read here: Of() leaves it at 0, so the errno is named outright.
    case FileActionStatus::ReadOnly:
        return QString::fromLocal8Bit(std::strerror(EACCES));
    case FileActionStatus::InUse:
        return QStringLiteral("File is in use by another process");
    case FileActionStatus::TargetInUse:
        return QStringLiteral("Target file is in use by another process");
    // Breaks out instead of returning because only this status builds its text from Error and
    // Step.
    case FileActionStatus::Failed:
        break;
    }
    // A failure always says why, even one whose call left no errno.
    const QString why = Error != 0 ? QString::fromLocal8Bit(std::strerror(Error)) : QStringLiteral("Unknown error");
    return Step.isEmpty() ? why : why + QStringLiteral(" while ") + Step;
}

} // namespace brv
