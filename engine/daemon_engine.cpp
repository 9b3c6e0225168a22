/*
 * Builds the parts of the engine, connects them and passes outside calls on to them. The poller
 * gets the engine as its RoundServices, through which a folder is scanned, a file's state checked
 * and a script run; these calls go on to free functions or to the interpreter, which share the one
 * ctx_. Starting also puts watches on the scan folders, and the end of the outermost script lets a
 * waiting reload run.
 */
#include "engine/daemon_engine.h"

#include <QFileInfo>

#include "common/guard.h"
#include "core/helpers.h"
#include "engine/daemon_commands.h"
#include "engine/directory_scan.h"
#include "engine/file_commands.h"
#include "engine/file_state.h"
#include "engine/fork_dirsifter.h"
#include "engine/variables.h"
#include "platform/process_list.h"

namespace brv {

// Members are built in the order the class declares them: ctx_ takes files_, the table takes ctx_
// and options_, and the interpreter takes ctx_ and the table. Reordering the declarations would
// hand out parts not yet built.
DaemonEngine::DaemonEngine(DaemonState &state, DaemonPorts &ports, LogWriter &log, const Clock &clock,
                           EngineHooks hooks, Options options)
    : files_(clock, &log.HeldLogFiles()),
      ctx_{state, ports, log, clock, std::move(hooks), files_},
      options_(std::move(options)),
      table_(ctx_, options_.PluginFolder),
      interpreter_(ctx_, &table_) {
    poller_ = std::make_unique<Poller>(ctx_);
    poller_->SetServices(this);

    // The brv:: prefix is needed because the member of the same name hides the free function.
    interpreter_.SetExpander([this](const QString &text, int ds) { return brv::SubstituteVariables(ctx_, text, ds); });

    ifServices_.Conditions.IsProcessRunning = [](const QString &text) {
        ProcessList processes;
        return processes.IsProcessRunning(text);
    };
    ifServices_.Conditions.WindowExists = [this](const QString &title) {
        return brv::WindowExists(title, ctx_.state, ctx_.log, *ctx_.ports.Windows);
    };
    // The handler reads ifServices_ when it runs, not now, so it also sees ForkDirsifter, which is
    // set further down.
    interpreter_.Builtins().Register(
        QStringLiteral("IFTHENELSE"),
        [this](const QString &, int, int, const ScriptCommand &expanded, const ScriptCommand &) {
            IfThenElse(ctx_, expanded, ifServices_);
        });
    ErrorActionServices &errors = interpreter_.ErrorActions();
    errors.KillFileCommand = [this](const QString &path) { KillFileCommand(ctx_, path); };
    errors.MoveFileCommand = [this](const QString &source, const QString &target) {
        MoveFileCommand(ctx_, source, target);
    };
    RegisterDaemonCommands(interpreter_, ctx_, [this](bool on) { poller_->EnableWakeupTimer(on); });
    childRunner_ = RegisterForkAndLoop(interpreter_, ctx_);
    // This is a copy, so it must follow the two assignments above; taken earlier it would hold
    // empty members, and its WindowExists would find no window.
    childRunner_->Services().Conditions = ifServices_.Conditions;
    ifServices_.ForkDirsifter = ForkDirsifterFunction(childRunner_);
}

DaemonEngine::~DaemonEngine() = default;

void DaemonEngine::LoadCommandTable() { table_.LoadCommandTable(); }
int DaemonEngine::PluginCount() const { return table_.PluginCount(); }
void DaemonEngine::StartProcessing() {
    poller_->StartProcessing();
    // Watching the scan folders from the start, not from their first scan,
    // leaves a writer less time to open a file unseen.
    DaemonState &st = ctx_.state;
    if (!st.Running) return;
    const quint64 generation = st.Generation;
    for (int i = 0; i < st.DirsifterCount && st.ValidIndex(i); ++i) {
        // Jobs that are not enabled or have the trigger TIME get no early watch.
        if (st.Dirsifters.at(i).ENABLED != 1 || st.Dirsifters.at(i).TRIGGER == QLatin1String("TIME")) continue;
        const QString root = NormaliseScanRoot(brv::SubstituteVariables(ctx_, st.Dirsifters.at(i).SCANDIRECTORY, i));
        // If the table was replaced while the path was being expanded, i no longer names the same
        // job, so the remaining watches are left out.
        if (st.Generation != generation) return;
        // Normalising turns "/in//new/" into "/in/new" and "/" into "", so a scan folder of "/" is
        // passed over here. The -1 stands where a scan passes its open descriptor.
        if (!root.isEmpty() && QFileInfo(root).isDir()) WatchScanFolder(ctx_, root, -1);
    }
}
void DaemonEngine::StopTimers() { poller_->StopTimers(); }
bool DaemonEngine::EndBusyPause() { return poller_->EndBusyPause(); }
void DaemonEngine::EnableWakeupTimer(bool on) { poller_->EnableWakeupTimer(on); }
void DaemonEngine::LogPendingWarnings() {
    table_.LogPluginWarnings();
    // When the option is set, its answer replaces the system check and the namespace warning below
    // is never logged.
    const bool visible =
        options_.CanSeeEveryProcess ? options_.CanSeeEveryProcess() : ProcessDescriptorsVisible();
    if (!visible)
        ctx_.LogSystem(QStringLiteral("WARNING: Cannot see which files the processes of other users hold open; "
                                      "their writers are known only from the scan folders' watch"),
                       1);
    else if (!options_.CanSeeEveryProcess && InPidNamespace())
        ctx_.LogSystem(QStringLiteral("WARNING: Runs in a PID namespace and cannot see which files processes outside "
                                      "it hold open; where it may take no lease on a file, their writers are known "
                                      "only from the scan folders' watch"),
                       1);
}

void DaemonEngine::ScanDirsifterRoot(int ds) { brv::ScanDirsifterRoot(ctx_, ds); }

FileState DaemonEngine::GetFileState(int ds, qsizetype file) {
    // An index outside the table or the queue is answered with NotFound instead of being read.
    if (!ctx_.state.ValidIndex(ds)) return FileState::NotFound;
    const Dirsifter &d = ctx_.state.Dirsifters.at(ds);
    if (file < 0 || file >= d.FoundFiles.size()) return FileState::NotFound;
    const FoundFile found = d.FoundFiles.at(file); // a copy: the check may dispatch
    return brv::GetFileState(ctx_, found, ds);
}

void DaemonEngine::ExecuteCommandScript(int ds) {
    DaemonState &st = ctx_.state;
    if (!st.ValidIndex(ds)) return;
    st.CurrentDirsifter = ds;
    // Counts nested runs: a script started during another takes the depth from 1 to 2 and back to
    // 1, and only the outer one's end brings it to 0. The guard keeps an exception from skipping
    // the decrement, which would hold a pending reload back for good.
    ++st.ScriptDepth;
    Guarded("the interpreter reports its own failures; nothing may reach Qt's loop",
            [&] { interpreter_.ExecuteCommandScript(); });
    --st.ScriptDepth;
    // Waits for the outermost script, so that a reload does not replace the jobs under a script
    // still running.
    if (st.ScriptDepth == 0 && options_.RunPendingReload) options_.RunPendingReload();
}

QString DaemonEngine::SubstituteVariables(const QString &text, int ds) {
    return brv::SubstituteVariables(ctx_, text, ds);
}

} // namespace brv
