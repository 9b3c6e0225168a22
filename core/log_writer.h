#pragma once
#include <QString>

#include "common/date_time.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"

namespace brv {

class LogBuffers; // the log-window step; absent until a window exists

// The one entry point for every log line: stamps it, fans it out to the
// monitor, counters, activity row, message bar, tray, log buffers and window,
// and appends it to its log file.
class LogWriter {
public:
    LogWriter(DaemonState &state, DaemonPorts &ports, const Clock &clock);

    // kind "S" (system) or "M" (Dirsifter); mType 0 info, 1 warning, 2 error;
    // timestamp "" = now; dsIndex -1 = the current Dirsifter.
    void WriteLog(const QString &kind, const QString &message, int mType = 0,
                  const QString &timestamp = QString(), int dsIndex = -1);

    // Keeps the newest MAXLINESLOGFILE lines of a log file.
    void TrimLogFile(const QString &path);

    // The log-window step of a line (buffers and list); set by whoever owns
    // the buffers.
    void SetLogBuffers(LogBuffers *buffers) { buffers_ = buffers; }

    // The file a line of this kind and Dirsifter goes to now; empty when file
    // logging is off or the name cannot be a file name.
    QString LogFilePath(const QString &kind, int dsIndex) const;

    const Clock &clock() const { return clock_; }

private:
    bool appendLine(const QString &path, const QByteArray &line);
    void reportTrimFailure(const QString &path, double limit);

    DaemonState &state_;
    DaemonPorts &ports_;
    const Clock &clock_;
    LogBuffers *buffers_ = nullptr;
    bool reportingTrimFailure_ = false;
};

} // namespace brv
