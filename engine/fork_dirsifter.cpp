/*
 * Runs another Dirsifter's script in the middle of the caller's, and ties that to the script
 * commands that need it. ForkDirsifter finds the child by name, links it to the caller, makes it
 * the current one and lets the ChildRunner run it; how the run ended decides whether the caller's
 * polling goes on. RegisterForkAndLoop makes the one runner that the command handlers and the
 * error action share.
 */
#include "engine/fork_dirsifter.h"

#include <exception>
#include <optional>

#include "common/guard.h"
#include "engine/do_while.h"
#include "engine/script_interpreter.h"

namespace brv {

void ForkDirsifter(ChildRunner &runner, const QString &name, const QString &mode) {
    EngineContext &ctx = runner.Context();
    DaemonState &s = ctx.state;
    // Declared outside the try: an error is logged where it happened (the
    // child's log) before the link puts the caller back.
    std::optional<ChildRunner::Link> link;
    const auto fail = [&](const QString &description) {
        ctx.LogDirsifter(QStringLiteral("ERROR_FORK-DIRSIFTER: Error while forking Dirsifter <") + name +
                             QStringLiteral("> [") + description + QLatin1Char(']'),
                         2);
        s.CommandFailed = true;
    };
    // An exception from the look-up, the link or the child's run ends up as text in failure, so it
    // is logged below and does not reach the interpreter.
    const std::optional<QString> failure = FailureOf([&] {
        const int child = runner.FindDirsifter(name);
        if (child < 0) {
            // A missing name ends the command with this warning only: no link is made and
            // CommandFailed stays as it was.
            ctx.LogDirsifter(QStringLiteral("WARNING_FORK-DIRSIFTER: Forking to nonexistent Dirsifter, aborting!"), 1);
            return;
        }
        if (ctx.AutoLog()) ctx.LogDirsifter(QStringLiteral("Forking to Dirsifter [") + name + QLatin1Char(']'));
        const int caller = s.CurrentDirsifter;
        // Comes before CurrentDirsifter moves to the child, so that an exception during the run
        // still finds a link that leads back to the caller.
        link.emplace(runner, caller, child);
        s.CurrentDirsifter = child;

        switch (runner.RunChild(caller, child, mode)) {
        case ChildRunEnd::Normal:
        case ChildRunEnd::Refused:
            ShowChildDone(ctx);
            break;
        case ChildRunEnd::Stopped:
        case ChildRunEnd::Gone:
            // The polling loop and the interpreter give up as well.
            s.PollBusy = false;
            break;
        case ChildRunEnd::Aborted:
            break;
        }
    });
    if (failure) fail(*failure);
}

std::function<void(const QString &, const QString &)> ForkDirsifterFunction(std::shared_ptr<ChildRunner> runner) {
    // The closure holds its own share of the runner, so it stays usable after the caller's pointer
    // is gone.
    return [runner = std::move(runner)](const QString &name, const QString &mode) {
        ForkDirsifter(*runner, name, mode);
    };
}

std::shared_ptr<ChildRunner> RegisterForkAndLoop(ScriptInterpreter &interpreter, EngineContext &ctx,
                                                 ChildRunServices services) {
    auto runner = std::make_shared<ChildRunner>(ctx, interpreter, std::move(services));
    BuiltinCommands &b = interpreter.Builtins();
    b.Register(QStringLiteral("FORKDIRSIFTER"),
               [runner](const QString &, int, int, const ScriptCommand &expanded, const ScriptCommand &) {
                   ForkDirsifter(*runner, expanded.Args[1], expanded.Args[2]);
               });
    // DOWHILE is handed the raw command, where FORKDIRSIFTER above takes its name and mode from
    // the expanded one.
    b.Register(QStringLiteral("DOWHILE"),
               [runner](const QString &, int, int, const ScriptCommand &, const ScriptCommand &raw) {
                   DoWhile(*runner, raw);
               });
    interpreter.ErrorActions().ForkDirsifter = ForkDirsifterFunction(runner);
    return runner;
}

} // namespace brv
