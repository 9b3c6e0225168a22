// What an idle daemon costs: Dirsifters polling empty folders every second
// (POLLINGRATE 1), first one of them, then many. CPU time (user + system,
// from /proc/<pid>/stat) used over the measured span, after the start-up;
// as a share of one core.
//
//   idle_bench [seconds=60] [dirsifter counts=1,200]
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>

#include "bench/bench_support.h"

using namespace brvbench;

namespace {

// The three figures mean something only when ok is true; a run that fails early returns them as
// zeros.
struct IdleFigure {
    bool ok = false;
    double cpu = 0, span = 0, startup = 0;
};

// Each run gets its own temporary folder, so the logs and inboxes of one count never reach the
// next. The folder is declared before the daemon object and therefore outlives it on every return
// path.
IdleFigure idleRun(int seconds, int jobs) {
    IdleFigure fig;
    QTemporaryDir temp;
    const QByteArray r = temp.path().toLocal8Bit();
    QByteArray config = "; idle bench (the first line is never read)\n[CONFIGURATION]\nLOGDIRECTORY=" + r + "/logs\nENABLELOGGING=1\nMAXLINESLOGFILE=10000\n"
                        "AUTOLOGINTERNALCOMMANDS=1\nPOLLINGRATE=1\nAUTOSTART=1\nAUTOSTARTSTATE=2\n";
    for (int i = 1; i <= jobs; ++i) {
        const QByteArray n = QByteArray::number(i);
        QDir().mkpath(temp.path() + QStringLiteral("/in%1").arg(i));
        config += "[Idle" + n + "]\nDESCRIPTION=idle\nTRIGGER=FILE\nSCANDIRECTORY=" + r + "/in" + n +
                  "\nINPUTFILTER=*\nINTERVAL=1\nSTABLETIMER=-1\nENABLED=1\n"
                  "COMMAND=IfThenElse]~[1]~[Equals]~[1]~[False]~[]~[False]~[True]~[" + r + "/out" + n +
                  "]~[False]~[False]~[False]~[]~[False]~[False]~[]~[False]~[False]~[0]~[0]~[1]~[]~[]\n";
    }
    DaemonRun daemon(temp.path());
    if (!daemon.start(config) ||
        !daemon.waitForLine(temp.path() + QStringLiteral("/logs/System.log"), QStringLiteral("Processing Started"),
                            30000)) {
        std::fprintf(stderr, "the daemon did not start\n");
        return fig;
    }
    QThread::sleep(3); // the first polls and whatever the start-up left behind
    // CPU time and clock are read together at both ends of the sleep. The span is then the time
    // that really passed, since a sleep may last longer than asked.
    const double c0 = cpuSecondsOf(daemon.pid());
    const double t0 = nowSeconds();
    QThread::sleep(static_cast<unsigned long>(seconds));
    const double c1 = cpuSecondsOf(daemon.pid());
    const double t1 = nowSeconds();
    daemon.stop();
    // A negative CPU reading at either end marks the run as failed.
    fig.ok = c0 >= 0 && c1 >= 0;
    fig.cpu = c1 - c0;
    fig.span = t1 - t0;
    // The process's CPU count runs from its birth, so the first reading is the whole cost of
    // starting, the three settling seconds included.
    fig.startup = c0;
    return fig;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    // The comma separates runs: "1,200" means one run with 1 Dirsifter and one with 200.
    const QList<QByteArray> counts = QByteArray(argc > 2 ? argv[2] : "1,200").split(',');
    bool ok = true;
    for (const QByteArray &c : counts) {
        // An empty or non-numeric part converts to 0 and is raised to 1.
        const int jobs = std::max(1, c.toInt());
        // The aim is only printed; missing it does not change the exit code.
        const double aim = jobs == 1 ? 0.3 : 1.0;
        const IdleFigure f = idleRun(seconds, jobs);
        std::printf("idle: %d Dirsifter(s) polling empty folders every second\n", jobs);
        if (!f.ok) {
            std::printf("  FAILED\n");
            ok = false;
            // The remaining counts still run, but the program ends with 1.
            continue;
        }
        // For example, 0.120 s used over 60.0 s prints as 0.200 % of one core.
        std::printf("  CPU used over %.1f s after start-up: %.3f s = %.3f %% of one core (start-up itself: %.2f s)"
                    "  (aim < %.1f %%)\n",
                    f.span, f.cpu, 100.0 * f.cpu / f.span, f.startup, aim);
    }
    return ok ? 0 : 1;
}
