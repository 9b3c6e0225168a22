// Times the folder scan against `find <folder> -type f` on the same folder,
// and the state check of 10,000 free files.
//
//   scan_bench [file-count=100000] [folder]
//
// Without a folder, a temporary one is filled with file-count empty files.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/directory_scan.h"
#include "engine/file_state.h"

using namespace brv;

namespace {

double bestOf(int runs, const std::function<void()> &f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    return best;
}

bool fill(const QString &folder, int count) {
    const QByteArray base = QFile::encodeName(folder) + "/file";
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

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    QTemporaryDir temp;
    QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();
    if (argc <= 2) {
        std::printf("creating %d files in %s ...\n", count, qPrintable(folder));
        if (!fill(folder, count)) {
            std::fprintf(stderr, "cannot create the files\n");
            return 1;
        }
    }

    DaemonState state;
    DaemonPorts ports;
    Clock clock;
    LogWriter log(state, ports, clock);
    EngineContext ctx{state, ports, log, clock, EngineHooks{}, nullptr};
    state.DirsifterCount = 1;
    Dirsifter &d = state.Dirsifters[0];
    d.SCANDIRECTORY = folder;
    d.INPUTFILTER = QStringLiteral("*.txt");
    d.INCLUDESUBDIR = 1;
    d.STABLETIMER = 10;

    const double findSecs = bestOf(5, [&] {
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"), {folder, QStringLiteral("-type"), QStringLiteral("f")});
        find.waitForFinished(-1);
    });
    const double scanSecs = bestOf(5, [&] { ScanDirsifterRoot(ctx, 0); });
    const qsizetype found = state.Dirsifters[0].FoundFileCount;
    std::printf("scan of %lld files\n", static_cast<long long>(found));
    std::printf("  find -type f : %8.1f ms  %10.0f files/s\n", findSecs * 1e3, found / findSecs);
    std::printf("  ScanDirsifterRoot: %8.1f ms  %10.0f files/s  (%.2fx find)\n", scanSecs * 1e3, found / scanSecs,
                scanSecs / findSecs);

    const qsizetype checks = std::min<qsizetype>(10000, found);
    QStringList paths;
    for (qsizetype i = 0; i < checks; ++i) paths << state.Dirsifters[0].FoundFiles.at(i).FullPath;
    qint64 walks = 0;
    int free = 0;
    const double stateSecs = bestOf(5, [&] {
        EngineContext fresh{state, ports, log, clock, EngineHooks{}, nullptr};
        free = 0;
        for (const QString &p : paths) free += GetFileState(fresh, p, 0) == kFileFree;
        walks = OpenFilesOf(fresh).WalkCount();
    });
    std::printf("state check of %lld files: %.1f ms (%d free, %lld walk(s) of /proc)\n",
                static_cast<long long>(checks), stateSecs * 1e3, free, static_cast<long long>(walks));

    OpenFileTable table;
    const double walkSecs = bestOf(5, [&] {
        table.Invalidate();
        struct stat st {};
        table.Query(st, OpenFileTable::SteadyClock::now());
    });
    std::printf("one walk of /proc: %.2f ms\n", walkSecs * 1e3);
    return 0;
}
