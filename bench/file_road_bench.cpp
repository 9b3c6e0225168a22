// Files per second through the whole daemon: files dropped into the inbox of
// a running daemon whose one-line script moves each file to an outbox,
// timed from the drop to the moment the inbox is empty (the start-up wait
// and the first poll are outside the figure). Beside it, on the same file
// system and in the same run:
//   (a) a plain loop doing lstat + rename over the same number of files;
//   (b) a shell loop running `mv` once per file over 1,000 files.
//
//   file_road_bench [file-count=10000]
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/stat.h>

#include "bench/bench_support.h"

using namespace brvbench;

namespace {

double plainLoop(const QString &root, int count) {
    const QString from = root + QStringLiteral("/plain-in");
    const QString to = root + QStringLiteral("/plain-out");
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

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 10000;
    QTemporaryDir temp;
    const QString root = temp.path();
    if (qEnvironmentVariableIsSet("BENCH_KEEP")) {
        temp.setAutoRemove(false);
        std::printf("working folder (kept): %s\n", qPrintable(root));
    }
    const QString inbox = root + QStringLiteral("/inbox");
    const QString outbox = root + QStringLiteral("/outbox");
    const QString staging = root + QStringLiteral("/staging");
    QDir().mkpath(inbox);

    const QByteArray r = root.toLocal8Bit();
    const QByteArray config =
        "; file road bench (the first line is never read)\n[CONFIGURATION]\nLOGDIRECTORY=" + r + "/logs\nENABLELOGGING=1\nMAXLINESLOGFILE=0\n"
        "AUTOLOGINTERNALCOMMANDS=1\nPOLLINGRATE=1\nAUTOSTART=1\nAUTOSTARTSTATE=2\n"
        "[Mover]\nDESCRIPTION=moves\nTRIGGER=FILE\nSCANDIRECTORY=" + r + "/inbox\nINPUTFILTER=*\n"
        "INTERVAL=1\nSTABLETIMER=-1\nENABLED=1\n"
        "COMMAND=IfThenElse]~[1]~[Equals]~[1]~[False]~[]~[False]~[True]~[" + outbox.toLocal8Bit() +
        "]~[False]~[False]~[False]~[]~[False]~[False]~[]~[False]~[False]~[0]~[0]~[1]~[]~[]\n";

    std::printf("file road: %d files of 1 KiB\n", count);
    if (!fillFolder(staging, count, 1024)) {
        std::fprintf(stderr, "cannot create the files\n");
        return 1;
    }
    DaemonRun daemon(root);
    if (!daemon.start(config) ||
        !daemon.waitForLine(root + QStringLiteral("/logs/System.log"), QStringLiteral("Processing Started"), 30000)) {
        std::fprintf(stderr, "the daemon did not start\n");
        return 1;
    }
    QThread::msleep(1500); // past the first poll

    const QByteArray from = QFile::encodeName(staging) + "/file";
    const QByteArray to = QFile::encodeName(inbox) + "/file";
    const QByteArray inboxName = QFile::encodeName(inbox);
    const double t0 = nowSeconds();
    for (int i = 0; i < count; ++i) {
        const QByteArray name = QByteArray::number(i) + ".dat";
        ::rename((from + name).constData(), (to + name).constData());
    }
    const double dropped = nowSeconds();
    double t1 = 0;
    for (;;) {
        const long left = countEntries(inboxName.constData());
        if (left == 0) {
            t1 = nowSeconds();
            break;
        }
        if (nowSeconds() - t0 > 600) {
            std::fprintf(stderr, "gave up: %ld files still in the inbox\n", left);
            return 1;
        }
        QThread::msleep(5);
    }
    const double cpu = cpuSecondsOf(daemon.pid());
    daemon.stop();
    const long moved = countEntries(QFile::encodeName(outbox).constData());
    const double daemonRate = count / (t1 - t0);

    const double plain = plainLoop(root, count);
    const double shell = shellLoop(root, std::min(count, 1000));
    std::printf("  drop took %.3f s; inbox empty after %.3f s; %ld files in the outbox%s\n", dropped - t0, t1 - t0,
                moved, moved == count ? "" : "  (MISSING FILES)");
    std::printf("  daemon (drop to empty inbox) : %9.0f files/s   (daemon CPU so far %.2f s)\n", daemonRate, cpu);
    std::printf("  (a) lstat + rename loop      : %9.0f files/s   daemon = %5.1f %% of it (aim >= 25 %%)\n", plain,
                100.0 * daemonRate / plain);
    std::printf("  (b) shell loop of mv, 1000   : %9.0f files/s   daemon = %5.1f x it (aim >= 20 x)\n", shell,
                daemonRate / shell);
    return moved == count ? 0 : 1;
}
