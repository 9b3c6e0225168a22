/*
 * Wires a complete DaemonEngine to in-memory ends so that a test can drive it by hand. The
 * constructor joins ports, state and engine, puts empty functions into the poller, loads the
 * command table and adds the Probe factory; add() and addModule() then fill the tables in the
 * state. Log lines leave through Monitor, for which the link flags are switched on, and what Probe
 * reads gathers in runs.
 */
#pragma once
// The daemon's own engine (scan, state check, script) on scan folders the
// test makes, with rounds only when the test asks, every line captured, a
// hook on each line as it is said, and a "Probe" plug-in command that
// records what each run finds in its file.
#include <QFile>
#include <QStringList>
#include <functional>
#include <memory>

#include "core/run_state.h"
#include "engine/daemon_engine.h"
#include "script_test_support.h"

namespace brv::test {

// The ports hold addresses of this object's members and the Probe callback holds this, so an
// instance must stay where it was made.
struct DaemonRound {
    struct Monitor : NullMonitorLink {
        std::function<void(const QString &)> onLine;
        QStringList lines;
        QList<int> types;
        // The line is stored before onLine runs, so a callback already finds it in lines. Both
        // lists grow together, and ofType() relies on their shared index.
        void SendLogLine(const MonitorLogLine &line) override {
            lines << line.Message;
            types << line.Status;
            if (onLine) onLine(line.Message);
        }
        QStringList ofType(int mType) const {
            QStringList out;
            for (qsizetype i = 0; i < lines.size(); ++i)
                if (types.at(i) == mType) out << lines.at(i);
            return out;
        }
    };

    DaemonRound() {
        ports.Monitor = &monitor;
        ports.Engine = &engine;
        state.DaemonInitialized = true;
        state.MonitorLinkOn = true;
        state.MonitorViaCom = true;
        state.Settings.AUTOLOGINTERNALCOMMANDS = 1;
        state.Settings.SHOWUNSTABLEMESSAGES = true;
        state.Settings.POLLINGRATE = QStringLiteral("0"); // rounds only when the test asks
        engine.poller().SetDispatchFunction([] {});
        engine.poller().SetWaitFunction([](int) {});
        engine.LoadCommandTable();
        auto probe = std::make_shared<FakePlugin>();
        probe->modules = {QStringLiteral("Probe")};
        // Each run adds exactly one entry: a missing argument gives an empty name, and a file that
        // cannot be opened is noted as "(none)".
        probe->execute = [this](const QString &, const QStringList &args, FakeResult &) {
            QFile f(args.value(1));
            runs << (f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("(none)"));
        };
        engine.Table().AddPluginFactory(QStringLiteral("probe"), std::make_shared<FakeFactory>(probe));
    }

    // Takes the next slot and returns its index. The table may already be longer than
    // DirsifterCount, so it grows only when the slot is missing, and the slot is overwritten so
    // that no old setting shows through.
    int add(const QString &name, const QString &trigger, const QList<QStringList> &script) {
        const int i = state.DirsifterCount++;
        if (state.Dirsifters.size() <= i) state.Dirsifters.resize(i + 1);
        Dirsifter &d = state.Dirsifters[i];
        d = Dirsifter{};
        d.SectionName = name;
        d.ParentIndex = -2;
        d.TRIGGER = trigger;
        d.TimerType = QStringLiteral("NORMAL");
        d.INTERVAL = QStringLiteral("0");
        d.ENABLED = 1;
        d.Armed = true;
        d.RUNDAYS = QStringLiteral("1111111");
        d.INPUTFILTER = QStringLiteral("*");
        d.STABLETIMER = -1;
        SetScript(d, script);
        return i;
    }

    void addModule(const QString &name, const QString &program, const QString &waitForExit, int timeoutSeconds = 0) {
        state.UserDefinedModules.append(UserDefinedModule{name, program, QStringLiteral("Hide"), timeoutSeconds,
                                                          waitForExit, QStringLiteral("0"), QStringLiteral("0")});
        // The count is kept apart from the list, so it has to be set again after each append.
        state.UserDefinedModuleCount = static_cast<int>(state.UserDefinedModules.size());
    }

    // Members are built from top to bottom and destroyed in reverse. The log, the run state and
    // the engine are handed the members above them, so this order must be kept.
    FixedClock clock{QDateTime(QDate(2024, 3, 6), QTime(8, 0, 0))};
    DaemonState state;
    DaemonPorts ports;
    Monitor monitor;
    LogWriter log{state, ports, clock};
    RunState run{state, ports, log};
    DaemonEngine engine{state, ports, log, clock, EngineHooks{},
                        DaemonEngine::Options{QStringLiteral("/nonexistent/brimvale-test-plugins"), {}, {}}};
    QStringList runs;
};

} // namespace brv::test
