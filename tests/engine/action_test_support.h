#pragma once
// A fresh daemon state with one Dirsifter, a log writer whose lines are
// captured, and an EngineContext over them: what the file actions and
// IFTHENELSE tests run against.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "common/date_time.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/log_writer.h"
#include "core/null_ports.h"
#include "engine/engine_context.h"
#include "engine/file_in_use.h"

namespace brv::test::actions {

struct LoggedLine {
    int mType;
    QString text; // without the "[DSn] " prefix
};

class CapturingBar : public NullMessageBar {
public:
    void ShowLogLine(int, int mType, const QString &text) override {
        const qsizetype cut = text.indexOf(QLatin1String("] "));
        lines.push_back({mType, cut < 0 ? text : text.mid(cut + 2)});
        if (onLine) onLine(lines.back().text);
    }
    QList<LoggedLine> lines;
    // Runs as each line is shown: a way to act in the middle of a command.
    std::function<void(const QString &)> onLine;
};

struct ActionRig {
    ActionRig() : clock(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))) {
        state.DaemonInitialized = true;
        state.MessageBarShown = true;
        state.Settings.AUTOLOGINTERNALCOMMANDS = 1;
        state.Dirsifters[0].SectionName = QStringLiteral("Inbox");
        state.Dirsifters[1].SectionName = QStringLiteral("Other");
        state.DirsifterCount = 2;
        state.CurrentDirsifter = 0;
        ports.MessageBar = &bar;
        log = std::make_unique<LogWriter>(state, ports, clock);
        ctx = std::make_unique<EngineContext>(EngineContext{state, ports, *log, clock, {}, files});
    }

    // Puts one file at the head of the current Dirsifter's queue.
    void queue(const QString &folder, const QString &name) {
        Dirsifter &ds = state.Dirsifters[0];
        FoundFile f;
        f.FullPath = folder + QLatin1Char('/') + name;
        ds.FoundFiles = {f};
        ds.FoundFileCount = 1;
        ds.CurrentFile = 0;
    }

    QStringList texts() const {
        QStringList out;
        for (const auto &l : bar.lines) out << l.text;
        return out;
    }
    QStringList textsOfType(int mType) const {
        QStringList out;
        for (const auto &l : bar.lines)
            if (l.mType == mType) out << l.text;
        return out;
    }

    DaemonState state;
    CapturingBar bar;
    DaemonPorts ports;
    FixedClock clock;
    FileGuard files{clock};
    std::unique_ptr<LogWriter> log;
    std::unique_ptr<EngineContext> ctx;
};

} // namespace brv::test::actions
