// What a backlog leaves behind: the daemon's resident memory while idle
// before a backlog of files, and while idle after it has moved them all.
//
//   backlog_bench [files=200000] [rate=30]
//
// The files are written to a folder beside the inbox and, once older than
// the state check's just-written window, renamed into the inbox at once, so
// one round finds them all. POLLINGRATE `rate` is longer than that round,
// so no "Busy!!!" pause falls into it; "after" is read once a round has
// found the inbox empty (one rate after the last file left, plus 3 s).
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>

#include "bench/bench_support.h"

using namespace brvbench;

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 200000;
    const int rate = argc > 2 ? std::max(1, atoi(argv[2])) : 30;
    QTemporaryDir temp;
    const QString root = temp.path();
    const QString staging = root + QStringLiteral("/staging");
    const QString inbox = root + QStringLiteral("/inbox");
    const QString outbox = root + QStringLiteral("/outbox");
    QDir().mkpath(inbox);
    const QByteArray r = root.toLocal8Bit();
    const QByteArray config =
        "; backlog bench (the first line is never read)\n[CONFIGURATION]\nLOGDIRECTORY=" + r +
        "/logs\nENABLELOGGING=1\nMAXLINESLOGFILE=0\nAUTOLOGINTERNALCOMMANDS=0\nPOLLINGRATE=" + QByteArray::number(rate) +
        "\nAUTOSTART=1\nAUTOSTARTSTATE=2\n"
        "[Mover]\nDESCRIPTION=moves\nTRIGGER=FILE\nSCANDIRECTORY=" + r + "/inbox\nINPUTFILTER=*\n"
        "INTERVAL=1\nSTABLETIMER=-1\nENABLED=1\n"
        "COMMAND=IfThenElse]~[1]~[Equals]~[1]~[False]~[]~[False]~[True]~[" + outbox.toLocal8Bit() +
        "]~[False]~[False]~[False]~[]~[False]~[False]~[]~[False]~[False]~[0]~[0]~[1]~[]~[]\n";
    std::printf("backlog: %d files of 16 bytes, POLLINGRATE %d, one IfThenElse move per file\n", count, rate);
    if (!fillFolder(staging, count, 16)) {
        std::fprintf(stderr, "cannot create the files\n");
        return 1;
    }
    waitPastJustWritten(staging);
    DaemonRun daemon(root);
    if (!daemon.start(config) ||
        !daemon.waitForLine(root + QStringLiteral("/logs/System.log"), QStringLiteral("Processing Started"), 30000)) {
        std::fprintf(stderr, "the daemon did not start\n");
        return 1;
    }
    // Idle: the first round (an empty inbox) is behind it.
    QThread::sleep(3);
    const long before = residentKiBOf(daemon.pid());

    const QByteArray from = QFile::encodeName(staging) + "/file", to = QFile::encodeName(inbox) + "/file";
    for (int i = 0; i < count; ++i) {
        const QByteArray name = QByteArray::number(i) + ".dat";
        if (::rename((from + name).constData(), (to + name).constData()) != 0) {
            std::fprintf(stderr, "cannot move a file into the inbox\n");
            return 1;
        }
    }
    const QByteArray inboxName = QFile::encodeName(inbox);
    const double t0 = nowSeconds();
    long peak = before;
    for (;;) {
        peak = std::max(peak, residentKiBOf(daemon.pid()));
        if (countEntries(inboxName.constData()) == 0) break;
        if (nowSeconds() - t0 > 900) {
            std::fprintf(stderr, "gave up: files still in the inbox\n");
            return 1;
        }
        QThread::msleep(250);
    }
    const double moved = nowSeconds() - t0;
    // The next round finds the inbox empty; then the daemon is idle again.
    QThread::sleep(static_cast<unsigned long>(rate + 3));
    const long after = residentKiBOf(daemon.pid());
    const long inOutbox = countEntries(QFile::encodeName(outbox).constData());
    daemon.stop();
    std::printf("  moved %ld files in %.1f s\n", inOutbox, moved);
    std::printf("  resident memory, idle before: %ld KiB; highest while moving: %ld KiB; idle after: %ld KiB\n", before,
                peak, after);
    std::printf("  after / before = %.2fx  (aim <= 1.5x)\n", before > 0 ? double(after) / double(before) : 0.0);
    return inOutbox == count ? 0 : 1;
}
