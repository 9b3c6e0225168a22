// Times the first scan of a folder against `find <folder> -printf '%s %T@\n'`
// on the same folder (which, like the scan, reads every file's length and
// date), warm and cold, in pairs taken in turn; and the state check of
// 10,000 free files.
//
//   scan_bench [file-count=100000] [folder] [pairs=5]
//
// Without a folder, a temporary one is filled with file-count empty files.
// Cold: the kernel's caches are dropped (as root) before each run of either;
// without the right to do so the cold figures are skipped and said so.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_support.h"
#include "engine/directory_scan.h"
#include "engine/file_state.h"

using namespace brv;
using brvbench::Range;
using brvbench::rangeOf;

namespace {

double timed(const std::function<void()> &f) {
    QElapsedTimer t;
    t.start();
    f();
    return t.nsecsElapsed() / 1e9;
}

// Keeps the smallest time, as other load on the machine can only make a run slower. With runs
// below 1 the starting value 1e300 would come back.
double bestOf(int runs, const std::function<void()> &f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, timed(f));
    return best;
}

// Creates file0.txt, file1.txt and so on, and stops at the first file that cannot be opened,
// leaving the earlier ones in place.
bool fill(const QString &folder, int count) {
    const QByteArray base = QFile::encodeName(folder) + "/file";
    // Access and modification time, in that order; every file gets the same fixed moment long past
    // instead of the time of its creation.
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    for (int i = 0; i < count; ++i) {
        const QByteArray name = base + QByteArray::number(i) + ".txt";
        const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        ::futimens(fd, old);
        ::close(fd);
    }
    return true;
}

// The sync comes first because the kernel drops only clean cache entries; pages not yet written
// out would stay in memory.
bool dropCaches() {
    ::sync();
    const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // Writing 3 frees the page cache as well as the cached directory entries and inodes, which are
    // what a folder scan mostly reads.
    const bool ok = ::write(fd, "3", 1) == 1;
    ::close(fd);
    return ok;
}

// The listing goes to the null device, so find still formats every line but no reader can slow it
// down. The wait has no time limit, because a cold run over many files may pass the default of 30
// seconds.
void runFind(const QString &folder) {
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    find.start(QStringLiteral("find"), {folder, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("-printf"),
                                        QStringLiteral("%s %T@\\n")});
    find.waitForFinished(-1);
}

// Both lists must be in step, since entry i of each belongs to the same pair. The median ratio is
// not the ratio of the medians: find 100, 200, 400 and scan 150, 500, 400 give ratios 1.5, 2.5 and
// 1.0, so a median of 1.5, while the medians alone would give 400 / 200 = 2.0.
void printPairs(const char *what, const std::vector<double> &find, const std::vector<double> &scan,
                qsizetype files) {
    std::vector<double> ratio;
    for (size_t i = 0; i < find.size(); ++i) ratio.push_back(scan[i] / find[i]);
    const Range f = rangeOf(find), s = rangeOf(scan), r = rangeOf(ratio);
    std::printf("  %s, %zu pairs (min / median / max):\n", what, find.size());
    std::printf("    find -printf '%%s %%T@' : %7.1f / %7.1f / %7.1f ms\n", f.min * 1e3, f.median * 1e3, f.max * 1e3);
    std::printf("    ScanDirsifterRoot     : %7.1f / %7.1f / %7.1f ms  (%.0f files/s at the median)\n", s.min * 1e3,
                s.median * 1e3, s.max * 1e3, files / s.median);
    std::printf("    scan / find, pair by pair: %.2fx / %.2fx / %.2fx  (aim <= 2x)\n", r.min, r.median, r.max);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    const int pairs = argc > 3 ? std::max(1, atoi(argv[3])) : 5;
    QTemporaryDir temp;
    // An empty folder argument counts as none, so a pair count can be given while still using the
    // temporary folder. With a folder named, the file count is not used.
    QString folder = argc > 2 && argv[2][0] ? QString::fromLocal8Bit(argv[2]) : temp.path();
    if (argc <= 2 || !argv[2][0]) {
        std::printf("creating %d files in %s ...\n", count, qPrintable(folder));
        if (!fill(folder, count)) {
            std::fprintf(stderr, "cannot create the files\n");
            return 1;
        }
    }

    DaemonState state;
    DaemonPorts ports;
    SystemClock clock;
    LogWriter log(state, ports, clock);
    FileGuard files{clock};
    EngineContext ctx{state, ports, log, clock, EngineHooks{}, files};
    state.DirsifterCount = 1;
    Dirsifter &d = state.Dirsifters[0];
    d.SCANDIRECTORY = folder;
    // Matches the names that fill() gives its files.
    d.INPUTFILTER = QStringLiteral("*.txt");
    d.INCLUDESUBDIR = 1;
    d.STABLETIMER = 10;

    // Each timed scan is a first one: the queue before it is given back first.
    const auto firstScan = [&] {
        // Done outside the timed part, so freeing the old queue is not charged to the scan.
        ReleaseQueue(state.Dirsifters[0]);
        return timed([&] { ScanDirsifterRoot(ctx, 0); });
    };
    // A folder that does not exist leaves find nothing to list, so this is about the cost of
    // starting the process. It is printed for the reader and not subtracted from find's times.
    const double start = bestOf(3, [&] { runFind(QStringLiteral("/nonexistent-folder")); });

    std::vector<double> findWarm, scanWarm;
    // One untimed run of each fills the caches, so the first warm pair is not slower than the
    // rest.
    runFind(folder);
    firstScan();
    for (int i = 0; i < pairs; ++i) {
        findWarm.push_back(timed([&] { runFind(folder); }));
        scanWarm.push_back(firstScan());
    }
    // Taken from the last warm scan; both the warm and the cold report use it for their files per
    // second.
    const qsizetype found = state.Dirsifters[0].FoundFileCount;

    std::vector<double> findCold, scanCold;
    bool cold = true;
    // At most three cold pairs, however many warm ones were asked for.
    for (int i = 0; i < std::min(pairs, 3) && cold; ++i) {
        cold = dropCaches();
        if (!cold) break;
        findCold.push_back(timed([&] { runFind(folder); }));
        ReleaseQueue(state.Dirsifters[0]);
        // The find just timed has filled the caches again, so they are dropped a second time. If
        // that fails, findCold is one entry longer than scanCold, but cold is then false and the
        // lists are not printed.
        cold = dropCaches();
        if (!cold) break;
        scanCold.push_back(timed([&] { ScanDirsifterRoot(ctx, 0); }));
    }

    // What the queue holds per file: the C library's count of bytes in use,
    // with and without the queue.
    ReleaseQueue(state.Dirsifters[0]);
    // Read after the release and before the scan, so the difference between the two readings is
    // what the scan left allocated.
    const size_t heapBefore = mallinfo2().uordblks;
    ScanDirsifterRoot(ctx, 0);
    const size_t heapAfter = mallinfo2().uordblks;

    std::printf("first scan of %lld files (find's figures include its start, %.1f ms)\n",
                static_cast<long long>(found), start * 1e3);
    printPairs("warm", findWarm, scanWarm, found);
    if (cold && !scanCold.empty())
        printPairs("cold (caches dropped before each run)", findCold, scanCold, found);
    else
        std::printf("  cold: skipped, the caches could not be dropped (needs root)\n");
    // A growth of 30,000,000 bytes over 100,000 files would print 300 bytes per file; with no
    // files found it prints 0 instead of dividing by zero.
    std::printf("  queue: %.0f bytes per file in the heap (its record %zu of them, the rest its path text)\n",
                found ? double(heapAfter - heapBefore) / double(found) : 0.0, sizeof(FoundFile));

    // The paths come from the queue left by the heap measurement's scan, so that queue must not be
    // released before they are copied.
    const qsizetype checks = std::min<qsizetype>(10000, found);
    QStringList paths;
    for (qsizetype i = 0; i < checks; ++i) paths << state.Dirsifters[0].FoundFiles.at(i).FullPath;
    qint64 walks = 0;
    int free = 0;
    const double stateSecs = bestOf(5, [&] {
        // A new guard for each run keeps it from reusing the /proc snapshot of the run before. The
        // free count and the number of walks are set anew each time, so the figures printed are
        // those of the last run, not sums over five.
        FileGuard freshFiles{clock};
        EngineContext fresh{state, ports, log, clock, EngineHooks{}, freshFiles};
        free = 0;
        for (const QString &p : paths) free += GetFileState(fresh, p, 0) == FileState::Free;
        walks = freshFiles.Snapshot.WalkCount();
    });
    std::printf("state check of %lld files: %.1f ms, best of 5 (%d free, %lld walk(s) of /proc)\n",
                static_cast<long long>(checks), stateSecs * 1e3, free, static_cast<long long>(walks));

    // The table is invalidated before each query so that an earlier walk cannot answer it. Only
    // the time matters here; the query's result is dropped.
    ProcSnapshot table(clock);
    const double walkSecs = bestOf(5, [&] {
        table.Invalidate();
        struct stat st {};
        table.Query(st, clock.MonotonicNow());
    });
    std::printf("one walk of /proc: %.2f ms, best of 5\n", walkSecs * 1e3);
    return 0;
}
