#pragma once
#include <QString>

#include "common/date_time.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/log_files.h"

namespace brv {

class LogBuffers; // the log-window step; absent until a window exists

// The one entry point for every log line: stamps it and fans it out to the
// monitor, counters, activity row, message bar, tray, log buffers and window,
// and its log file (the files are LogFiles' business).
class LogWriter {
public:
    LogWriter(DaemonState &state, DaemonPorts &ports, const Clock &clock);
    ~LogWriter();
    LogWriter(const LogWriter &) = delete;
    LogWriter &operator=(const LogWriter &) = delete;

    // Closes the log files held open between lines (the next line opens its
    // file again).
    void CloseLogFiles() { files_.CloseLogFiles(); }

    // Lets go of the log files no line was written to for a while (a
    // timer's tick asks, so a quiet daemon holds none either).
    void LetGoIdleLogFiles() { files_.LetGoIdleFiles(); }

    // The log files it holds open between lines, which a check of whether
    // another program has a file open makes let go of that file first.
    HeldFiles &HeldLogFiles() { return files_; }

    // kind "S" (system) or "M" (Dirsifter); mType 0 info, 1 warning, 2 error;
    // timestamp "" = now; dsIndex -1 = the current Dirsifter. Whatever the
    // caller passes stays one line that shows what it holds: control,
    // bidirectional and invisible characters of the message are shown as
    // "?", and a timestamp that is no date means now.
    void WriteLog(const QString &kind, const QString &message, int mType = 0,
                  const QString &timestamp = QString(), int dsIndex = -1);

    // The bound on the bytes of trimmed files kept in memory (32 MiB unless set).
    void SetTrimCopyBytes(qsizetype bytes) { files_.SetTrimCopyBytes(bytes); }

    // What a trim does to the file system (tests make steps fail or stop).
    void SetTrimOps(LogTrimOps ops) { files_.SetTrimOps(std::move(ops)); }

    // The log-window step of a line (buffers and list); set by whoever owns
    // the buffers.
    void SetLogBuffers(LogBuffers *buffers) { buffers_ = buffers; }

    // The file a line of this kind and Dirsifter goes to now; empty when file
    // logging is off or the name cannot be a file name.
    QString LogFilePath(const QString &kind, int dsIndex) const { return files_.LogFilePath(kind, dsIndex); }

    const Clock &clock() const { return clock_; }

private:
    QDateTime now() const;
    QString stampOf(const QDateTime &t);

    DaemonState &state_;
    DaemonPorts &ports_;
    const Clock &clock_;
    LogBuffers *buffers_ = nullptr;
    LogFiles files_;
    // The stamp text of the last second stamped (its local day and second of the day).
    qint64 stampDay_ = -1;
    int stampSecond_ = -1;
    QString stampText_;
    // The second (since the epoch) of the latest now().
    mutable qint64 nowSecond_ = 0;
};

} // namespace brv
