// Memory of the log path: one million lines through the log writer with the
// log window on (its buffers and a list that keeps its rows, as the window's
// list does) and file logging on without trimming. Resident memory after
// 100,000 and after 1,000,000 lines; the buffers are bounded, so it should
// stay flat.
//
//   memory_bench [lines=1000000]
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <deque>

#include "bench/bench_support.h"
#include "core/log_window.h"
#include "core/log_writer.h"
#include "core/null_ports.h"

using namespace brvbench;

namespace {

// A list that holds its rows like the window's list does.
class RowList : public brv::NullLogList {
public:
    void AddRow(const QString &timestamp, const QString &text, int mType) override {
        rows_.push_back(Row{timestamp, text, mType});
    }
    void RemoveFirstRow() override {
        if (!rows_.empty()) rows_.pop_front();
    }
    int RowCount() const override { return static_cast<int>(rows_.size()); }
    void Clear() override { rows_.clear(); }

private:
    struct Row {
        QString timestamp, text;
        int type;
    };
    std::deque<Row> rows_;
};

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(1000, atoi(argv[1])) : 1000000;
    QTemporaryDir temp;

    brv::DaemonState state;
    brv::DaemonPorts ports;
    RowList list;
    ports.LogList = &list;
    brv::SystemClock clock;
    state.Dirsifters.resize(3);
    state.DirsifterCount = 3;
    for (int i = 0; i < 3; ++i) state.Dirsifters[i].SectionName = QStringLiteral("Job%1").arg(i + 1);
    brv::LogWriter writer(state, ports, clock);
    brv::LogWindow window(state, ports);
    writer.SetLogBuffers(&window);
    state.DaemonInitialized = true;
    state.LogWindowEnabled = true;
    state.LogBufferSize = 500;
    state.Settings.LOGDIRECTORY = temp.path() + QStringLiteral("/logs");
    state.Settings.ENABLELOGGING = 1;
    state.Settings.DAILYLOGGING = 0;
    state.Settings.MAXLINESLOGFILE = QStringLiteral("0");

    const long before = residentKiB();
    long at100k = 0;
    const double t0 = nowSeconds();
    const QString m = QStringLiteral("M"), s = QStringLiteral("S");
    for (int i = 1; i <= lines; ++i) {
        const QString text = QStringLiteral("Moving file [/srv/drop/inbox/invoice-%1.pdf] to [/srv/drop/outbox/]...").arg(i);
        if (i % 10 == 0) writer.WriteLog(s, text, i % 3);
        else writer.WriteLog(m, text, 0, QString(), i % 3);
        if (i == lines / 10) at100k = residentKiB();
    }
    const double secs = nowSeconds() - t0;
    const long atEnd = residentKiB();
    std::printf("memory: %d log lines, log window on (buffers of %d lines), file logging on\n", lines,
                state.LogBufferSize);
    std::printf("  resident: %ld KiB before, %ld KiB after %d lines, %ld KiB after %d lines (growth %+ld KiB; aim: "
                "flat)\n",
                before, at100k, lines / 10, atEnd, lines, atEnd - at100k);
    std::printf("  buffers: total %lld records, list %d rows; %.0f lines/s\n",
                static_cast<long long>(window.TotalLogBuffer().Count()), list.RowCount(), lines / secs);
    return 0;
}
