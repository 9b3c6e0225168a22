#pragma once
// Small stand-ins shared by the core tests.
#include <QList>
#include <QStringList>

#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/log_writer.h"
#include "core/null_ports.h"
#include "platform/x11_windows.h"

namespace brv::test {

// Records every line the log writer shows on the message bar.
struct RecordingBar : NullMessageBar {
    void ShowLogLine(int, int mType, const QString &text) override { lines.push_back({mType, text}); }
    struct Line { int mType; QString text; };
    QList<Line> lines;
};

// A daemon state and log writer with one Dirsifter, ready to log.
struct LoggingDaemon {
    explicit LoggingDaemon(const QDateTime &now = QDateTime(QDate(2024, 1, 1), QTime(12, 0)))
        : clock(now), log(state, ports, clock) {
        ports.MessageBar = &bar;
        state.MessageBarShown = true;
        state.DaemonInitialized = true;
        state.Dirsifters[0].SectionName = QStringLiteral("JOB");
        state.DirsifterCount = 1;
    }
    DaemonState state;
    DaemonPorts ports;
    RecordingBar bar;
    FixedClock clock;
    LogWriter log;
};

// A window system with a fixed set of titled windows, recording what was
// done to them; or one whose lookups fail.
struct FakeWindows : WindowSystem {
    QList<QPair<WindowId, QString>> windows;
    QString failure;
    QStringList calls;
    int lookups = 0;
    WindowLookup FindWindowByTitle(const QString &title) override {
        ++lookups;
        WindowLookup r;
        r.Error = failure;
        if (!failure.isEmpty()) return r;
        for (const auto &w : windows)
            if (w.second.compare(title, Qt::CaseInsensitive) == 0) {
                r.Found = true;
                r.Window = w.first;
                break;
            }
        return r;
    }
    void ShowWindow(WindowId w) override { calls << QStringLiteral("show %1").arg(w); }
    void RestoreWindow(WindowId w) override { calls << QStringLiteral("restore %1").arg(w); }
    void ActivateWindow(WindowId w) override { calls << QStringLiteral("activate %1").arg(w); }
};

} // namespace brv::test
