#include "core/log_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/guard.h"
#include "common/file_helpers.h"
#include "common/number_reader.h"
#include "core/log_buffers_step.h"

namespace brv {
namespace {


QByteArray encodeName(const QString &path) { return QFile::encodeName(path); }

bool writeAllFd(int fd, const char *p, qsizetype left) {
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}


bool appendBytes(const QString &path, const QByteArray &bytes) {
    const int fd = ::open(encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        p += n;
        left -= n;
    }
    return ::close(fd) == 0;
}

qsizetype countLines(const QByteArray &data) {
    qsizetype n = 0;
    const char *p = data.constData();
    const char *end = p + data.size();
    while (p < end) {
        const void *nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
        ++n;
        if (!nl) break;
        p = static_cast<const char *>(nl) + 1;
    }
    return n;
}

// Offset of the start of line `skip` (0-based) in data.
qsizetype offsetAfterLines(const QByteArray &data, qsizetype skip) {
    const char *base = data.constData();
    const char *p = base;
    const char *end = base + data.size();
    while (skip > 0 && p < end) {
        const void *nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
        if (!nl) return data.size();
        p = static_cast<const char *>(nl) + 1;
        --skip;
    }
    return p - base;
}

} // namespace

LogWriter::LogWriter(DaemonState &state, DaemonPorts &ports, const Clock &clock)
    : state_(state), ports_(ports), clock_(clock) {}

LogWriter::~LogWriter() { CloseLogFiles(); }

void LogWriter::CloseLogFiles() {
    for (auto &entry : openLogs_) ::close(entry.second.fd);
    openLogs_.clear();
}

QString LogWriter::LogFilePath(const QString &kind, int dsIndex) const {
    const DaemonSettings &s = state_.Settings;
    if (s.LOGDIRECTORY.isEmpty() || s.ENABLELOGGING == 0) return QString();
    const bool dsLine = kind == QLatin1String("M");
    if (dsLine && (dsIndex < 0 || dsIndex >= state_.Dirsifters.size())) return QString();
    // Without daily folders the path changes only with the folder or the
    // section name; building it costs more than the rest of a line.
    const int key = dsLine ? dsIndex : -1;
    if (s.DAILYLOGGING != 1) {
        const auto it = paths_.find(key);
        if (it != paths_.end() && it->second.folder == s.LOGDIRECTORY &&
            (!dsLine || it->second.section == state_.Dirsifters.at(dsIndex).SectionName))
            return it->second.path;
    }
    QString name;
    if (dsLine) {
        const QString section = state_.Dirsifters.at(dsIndex).SectionName;
        // A name that could leave the log folder writes no file at all.
        if (section.contains(QLatin1Char('/')) || section.contains(QChar(0))) return QString();
        name = QStringLiteral("DS") + QString::number(dsIndex + 1) + QLatin1Char('_') + section;
    } else {
        name = QStringLiteral("System");
    }
    QString folder = s.LOGDIRECTORY;
    if (s.DAILYLOGGING == 1) {
        const QDate d = clock_.Now().date();
        folder = JoinPath(folder, QStringLiteral("%1/%2/%3")
                                      .arg(d.year(), 4, 10, QLatin1Char('0'))
                                      .arg(d.month(), 2, 10, QLatin1Char('0'))
                                      .arg(d.day(), 2, 10, QLatin1Char('0')));
    }
    const QString path = JoinPath(folder, name + QStringLiteral(".log"));
    if (s.DAILYLOGGING != 1) {
        if (paths_.size() > 4096) paths_.clear();
        paths_[key] = PathEntry{s.LOGDIRECTORY, dsLine ? state_.Dirsifters.at(dsIndex).SectionName : QString(), path};
    }
    return path;
}

void LogWriter::WriteLog(const QString &kind, const QString &message, int mType, const QString &timestamp,
                         int dsIndex) {
    if (!state_.DaemonInitialized) return;
    if (dsIndex == -1) dsIndex = state_.CurrentDirsifter;
    const bool dsLine = kind == QLatin1String("M");
    // A Dirsifter line for a Dirsifter that is not in the table goes nowhere.
    if (dsLine && (dsIndex < 0 || dsIndex >= state_.Dirsifters.size())) return;

    QString stamp;
    if (timestamp.isEmpty()) {
        stamp = stampOf(clock_.Now());
    } else if (auto t = ParseMoment(timestamp, clock_.Now().date())) {
        stamp = stampOf(*t);
    } else {
        stamp = timestamp;
    }
    const QString sectionName = dsLine ? state_.Dirsifters.at(dsIndex).SectionName : QString();
    const QString dsNumber = QString::number(dsIndex + 1);

    if (state_.MonitorLinkOn) {
        Guarded([&] {
            const QString sep = QStringLiteral(">~<");
            if (dsLine && state_.MonitorViaCom) {
                ports_.Monitor->SendMonitorLogLine(QStringLiteral("M"), message, mType, stamp, dsNumber, sectionName);
            } else if (dsLine) {
                ports_.Monitor->SendToMonitor(QStringLiteral("DATA") + sep + dsNumber + sep + sectionName + sep + message +
                                              sep + QString::number(mType) + sep + stamp);
            } else if (state_.MonitorViaCom) {
                ports_.Monitor->SendMonitorLogLine(QStringLiteral("S"), message, mType, stamp, QStringLiteral("0"),
                                                   QStringLiteral("0"));
            } else {
                ports_.Monitor->SendToMonitor(QStringLiteral("DATA>~<0>~<0>~<") + message + sep +
                                              QString::number(mType) + sep + stamp);
            }
        });
    }
    state_.IdleMinutes = 0;
    if (mType == 2) state_.ErrorCount = Saturating16Add(state_.ErrorCount, 1);
    if (dsLine && state_.ActivityMonitorOpen)
        Guarded([&] { ports_.Activity->UpdateActivityMonitor(-1, QString(), QString(), QString(), QString(), message); });
    if (state_.MessageBarShown) {
        Guarded([&] {
            const QString text = dsLine ? QStringLiteral("[DS") + dsNumber + QStringLiteral("] ") + message
                                        : QStringLiteral("[SYS] ") + message;
            ports_.MessageBar->ShowLogLine(state_.ErrorCount, mType, text);
        });
    }
    if (state_.TrayIconShown) Guarded([&] { ports_.Tray->ModifyTrayTooltip(message); });
    if (state_.LogWindowEnabled && buffers_)
        Guarded([&] { buffers_->AddLogLine(kind, message, mType, stamp, dsIndex); });

    const QString path = LogFilePath(kind, dsIndex);
    if (path.isEmpty()) {
        if (!openLogs_.empty()) CloseLogFiles();
        return;
    }
    const DaemonSettings &s = state_.Settings;
    const QByteArray line = QByteArray("[") + stamp.toUtf8() + "] " + message.toUtf8() + "\r\n";
    const bool trim = s.MAXLINESLOGFILE != QLatin1String("0") && s.DAILYLOGGING == 0;
    const double limit = trim ? ReadNumber(s.MAXLINESLOGFILE) : 0;
    // A missing or meaningless limit means "keep everything", never "empty the file".
    const bool plainAppend = !trim || limit < 1;
    // The file is still there: so is its folder.
    if (plainAppend && appendOpen(path, line)) return;

    struct stat folderStat;
    if (::stat(encodeName(s.LOGDIRECTORY).constData(), &folderStat) != 0) MakePath(s.LOGDIRECTORY);
    if (s.DAILYLOGGING == 1) {
        const QString folder = QFileInfo(path).path();
        if (!QFileInfo::exists(folder)) MakePath(folder);
    }

    if (plainAppend) {
        appendBytes(path, line);
        return;
    }
    if (!appendLine(path, line)) return;
}

// Appends a line through the descriptor held open for path, opening it when
// there is none or the path names another file now. False (nothing written)
// when the file is missing or cannot be opened: the caller then makes the
// folder and appends the plain way.
bool LogWriter::appendOpen(const QString &path, const QByteArray &line) {
    const QByteArray native = encodeName(path);
    struct stat st;
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        const auto it = openLogs_.find(path);
        if (it != openLogs_.end()) {
            ::close(it->second.fd);
            openLogs_.erase(it);
        }
        return false;
    }
    auto it = openLogs_.find(path);
    if (it != openLogs_.end() && (it->second.dev != st.st_dev || it->second.ino != st.st_ino)) {
        ::close(it->second.fd);
        openLogs_.erase(it);
        it = openLogs_.end();
    }
    if (it == openLogs_.end()) {
        const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat fst;
        if (::fstat(fd, &fst) != 0 || fst.st_dev != st.st_dev || fst.st_ino != st.st_ino) {
            ::close(fd);
            return false;
        }
        if (openLogs_.size() >= kMaxOpenLogs) CloseLogFiles();
        it = openLogs_.emplace(path, OpenLog{fd, fst.st_dev, fst.st_ino}).first;
    }
    if (!writeAllFd(it->second.fd, line.constData(), line.size())) {
        // Nothing is written twice: a failed write is not retried the plain way.
        ::close(it->second.fd);
        openLogs_.erase(it);
    }
    return true;
}

// Formatting a date costs far more than the rest of a line; a daemon that
// logs thousands of lines a second stamps most of them with the same second.
QString LogWriter::stampOf(const QDateTime &t) {
    // The text shows the day and the whole second as the moment gives them;
    // those two decide it (and reading them needs no time zone look-up).
    const QDate day = t.date();
    const QTime time = t.time();
    const qint64 dayNumber = day.toJulianDay();
    const int second = time.isValid() ? time.msecsSinceStartOfDay() / 1000 : -1;
    if (dayNumber != stampDay_ || second != stampSecond_ || stampText_.isEmpty() || !day.isValid()) {
        stampDay_ = dayNumber;
        stampSecond_ = second;
        stampText_ = FormatLogTimestamp(t);
    }
    return stampText_;
}

namespace {

bool sameTime(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

// The file's lines, from the copy the writer kept when the file is still as
// the writer left it, else read anew. False when the file cannot be read.
bool LogWriter::loadTrimmed(const QString &path, TrimmedFile &entry) {
    const QByteArray native = encodeName(path);
    struct stat st;
    if (::stat(native.constData(), &st) != 0) {
        if (errno != ENOENT) return false;
        forget(path);
        entry = TrimmedFile{};
        entry.size = 0;
        return true;
    }
    const auto it = trimmed_.find(path);
    if (it != trimmed_.end()) {
        const TrimmedFile &c = it->second;
        if (c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size && sameTime(c.mtime, st.st_mtim) &&
            sameTime(c.ctime, st.st_ctim)) {
            entry = c;
            return true;
        }
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    entry = TrimmedFile{};
    entry.content = f.readAll();
    entry.lines = countLines(entry.content);
    return true;
}

void LogWriter::forget(const QString &path) {
    const auto it = trimmed_.find(path);
    if (it == trimmed_.end()) return;
    trimmedBytes_ -= it->second.content.size();
    trimmed_.erase(it);
}

// Keeps what was just written to path (through fd, still open) for the next line.
void LogWriter::remember(const QString &path, TrimmedFile entry, int fd) {
    forget(path);
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_size != entry.content.size()) return;
    if (trimmedBytes_ + entry.content.size() > kTrimCacheBytes) {
        trimmed_.clear();
        trimmedBytes_ = 0;
        if (entry.content.size() > kTrimCacheBytes) return;
    }
    entry.dev = st.st_dev;
    entry.ino = st.st_ino;
    entry.size = st.st_size;
    entry.mtime = st.st_mtim;
    entry.ctime = st.st_ctim;
    trimmedBytes_ += entry.content.size();
    trimmed_.emplace(path, std::move(entry));
}

// Appends a line and keeps the newest N lines. Below the limit this is a plain
// append; at the limit the file is rewritten once, atomically, with the new
// line already in it, instead of append + count + copy + copy back + delete.
// The writer keeps a copy of what it wrote, so a file nobody else touched is
// not read again for the next line.
bool LogWriter::appendLine(const QString &path, const QByteArray &line) {
    const double limitValue = ReadNumber(state_.Settings.MAXLINESLOGFILE);
    const qsizetype limit = limitValue > 1e15 ? qsizetype(1e15) : static_cast<qsizetype>(limitValue);

    TrimmedFile entry;
    if (!loadTrimmed(path, entry)) {
        TrimLogFile(path); // reports the failure
        return false;
    }
    // A last line without its line end still counts as a line of its own.
    if (!entry.content.isEmpty() && !entry.content.endsWith('\n')) {
        entry.content += "\r\n";
        entry.size = -1; // no longer what is on disk: written whole below
    }
    const qsizetype total = entry.lines + 1;
    const QByteArray native = encodeName(path);
    if (total <= limit && entry.size >= 0) {
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        bool ok = writeAllFd(fd, line.constData(), line.size());
        if (ok) {
            entry.content += line;
            entry.lines = total;
            remember(path, std::move(entry), fd);
        } else {
            forget(path);
        }
        return ::close(fd) == 0 && ok;
    }

    const qsizetype skip = total > limit ? total - limit : 0;
    const qsizetype from = offsetAfterLines(entry.content, skip);
    const QByteArray tmp = native + "_tmp";
    bool ok = false;
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ok = writeAllFd(fd, entry.content.constData() + from, entry.content.size() - from) &&
             writeAllFd(fd, line.constData(), line.size());
        if (ok) ok = ::rename(tmp.constData(), native.constData()) == 0;
        if (ok) {
            entry.content.remove(0, from);
            entry.content += line;
            entry.lines = total - skip;
            remember(path, std::move(entry), fd);
        }
        if (::close(fd) != 0) ok = false;
    }
    if (!ok) {
        forget(path);
        reportTrimFailure(path, limitValue);
        return false;
    }
    return true;
}

void LogWriter::TrimLogFile(const QString &path) {
    if (path.isEmpty() || !QFileInfo::exists(path) || state_.Settings.ENABLELOGGING == 0) return;
    const double limitValue = ReadNumber(state_.Settings.MAXLINESLOGFILE);
    if (limitValue < 1) return;
    const qsizetype limit = static_cast<qsizetype>(std::min(limitValue, 1e15));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        reportTrimFailure(path, limitValue);
        return;
    }
    const QByteArray content = f.readAll();
    f.close();
    const qsizetype total = countLines(content);
    if (total <= limit) return;
    QByteArray kept = content.mid(offsetAfterLines(content, total - limit));
    if (!kept.endsWith('\n')) kept += "\r\n";
    const QString tmp = path + QStringLiteral("_tmp");
    QFile out(tmp);
    bool ok = out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(kept) == kept.size();
    out.close();
    if (ok) ok = ::rename(encodeName(tmp).constData(), encodeName(path).constData()) == 0;
    if (!ok) reportTrimFailure(path, limitValue);
}

void LogWriter::reportTrimFailure(const QString &path, double limit) {
    state_.CommandFailed = true;
    // Reporting goes through the same writer and may hit the same file; a
    // failure while reporting one is not reported again.
    if (reportingTrimFailure_) return;
    reportingTrimFailure_ = true;
    WriteLog(QStringLiteral("S"),
             QStringLiteral("ERROR-TRIM_LOGFILE: Could not trim logfile [") + path + QStringLiteral("] to ") +
                 QString::number(static_cast<qint64>(limit)) + QStringLiteral(" lines!"),
             2);
    reportingTrimFailure_ = false;
}

} // namespace brv
