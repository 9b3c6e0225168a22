#pragma once
// A fresh engine context whose log lines are captured, a Dirsifter builder
// and in-process fake plug-ins, for the interpreter, plug-in and module tests.
#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "core/log_writer.h"
#include "core/null_ports.h"
#include "engine/command_table.h"
#include "engine/engine_context.h"
#include "engine/file_in_use.h"
#include "engine/plugin_interface.h"
#include "engine/script_interpreter.h"

namespace brv::test {

struct CapturedLine {
    QString kind;
    QString message;
    int mType = 0;
    QString stamp;
    QString dsNumber;
};

class CapturingMonitor : public NullMonitorLink {
public:
    void SendLogLine(const MonitorLogLine &line) override {
        lines.push_back({line.Kind, line.Message, line.Status, line.ModTimeStamp, line.DsIndex});
        // The line is stored before the callback runs, so the callback finds it as the last entry
        // of lines.
        if (onLine) onLine(line.Message);
    }
    std::vector<CapturedLine> lines;
    // Runs as each line is sent: a way to act in the middle of a command.
    std::function<void(const QString &)> onLine;
};

class RecordingActivity : public NullActivityMonitor {
public:
    void UpdateActivityMonitor(int state, const QString &status, const QString &, const QString &lastCommand,
                               const QString &parent, const QString &) override {
        // A negative state leaves no row; state 1, status S, command C and parent P give the row
        // 1|S|C|P.
        if (state >= 0) rows.push_back(QString::number(state) + '|' + status + '|' + lastCommand + '|' + parent);
    }
    QStringList rows;
};

// One instance's behaviour: what Execute does and what it reports.
struct FakeResult {
    std::array<ToolboxVariable, 20> local{};
    std::array<ToolboxVariable, 20> global{};
    bool error = false;
    QList<ToolboxMessage> messages;
};

struct FakePlugin {
    QStringList modules;
    std::function<void(const QString &name, const QStringList &args, FakeResult &r)> execute;
    int created = 0;
    QStringList executed;         // command names, in order
    QList<QStringList> arguments; // the argument arrays, in order
    QList<int> localReads;        // LocalVar indexes read
    bool autoLog = false;
};

class FakeToolbox : public Toolbox {
public:
    explicit FakeToolbox(FakePlugin &p) : p_(p) {}
    // Clears the result only, so errors and messages of an earlier command do not carry over,
    // while the plug-in's records stay.
    void Init() override { r_ = FakeResult{}; }
    int ModuleCount() override { return int(p_.modules.size()); }
    // Modules are numbered from 1: with modules A and B, 1 gives A and 2 gives B. Other numbers
    // give an empty name, as value() checks the range.
    ToolboxModuleInfo ModuleInfo(int i) override { return {p_.modules.value(i - 1)}; }
    void SetAutoLog(bool on) override { p_.autoLog = on; }
    void Execute(QString &name, QStringList &args) override {
        p_.executed.append(name);
        p_.arguments.append(args);
        if (p_.execute) p_.execute(name, args, r_);
    }
    ToolboxVariable LocalVar(int i) override {
        // Noted before at() checks the index, so a read outside 0 to 19 is on record even though
        // it then throws.
        p_.localReads.append(i);
        return r_.local.at(i);
    }
    ToolboxVariable GlobalVar(int i) override { return r_.global.at(i); }
    bool Error() override { return r_.error; }
    int MessageCount() override { return int(r_.messages.size()); }
    ToolboxMessage Message(int i) override { return r_.messages.at(i); }

private:
    // Not owned: the factory's shared pointer keeps it alive, so a toolbox must not be used after
    // the last such pointer is gone.
    FakePlugin &p_;
    FakeResult r_;
};

class FakeFactory : public ToolboxFactory {
public:
    explicit FakeFactory(std::shared_ptr<FakePlugin> p) : p_(std::move(p)) {}
    Toolbox *CreateToolbox() override {
        ++p_->created;
        return new FakeToolbox(*p_);
    }

private:
    std::shared_ptr<FakePlugin> p_;
};

// Gives the Dirsifter a script of one line per entry: keyword, arguments 1...
inline void SetScript(Dirsifter &d, const QList<QStringList> &script) {
    for (const QStringList &line : script) {
        ScriptCommand c;
        c.CommandName = line.value(0);
        // Args[0] is left alone and words from kArgSlots on are dropped: copy, a, b gives Args[1]
        // = a and Args[2] = b.
        for (int j = 1; j < line.size() && j < kArgSlots; ++j) c.Args[j] = line.at(j);
        d.Commands.append(c);
    }
    d.CommandCount = int(script.size());
}

class ScriptFixture : public ::testing::Test {
protected:
    ScriptFixture() {
        ports.Monitor = &monitor;
        ports.Activity = &activity;
        state.DaemonInitialized = true;
        state.MonitorLinkOn = true;
        state.MonitorViaCom = true;
        state.Running = true;
        state.Settings.AUTOLOGINTERNALCOMMANDS = 1;
        table.LoadCommandTable();
    }

    // A Dirsifter whose script has one line per entry: keyword, arguments 1...
    int AddDirsifter(const QString &name, const QList<QStringList> &script) {
        const int i = state.DirsifterCount;
        // DirsifterCount, not the list's size, says which slot is next; the list grows only when
        // that slot is not there yet.
        if (state.Dirsifters.size() <= i) state.Dirsifters.resize(i + 1);
        Dirsifter d;
        d.SectionName = name;
        d.ParentIndex = -2;
        SetScript(d, script);
        state.Dirsifters[i] = d;
        state.DirsifterCount = i + 1;
        return i;
    }

    std::shared_ptr<FakePlugin> AddFake(const QString &pluginName, const QStringList &modules,
                                        std::function<void(const QString &, const QStringList &, FakeResult &)> ex = {}) {
        auto p = std::make_shared<FakePlugin>();
        p->modules = modules;
        p->execute = std::move(ex);
        table.AddPluginFactory(pluginName, std::make_shared<FakeFactory>(p));
        return p;
    }

    QStringList Messages() const {
        QStringList out;
        for (const auto &l : monitor.lines) out << l.message;
        return out;
    }
    // A negative type and an empty kind match anything; the message must match whole.
    bool Has(const QString &message, int type = -1, const QString &kind = QString()) const {
        for (const auto &l : monitor.lines) {
            if (l.message == message && (type < 0 || l.mType == type) && (kind.isEmpty() || l.kind == kind)) return true;
        }
        return false;
    }
    int IndexOf(const QString &message) const { return int(Messages().indexOf(message)); }

    // Members are built in this order and destroyed in reverse, and later ones are given earlier
    // ones: log needs state, ports and clock, ctx needs log and files, interp needs ctx and table.
    FixedClock clock{QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0))};
    DaemonState state;
    CapturingMonitor monitor;
    RecordingActivity activity;
    DaemonPorts ports;
    LogWriter log{state, ports, clock};
    FileGuard files{clock};
    EngineContext ctx{state, ports, log, clock, {}, files};
    CommandTable table{ctx, QStringLiteral("/nonexistent/brimvale-test-plugins")};
    ScriptInterpreter interp{ctx, &table};
};

} // namespace brv::test
