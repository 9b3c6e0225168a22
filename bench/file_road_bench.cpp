// Files per second through the whole daemon: files dropped into the inbox of
// a running daemon whose one-line script moves each file to an outbox,
// timed from the drop to the moment the inbox is empty (the start-up wait
// and the first poll are outside the figure). Beside it, on the same file
// system and in the same run:
//   (a) a plain loop doing lstat + rename over the same number of files;
//   (b) a shell loop running `mv` once per file over 1,000 files.
//
//   file_road_bench [file-count=10000] [polling-rate=10] [pairs=3]
// The daemon runs with its progress lines on (AUTOLOGINTERNALCOMMANDS 1, five
// lines per file) and off (0), each `pairs` times, every run followed by a run
// of (a): on a shared machine (a) alone moves by twofold between runs, so
// each ratio is taken against the (a) next to it, and the aims are read
// against the median of the pairs. (b) is measured once.
// A third mode runs the daemon with progress lines and every window live
// (offscreen): the main window shown (AUTOSTARTSTATE 1) with its log list,
// the message bar and the activity monitor; its figure is read against the
// headless daemon with lines.
// A polling rate longer than the round keeps the "Busy!!!" pause, which a
// round outlasting the rate takes by design, out of the figure.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/stat.h>

#include "bench/bench_support.h"
#include "common/registry_store.h"

using namespace brvbench;

namespace {

double plainLoop(const QString &root, int count, int run) {
    const QString from = root + QStringLiteral("/plain%1-in").arg(run);
    const QString to = root + QStringLiteral("/plain%1-out").arg(run);
    fillFolder(from, count, 1024);
    QDir().mkpath(to);
    const QByteArray a = QFile::encodeName(from) + "/file";
    const QByteArray b = QFile::encodeName(to) + "/file";
    const double t0 = nowSeconds();
    for (int i = 0; i < count; ++i) {
        const QByteArray name = QByteArray::number(i) + ".dat";
        const QByteArray src = a + name, dst = b + name;
        struct stat st;
        if (::lstat(src.constData(), &st) != 0 || ::rename(src.constData(), dst.constData()) != 0) return -1;
    }
    return count / (nowSeconds() - t0);
}

double shellLoop(const QString &root, int count) {
    const QString from = root + QStringLiteral("/shell-in");
    const QString to = root + QStringLiteral("/shell-out");
    fillFolder(from, count, 1024);
    QDir().mkpath(to);
    QProcess sh;
    const double t0 = nowSeconds();
    sh.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("for f in \"$1\"/*; do mv \"$f\" \"$2\"/; done"),
                                      QStringLiteral("bash"), from, to});
    sh.waitForFinished(-1);
    const double secs = nowSeconds() - t0;
    if (countEntries(QFile::encodeName(to).constData()) != count) return -1;
    return count / secs;
}

struct RoadFigure {
    bool ok = false;
    double rate = 0, workingRate = 0, cpu = 0, seconds = 0, stalled = 0;
    long moved = 0;
    qsizetype busy = 0;
};

// One run of the daemon over `count` files in its own folder below root.
RoadFigure daemonRoad(const QString &base, int count, int pollingRate, int autoLog, bool windows, int run) {
    RoadFigure fig;
    const QString root = base + QStringLiteral("/autolog%1-run%2").arg(autoLog).arg(run);
    const QString inbox = root + QStringLiteral("/inbox");
    const QString outbox = root + QStringLiteral("/outbox");
    QDir().mkpath(inbox);
    const QByteArray r = root.toLocal8Bit();
    const QByteArray config =
        "; file road bench (the first line is never read)\n[CONFIGURATION]\nLOGDIRECTORY=" + r + "/logs\nENABLELOGGING=1\nMAXLINESLOGFILE=0\n"
        "AUTOLOGINTERNALCOMMANDS=" + QByteArray::number(autoLog) + "\nPOLLINGRATE=" + QByteArray::number(pollingRate) +
        "\nAUTOSTART=1\nAUTOSTARTSTATE=" + QByteArray(windows ? "1" : "2") + "\n"
        "[Mover]\nDESCRIPTION=moves\nTRIGGER=FILE\nSCANDIRECTORY=" + r + "/inbox\nINPUTFILTER=*\n"
        "INTERVAL=1\nSTABLETIMER=-1\nENABLED=1\n"
        "COMMAND=IfThenElse]~[1]~[Equals]~[1]~[False]~[]~[False]~[True]~[" + outbox.toLocal8Bit() +
        "]~[False]~[False]~[False]~[]~[False]~[False]~[]~[False]~[False]~[0]~[0]~[1]~[]~[]\n";
    // The files are in the inbox before the daemon starts, so one scan finds
    // them all; the figure runs from the first file leaving the inbox to the
    // last, outside the start-up wait and the first poll.
    if (!fillFolder(inbox, count, 1024)) {
        std::fprintf(stderr, "cannot create the files\n");
        return fig;
    }
    // Files still settling when the daemon starts are not what is measured.
    waitPastJustWritten(inbox);
    DaemonRun daemon(root);
    if (windows) {
        // The message bar shows by its stored setting; the activity monitor
        // has none, and a timing build of the daemon opens it on request.
        brv::RegistryStore store(root + QStringLiteral("/registry"));
        store.Write(QStringLiteral("Software\\Corvath\\Brimvale\\Daemon"), QStringLiteral("MessageWindowStatus"),
                    QStringLiteral("1"));
        daemon.setEnv(QStringLiteral("BRIMVALE_BENCH_ACTIVITY_MONITOR"), QStringLiteral("1"));
    }
    if (!daemon.start(config)) {
        std::fprintf(stderr, "the daemon did not start\n");
        return fig;
    }
    const QByteArray inboxName = QFile::encodeName(inbox);
    double t0 = 0, t1 = 0, last = 0, stalled = 0;
    long previous = count;
    const double begun = nowSeconds();
    for (;;) {
        const long left = countEntries(inboxName.constData());
        const double now = nowSeconds();
        if (left < previous) {
            if (t0 == 0) t0 = now;
            // Time without progress once moving has begun: polls and stalls.
            else if (now - last > 0.25) stalled += now - last;
            last = now;
            previous = left;
        }
        if (left == 0) {
            t1 = now;
            break;
        }
        if (now - begun > 600) {
            std::fprintf(stderr, "gave up: %ld files still in the inbox\n", left);
            return fig;
        }
        // Reading a folder of thousands of names holds its lock against the
        // daemon's renames: look seldom enough not to slow what is measured.
        QThread::msleep(20);
    }
    fig.cpu = cpuSecondsOf(daemon.pid());
    daemon.stop();
    fig.moved = countEntries(QFile::encodeName(outbox).constData());
    fig.seconds = t1 - t0;
    fig.stalled = stalled;
    fig.rate = count / (t1 - t0);
    fig.workingRate = count / std::max(1e-6, t1 - t0 - stalled);
    QFile sys(root + QStringLiteral("/logs/System.log"));
    sys.open(QIODevice::ReadOnly);
    fig.busy = sys.readAll().count("Busy!!!");
    fig.ok = fig.moved == count;
    return fig;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    const int pollingRate = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    const int pairs = argc > 3 ? std::max(1, atoi(argv[3])) : 3;
    QTemporaryDir temp;
    const QString root = temp.path();
    if (qEnvironmentVariableIsSet("BENCH_KEEP")) {
        temp.setAutoRemove(false);
        std::printf("working folder (kept): %s\n", qPrintable(root));
    }
    std::printf("file road: %d files of 1 KiB, POLLINGRATE %d, one IfThenElse move per file; "
                "%d pairs per mode, the daemon and (a) in turn\n",
                count, pollingRate, pairs);
    struct Mode {
        int autoLog;
        bool windows;
        const char *name;
        double aimPlain, aimShell;
    };
    const Mode modes[] = {{1, false, "progress lines on (AUTOLOGINTERNALCOMMANDS 1)", 24, 12},
                          {0, false, "progress lines off (AUTOLOGINTERNALCOMMANDS 0)", 32, 20},
                          {1, true, "progress lines on, every window live (main window, message bar, activity monitor)",
                           0, 0}};
    double headlessOn = 0;
    const int shellCount = std::min(count, 1000);
    const double shell = shellLoop(root, shellCount);
    std::printf("  (b) shell loop of mv, %-5d : %9.0f files/s\n", shellCount, shell);
    bool allOk = shell > 0;
    int run = 0;
    for (const Mode &mode : modes) {
        std::printf("  %s\n", mode.name);
        std::vector<double> daemonRates, plainRates, ratios;
        for (int i = 0; i < pairs; ++i, ++run) {
            const RoadFigure f = daemonRoad(root, count, pollingRate, mode.autoLog, mode.windows, run);
            const double plain = plainLoop(root, count, run);
            if (!f.ok || plain <= 0) {
                std::printf("    pair %d: FAILED (%ld files in the outbox, (a) %.0f files/s)\n", i + 1, f.moved, plain);
                allOk = false;
                continue;
            }
            daemonRates.push_back(f.rate);
            plainRates.push_back(plain);
            ratios.push_back(100.0 * f.rate / plain);
            std::printf("    pair %d: daemon %6.0f files/s, (a) %6.0f files/s = %5.1f %% of (a); first to last move "
                        "%.3f s, %.3f s without progress, %lld \"Busy!!!\", daemon CPU %.2f s\n",
                        i + 1, f.rate, plain, ratios.back(), f.seconds, f.stalled, static_cast<long long>(f.busy),
                        f.cpu);
        }
        if (ratios.empty()) continue;
        const Range d = rangeOf(daemonRates), a = rangeOf(plainRates), r = rangeOf(ratios);
        std::printf("    %zu pairs (min / median / max):\n", ratios.size());
        std::printf("    daemon                       : %6.0f / %6.0f / %6.0f files/s\n", d.min, d.median, d.max);
        std::printf("    (a) lstat + rename loop      : %6.0f / %6.0f / %6.0f files/s\n", a.min, a.median, a.max);
        if (mode.windows) {
            std::printf("    %% of (a), pair by pair       : %5.1f / %5.1f / %5.1f %%\n", r.min, r.median, r.max);
            if (headlessOn > 0)
                std::printf("    headless with lines / windows live, at the medians: %4.2f x  (aim <= 1.5 x: %s)\n",
                            headlessOn / d.median, headlessOn / d.median <= 1.5 ? "met" : "missed");
            continue;
        }
        if (mode.autoLog == 1) headlessOn = d.median;
        std::printf("    %% of (a), pair by pair       : %5.1f / %5.1f / %5.1f %%  (aim >= %.0f %% at the median: %s)\n",
                    r.min, r.median, r.max, mode.aimPlain, r.median >= mode.aimPlain ? "met" : "missed");
        std::printf("    daemon at the median / (b)   : %6.1f x  (aim >= %.0f x)\n", d.median / shell, mode.aimShell);
    }
    return allOk ? 0 : 1;
}
