#pragma once
#include <QByteArray>
#include <QString>
#include <ctime>
#include <functional>
#include <sys/types.h>
#include <unordered_map>

#include "common/date_time.h"
#include "common/file_helpers.h"
#include "common/held_files.h"
#include "common/thread_check.h"
#include "core/daemon_state.h"
#include "core/log_file_trim.h"

namespace brv {

// The log files behind the log writer: which file a line goes to, appending
// it, the descriptors held open between lines, and keeping a file to its
// newest MAXLINESLOGFILE lines, with what it remembers so that a busy file
// costs neither a path built nor a file read per line. A file is held
// open, and a copy of it kept, only while it is written to: one no longer
// written (yesterday's, or quiet for a minute) gives both back, and the
// state check makes it let go of any file it looks at.
class LogFiles : public HeldFiles {
public:
    // reportTrimFailure writes the system error line of a trim that failed;
    // it may append to these files again while the failure is reported.
    LogFiles(DaemonState &state, const Clock &clock, std::function<void(const QString &)> reportTrimFailure);
    ~LogFiles();
    LogFiles(const LogFiles &) = delete;
    LogFiles &operator=(const LogFiles &) = delete;

    // Appends "[stamp] message" to the file of a line of this kind and
    // Dirsifter, when there is one, and trims it. epochSecond is the clock's
    // second the line was stamped in. Nothing is reported when the line
    // cannot be written.
    void Append(const QString &kind, int dsIndex, const QString &stamp, const QString &message, qint64 epochSecond);

    // Closes the log files held open between lines (the next line opens its
    // file again).
    void CloseLogFiles();

    // Lets go of the descriptors and copies of files no line was written to
    // for a while, or of another day than today. Costs no system call
    // beyond the closes.
    void LetGoIdleFiles();

    // HeldFiles: the held descriptor of that file goes; the next line opens
    // the file its path names then.
    void LetGo(dev_t dev, ino_t ino) override;

    // The bound on the bytes of trimmed files kept in memory (32 MiB unless set).
    void SetTrimCopyBytes(qsizetype bytes) {
        thread_(kWhat);
        trimCopyBytes_ = bytes;
    }

    // What a trim does to the file system (tests make steps fail or stop).
    void SetTrimOps(LogTrimOps ops) {
        thread_(kWhat);
        trimOps_ = std::move(ops);
    }

    // The file a line of this kind and Dirsifter goes to now; empty when file
    // logging is off or the name cannot be a file name.
    QString LogFilePath(const QString &kind, int dsIndex) const;

private:
    // The descriptors and copies below are the one thread's.
    static constexpr const char *kWhat = "the log files";
    ThreadCheck thread_;
    // What was last written to a trimmed log file, so the next line needs no
    // read of it: valid only while the file's identity, size and times are
    // still the ones left here. Like the file, it holds at most the limit
    // and a tenth of lines.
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
        // The clock's second of the last line written to it.
        qint64 writtenSecond = 0;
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
        // The day of its daily folder (a Julian day), -1 outside daily folders.
        qint64 day = -1;
    };
    static constexpr std::size_t kMaxOpenLogs = 16;
    // A file no line was written to for this long is no longer held: its
    // descriptor and copy go (the next line reads it once again).
    static constexpr qint64 kIdleSeconds = 60;
    // The line limit of the configuration in force, worked out from its
    // text once per change of it.
    struct LineLimit {
        bool known = false;
        QString text;
        int daily = 0;
        bool trims = false; // lines are cut to the limit
        double value = 0;   // the numeric reading, as the failure line says it
        qsizetype lines = 0;
    };
    // The file path a line of a kind and Dirsifter went to, kept while the
    // log folder and the section name are the same.
    struct PathEntry {
        QString folder;
        QString section;
        QString path;
    };

    const LineLimit &lineLimit();
    void letGoIdle(qint64 nowSecond);
    void closeOpenLog(std::unordered_map<QString, OpenLog>::iterator it);
    const QByteArray &lineBytes(const QString &stamp, const QString &message);
    int openLogFile(const QString &path, int access, Fd *folder = nullptr);
    int openForAppend(const QString &path, bool &readable, Fd *folder = nullptr);
    int replaceKept(const QString &path, int folder, int fd, const char *data, qsizetype size);
    void trimOpen(const QString &path, int folder, int fd);
    bool appendOpen(const QString &path, const QByteArray &line, qint64 epochSecond, qint64 day);
    bool appendLine(const QString &path, const QByteArray &line, qint64 epochSecond);
    bool loadTrimmed(const QString &path, int fd, TrimmedFile &entry);
    void remember(const QString &path, TrimmedFile entry, int fd, qint64 epochSecond);
    void forget(const QString &path);
    void reportTrimFailure(const QString &path, double limit);

    DaemonState &state_;
    const Clock &clock_;
    std::function<void(const QString &)> reportTrimFailure_;
    bool reportingTrimFailure_ = false;
    // When a trim failure of each file was last reported (seconds since the epoch).
    static constexpr qint64 kTrimReportSeconds = 60;
    std::unordered_map<QString, qint64> trimFailures_;
    std::unordered_map<QString, TrimmedFile> trimmed_;
    qsizetype trimmedBytes_ = 0;
    qsizetype trimCopyBytes_ = kTrimCacheBytes;
    LogTrimOps trimOps_;
    std::unordered_map<QString, OpenLog> openLogs_;
    LineLimit limit_;
    // The second the idle files were last looked for.
    qint64 idleSweepSecond_ = 0;
    // The day of the daily folder the latest line went to (-1: none).
    qint64 heldDay_ = -1;
    // The bytes of the line being written; its room is kept between lines.
    QByteArray line_;
    mutable std::unordered_map<int, PathEntry> paths_;
};

} // namespace brv
