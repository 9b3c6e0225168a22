#include "engine/error_action.h"

#include <exception>
#include <stdexcept>

#include "common/file_helpers.h"
#include "common/guard.h"

namespace brv {
namespace {

// The current file of the current Dirsifter. A Dirsifter without a found-file
// list (time-triggered, never scanned) has none; neither has one whose list
// is left from an earlier pass, so a stale name is never deleted or moved.
FoundFile currentFile(const DaemonState &state) {
    if (!state.ValidIndex(state.CurrentDirsifter)) throw std::out_of_range("Subscript out of range");
    const Dirsifter &d = state.Dirsifters.at(state.CurrentDirsifter);
    if (d.CurrentFile < 0 || d.CurrentFile >= d.FoundFileCount || d.CurrentFile >= d.FoundFiles.size())
        throw std::out_of_range("Subscript out of range");
    return d.FoundFiles.at(d.CurrentFile);
}

template <typename F>
const F &need(const F &f) {
    if (!f) throw std::runtime_error("Object variable or With block variable not set");
    return f;
}

} // namespace

void DoOnError(EngineContext &ctx, const ScriptCommand &expanded, const ErrorActionServices &services) {
    DaemonState &state = ctx.state;
    const auto &a = expanded.Args;
    const QString True = QStringLiteral("True");
    const quint64 generation = state.Generation;
    const int ds = state.CurrentDirsifter;
    auto note = [&](const QString &text) {
        if (ctx.AutoLog()) ctx.LogDirsifter(text);
    };
    const std::optional<QString> failure = FailureOf([&] {
        if (!state.ValidIndex(ds)) throw std::out_of_range("Subscript out of range");
        state.Dirsifters[ds].AbortScript = true;

        if (a[1] == True) {
            note(QStringLiteral("Executing [OnError] Command <Fork to Dirsifter>"));
            need(services.ForkDirsifter)(a[2], a[8]);
        } else if (a[3] == True) {
            note(QStringLiteral("Executing [OnError] Command <Delete File>"));
            const FoundFile f = currentFile(state);
            need(services.KillFileCommand)(f.FullPath);
        } else if (a[4] == True) {
            note(QStringLiteral("Executing [OnError] Command <Move File>"));
            const FoundFile f = currentFile(state);
            // Without a folder the target would be a bare name, that is a file
            // in whatever the daemon's working folder happens to be: the file
            // stays where it is instead.
            if (a[5].isEmpty()) throw std::runtime_error("No target folder given");
            need(services.MoveFileCommand)(f.FullPath, JoinPath(a[5], f.FileName()));
        } else if (a[6] == True && a[7] == QLatin1String("0")) {
            note(QStringLiteral("Executing [OnError] Command <Abort CommandScript>"));
        } else if (a[9] == True) {
            note(QStringLiteral("Executing [OnError] Command <StopDaemon>"));
            need(services.StopDaemonCommand)();
        }

        // The action may have run a script that reloaded the configuration;
        // the Dirsifter this handler served is gone then.
        if (state.Generation != generation) return;
        if (a[7] == QLatin1String("1")) {
            if (!state.ValidIndex(ds)) throw std::out_of_range("Subscript out of range");
            state.Dirsifters[ds].AbortScript = false;
            note(QStringLiteral("Resuming CommandScript after Error"));
        }
    });
    if (failure)
        ctx.LogDirsifter(QStringLiteral("ERROR_DO-ON-ERROR: Error while executing DoOnError function [") + *failure +
                             QLatin1Char(']'),
                         2);
}

} // namespace brv
