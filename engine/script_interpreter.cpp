/*
 * Runs one Dirsifter's script as a loop over its lines: each is copied from the table, expanded,
 * offered to the built-in keywords, the plug-ins and the user-defined modules in that order, and
 * followed by a turn of event dispatch. A command may start a nested run on the same object, so
 * open runs are counted in depth_. Commands and events can replace the table, move
 * CurrentDirsifter or stop processing, so these are checked anew around the steps. Failures travel
 * in the shared CommandFailed flag, which an armed ERRORACTION answers and clears.
 */
#include "engine/script_interpreter.h"

#include "common/guard.h"
#include "common/wait_dispatch.h"

#include <QCoreApplication>
#include <exception>
#include <stdexcept>

#include "engine/command_table.h"
#include "engine/file_in_use.h"
#include "engine/plugins.h"
#include "engine/user_modules.h"

namespace brv {
namespace {

const QString kErrorAction = QStringLiteral("ERRORACTION");
const QString kLoadConfig = QStringLiteral("LOADCONFIG");
const QString kIfThenElse = QStringLiteral("IFTHENELSE");

[[noreturn]] void outOfRange() { throw std::out_of_range("Subscript out of range"); }

// Counts down on every way out of run, so an early return cannot leave a level occupied.
struct DepthGuard {
    explicit DepthGuard(int &d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
    int &depth;
};

} // namespace

bool BuiltinCommands::IsKeyword(const QString &upperName) {
    static const QStringList keywords{QStringLiteral("FORKDIRSIFTER"), kIfThenElse, kErrorAction,
                                      QStringLiteral("DOWHILE"),       QStringLiteral("ENDDAEMON"),  QStringLiteral("STOPDAEMON"),
                                      kLoadConfig};
    return keywords.contains(upperName);
}

bool BuiltinCommands::Run(const QString &upperName, int ds, int line, const ScriptCommand &expanded,
                          const ScriptCommand &raw) const {
    const auto it = handlers_.constFind(upperName);
    // An empty handler counts as none, since calling an empty std::function would throw.
    if (it == handlers_.constEnd() || !it.value()) return false;
    it.value()(upperName, ds, line, expanded, raw);
    return true;
}

ScriptInterpreter::ScriptInterpreter(EngineContext &ctx, CommandTable *table) : ctx_(ctx), table_(table) {}

// Reads CurrentDirsifter at the moment of the call, so text expanded after a command is expanded
// for whichever Dirsifter is current by then. With no expander set the text passes through
// unchanged.
QString ScriptInterpreter::Expand(const QString &text) const {
    return expand_ ? expand_(text, ctx_.state.CurrentDirsifter) : text;
}

void ScriptInterpreter::ExecuteCommandScript() { run(false); }

void ScriptInterpreter::ExecuteNestedCommandScript() { run(true); }

void ScriptInterpreter::dispatchPending() {
    if (dispatch_) {
        dispatch_();
    } else {
        DispatchPendingEvents();
    }
}

void ScriptInterpreter::run(bool nested) {
    DaemonState &s = ctx_.state;
    if (!s.Running) return;
    if (!s.ValidIndex(s.CurrentDirsifter)) return;
    // depth_ counts the runs already open: with a limit of 64 the outermost sees 0, the 64th sees
    // 63 and runs, and the next sees 64 and is refused.
    if (depth_ >= maxDepth_) {
        ctx_.LogDirsifter(QStringLiteral("ERROR-EXECUTE_COMMAND: Could not execute command script of Dirsifter [") +
                              s.Dirsifters.at(s.CurrentDirsifter).SectionName +
                              QStringLiteral("] [Scripts nested more than ") + QString::number(maxDepth_) +
                              QStringLiteral(" levels deep]"),
                          2);
        // Lets the script that asked for this run see the refusal as a failure of its own line.
        s.CommandFailed = true;
        return;
    }
    if (s.Dirsifters.at(s.CurrentDirsifter).CommandCount == 0) {
        ctx_.LogDirsifter(QStringLiteral("WARNING: Empty command script!"), 1);
        return;
    }
    DepthGuard guard(depth_);
    const quint64 generation = s.Generation;
    s.Dirsifters[s.CurrentDirsifter].AbortScript = false;
    // Fixed here, so lines added while the script runs are not reached; a script that got shorter
    // is caught by the live count in the loop.
    const int n = s.Dirsifters.at(s.CurrentDirsifter).CommandCount;

    for (int i = 1; i <= n; ++i) {
        // Everything that follows a command or a dispatch may find another
        // table, another count or another Dirsifter: re-read, never hold.
        if (!s.Running || s.Generation != generation) return;
        if (!s.ValidIndex(s.CurrentDirsifter)) return;
        const Dirsifter &d = s.Dirsifters.at(s.CurrentDirsifter);
        // Lines are numbered from 1, so three commands need a list of at least four entries; a
        // shorter list ends the script without a message.
        if (i > d.CommandCount || i >= d.Commands.size()) return;
        const ScriptCommand raw = d.Commands.at(i);
        if (raw.CommandName.isEmpty()) return;

        const QString cmd = raw.CommandName.toUpper();
        // The script ends here (a reload, an abort, a stop); the command's
        // own failure ends it too, logged below.
        bool ended = false;
        const auto endScript = [&ended] { ended = true; };
        const std::optional<QString> failure = FailureOf([&] {
            if (s.TrayIconShown) {
                ctx_.ports.Tray->CycleSystemTrayIcon(s.TrayFrame);
                s.TrayFrame = s.TrayFrame >= 3 ? 0 : s.TrayFrame + 1;
            }
            // Lines opening with an exclamation mark and COMMENT lines skip the checks at the end
            // of this block too, but still get their turn of dispatch below.
            if (!cmd.startsWith(QLatin1Char('!')) && cmd != QLatin1String("COMMENT")) {
                ScriptCommand expanded;
                expanded.CommandName = raw.CommandName;
                for (int j = 1; j < kArgSlots; ++j) expanded.Args[j] = Expand(raw.Args[j]);

                if (ctx_.AutoLog())
                    ctx_.LogDirsifter(QStringLiteral("Processing command <") + cmd + QStringLiteral("> ....."));
                if (s.ActivityMonitorOpen) {
                    QString parent;
                    if (nested) {
                        const int p = s.Dirsifters.at(s.CurrentDirsifter).ParentIndex;
                        // A parent that is not in the table fails the line before its command
                        // runs, though only while the monitor is open.
                        if (!s.ValidIndex(p)) outOfRange();
                        parent = s.Dirsifters.at(p).SectionName;
                    }
                    ctx_.ports.Activity->UpdateActivityMonitor(nested ? 2 : 1, QStringLiteral("Processing"), QString(),
                                                               cmd, parent, QString());
                }

                const int ds = s.CurrentDirsifter;
                if (BuiltinCommands::IsKeyword(cmd)) {
                    if (cmd == kErrorAction) {
                        if (!s.ValidIndex(ds)) outOfRange();
                        s.Dirsifters[ds].ErrorActionArmed = true;
                        s.Dirsifters[ds].ErrorActionLine = i;
                    } else if (builtins_.Run(cmd, ds, i, expanded, raw)) {
                        // The configuration this script belonged to may be gone.
                        if (cmd == kLoadConfig) return endScript();
                    } else {
                        ctx_.LogSystem(QStringLiteral("ATTENTION: Module <") + cmd +
                                           QStringLiteral("> is unknown or not registered!"),
                                       2);
                    }
                } else if (const int row = table_ ? table_->FindPluginRow(cmd) : 0) {
                    // Row 0 stands for no match, so a plug-in found here takes the name ahead of a
                    // user-defined module.
                    RunPluginCommand(ctx_, *table_, table_->Row(row), expanded);
                } else {
                    int module = -1;
                    // The count and the list may disagree, so the smaller bounds the search; of
                    // two modules with one name the first is taken.
                    const int count = std::min<int>(s.UserDefinedModuleCount, int(s.UserDefinedModules.size()));
                    for (int m = 0; m < count; ++m) {
                        if (s.UserDefinedModules.at(m).ModuleName.toUpper() == cmd) {
                            module = m;
                            break;
                        }
                    }
                    if (module >= 0) {
                        const UserDefinedModule u = s.UserDefinedModules.at(module);
                        RunUserDefinedModule(ctx_, cmd, u.Program, u.StartWindowState, u.TimeoutSeconds, raw.Args[1],
                                             u.WaitForExit, u.ErrorOnTimeout, u.TerminateOnTimeout,
                                             [this](const QString &t) { return Expand(t); });
                    } else {
                        ctx_.LogSystem(QStringLiteral("ATTENTION: Module <") + cmd +
                                           QStringLiteral("> is unknown or not registered!"),
                                       2);
                    }
                }

                // Only the main script ends here when the round is given up; a nested one goes on,
                // and the main script notices once the command that started it returns.
                if (!nested && s.AbortRound) return endScript();
                if (s.Generation != generation) return endScript();
                if (!s.ValidIndex(s.CurrentDirsifter)) outOfRange();

                if (s.Dirsifters.at(s.CurrentDirsifter).ErrorActionArmed && s.CommandFailed) {
                    const Dirsifter &cur = s.Dirsifters.at(s.CurrentDirsifter);
                    const int line = cur.ErrorActionLine;
                    if (line < 1 || line >= cur.Commands.size()) outOfRange();
                    const ScriptCommand armed = cur.Commands.at(line);
                    ScriptCommand args;
                    args.CommandName = armed.CommandName;
                    // Expanded now, not when the line was armed, so variables show their values at
                    // the time of the failure.
                    for (int j = 1; j < kArgSlots; ++j) args.Args[j] = Expand(armed.Args[j]);
                    DoOnError(ctx_, args, errorActions_);
                    // Cleared so that the following lines do not fire the action again for the
                    // same failure.
                    s.CommandFailed = false;
                    if (s.Generation != generation) return endScript();
                    if (!s.ValidIndex(s.CurrentDirsifter)) outOfRange();
                }
                // Tested after the error action, so an abort raised during it takes effect on this
                // line.
                if (s.Dirsifters.at(s.CurrentDirsifter).AbortScript) {
                    if (ctx_.AutoLog()) ctx_.LogDirsifter(QStringLiteral("ABORT: CommandScript aborted"));
                    return endScript();
                }
                // The run-state caption reads "Start": processing was stopped.
                if (!s.Running && !s.Paused) return endScript();
            }
        });
        if (failure) {
            ctx_.LogDirsifter(QStringLiteral("ERROR-EXECUTE_COMMAND: Could not execute command [") + cmd +
                                  QStringLiteral("] [") + *failure + QLatin1Char(']'),
                              2);
            // A throw jumps past the error action above, so this script's own ERRORACTION does not
            // answer it; the flag stays set for whoever looks next.
            s.CommandFailed = true;
            return;
        }
        if (ended) return;
        dispatchPending();
    }
}

} // namespace brv
