#pragma once
// The interpreter with FORKDIRSIFTER and DOWHILE registered, real log files
// in a sandbox, and a probe plug-in whose commands record and steer a run.
#include <QFile>
#include <QSet>
#include <gtest/gtest.h>

#include <functional>

#include "core/run_state.h"
#include "engine/fork_dirsifter.h"
#include "engine/variables.h"
#include "script_test_support.h"
#include "test_support.h"

namespace brv::test {

class NestedRunFixture : public ScriptFixture {
protected:
    NestedRunFixture() {
        state.Settings.LOGDIRECTORY = box.file(QStringLiteral("logs"));
        state.Settings.ENABLELOGGING = 1;
        state.Settings.MAXLINESLOGFILE = QStringLiteral("0");
        probe = AddFake(QStringLiteral("probe"),
                        {QStringLiteral("Probe"), QStringLiteral("Kill"), QStringLiteral("Stop"), QStringLiteral("Abort"),
                         QStringLiteral("Count")},
                        [this](const QString &name, const QStringList &args, FakeResult &) { probeCommand(name, args); });
        ChildRunServices services;
        services.GetFileState = [this](const QString &path, int) {
            ++stateChecks;
            return locked.contains(path) ? FileState::Locked : FileState::Free;
        };
        services.WaitSeconds = [this](int seconds) {
            waits << seconds;
            if (onWait) onWait();
        };
        runner = RegisterForkAndLoop(interp, ctx, services);
        interp.SetExpander([this](const QString &text, int ds) { return SubstituteVariables(ctx, text, ds); });
    }

    void probeCommand(const QString &name, const QStringList &args) {
        Dirsifter &cur = state.Dirsifters[state.CurrentDirsifter];
        if (name == QLatin1String("Probe")) {
            marks << cur.SectionName + QLatin1Char(':') + args.value(1);
        } else if (name == QLatin1String("Kill")) {
            QFile::remove(args.value(1));
        } else if (name == QLatin1String("Stop")) {
            runState.StartStop(QStringLiteral("Stop"));
        } else if (name == QLatin1String("Abort")) {
            cur.AbortScript = true;
        } else if (name == QLatin1String("Count")) {
            // LV1 of the running Dirsifter goes up by one; a runaway loop is
            // stopped rather than left to hang the test.
            cur.LocalVariables[0] = QString::number(cur.LocalVariables[0].toInt() + 1);
            if (++counts > 20) runState.StartStop(QStringLiteral("Stop"));
        }
    }

    // Puts one file at the head of a Dirsifter's queue, as a polling pass would.
    void Queue(int ds, const QString &path) {
        FoundFile f;
        f.FullPath = path;
        state.Dirsifters[ds].FoundFiles = {f};
        state.Dirsifters[ds].FoundFileCount = 1;
        state.Dirsifters[ds].CurrentFile = 0;
    }

    // A scan that queues the given paths, in this order.
    std::function<bool(int)> FakeScan(const QStringList &paths) {
        return [this, paths](int ds) {
            ++scans;
            Dirsifter &d = state.Dirsifters[ds];
            d.FoundFiles.clear();
            for (const QString &p : paths) {
                FoundFile f;
                f.FullPath = p;
                d.FoundFiles.append(f);
            }
            d.FoundFileCount = d.FoundFiles.size();
            return true;
        };
    }

    // The messages of a Dirsifter's log file ("DS<n>_<name>.log"), in order.
    QStringList LogOf(const QString &fileName) const {
        QStringList out;
        for (const QString &line : readLines(box.file(QStringLiteral("logs/") + fileName)))
            out << line.mid(line.indexOf(QLatin1String("] ")) + 2);
        return out;
    }

    Sandbox box;
    RunState runState{state, ports, log};
    std::shared_ptr<FakePlugin> probe;
    std::shared_ptr<ChildRunner> runner;
    QStringList marks;
    QSet<QString> locked;
    int stateChecks = 0;
    int scans = 0;
    int counts = 0;
    QList<int> waits;
    std::function<void()> onWait;
};

} // namespace brv::test
