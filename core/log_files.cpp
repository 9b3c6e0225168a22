#include "core/log_files.h"

#include <QFile>
#include <QStringEncoder>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/number_reader.h"

namespace brv {
namespace {

QByteArray encodeName(const QString &path) { return QFile::encodeName(path); }

// Appends a line through fd (opened with O_APPEND) whole or not at all. A
// write cut short by a full disk leaves part of the line without its line
// end, and the next line would be written onto it: the part is cut off
// again. Where even that is refused (an append-only file) the next opening
// of the file finds the line open and ends it first.
bool appendWhole(int fd, const QByteArray &line) {
    size_t done = 0;
    const int error = WriteAll(fd, line.constData(), static_cast<size_t>(line.size()), &done);
    if (error == 0) return true;
    struct stat st;
    if (done > 0 && ::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(done))
        (void)::ftruncate(fd, st.st_size - static_cast<off_t>(done));
    errno = error;
    return false;
}

// True when the file open at fd ends in a line without its line end (a line
// cut short that could not be taken back, or text another program left).
bool endsInOpenLine(int fd) {
    struct stat st;
    char last = '\n';
    return ::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n';
}

// The lines a file may hold past its limit before it is cut back to it: a
// tenth of the limit, so the rewrite of a trim is shared by that many lines
// and a line costs about ten lines' writing, however long the file (a limit
// under ten stays exact).
qsizetype trimSlack(qsizetype limit) { return limit / 10; }

// Log files are opened without following a link at their own name, and
// never as a FIFO or device: opening one could block the daemon or feed
// another program.
constexpr int kLogFileFlags = O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// A symbolic link at a name taken for a log file or folder goes, the
// link itself and never what it points to, so the name can be made anew.
bool removeLinkAt(int dirfd, const char *name) {
    struct stat st;
    if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return false;
    return ::unlinkat(dirfd, name, 0) == 0;
}

// Opens name (relative to dirfd) for appending, made when missing; only an
// ordinary file is ever written.
int openLogFileAt(int dirfd, const char *name, int access) {
    int fd = ::openat(dirfd, name, access | kLogFileFlags | O_CREAT, 0644);
    if (fd < 0 && errno == ELOOP && removeLinkAt(dirfd, name))
        fd = ::openat(dirfd, name, access | kLogFileFlags | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// A folder below dirfd, made when missing, never reached through a link.
int openFolderAt(int dirfd, const char *name) {
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = ::openat(dirfd, name, flags);
    if (fd >= 0) return fd;
    if (errno == ENOENT || ((errno == ELOOP || errno == ENOTDIR) && removeLinkAt(dirfd, name))) {
        if (const int e = MakeFolderAt(dirfd, name, 0777); e != 0 && e != EEXIST) {
            errno = e;
            return -1;
        }
        return ::openat(dirfd, name, flags);
    }
    return -1;
}

// The folder part of a path whose last name is `name`, "." for none.
QByteArray folderPart(const QByteArray &native, const QByteArray &name) {
    return native.size() > name.size() ? native.left(native.size() - name.size()) : QByteArray(".");
}

bool readAllFd(int fd, QByteArray &out) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    out.clear();
    out.reserve(static_cast<qsizetype>(st.st_size));
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        out.append(buffer, n);
        at += n;
    }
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

LogFiles::LogFiles(DaemonState &state, const Clock &clock, std::function<void(const QString &)> reportTrimFailure)
    : state_(state), clock_(clock), reportTrimFailure_(std::move(reportTrimFailure)) {}

LogFiles::~LogFiles() { CloseLogFiles(); }

void LogFiles::CloseLogFiles() {
    thread_(kWhat);
    for (auto &entry : openLogs_) ::close(entry.second.fd);
    openLogs_.clear();
}

void LogFiles::closeOpenLog(std::unordered_map<QString, OpenLog>::iterator it) {
    ::close(it->second.fd);
    openLogs_.erase(it);
}

void LogFiles::LetGo(dev_t dev, ino_t ino) {
    thread_(kWhat);
    // Two spellings of one folder may hold one file twice.
    for (auto it = openLogs_.begin(); it != openLogs_.end();) {
        const auto here = it++;
        if (here->second.dev == dev && here->second.ino == ino) closeOpenLog(here);
    }
}

void LogFiles::LetGoIdleFiles() {
    thread_(kWhat);
    letGoIdle(clock_.NowSeconds());
}

// A file another program may want (an archiving job, an operator deleting
// yesterday's logs to free their room) is never kept open or copied for
// lines that do not come: the next line, if one comes, opens or reads it once.
void LogFiles::letGoIdle(qint64 nowSecond) {
    idleSweepSecond_ = nowSecond;
    const qint64 today = state_.Settings.DAILYLOGGING == 1 ? clock_.NowToTheSecond().date().toJulianDay() : -1;
    const auto idle = [nowSecond](qint64 second) { return qAbs(nowSecond - second) >= kIdleSeconds; };
    for (auto it = openLogs_.begin(); it != openLogs_.end();) {
        const auto here = it++;
        if (idle(here->second.checkedSecond) || here->second.day != today) closeOpenLog(here);
    }
    for (auto it = trimmed_.begin(); it != trimmed_.end();) {
        if (!idle(it->second.writtenSecond)) {
            ++it;
            continue;
        }
        if (it->second.hasContent) trimmedBytes_ -= it->second.content.size();
        it = trimmed_.erase(it);
    }
}

const LogFiles::LineLimit &LogFiles::lineLimit() {
    const DaemonSettings &s = state_.Settings;
    if (limit_.known && s.MAXLINESLOGFILE == limit_.text && s.DAILYLOGGING == limit_.daily) return limit_;
    limit_.known = true;
    limit_.text = s.MAXLINESLOGFILE;
    limit_.daily = s.DAILYLOGGING;
    limit_.value = ReadNumber(s.MAXLINESLOGFILE);
    // Daily files and "0" are never cut; a missing or meaningless limit
    // (below one line) means "keep everything", never "empty the file".
    limit_.trims = s.MAXLINESLOGFILE != QLatin1String("0") && s.DAILYLOGGING == 0 && limit_.value >= 1;
    limit_.lines = limit_.trims ? static_cast<qsizetype>(std::min(limit_.value, 1e15)) : 0;
    return limit_;
}

QString LogFiles::LogFilePath(const QString &kind, int dsIndex) const {
    thread_(kWhat);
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
        const QDate d = clock_.NowToTheSecond().date();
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

// A file that is never trimmed (in daily folders, or with no limit) is held
// open between lines, so a line costs one write. A trimmed file is opened
// for every line instead: its trim renames what it kept of the file over the
// path, and a descriptor looked at only once a second could have read a file
// that the path no longer names (after logrotate, say).
void LogFiles::Append(const QString &kind, int dsIndex, const QString &stamp, const QString &message,
                      qint64 epochSecond) {
    thread_(kWhat);
    if (qAbs(epochSecond - idleSweepSecond_) >= kIdleSeconds / 4) letGoIdle(epochSecond);
    const QString path = LogFilePath(kind, dsIndex);
    if (path.isEmpty()) {
        if (!openLogs_.empty()) CloseLogFiles();
        return;
    }
    const QByteArray line = lineBytes(stamp, message);
    if (!lineLimit().trims) {
        const qint64 day = state_.Settings.DAILYLOGGING == 1 ? clock_.NowToTheSecond().date().toJulianDay() : -1;
        appendOpen(path, line, epochSecond, day);
        return;
    }
    appendLine(path, line, epochSecond);
}

// "[stamp] message\r\n" in UTF-8, built in a buffer kept between lines: a busy
// daemon writes thousands of lines a second, and each would otherwise cost
// several allocations of its own.
const QByteArray &LogFiles::lineBytes(const QString &stamp, const QString &message) {
    // A lone surrogate half reads "?" in the file, as QString::toUtf8 writes
    // it; the encoder below would write U+FFFD or, at the end, nothing.
    const bool surrogates = std::any_of(message.cbegin(), message.cend(), [](QChar c) { return c.isSurrogate(); });
    if (surrogates) {
        line_ = QByteArray("[") + stamp.toUtf8() + "] " + message.toUtf8() + "\r\n";
        return line_;
    }
    QStringEncoder utf8(QStringEncoder::Utf8);
    const qsizetype room = 1 + utf8.requiredSpace(stamp.size()) + 2 + utf8.requiredSpace(message.size()) + 2;
    line_.resize(room);
    char *p = line_.data();
    *p++ = '[';
    p = utf8.appendToBuffer(p, stamp);
    *p++ = ']';
    *p++ = ' ';
    p = utf8.appendToBuffer(p, message);
    *p++ = '\r';
    *p++ = '\n';
    line_.truncate(p - line_.constData());
    return line_;
}

// Opens the log file at path for appending (access O_WRONLY or O_RDWR),
// making LOGDIRECTORY and the daily folders when missing. LOGDIRECTORY is
// the operator's and is taken as it resolves; below it every name is the
// daemon's own and a link planted there is never followed. Where folder is
// given it receives the folder the file was opened in, so that whatever is
// done to the file later (a trim) is done there, whatever the path names by
// then.
int LogFiles::openLogFile(const QString &path, int access, Fd *folder) {
    const DaemonSettings &s = state_.Settings;
    constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    if (s.DAILYLOGGING != 1) {
        const QByteArray native = encodeName(path);
        if (!folder) {
            int fd = openLogFileAt(AT_FDCWD, native.constData(), access);
            if (fd < 0 && errno == ENOENT && MakePath(s.LOGDIRECTORY, 0777))
                fd = openLogFileAt(AT_FDCWD, native.constData(), access);
            return fd;
        }
        const QByteArray name = NamePart(native);
        const QByteArray parent = folderPart(native, name);
        Fd dir(::open(parent.constData(), folderFlags));
        if (!dir.ok() && errno == ENOENT && MakePath(s.LOGDIRECTORY, 0777)) dir.reset(::open(parent.constData(), folderFlags));
        if (!dir.ok()) return -1;
        const int fd = openLogFileAt(dir.get(), name.constData(), access);
        if (fd >= 0) folder->reset(dir.release());
        return fd;
    }
    const QString base = JoinPath(s.LOGDIRECTORY, QString());
    if (!path.startsWith(base)) return -1;
    const QStringList names = path.mid(base.size()).split(QLatin1Char('/'));
    const QByteArray root = encodeName(s.LOGDIRECTORY);
    Fd dir(::open(root.constData(), folderFlags));
    if (!dir.ok() && errno == ENOENT && MakePath(s.LOGDIRECTORY, 0777)) dir.reset(::open(root.constData(), folderFlags));
    for (qsizetype i = 0; dir.ok() && i + 1 < names.size(); ++i)
        dir.reset(openFolderAt(dir.get(), encodeName(names.at(i)).constData()));
    if (!dir.ok()) return -1;
    const int fd = openLogFileAt(dir.get(), encodeName(names.constLast()).constData(), access);
    if (fd >= 0 && folder) folder->reset(dir.release());
    return fd;
}

// Opens the log file at path for appending, for reading too where this
// process may read it (readable says which).
int LogFiles::openForAppend(const QString &path, bool &readable, Fd *folder) {
    readable = true;
    const int fd = openLogFile(path, O_RDWR, folder);
    if (fd >= 0 || errno != EACCES) return fd;
    readable = false;
    return openLogFile(path, O_WRONLY, folder);
}

// Appends a line through the descriptor held open for path, opening it when
// there is none or the path names another file now. False when nothing
// could be written.
bool LogFiles::appendOpen(const QString &path, const QByteArray &line, qint64 epochSecond, qint64 day) {
    // The first line of a new day lets go of the files of the day before:
    // nothing writes to them any more.
    if (day != heldDay_) {
        heldDay_ = day;
        for (auto it = openLogs_.begin(); it != openLogs_.end();) {
            const auto here = it++;
            if (here->second.day != day) closeOpenLog(here);
        }
    }
    // The path is looked at once a second, not for every line: a file
    // renamed, removed or replaced gets at most that second's lines.
    auto it = openLogs_.find(path);
    if (it != openLogs_.end() && it->second.checkedSecond != epochSecond) {
        struct stat st;
        if (::lstat(encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode) || it->second.dev != st.st_dev ||
            it->second.ino != st.st_ino) {
            closeOpenLog(it);
            it = openLogs_.end();
        }
    }
    if (it == openLogs_.end()) {
        bool readable = true;
        const int fd = openForAppend(path, readable);
        if (fd < 0) return false;
        struct stat fst;
        if (::fstat(fd, &fst) != 0) {
            ::close(fd);
            return false;
        }
        if (openLogs_.size() >= kMaxOpenLogs) CloseLogFiles();
        it = openLogs_.emplace(path, OpenLog{fd, fst.st_dev, fst.st_ino, 0, endsInOpenLine(fd), day}).first;
    }
    it->second.checkedSecond = epochSecond;
    if (!appendWhole(it->second.fd, it->second.openLine ? "\r\n" + line : line)) {
        // Nothing is written twice: a failed write is not retried.
        closeOpenLog(it);
        return false;
    }
    it->second.openLine = false;
    return true;
}

namespace {

bool sameTime(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

} // namespace

// The lines of the log file open at fd, from the copy kept of it when the
// file is still as it was left here, else read anew. The copy is taken
// out of the keeping, so adding the next line to it copies nothing. False
// when the file cannot be read.
bool LogFiles::loadTrimmed(const QString &path, int fd, TrimmedFile &entry) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    const auto it = trimmed_.find(path);
    if (it != trimmed_.end()) {
        TrimmedFile &c = it->second;
        if (c.dev == st.st_dev && c.ino == st.st_ino && c.size == st.st_size && sameTime(c.mtime, st.st_mtim) &&
            sameTime(c.ctime, st.st_ctim)) {
            entry = std::move(c);
            if (entry.hasContent) trimmedBytes_ -= entry.content.size();
            trimmed_.erase(it);
            return true;
        }
    }
    entry = TrimmedFile{};
    if (!readAllFd(fd, entry.content)) return false;
    entry.lines = countLines(entry.content);
    return true;
}

void LogFiles::forget(const QString &path) {
    const auto it = trimmed_.find(path);
    if (it == trimmed_.end()) return;
    if (it->second.hasContent) trimmedBytes_ -= it->second.content.size();
    trimmed_.erase(it);
}

// Keeps what was just written to path (through fd, still open) for the next line.
void LogFiles::remember(const QString &path, TrimmedFile entry, int fd, qint64 epochSecond) {
    forget(path);
    entry.writtenSecond = epochSecond;
    struct stat st;
    if (::fstat(fd, &st) != 0) return;
    if (st.st_size != (entry.hasContent ? entry.content.size() : entry.size)) return;
    if (trimmed_.size() >= 4096) {
        trimmed_.clear();
        trimmedBytes_ = 0;
    }
    if (entry.hasContent && trimmedBytes_ + entry.content.size() > trimCopyBytes_) {
        // Every file keeps its count: one whose copy went is read only
        // when it is cut, not for every line.
        for (auto &other : trimmed_) {
            if (!other.second.hasContent) continue;
            trimmedBytes_ -= other.second.content.size();
            other.second.dropContent();
        }
        if (entry.content.size() > trimCopyBytes_) entry.dropContent();
    }
    entry.dev = st.st_dev;
    entry.ino = st.st_ino;
    entry.size = st.st_size;
    entry.mtime = st.st_mtim;
    entry.ctime = st.st_ctim;
    if (entry.hasContent) trimmedBytes_ += entry.content.size();
    trimmed_.emplace(path, std::move(entry));
}

// Appends a line and keeps the newest N lines. The line goes into the file
// first, so whatever becomes of the trim it is never lost. The file is cut
// back to N lines only once it holds a tenth more, in one atomic rewrite (or,
// where the disk has no room for it, cut in place), so the rewrite is shared
// by that many lines; a copy of what was written is kept, so a file
// nobody else touched is not read again for the next line. The copy is cut
// back with the file.
bool LogFiles::appendLine(const QString &path, const QByteArray &line, qint64 epochSecond) {
    const double limitValue = lineLimit().value;
    const qsizetype limit = lineLimit().lines;

    bool readable = true;
    Fd folder;
    const Fd file(openForAppend(path, readable, &folder));
    const int fd = file.get();
    if (fd < 0) {
        forget(path);
        return false;
    }

    TrimmedFile entry;
    const bool known = readable && loadTrimmed(path, fd, entry);
    // A last line without its line end still counts as a line of its own.
    // Without a copy the file is still as it was left here: ending in a
    // whole line of its own.
    const bool openLine = known ? entry.hasContent && !entry.content.isEmpty() && !entry.content.endsWith('\n')
                                : endsInOpenLine(fd);
    const QByteArray bytes = openLine ? "\r\n" + line : line;
    if (!appendWhole(fd, bytes)) {
        forget(path);
        return false;
    }
    if (!known) {
        forget(path);
        trimOpen(path, folder.get(), fd); // reads it again, or reports that it cannot
        return true;
    }
    if (entry.hasContent) entry.content += bytes;
    entry.size += bytes.size();
    entry.lines += 1;
    if (entry.lines <= limit + trimSlack(limit) || entry.lines < entry.retryAt) {
        remember(path, std::move(entry), fd, epochSecond);
        return true;
    }
    // A file whose copy went is read now, once for the margin's lines.
    if (!entry.hasContent) {
        if (!readAllFd(fd, entry.content)) {
            forget(path);
            reportTrimFailure(path, limitValue);
            return true;
        }
        entry.hasContent = true;
        entry.lines = countLines(entry.content);
        if (entry.lines <= limit + trimSlack(limit)) {
            remember(path, std::move(entry), fd, epochSecond);
            return true;
        }
    }

    const qsizetype from = offsetAfterLines(entry.content, entry.lines - limit);
    const int trimmedFd = replaceKept(path, folder.get(), fd, entry.content.constData() + from,
                                      entry.content.size() - from);
    if (trimmedFd < 0) {
        // No room for a copy: the file is cut where it is, or a nearly full
        // disk would let it grow until no line finds room.
        const bool inPlace = NoRoomForCopy(errno);
        if (inPlace && CutLogFileFront(fd, entry.content, from, trimOps_)) {
            entry.lines = countLines(entry.content);
            entry.retryAt = 0;
            remember(path, std::move(entry), fd, epochSecond);
            trimFailures_.erase(path);
            return true;
        }
        // The file keeps every line, this one included, until a trim works.
        // A cut that stopped part way changed the file: what it holds now is
        // read again, so the next try still waits for another margin.
        if (inPlace) {
            if (!readAllFd(fd, entry.content)) {
                forget(path);
                reportTrimFailure(path, limitValue);
                return true;
            }
            entry.lines = countLines(entry.content);
        }
        entry.retryAt = entry.lines + trimSlack(limit) + 1;
        remember(path, std::move(entry), fd, epochSecond);
        reportTrimFailure(path, limitValue);
        return true;
    }
    entry.content.remove(0, from);
    entry.lines = limit;
    entry.retryAt = 0;
    remember(path, std::move(entry), trimmedFd, epochSecond);
    ::close(trimmedFd);
    trimFailures_.erase(path);
    return true;
}

// Rewrites the log file open at fd, in the folder open at folder, with
// its kept lines: the new file's descriptor, or -1 with errno set.
int LogFiles::replaceKept(const QString &path, int folder, int fd, const char *data, qsizetype size) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    if (trimOps_.Trimming) trimOps_.Trimming();
    return ReplaceByTemporary(folder, NamePart(encodeName(path)), data, size, st, trimOps_);
}

// The trim of a log file open at fd (-1: it could not be opened) in the
// folder open at folder.
void LogFiles::trimOpen(const QString &path, int folder, int fd) {
    const LineLimit &lineLimitNow = lineLimit();
    if (!lineLimitNow.trims) return;
    const double limitValue = lineLimitNow.value;
    const qsizetype limit = lineLimitNow.lines;
    QByteArray content;
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !readAllFd(fd, content)) {
        reportTrimFailure(path, limitValue);
        return;
    }
    const qsizetype total = countLines(content);
    if (total <= limit + trimSlack(limit)) return;
    const qsizetype from = offsetAfterLines(content, total - limit);
    QByteArray kept = content.mid(from);
    if (!kept.endsWith('\n')) kept += "\r\n";
    forget(path);
    const int trimmedFd = replaceKept(path, folder, fd, kept.constData(), kept.size());
    if (trimmedFd < 0) {
        if (!NoRoomForCopy(errno) || !CutLogFileFront(fd, content, from, trimOps_))
            reportTrimFailure(path, limitValue);
        else
            trimFailures_.erase(path);
        return;
    }
    ::close(trimmedFd);
    trimFailures_.erase(path);
}

void LogFiles::reportTrimFailure(const QString &path, double limit) {
    state_.CommandFailed = true;
    // The report is a log line and may hit the same file; a failure while
    // reporting one is not reported again.
    if (reportingTrimFailure_) return;
    // A trim that cannot work (a folder in the temporary file's place) fails
    // with every line of its file; one report a minute says so without
    // burying the lines it is about.
    const qint64 now = clock_.Now().toSecsSinceEpoch();
    const auto last = trimFailures_.find(path);
    if (last != trimFailures_.end() && qAbs(now - last->second) < kTrimReportSeconds) return;
    if (trimFailures_.size() > 4096) trimFailures_.clear();
    trimFailures_[path] = now;
    if (!reportTrimFailure_) return;
    reportingTrimFailure_ = true;
    reportTrimFailure_(QStringLiteral("ERROR-TRIM_LOGFILE: Could not trim logfile [") + path + QStringLiteral("] to ") +
                       QString::number(static_cast<qint64>(limit)) + QStringLiteral(" lines!"));
    reportingTrimFailure_ = false;
}

} // namespace brv