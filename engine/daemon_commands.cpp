/*
 * Carries out the script commands that reload the configuration, stop the daemon or shut it down.
 * The work itself is done by the functions in ctx.hooks; the code here fixes their order and turns
 * an exception into a log line and CommandFailed. RegisterDaemonCommands ties the commands to
 * their keywords, so it must run before a script can use them.
 */
#include "engine/daemon_commands.h"

#include <QFileInfo>
#include <exception>
#include <stdexcept>

#include "common/file_helpers.h"
#include "common/guard.h"
#include "core/config_loader.h"
#include "engine/script_interpreter.h"

namespace brv {
namespace {

// Hands back the hook, or throws when it is empty; the throw ends the surrounding FailureOf block,
// so the steps after it do not run.
template <typename F>
const F &need(const F &f) {
    if (!f) throw std::runtime_error("Object variable or With block variable not set");
    return f;
}

} // namespace

void LoadConfigCommand(EngineContext &ctx, const QString &path, const WakeupSwitch &wakeup) {
    DaemonState &s = ctx.state;
    const auto failed = [&](const QString &why) {
        ctx.LogDirsifter(QStringLiteral("ERROR_LOADCONFIG: Could not load configuration-file [") + path +
                             QStringLiteral("] [") + why + QLatin1Char(']'),
                         2);
        s.CommandFailed = true;
    };
    const std::optional<QString> failure = FailureOf([&] {
        // A hidden name is refused like a missing file. Returning from here leaves failure empty,
        // so the handler below does not log a second line.
        if (!IsOrdinaryFile(path) || IsHiddenName(QFileInfo(path).fileName())) {
            ctx.LogDirsifter(QStringLiteral("ERROR_LOADCONFIG: Configuration-file [") + path + QStringLiteral("] not found!"), 1);
            s.CommandFailed = true;
            return;
        }
        // A file that cannot be read would load nothing: fail before
        // anything is stopped, so processing goes on as it was (a start-up
        // job asking for it again and again would otherwise reload for ever).
        QString why;
        if (!ConfigurationFileReadable(path, &why)) {
            failed(why);
            return;
        }
        if (wakeup) wakeup(false);
        const QString previousPath = s.ConfigurationPath;
        // Set before the load because the LoadConfiguration hook is not given the path; the old
        // path is kept so that a failed load can restore it.
        s.ConfigurationPath = path;
        if (ctx.AutoLog()) ctx.LogDirsifter(QStringLiteral("Loading configuration-file [") + path + QLatin1Char(']'));
        need(ctx.hooks.StartStop)(QStringLiteral("Stop"));
        const bool loaded = need(ctx.hooks.LoadConfiguration)(why);
        // The file went bad since the look above: the jobs in force stay,
        // and so does the file later reloads read.
        if (!loaded) s.ConfigurationPath = previousPath;
        // Runs whether or not the load succeeded, since Stop has already been called; a failed
        // load is logged only after the restart.
        need(ctx.hooks.StartStop)(QStringLiteral("Start"));
        s.AbortRound = true;
        if (wakeup) wakeup(true);
        if (!loaded) failed(why);
    });
    if (failure) {
        failed(*failure);
        // The exception may have come after wakeup(false), and wakeup can itself throw, hence a
        // guard of its own.
        Guarded("the wake-up is put back as far as it can be; the failure is logged above", [&] {
            if (wakeup) wakeup(true);
        });
    }
}

void EndDaemonCommand(EngineContext &ctx) {
    const std::optional<QString> failure = FailureOf([&] {
        if (ctx.AutoLog()) ctx.LogDirsifter(QStringLiteral("Shutting down daemon....."));
        // If this throws, ShutdownDaemon is not called and the command is reported as failed.
        need(ctx.hooks.StartStop)(QStringLiteral("Stop"));
        // The tray menu's captions follow the run state on their own.
        need(ctx.hooks.ShutdownDaemon)();
    });
    if (failure) {
        ctx.LogDirsifter(QStringLiteral("ERROR: Could not shutdown daemon [") + *failure + QLatin1Char(']'), 2);
        ctx.state.CommandFailed = true;
    }
}

void StopDaemonCommand(EngineContext &ctx) {
    const std::optional<QString> failure = FailureOf([&] {
        if (ctx.AutoLog()) ctx.LogDirsifter(QStringLiteral("Stopping daemon....."));
        need(ctx.hooks.StartStop)(QStringLiteral("Stop"));
    });
    if (failure) {
        ctx.LogDirsifter(QStringLiteral("ERROR: Could not stop daemon [") + *failure + QLatin1Char(']'), 2);
        ctx.state.CommandFailed = true;
    }
}

// The handlers keep ctx by reference and wakeup by copy: ctx must outlive them, the caller's
// wakeup need not.
void RegisterDaemonCommands(ScriptInterpreter &interpreter, EngineContext &ctx, WakeupSwitch wakeup) {
    BuiltinCommands &b = interpreter.Builtins();
    b.Register(QStringLiteral("LOADCONFIG"),
               [&ctx, wakeup](const QString &, int, int, const ScriptCommand &e, const ScriptCommand &) {
                   LoadConfigCommand(ctx, e.Args[1], wakeup);
               });
    b.Register(QStringLiteral("ENDDAEMON"), [&ctx](const QString &, int, int, const ScriptCommand &,
                                                   const ScriptCommand &) { EndDaemonCommand(ctx); });
    b.Register(QStringLiteral("STOPDAEMON"), [&ctx](const QString &, int, int, const ScriptCommand &,
                                                    const ScriptCommand &) { StopDaemonCommand(ctx); });
    // An error action that stops the daemon logs and fails just as STOPDAEMON does.
    interpreter.ErrorActions().StopDaemonCommand = [&ctx] { StopDaemonCommand(ctx); };
}

} // namespace brv
