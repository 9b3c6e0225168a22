// Trimming a log file to MAXLINESLOGFILE lines: 20,000 lines into one log
// file with the limit at 10,000, through the daemon's log writer, beside the
// naive sequence after each appended line (count the lines by reading the
// file, copy the newest lines to a temporary file, copy that back over the
// log file, delete the temporary file). Both end with the same file.
// "file writes per line" is the bytes the process wrote (wchar of
// /proc/self/io) per line, divided by the size of the full log file.
//
//   log_trim_bench [lines=20000] [limit=10000]
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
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

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;
    const int limit = argc > 2 ? std::max(1, atoi(argv[2])) : 10000;
    QTemporaryDir temp;

    brv::DaemonState state;
    brv::DaemonPorts ports;
    brv::FixedClock clock(QDateTime(QDate(2024, 3, 5), QTime(10, 11, 12)));
    brv::LogWriter writer(state, ports, clock);
    state.DaemonInitialized = true;
    state.LogWindowEnabled = false;
    state.Settings.LOGDIRECTORY = temp.path() + QStringLiteral("/logs");
    state.Settings.ENABLELOGGING = 1;
    state.Settings.DAILYLOGGING = 0;
    state.Settings.MAXLINESLOGFILE = QString::number(limit);

    QList<QString> messages;
    for (int i = 0; i < lines; ++i) messages << QString::fromLatin1(message(i));
    const QString sys = QStringLiteral("S");
    long long w0 = bytesWritten();
    double t0 = nowSeconds();
    for (int i = 0; i < lines; ++i) writer.WriteLog(sys, messages.at(i));
    const double ours = nowSeconds() - t0;
    const long long oursBytes = bytesWritten() - w0;
    const QString ourFile = temp.path() + QStringLiteral("/logs/System.log");
    QFile f(ourFile);
    f.open(QIODevice::ReadOnly);
    const QByteArray ourContent = f.readAll();
    f.close();

    const std::string naivePath = (temp.path() + QStringLiteral("/naive.log")).toStdString();
    QList<QByteArray> stamped;
    for (int i = 0; i < lines; ++i) stamped << stampedLine(i);
    w0 = bytesWritten();
    t0 = nowSeconds();
    for (int i = 0; i < lines; ++i) naiveWrite(naivePath, stamped.at(i), limit);
    const double naive = nowSeconds() - t0;
    const long long naiveBytes = bytesWritten() - w0;

    const int trimmed = std::max(1, lines - limit);
    const double fileSize = ourContent.size();
    std::printf("log trimming: %d lines into one file kept to %d lines (%.0f KiB when full)\n", lines, limit,
                fileSize / 1024);
    std::printf("  log writer      : %9.0f lines/s  %.2f file writes per trimmed line\n", lines / ours,
                (oursBytes - 0.0) / fileSize / trimmed);
    std::printf("  naive sequence  : %9.0f lines/s  %.2f file writes per trimmed line\n", lines / naive,
                (naiveBytes - 0.0) / fileSize / trimmed);
    std::printf("  log writer = %.1f x the naive sequence (aim >= 3 x)\n", naive / ours);
    const qsizetype kept = ourContent.count('\n');
    const bool right = kept == std::min(lines, limit) && ourContent.endsWith(stampedLine(lines - 1));
    std::printf("  the writer's file holds %lld lines ending with the newest: %s\n", static_cast<long long>(kept),
                right ? "yes" : "NO");
    return right ? 0 : 1;
}
