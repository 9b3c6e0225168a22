#pragma once
// The engine put together: the polling loop, the scan and state check, the
// interpreter with its built-in commands, the command table and plug-ins.
#include <functional>
#include <memory>

#include "engine/command_table.h"
#include "engine/engine_context.h"
#include "engine/file_in_use.h"
#include "engine/if_then_else.h"
#include "engine/polling.h"
#include "engine/script_interpreter.h"

namespace brv {

class DaemonEngine : public EnginePort, private RoundServices {
public:
    struct Options {
        QString PluginFolder;                 // empty: "Plugins" beside the executable
        std::function<void()> RunPendingReload; // a reload that waited for a script
        // Whether every process's open files can be read (empty: ask /proc).
        std::function<bool()> CanSeeEveryProcess;
    };

    DaemonEngine(DaemonState &state, DaemonPorts &ports, LogWriter &log, const Clock &clock, EngineHooks hooks,
                 Options options = {});
    ~DaemonEngine() override;

    EngineContext &Context() { return ctx_; }
    Poller &poller() { return *poller_; }
    ScriptInterpreter &Interpreter() { return interpreter_; }
    CommandTable &Table() { return table_; }
    IfThenElseServices &IfServices() { return ifServices_; }

    // EnginePort.
    void LoadCommandTable() override;
    int PluginCount() const override;
    void StartProcessing() override;
    void StopTimers() override;
    void EnableWakeupTimer(bool on) override;
    void LogPendingWarnings() override;
    bool EndBusyPause() override;

private:
    // RoundServices.
    void ScanDirsifterRoot(int ds) override;
    FileState GetFileState(int ds, qsizetype file) override;
    void ExecuteCommandScript(int ds) override;
    QString SubstituteVariables(const QString &text, int ds) override;

    // Made once, here, for every scan, state check and file action.
    FileGuard files_;
    EngineContext ctx_;
    Options options_;
    CommandTable table_;
    ScriptInterpreter interpreter_;
    IfThenElseServices ifServices_;
    std::unique_ptr<Poller> poller_;
    std::shared_ptr<class ChildRunner> childRunner_;
};

} // namespace brv
