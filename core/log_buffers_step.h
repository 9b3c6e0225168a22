#pragma once
#include <QString>

namespace brv {

// The log-window step of a line: the Dirsifter's buffer, the total buffer and
// the list when the current view shows it.
class LogBuffers {
public:
    virtual ~LogBuffers() = default;
    virtual void AddLogLine(const QString &kind, const QString &message, int mType, const QString &timestamp,
                            int dsIndex) = 0;
};

} // namespace brv
