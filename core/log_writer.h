#pragma once
#include <QByteArray>
#include <QString>
#include <ctime>
#include <sys/types.h>
#include <unordered_map>

#include "common/date_time.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/log_file_trim.h"

namespace brv {

class LogBuffers; // the log-window step; absent until a window exists

// The one entry point for every log line: stamps it, fans it out to the
// monitor, counters, activity row, message bar, tray, log buffers and window,
// and appends it to its log file.
class LogWriter {
public:
    LogWriter(DaemonState &state, DaemonPorts &ports, const Clock &clock);
    ~LogWriter();
    LogWriter(const LogWriter &) = delete;
    LogWriter &operator=(const LogWriter &) = delete;

    // Closes the log files held open between lines (the next line opens its
    // file again).
    void CloseLogFiles();

    // kind "S" (system) or "M" (Dirsifter); mType 0 info, 1 warning, 2 error;
    // timestamp "" = now; dsIndex -1 = the current Dirsifter. Whatever the
    // caller passes stays one line that shows what it holds: control,
    // bidirectional and invisible characters of the message are shown as
    // "?", and a timestamp that is no date means now.
    void WriteLog(const QString &kind, const QString &message, int mType = 0,
                  const QString &timestamp = QString(), int dsIndex = -1);

    // Keeps the newest MAXLINESLOGFILE lines of a log file, cutting it back
    // to them once it holds a tenth more.
    void TrimLogFile(const QString &path);

    // The bound on the bytes of trimmed files the writer keeps copies of
    // (32 MiB unless set).
    void SetTrimCopyBytes(qsizetype bytes) { trimCopyBytes_ = bytes; }

    // What a trim does to the file system (tests make steps fail or stop).
    void SetTrimOps(LogTrimOps ops) { trimOps_ = std::move(ops); }

    // The log-window step of a line (buffers and list); set by whoever owns
    // the buffers.
    void SetLogBuffers(LogBuffers *buffers) { buffers_ = buffers; }

    // The file a line of this kind and Dirsifter goes to now; empty when file
    // logging is off or the name cannot be a file name.
    QString LogFilePath(const QString &kind, int dsIndex) const;

    const Clock &clock() const { return clock_; }

private:
    // What the writer last wrote to a trimmed log file, so the next line
    // needs no read of it: valid only while the file's identity, size and
    // times are still the ones the writer left. Like the file, it holds at
    // most the limit and a tenth of lines.
    struct TrimmedFile {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = -1;
        struct timespec mtime{};
        struct timespec ctime{};
        // The file's bytes, while the copies together stay below the bound;
        // past it a file keeps only its count and is read when it is cut.
        QByteArray content;
        bool hasContent = true;
        qsizetype lines = 0;
        // Lets go of the copy; the count stays.
        void dropContent() {
            content = QByteArray();
            hasContent = false;
        }
        // After a failed trim the next is tried only once the file has grown
        // by another margin: on a full disk every try writes the whole kept
        // part, and a try with every line would cost a file per line.
        qsizetype retryAt = 0;
    };
    // The copies together stay below this; past it the copies of other
    // files are let go (their counts stay, so no line reads a file).
    static constexpr qsizetype kTrimCacheBytes = 32 * 1024 * 1024;

    // A log file held open between lines (O_APPEND, O_CLOEXEC) with the
    // device and inode it had when opened: a line goes through it only while
    // the path still names that file, so a file renamed, removed or replaced
    // (logrotate, an operator) gets the next line in a file opened anew.
    struct OpenLog {
        int fd = -1;
        dev_t dev = 0;
        ino_t ino = 0;
        // The clock's second in which the path was last seen to name this file.
        qint64 checkedSecond = 0;
        // The file ended in a line without its line end when opened.
        bool openLine = false;
    };
    static constexpr std::size_t kMaxOpenLogs = 16;
    // The file path a line of a kind and Dirsifter went to, kept while the
    // log folder and the section name are the same.
    struct PathEntry {
        QString folder;
        QString section;
        QString path;
    };

    QDateTime now() const;
    const QByteArray &lineBytes(const QString &stamp, const QString &message);
    QString stampOf(const QDateTime &t);
    int openLogFile(const QString &path, int access);
    bool appendOpen(const QString &path, const QByteArray &line);
    bool appendLine(const QString &path, const QByteArray &line);
    bool loadTrimmed(const QString &path, int fd, TrimmedFile &entry);
    void remember(const QString &path, TrimmedFile entry, int fd);
    void forget(const QString &path);
    void reportTrimFailure(const QString &path, double limit);

    DaemonState &state_;
    DaemonPorts &ports_;
    const Clock &clock_;
    LogBuffers *buffers_ = nullptr;
    bool reportingTrimFailure_ = false;
    // When a trim failure of each file was last reported (seconds since the epoch).
    static constexpr qint64 kTrimReportSeconds = 60;
    std::unordered_map<QString, qint64> trimFailures_;
    std::unordered_map<QString, TrimmedFile> trimmed_;
    qsizetype trimmedBytes_ = 0;
    qsizetype trimCopyBytes_ = kTrimCacheBytes;
    LogTrimOps trimOps_;
    // The stamp text of the last second stamped (its local day and second of the day).
    qint64 stampDay_ = -1;
    int stampSecond_ = -1;
    QString stampText_;
    // The second (since the epoch) of the latest now().
    mutable qint64 nowSecond_ = 0;
    std::unordered_map<QString, OpenLog> openLogs_;
    // The bytes of the line being written; its room is kept between lines.
    QByteArray line_;
    mutable std::unordered_map<int, PathEntry> paths_;
};

} // namespace brv
