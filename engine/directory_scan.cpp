#include "engine/directory_scan.h"

#include "common/guard.h"
#include "engine/file_in_use.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <climits>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <vector>

#include "common/dir_entries.h"
#include "common/file_key.h"
#include "common/file_helpers.h"
#include "engine/create_directory.h"
#include "engine/file_action.h"
#include "engine/file_state.h"
#include "engine/set_aside.h"
#include "engine/filters.h"
#include "engine/variables.h"

namespace brv {
namespace {

QByteArray native(const QString &path) { return QFile::encodeName(path); }

// How far below the scan folder the scan goes. Each level holds a folder
// open and its sub-folders' names, so a tree made deep on purpose must not
// grow the daemon or hold the job up.
constexpr size_t kMaxScanDepth = 100;
// The longest path a file can be acted on by (PATH_MAX counts the final NUL).
constexpr qsizetype kMaxPathBytes = PATH_MAX - 1;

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
        sinceDispatch_.start();
    }

    // False when the scan gave up.
    bool Run() {
        QString folder = root_;
        readDirectory(folder, true);
        // A whole scan knows every such name that is still there; forgetting
        // the others lets a name that comes back be reported again.
        if (!abandoned_ && alive()) ctx_.state.Dirsifters[ds_].UnreadableNamesReported.swap(unreadableSeen_);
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

    // Such an entry is passed over for good, so the operator hears of it
    // once: one warning per entry while it stays, not one per scan.
    void passedOver(const QString &prefix, const QByteArray &raw, const QString &why) {
        const QByteArray key = native(prefix) + raw;
        unreadableSeen_.insert(key);
        if (ctx_.state.Dirsifters.at(ds_).UnreadableNamesReported.contains(key)) return;
        ctx_.state.Dirsifters[ds_].UnreadableNamesReported.insert(key);
        ctx_.LogDirsifter(QStringLiteral("WARNING: Skipped [") + prefix + ReadableName(raw) + QStringLiteral("]: ") + why,
                          1, ds_);
    }
    void unreadableName(const QString &prefix, const QByteArray &raw) {
        passedOver(prefix, raw, QStringLiteral("its name is not valid text"));
    }
    // room: what must still fit after the name.
    bool pathTooLong(const QString &prefix, const QByteArray &raw, qsizetype room) {
        if (prefixBytes_ + raw.size() + room <= kMaxPathBytes) return false;
        passedOver(prefix, raw, QStringLiteral("its path is longer than %1 bytes").arg(kMaxPathBytes));
        return true;
    }

    // A rejected file gets the one state check, on the file this listing
    // found (its identity, in this folder), and the action then acts on that
    // file only.
    void handleRejected(int dirFd, const char *raw, const QString &path, const QString &name) {
        if (!removeRejected_ && !moveRejected_) {
            if (skipRejected_ && ctx_.AutoLog())
                ctx_.LogDirsifter(QStringLiteral("Rejected: [") + path + QLatin1Char(']'), 0, ds_);
            return;
        }
        struct stat folder, st;
        FoundFile record;
        // Gone since it was listed, or no longer a plain file: nothing to do.
        if (StatKeyOf(dirFd, folder, record.Folder) != 0 ||
            StatKeyAt(dirFd, raw, AT_SYMLINK_NOFOLLOW, st, record.File) != 0 || !S_ISREG(st.st_mode))
            return;
        record.FullPath = path;
        record.Size = static_cast<qint64>(st.st_size);
        record.ModifiedTime = static_cast<qint64>(st.st_mtim.tv_sec);
        if (GetFileState(ctx_, record, ds_) != FileState::Free) return;
        FileRef file = FileRef::InFolder(dirFd, QByteArray(raw), path, &record);
        file.DsIndex = ds_;
        // Checked as it was listed: a writer that opens it by name after
        // the check makes it another file than the one found free.
        file.MustBeUnchanged = true;
        file.CheckedSize = st.st_size;
        file.CheckedTime = st.st_mtim;
        if (removeRejected_) {
            DeleteRejectedFile(ctx_, file, ds_);
            return;
        }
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
        MoveRejectedFile(ctx_, file, target + QLatin1Char('/') + name, ds_);
    }

    void readError(const QString &folderPath) {
        ctx_.LogSystem(QStringLiteral("ERROR-READ_DIR: Error reading contents of directory [") + folderPath +
                           QLatin1Char(']'),
                       2);
        ctx_.state.CommandFailed = true;
    }

    // A sub-folder is opened by its name in the folder that listed it
    // (parentFd, still open), never by its path: a folder on the way that
    // was swapped for a link since cannot lead the scan elsewhere.
    void readDirectory(QString &folderPath, bool isRoot, int parentFd = -1, const QByteArray &nameInParent = {}) {
        if (folderPath.endsWith(QLatin1Char('/'))) folderPath.chop(1);
        const QString listed = folderPath.isEmpty() ? QStringLiteral("/") : folderPath;
        // Below the root a folder is never entered through a link.
        const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW);
        const int fd = isRoot ? ::open(native(listed).constData(), flags)
                              : ::openat(parentFd, nameInParent.constData(), flags);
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
        for (const FileKey &k : ancestors_)
            if (k == FileKey::Of(self)) {
                ::close(fd);
                return;
            }
        // Watched before it is listed: a file that appears during the listing
        // has its writer's open seen.
        WatchScanFolder(ctx_, folderPath, fd);
        // What the round does to the files listed here acts at this folder.
        ctx_.Folders.KeepScanned(fd, self);
        Fd folder(fd);
        struct BatchGuard {
            DirectoryScanner *scanner;
            ~BatchGuard() { scanner->dropBatches(); }
        } batchGuard{this};
        const QString prefix = folderPath + QLatin1Char('/');
        prefixBytes_ = native(prefix).size();
        QStringList subfolders;
        QList<QByteArray> subfolderNames;

        const int error = ForEachEntry(fd, [&](const DirEntry &e) {
            maybeDispatch();
            if (abandoned_) return false; // the guard drops the batches
            Guarded("one unreadable entry never ends the listing", [&] {
                handleEntry(e, prefix, subfolders, subfolderNames);
                if (batch_.pending.size() >= kBatch) {
                    launchBatch(e.dirFd, folderPath);
                    finishBatch();
                }
            });
            return true;
        });
        if (abandoned_) return;
        Guarded("a batch that cannot be finished leaves its files for the next scan", [&] {
            launchBatch(fd, folderPath);
            finishBatch();
        });
        if (error != 0) {
            readError(folderPath);
            return; // what was queued stays; its sub-folders are not read
        }
        dropBatches();
        const bool descend = includeSubfolders_ == 1 && !subfolders.isEmpty();
        if (!descend) return;
        const int keptFd = ::openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        folder.reset(); // one descriptor per level while the sub-folders are read

        const Fd keptCloser(keptFd);
        ancestors_.push_back(FileKey::Of(self));
        for (qsizetype i = 0; i < subfolders.size(); ++i) {
            readDirectory(subfolders[i], false, keptFd, subfolderNames.at(i));
            if (abandoned_) break;
        }
        ancestors_.pop_back();
    }

    void handleEntry(const DirEntry &e, const QString &prefix, QStringList &subfolders,
                     QList<QByteArray> &subfolderNames) {
        const char *raw = e.name;
        if (raw[0] == '.' && IsSetAsideName(raw)) {
            PutBackSetAside(ctx_, e.dirFd, QByteArray(raw), prefix, ds_);
            return;
        }
        const size_t rawLen = std::strlen(raw);
        const QString name = QString::fromUtf8(raw, static_cast<qsizetype>(rawLen));
        bool ascii = true;
        for (size_t i = 0; i < rawLen; ++i)
            if (static_cast<unsigned char>(raw[i]) >= 0x80) {
                ascii = false;
                break;
            }

        unsigned char type = e.type;
        struct stat st;
        FileKey key;
        bool haveStat = false;
        if (type == DT_UNKNOWN) {
            if (StatKeyAt(e.dirFd, raw, AT_SYMLINK_NOFOLLOW, st, key) != 0) return;
            haveStat = true;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        // A name that does not survive the trip to text and back could not be
        // found again by its path.
        if (!ascii && name.toUtf8() != QByteArray::fromRawData(raw, static_cast<qsizetype>(rawLen))) {
            unreadableName(prefix, QByteArray(raw, static_cast<qsizetype>(rawLen)));
            return;
        }
        if (type == DT_DIR) {
            if (includeSubfolders_ != 1) return;
            const QByteArray rawName(raw, static_cast<qsizetype>(rawLen));
            if (ancestors_.size() + 1 > kMaxScanDepth) {
                passedOver(prefix, rawName,
                           QStringLiteral("it lies more than %1 folders below the scan folder").arg(kMaxScanDepth));
                return;
            }
            // Room for "/" and a one-letter name in it, or nothing there could be reached.
            if (pathTooLong(prefix, rawName, 2)) return;
            subfolders.append(prefix + name);
            subfolderNames.append(rawName);
            return;
        }
        if (type != DT_REG) {
            skipped(prefix + name, "is not a regular file");
            return;
        }

        const FileFilter::Verdict verdict = filter_.Classify(name);
        if (verdict == FileFilter::Verdict::Ignore) return;
        if (pathTooLong(prefix, QByteArray::fromRawData(raw, static_cast<qsizetype>(rawLen)), 0)) return;
        if (verdict == FileFilter::Verdict::Reject) {
            handleRejected(e.dirFd, raw, prefix + name, name);
            return;
        }
        // Length and date are read in batches (see launchBatch).
        Batch &b = batch_;
        Pending p{name, b.rawNames.size(), haveStat, {}, {}};
        if (haveStat) {
            p.st = st;
            p.key = key;
        }
        b.rawNames.append(raw, static_cast<qsizetype>(rawLen) + 1);
        b.pending.push_back(std::move(p));
    }

    // Listed files are stat-ed and made records of in batches, between
    // reads of the folder; the records join the queue at the end of a batch
    // (nothing there dispatches events), in listing order.
    void launchBatch(int dirFd, const QString &folderPath) {
        Batch &b = batch_;
        if (b.pending.empty()) return;
        FileKey folderKey;
        struct stat folder;
        if (StatKeyOf(dirFd, folder, folderKey) != 0) folderKey = FileKey{};
        const QString prefix = folderPath + QLatin1Char('/');
        const char *names = b.rawNames.constData();
        b.records.reserve(b.pending.size());
        for (Pending &p : b.pending) {
            if (!p.haveStat && StatKeyAt(dirFd, names + p.rawOffset, AT_SYMLINK_NOFOLLOW, p.st, p.key) != 0) continue;
            // Gone since it was listed, or no longer a plain file: passed over.
            if (!S_ISREG(p.st.st_mode)) continue;
            FoundFile f;
            f.FullPath = prefix + p.name;
            f.RootLength = root_.size();
            f.Size = static_cast<qint64>(p.st.st_size);
            f.ModifiedTime = static_cast<qint64>(p.st.st_mtim.tv_sec);
            f.Folder = folderKey;
            f.File = p.key;
            b.records.push_back(std::move(f));
        }
        b.pending.clear();
        b.rawNames.clear();
    }

    // Queues the records of the batch.
    void finishBatch() {
        Batch &b = batch_;
        if (b.records.empty()) return;
        Dirsifter &d = ctx_.state.Dirsifters[ds_];
        d.FoundFiles.reserve(d.FoundFiles.size() + static_cast<qsizetype>(b.records.size()));
        for (FoundFile &f : b.records) d.FoundFiles.append(std::move(f));
        d.FoundFileCount = d.FoundFiles.size();
        b.records.clear();
    }

    // Drops the batch (the scan gave up or failed).
    void dropBatches() { batch_.clear(); }

    struct Pending {
        QString name;
        qsizetype rawOffset;
        bool haveStat;
        struct stat st;
        FileKey key;
    };
    struct Batch {
        std::vector<Pending> pending;
        QByteArray rawNames;
        std::vector<FoundFile> records;
        void clear() {
            pending.clear();
            rawNames.clear();
            records.clear();
        }
    };

    static constexpr size_t kBatch = 4096;
    Batch batch_;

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
    std::vector<FileKey> ancestors_;
    QElapsedTimer sinceDispatch_;
    unsigned entries_ = 0;
    qsizetype prefixBytes_ = 0; // of the folder being listed, "/" included
    bool abandoned_ = false;
    QSet<QByteArray> unreadableSeen_;
};


} // namespace

void ReleaseQueue(Dirsifter &d) {
    const qsizetype held = d.FoundFiles.capacity();
    // clear() would keep the list's storage for the next scan: after a
    // backlog that is the backlog's size, held for as long as the daemon idles.
    QList<FoundFile>().swap(d.FoundFiles);
    d.FoundFileCount = 0;
    // The records' texts were many small blocks; the C library keeps the
    // pages they freed unless asked to give them back.
    if (held >= kReturnMemoryFrom) ::malloc_trim(0);
}

void KeepFirstVisibleFileOnly(Dirsifter &d) {
    const qsizetype n = std::min<qsizetype>(d.FoundFileCount, d.FoundFiles.size());
    for (qsizetype k = 0; k < n; ++k) {
        if (IsHiddenName(d.FoundFiles.at(k).FileName())) continue;
        if (k > 0) {
            FoundFile chosen = d.FoundFiles.takeAt(k);
            d.FoundFiles.prepend(std::move(chosen));
        }
        break;
    }
    d.FoundFileCount = 1;
}

QString ReadableName(const QByteArray &raw) {
    // Valid stretches as text, each byte that is not part of one as "\xHH",
    // so the operator can tell which file is meant.
    QString out;
    const qsizetype n = raw.size();
    for (qsizetype i = 0; i < n;) {
        const auto b = static_cast<unsigned char>(raw[i]);
        const qsizetype len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (len > 0 && i + len <= n) {
            const QByteArray piece = raw.mid(i, len);
            const QString text = QString::fromUtf8(piece);
            if (text.toUtf8() == piece) {
                out += text;
                i += len;
                continue;
            }
        }
        out += QStringLiteral("\\x") + QString::number(b, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        ++i;
    }
    return out;
}

QString NormaliseScanRoot(const QString &root) {
    QString out;
    out.reserve(root.size());
    for (const QChar c : root)
        if (c != QLatin1Char('/') || !out.endsWith(QLatin1Char('/'))) out.append(c);
    // "/" itself becomes "": its files are then "/" + name, like any other's.
    if (out.endsWith(QLatin1Char('/'))) out.chop(1);
    return out;
}

void DeleteRejectedFile(EngineContext &ctx, FileRef &file, int dsIndex) {
    const QString &path = file.Path();
    if (ctx.AutoLog()) ctx.LogDirsifter(QStringLiteral("Deleting rejected-file [") + path + QLatin1Char(']'), 0, dsIndex);
    // A read-only file or one in use now is not deleted, as a delete of the
    // current file would not be.
    const FileActionResult r = file.Present() ? DeleteFileAt(ctx, file) : FileActionResult::Failure(ENOENT);
    if (r.Ok()) {
        if (ctx.AutoLog()) ctx.LogDirsifter(QStringLiteral("Done."), 0, dsIndex);
        return;
    }
    ctx.LogDirsifter(QStringLiteral("ERROR-DELETE_REJECTED: Could not delete file [") + path + QStringLiteral("] [") +
                         r.Text() + QLatin1Char(']'),
                     2, dsIndex);
    ctx.state.CommandFailed = true;
}

void MoveRejectedFile(EngineContext &ctx, FileRef &file, const QString &targetPath, int dsIndex) {
    const QString &path = file.Path();
    if (ctx.AutoLog())
        ctx.LogDirsifter(QStringLiteral("Moving rejected-file [") + path + QStringLiteral("] to [") + targetPath +
                             QLatin1Char(']'),
                         0, dsIndex);
    const FileActionResult r =
        file.Present() ? MoveFileTo(ctx, file, MoveTarget{targetPath, nullptr}) : FileActionResult::Failure(ENOENT);
    if (r.Ok()) {
        if (!r.Warning.isEmpty())
            ctx.LogDirsifter(QStringLiteral("WARNING-MOVE_REJECTED: Moved file [") + path + QStringLiteral("] to [") +
                                 targetPath + QStringLiteral("], but ") + r.Warning,
                             1, dsIndex);
        if (ctx.AutoLog()) ctx.LogDirsifter(QStringLiteral("Done."), 0, dsIndex);
        return;
    }
    ctx.LogDirsifter(QStringLiteral("ERROR-MOVE_REJECTED: Could not move file [") + path + QStringLiteral("] to [") +
                         targetPath + QStringLiteral("] [") + r.Text() + QLatin1Char(']'),
                     2, dsIndex);
    ctx.state.CommandFailed = true;
}

bool ScanDirsifterRoot(EngineContext &ctx, int dsIndex, const ScanOptions &options) {
    DaemonState &state = ctx.state;
    if (dsIndex == -1) dsIndex = state.CurrentDirsifter;
    if (dsIndex < 0 || dsIndex >= state.Dirsifters.size()) return true;
    // True when the round goes on; a scan that throws is logged as a folder
    // that could not be read, and the round goes on.
    bool goOn = true;
    const bool ran = Guarded("a scan that fails is logged as a folder that could not be read", [&] {
        Dirsifter &d = state.Dirsifters[dsIndex];
        ReleaseQueue(d);
        const QString scanDirectory = d.SCANDIRECTORY;
        state.ScanRoot = SubstituteVariables(ctx, scanDirectory, dsIndex);

        struct stat st;
        if (state.ScanRoot.isEmpty() || ::stat(native(state.ScanRoot).constData(), &st) != 0) {
            ctx.LogDirsifter(QStringLiteral("WARNING: ScanDirectory [") + state.ScanRoot +
                                 QStringLiteral("] does not exist!"),
                             1, dsIndex);
            return;
        }
        state.ScanRoot = NormaliseScanRoot(state.ScanRoot);
        // The scanner keeps its own root: a nested scan run from an event may
        // change ScanRoot meanwhile.
        DirectoryScanner scanner(ctx, dsIndex, options, state.ScanRoot);
        goOn = scanner.Run();
    });
    if (!ran) {
        ctx.LogSystem(QStringLiteral("ERROR: Could not read contents of [") + state.ScanRoot + QLatin1Char(']'), 2);
        state.CommandFailed = true;
    }
    return goOn;
}

} // namespace brv
