#include "engine/directory_scan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/create_directory.h"
#include "engine/file_state.h"
#include "engine/filters.h"
#include "engine/variables.h"

namespace brv {
namespace {

QByteArray native(const QString &path) { return QFile::encodeName(path); }

void appendTwoDigits(QString &s, int v) {
    s.append(QLatin1Char(char('0' + (v / 10) % 10)));
    s.append(QLatin1Char(char('0' + v % 10)));
}

struct DirKey {
    dev_t dev;
    ino_t ino;
};

// Closes a listing however its reader leaves.
struct DirCloser {
    DIR *dir;
    ~DirCloser() {
        if (dir) ::closedir(dir);
    }
};

class DirectoryScanner {
public:
    DirectoryScanner(EngineContext &ctx, int ds, const ScanOptions &options, const QString &root)
        : ctx_(ctx), ds_(ds), options_(options), root_(root), generation_(ctx.state.Generation),
          wasRunning_(ctx.state.Running) {
        const Dirsifter &d = ctx.state.Dirsifters.at(ds);
        filter_ = FileFilter(d.INPUTFILTER, d.REJECTFILTER);
        includeSubfolders_ = d.INCLUDESUBDIR;
        removeRejected_ = d.REMOVEREJECTED;
        moveRejected_ = d.MOVEREJECTED;
        skipRejected_ = d.SKIPREJECTED;
        moveRejectedDirectory_ = d.MOVEREJECTEDDIRECTORY;
        const QLocale locale = QLocale::system();
        for (int m = 1; m <= 12; ++m) months_[m - 1] = locale.monthName(m, QLocale::ShortFormat);
        sinceDispatch_.start();
    }

    // False when the scan gave up.
    bool Run() {
        QString folder = root_;
        readDirectory(folder, true);
        return !abandoned_;
    }

private:
    // Whether the table we are filling is still the one we started with.
    bool alive() const {
        const DaemonState &s = ctx_.state;
        return s.Generation == generation_ && ds_ >= 0 && ds_ < s.Dirsifters.size() && !s.ShuttingDown &&
               !(wasRunning_ && !s.Running);
    }

    // Lets timers, datagrams and menus run during a long listing. Checking
    // the clock only every few entries keeps this off the per-file cost.
    void maybeDispatch() {
        if (options_.dispatchIntervalMs > 0 && (++entries_ & 63) != 0) return;
        if (sinceDispatch_.elapsed() < options_.dispatchIntervalMs) return;
        if (QCoreApplication::instance()) QCoreApplication::processEvents();
        sinceDispatch_.restart();
        if (!alive()) abandoned_ = true;
    }

    void skipped(const QString &path, const char *why) {
        if (ctx_.AutoLog())
            ctx_.LogDirsifter(QStringLiteral("Skipped: [") + path + QStringLiteral("] ") + QLatin1String(why), 0, ds_);
    }

    const QString &fileTime(time_t t) {
        // Files written together share their second; reuse the text.
        if (haveLastTime_ && t == lastTime_) return lastTimeText_;
        struct tm tm {};
        ::localtime_r(&t, &tm);
        QString s;
        s.reserve(20);
        appendTwoDigits(s, tm.tm_mday);
        s.append(QLatin1Char('-')).append(months_[static_cast<size_t>(tm.tm_mon % 12)]).append(QLatin1Char('-'));
        const int year = tm.tm_year + 1900;
        appendTwoDigits(s, year / 100);
        appendTwoDigits(s, year % 100);
        s.append(QLatin1Char(' '));
        appendTwoDigits(s, tm.tm_hour);
        s.append(QLatin1Char(':'));
        appendTwoDigits(s, tm.tm_min);
        s.append(QLatin1Char(':'));
        appendTwoDigits(s, tm.tm_sec);
        lastTime_ = t;
        haveLastTime_ = true;
        lastTimeText_ = s;
        return lastTimeText_;
    }

    void queueFile(const QString &folderPath, const QString &subDir, QString path, const QString &name,
                   const struct stat &st) {
        FoundFile f;
        f.FullPath = std::move(path);
        f.Directory = folderPath;
        f.FileName = name;
        SplitFileName(name, f.BaseName, f.Extension);
        f.FileDate = fileTime(st.st_mtim.tv_sec);
        f.SubDirectory = subDir;
        f.FileSize = QString::number(static_cast<qint64>(st.st_size));
        // Re-indexed for every file: nothing here holds on to the table.
        Dirsifter &d = ctx_.state.Dirsifters[ds_];
        d.FoundFiles.append(std::move(f));
        d.FoundFileCount = d.FoundFiles.size();
    }

    void handleRejected(const QString &path, const QString &name) {
        if (removeRejected_) {
            if (GetFileState(ctx_, path, ds_) == kFileFree) DeleteRejectedFile(ctx_, path, ds_);
        } else if (moveRejected_) {
            if (GetFileState(ctx_, path, ds_) != kFileFree) return;
            QString target = SubstituteVariables(ctx_, moveRejectedDirectory_, ds_);
            if (target.isEmpty()) {
                // An empty folder would move the file to the file-system root.
                ctx_.LogDirsifter(QStringLiteral("ERROR-MOVE_REJECTED: Could not move file [") + path +
                                      QStringLiteral("] to [/") + name + QLatin1Char(']'),
                                  2, ds_);
                ctx_.state.CommandFailed = true;
                return;
            }
            CreateDirectoryPath(ctx_, target, true);
            if (target.endsWith(QLatin1Char('/'))) target.chop(1);
            MoveRejectedFile(ctx_, path, target + QLatin1Char('/') + name, ds_);
        } else if (skipRejected_ && ctx_.AutoLog()) {
            ctx_.LogDirsifter(QStringLiteral("Rejected: [") + path + QLatin1Char(']'), 0, ds_);
        }
    }

    void readError(const QString &folderPath) {
        ctx_.LogSystem(QStringLiteral("ERROR-READ_DIR: Error reading contents of directory [") + folderPath +
                           QLatin1Char(']'),
                       2);
        ctx_.state.CommandFailed = true;
    }

    void readDirectory(QString &folderPath, bool isRoot) {
        if (folderPath.endsWith(QLatin1Char('/'))) folderPath.chop(1);
        const QString listed = folderPath.isEmpty() ? QStringLiteral("/") : folderPath;
        // Below the root a folder is never entered through a link.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW);
        const int fd = ::open(native(listed).constData(), flags);
        if (fd < 0) {
            readError(folderPath);
            return;
        }
        struct stat self;
        if (::fstat(fd, &self) != 0) {
            ::close(fd);
            readError(folderPath);
            return;
        }
        // A bind mount can lead back to a folder above; never loop.
        for (const DirKey &k : ancestors_)
            if (k.dev == self.st_dev && k.ino == self.st_ino) {
                ::close(fd);
                return;
            }
        DIR *dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            readError(folderPath);
            return;
        }
        DirCloser closer{dir};
        const QString subDir = folderPath == root_ ? QStringLiteral(".") : folderPath.mid(root_.size() + 1);
        const QString prefix = folderPath + QLatin1Char('/');
        QStringList subfolders;

        for (;;) {
            errno = 0;
            struct dirent *e = ::readdir(dir);
            if (!e) {
                if (errno != 0) {
                    readError(folderPath);
                    return; // what was queued stays; its sub-folders are not read
                }
                break;
            }
            maybeDispatch();
            if (abandoned_) return;
            const char *raw = e->d_name;
            if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0'))) continue;
            try {
                handleEntry(dir, e, folderPath, subDir, prefix, subfolders);
            } catch (...) {
                // One unreadable entry never ends the listing.
            }
        }
        closer.dir = nullptr;
        ::closedir(dir);

        if (includeSubfolders_ != 1 || subfolders.isEmpty()) return;
        ancestors_.push_back(DirKey{self.st_dev, self.st_ino});
        for (QString &sub : subfolders) {
            readDirectory(sub, false);
            if (abandoned_) break;
        }
        ancestors_.pop_back();
    }

    void handleEntry(DIR *dir, const struct dirent *e, const QString &folderPath, const QString &subDir,
                     const QString &prefix, QStringList &subfolders) {
        const char *raw = e->d_name;
        const size_t rawLen = std::strlen(raw);
        const QString name = QString::fromUtf8(raw, static_cast<qsizetype>(rawLen));
        bool ascii = true;
        for (size_t i = 0; i < rawLen; ++i)
            if (static_cast<unsigned char>(raw[i]) >= 0x80) {
                ascii = false;
                break;
            }

        unsigned char type = e->d_type;
        struct stat st;
        bool haveStat = false;
        if (type == DT_UNKNOWN) {
            if (::fstatat(::dirfd(dir), raw, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
            haveStat = true;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        // A name that does not survive the trip to text and back could not be
        // found again by its path.
        if (!ascii && name.toUtf8() != QByteArray::fromRawData(raw, static_cast<qsizetype>(rawLen))) {
            skipped(prefix + name, "has a name that is not valid text");
            return;
        }
        if (type == DT_DIR) {
            if (includeSubfolders_ == 1) subfolders.append(prefix + name);
            return;
        }
        if (type != DT_REG) {
            skipped(prefix + name, "is not a regular file");
            return;
        }

        const FileFilter::Verdict verdict = filter_.Classify(name);
        if (verdict == FileFilter::Verdict::Ignore) return;
        QString path = prefix + name;
        if (verdict == FileFilter::Verdict::Reject) {
            handleRejected(path, name);
            return;
        }
        if (!haveStat && ::fstatat(::dirfd(dir), raw, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (!S_ISREG(st.st_mode)) return;
        queueFile(folderPath, subDir, std::move(path), name, st);
    }

    EngineContext &ctx_;
    const int ds_;
    const ScanOptions options_;
    const QString root_;
    const quint64 generation_;
    const bool wasRunning_;
    FileFilter filter_;
    int includeSubfolders_ = 0;
    bool removeRejected_ = false, moveRejected_ = false, skipRejected_ = false;
    QString moveRejectedDirectory_;
    std::array<QString, 12> months_;
    std::vector<DirKey> ancestors_;
    QElapsedTimer sinceDispatch_;
    unsigned entries_ = 0;
    bool abandoned_ = false;
    time_t lastTime_ = 0;
    bool haveLastTime_ = false;
    QString lastTimeText_;
};

bool sameFile(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool writeAll(int fd, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The cross-file-system half of MoveFileReplacing.
bool copyThenReplace(const QByteArray &from, const QByteArray &to, const struct stat &before) {
    const int src = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (src < 0) return false;
    struct stat st;
    if (::fstat(src, &st) != 0 || !S_ISREG(st.st_mode) || !sameFile(st, before)) {
        ::close(src);
        return false;
    }
    const qsizetype slash = to.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : to.left(slash);
    QByteArray temp = (slash < 0 ? QByteArray() : to.left(slash + 1)) + ".brv-move-XXXXXX";
    // Hidden, so no scan of the target folder takes it while it is written.
    const int dst = ::mkostemp(temp.data(), O_CLOEXEC);
    if (dst < 0) {
        ::close(src);
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        const ssize_t r = ::read(src, buffer.data(), buffer.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (r == 0) break;
        if (!writeAll(dst, buffer.data(), static_cast<size_t>(r))) {
            ok = false;
            break;
        }
    }
    struct stat after;
    // A source changed while it was copied would lose that change.
    if (ok) ok = ::fstat(src, &after) == 0 && after.st_size == st.st_size &&
                 after.st_mtim.tv_sec == st.st_mtim.tv_sec && after.st_mtim.tv_nsec == st.st_mtim.tv_nsec;
    if (ok) {
        if (::fchown(dst, st.st_uid, st.st_gid) != 0) { /* only root may give files away */ }
        ok = ::fchmod(dst, st.st_mode & 07777) == 0;
    }
    if (ok) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ok = ::futimens(dst, times) == 0;
    }
    if (ok) ok = ::fsync(dst) == 0;
    if (::close(dst) != 0) ok = false;
    ::close(src);
    if (ok) ok = ::rename(temp.constData(), to.constData()) == 0;
    if (!ok) {
        ::unlink(temp.constData());
        return false;
    }
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    // The copy is in place; only now may the source go, and only if it is
    // still the file that was copied.
    struct stat now;
    if (::lstat(from.constData(), &now) != 0 || !sameFile(now, before)) return false;
    return ::unlink(from.constData()) == 0;
}

} // namespace

void SplitFileName(const QString &name, QString &baseName, QString &extension) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) {
        baseName = name;
        extension.clear();
        return;
    }
    baseName = name.left(dot);
    extension = name.mid(dot + 1);
}

bool MoveFileReplacing(const QString &from, const QString &targetPath) {
    const QByteArray src = native(from), dst = native(targetPath);
    struct stat st;
    if (::lstat(src.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    struct stat target;
    if (::lstat(dst.constData(), &target) == 0 && sameFile(st, target)) return true;
    // rename replaces the target in one step; there is no moment without it.
    if (::rename(src.constData(), dst.constData()) == 0) return true;
    if (errno != EXDEV) return false;
    return copyThenReplace(src, dst, st);
}

void DeleteRejectedFile(EngineContext &ctx, const QString &path, int dsIndex) {
    try {
        if (GetFileState(ctx, path, dsIndex) != kFileFree) return;
        if (ctx.AutoLog()) ctx.LogDirsifter(QStringLiteral("Deleting rejected-file [") + path + QLatin1Char(']'), 0, dsIndex);
        // unlink never follows a link: at worst a link put in the file's place goes, never its target.
        if (::unlink(native(path).constData()) != 0) {
            ctx.LogDirsifter(QStringLiteral("ERROR-DELETE_REJECTED: Could not delete file [") + path + QLatin1Char(']'),
                             2, dsIndex);
            ctx.state.CommandFailed = true;
            return;
        }
        if (ctx.AutoLog()) ctx.LogDirsifter(QStringLiteral("Done."), 0, dsIndex);
    } catch (...) {
        ctx.LogDirsifter(QStringLiteral("ERROR-DELETE_REJECTED: Could not delete file [") + path + QLatin1Char(']'), 2,
                         dsIndex);
        ctx.state.CommandFailed = true;
    }
}

void MoveRejectedFile(EngineContext &ctx, const QString &path, const QString &targetPath, int dsIndex) {
    const auto failed = [&] {
        ctx.LogDirsifter(QStringLiteral("ERROR-MOVE_REJECTED: Could not move file [") + path + QStringLiteral("] to [") +
                             targetPath + QLatin1Char(']'),
                         2, dsIndex);
        ctx.state.CommandFailed = true;
    };
    try {
        if (GetFileState(ctx, path, dsIndex) != kFileFree) return;
        if (ctx.AutoLog())
            ctx.LogDirsifter(QStringLiteral("Moving rejected-file [") + path + QStringLiteral("] to [") + targetPath +
                                 QLatin1Char(']'),
                             0, dsIndex);
        if (!MoveFileReplacing(path, targetPath)) {
            failed();
            return;
        }
        if (ctx.AutoLog()) ctx.LogDirsifter(QStringLiteral("Done."), 0, dsIndex);
    } catch (...) {
        failed();
    }
}

bool ScanDirsifterRoot(EngineContext &ctx, int dsIndex, const ScanOptions &options) {
    DaemonState &state = ctx.state;
    if (dsIndex == -1) dsIndex = state.CurrentDirsifter;
    if (dsIndex < 0 || dsIndex >= state.Dirsifters.size()) return true;
    try {
        Dirsifter &d = state.Dirsifters[dsIndex];
        d.FoundFiles.clear();
        d.FoundFileCount = 0;
        const QString scanDirectory = d.SCANDIRECTORY;
        state.ScanRoot = SubstituteVariables(ctx, scanDirectory, dsIndex);

        struct stat st;
        if (state.ScanRoot.isEmpty() || ::stat(native(state.ScanRoot).constData(), &st) != 0) {
            ctx.LogDirsifter(QStringLiteral("WARNING: ScanDirectory [") + state.ScanRoot +
                                 QStringLiteral("] does not exist!"),
                             1, dsIndex);
            return true;
        }
        if (state.ScanRoot.endsWith(QLatin1Char('/'))) state.ScanRoot.chop(1);
        // The scanner keeps its own root: a nested scan run from an event may
        // change ScanRoot meanwhile.
        DirectoryScanner scanner(ctx, dsIndex, options, state.ScanRoot);
        return scanner.Run();
    } catch (...) {
        ctx.LogSystem(QStringLiteral("ERROR: Could not read contents of [") + state.ScanRoot + QLatin1Char(']'), 2);
        state.CommandFailed = true;
        return true;
    }
}

} // namespace brv
