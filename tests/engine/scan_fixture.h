#pragma once
// A fresh daemon state with one Dirsifter, a settable clock and a log that
// records every line, for the scan, state and variable tests.
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>

#include "common/date_time.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/log_writer.h"
#include "core/null_ports.h"
#include "engine/engine_context.h"
#include "engine/file_in_use.h"
#include "test_support.h"

namespace brv::test {

struct LoggedLine {
    QString kind;
    QString message;
    int mType;
};

class RecordingMonitor : public NullMonitorLink {
public:
    void SendLogLine(const MonitorLogLine &line) override {
        lines.append({line.Kind, line.Message, line.Status});
        if (onLine) onLine(line.Message);
    }
    QList<LoggedLine> lines;
    // Runs as each line is sent: a way to act in the middle of a scan.
    std::function<void(const QString &)> onLine;
};

struct EngineFixture {
    EngineFixture() {
        ports.Monitor = &monitor;
        state.DaemonInitialized = true;
        // Lines reach the recording monitor and no log file.
        state.MonitorLinkOn = true;
        state.MonitorViaCom = true;
        state.DirsifterCount = 1;
        state.CurrentDirsifter = 0;
        state.Dirsifters[0].SectionName = QStringLiteral("Test");
        state.Settings.SHOWUNSTABLEMESSAGES = true;
    }
    Dirsifter &ds() { return state.Dirsifters[0]; }
    QStringList messages() const {
        QStringList out;
        for (const auto &l : monitor.lines) out << l.message;
        return out;
    }

    DaemonState state;
    DaemonPorts ports;
    RecordingMonitor monitor;
    FixedClock clock{QDateTime(QDate(2004, 3, 5), QTime(14, 7, 9))};
    LogWriter log{state, ports, clock};
    FileGuard files{clock};
    EngineContext ctx{state, ports, log, clock, EngineHooks{}, files};
};

} // namespace brv::test
