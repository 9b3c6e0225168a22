/*
 * Decodes what gethostname reports from the local 8-bit encoding; a failed call and an empty name
 * both give "N/A".
 */
#include "common/computer_name.h"

#include <unistd.h>

namespace brv {

QString GetComputerNameText() {
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0) return QStringLiteral("N/A");
    buffer[sizeof buffer - 1] = '\0';
    const QString name = QString::fromLocal8Bit(buffer); // stops at the first NUL
    return name.isEmpty() ? QStringLiteral("N/A") : name;
}

} // namespace brv
