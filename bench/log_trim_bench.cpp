// Trimming a log file to MAXLINESLOGFILE lines, through the daemon's log
// writer: 100,000 lines into one log file with the limit at 50,000, beside
// the same lines into a file that is never trimmed (MAXLINESLOGFILE 0). The
// figure that counts is the rate once the file is full, against the
// untrimmed rate. A short run of the naive sequence after each appended line
// (count the lines by reading the file, copy the newest lines to a temporary
// file, copy that back over the log file, delete the temporary file) on a
// full file shows what a trim per line costs. "bytes written per line" is
// what the process wrote (wchar of /proc/self/io) divided by the lines. The
// trimmed run is made again with no copy of the file kept, as for a daemon
// whose trimmed files together pass the bound on the copies.
//
//   log_trim_bench [lines=100000] [limit=50000] [naive lines=100]
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "tests/fake_clock.h"
#include "core/log_writer.h"

using namespace brvbench;

namespace {

long long bytesWritten() {
    QFile f(QStringLiteral("/proc/self/io"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("wchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

long long peakResidentKiB() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

QByteArray message(int i) {
    return "Moving file [/srv/drop/inbox/invoice-" + QByteArray::number(i) +
           ".pdf] to [/srv/drop/outbox/2024/invoice-" + QByteArray::number(i) + ".pdf]...";
}

QByteArray stampedLine(int i) { return "[05-03-2024 10:11.12] " + message(i) + "\r\n"; }

// The sequence the trim was first described as, after every appended line.
void naiveWrite(const std::string &path, const QByteArray &line, long limit) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.write(line.constData(), line.size());
    }
    long count = 0;
    {
        std::ifstream in(path, std::ios::binary);
        std::string l;
        while (std::getline(in, l)) ++count;
    }
    if (count <= limit) return;
    const std::string tmp = path + "_tmp";
    {
        std::ifstream in(path, std::ios::binary);
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        std::string l;
        for (long i = 0; std::getline(in, l); ++i)
            if (i >= count - limit) out << l << '\n';
    }
    std::filesystem::copy_file(tmp, path, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(tmp);
}

struct Run {
    double fillSeconds = 0;  // the lines up to the limit
    double fullSeconds = 0;  // the lines after it
    int fullLines = 0;
    long long fullBytes = 0; // written for the lines after it
    QByteArray content;      // the file at the end
};

// lines through the writer into <folder>/System.log; limit 0 never trims.
// copyBytes: how much of its trimmed files the writer may keep copies of
// (-1: its own bound).
Run writeLines(const QString &folder, const QList<QString> &messages, int limit, qsizetype copyBytes = -1) {
    brv::DaemonState state;
    brv::DaemonPorts ports;
    brv::FixedClock clock(QDateTime(QDate(2024, 3, 5), QTime(10, 11, 12)));
    brv::LogWriter writer(state, ports, clock);
    if (copyBytes >= 0) writer.SetTrimCopyBytes(copyBytes);
    state.DaemonInitialized = true;
    state.LogWindowEnabled = false;
    state.Settings.LOGDIRECTORY = folder;
    state.Settings.ENABLELOGGING = 1;
    state.Settings.DAILYLOGGING = 0;
    state.Settings.MAXLINESLOGFILE = QString::number(limit);
    const QString sys = QStringLiteral("S");
    const int fill = std::min<int>(limit > 0 ? limit : messages.size() / 2, messages.size());
    Run run;
    double t0 = nowSeconds();
    for (int i = 0; i < fill; ++i) writer.WriteLog(sys, messages.at(i));
    run.fillSeconds = nowSeconds() - t0;
    const long long w0 = bytesWritten();
    t0 = nowSeconds();
    for (int i = fill; i < messages.size(); ++i) writer.WriteLog(sys, messages.at(i));
    run.fullSeconds = nowSeconds() - t0;
    run.fullBytes = bytesWritten() - w0;
    run.fullLines = static_cast<int>(messages.size()) - fill;
    writer.CloseLogFiles();
    QFile f(folder + QStringLiteral("/System.log"));
    if (f.open(QIODevice::ReadOnly)) run.content = f.readAll();
    return run;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(2, atoi(argv[1])) : 100000;
    const int limit = argc > 2 ? std::max(1, std::min(atoi(argv[2]), lines - 1)) : std::min(50000, lines - 1);
    const int naiveLines = argc > 3 ? std::max(1, atoi(argv[3])) : 100;
    QTemporaryDir temp;

    QList<QString> messages;
    for (int i = 0; i < lines; ++i) messages << QString::fromLatin1(message(i));
    const Run plain = writeLines(temp.path() + QStringLiteral("/plain"), messages, 0);
    const Run trimmed = writeLines(temp.path() + QStringLiteral("/trimmed"), messages, limit);
    // As for a daemon whose trimmed files together pass the bound on the
    // copies it keeps (many Dirsifters with large limits): counts only.
    const Run uncopied = writeLines(temp.path() + QStringLiteral("/uncopied"), messages, limit, 0);

    // The naive sequence on a file already at the limit.
    const std::string naivePath = (temp.path() + QStringLiteral("/naive.log")).toStdString();
    {
        QByteArray full;
        for (int i = 0; i < limit; ++i) full += stampedLine(i);
        writeBytes(QByteArray::fromStdString(naivePath), full);
    }
    QList<QByteArray> stamped;
    for (int i = limit; i < limit + naiveLines; ++i) stamped << stampedLine(i);
    const double n0 = nowSeconds();
    for (const QByteArray &l : stamped) naiveWrite(naivePath, l, limit);
    const double naive = nowSeconds() - n0;

    const int after = lines - limit;
    const double lineSize = stampedLine(lines - 1).size();
    const double plainRate = plain.fullLines / plain.fullSeconds;
    const double trimmedRate = trimmed.fullLines / trimmed.fullSeconds;
    std::printf("log trimming: one file kept to %d lines (%.0f KiB when full), %d lines written once it is full\n",
                limit, limit * lineSize / 1024, after);
    std::printf("  untrimmed writer          : %9.0f lines/s  %6.0f bytes written per line (a line is %.0f)\n",
                plainRate, plain.fullBytes / double(plain.fullLines), lineSize);
    std::printf("  writer, up to the limit   : %9.0f lines/s\n", limit / trimmed.fillSeconds);
    std::printf("  writer, file at the limit : %9.0f lines/s  %6.0f bytes written per line\n", trimmedRate,
                trimmed.fullBytes / double(trimmed.fullLines));
    const double uncopiedRate = uncopied.fullLines / uncopied.fullSeconds;
    std::printf("  same, no copy of the file kept: %9.0f lines/s  (%.2f of the untrimmed rate)\n", uncopiedRate,
                uncopiedRate / plainRate);
    std::printf("  naive sequence at the limit (%d lines): %9.0f lines/s\n", naiveLines, naiveLines / naive);
    std::printf("  at the limit the writer keeps %.2f of the untrimmed rate, %.0f x the naive sequence\n",
                trimmedRate / plainRate, trimmedRate / (naiveLines / naive));

    // The trimmed file: between the limit and a tenth more lines, the newest,
    // in order, each whole.
    const QList<QByteArray> kept = trimmed.content.split('\n');
    const qsizetype count = trimmed.content.count('\n');
    bool right = trimmed.content.endsWith("\r\n") && count >= limit && count <= limit + limit / 10 &&
                 uncopied.content == trimmed.content;
    for (qsizetype i = 0; right && i < count; ++i)
        right = kept.at(i) + '\n' == stampedLine(lines - int(count) + int(i));
    std::printf("  the trimmed file holds %lld lines, the newest in order: %s\n", static_cast<long long>(count),
                right ? "yes" : "NO");
    std::printf("  peak resident memory of the process: %lld KiB\n", peakResidentKiB());
    return right ? 0 : 1;
}
