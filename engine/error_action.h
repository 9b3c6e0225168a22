#pragma once
// The ERRORACTION handler: one recovery action after a failed script line,
// then resumption of the script or its end.
#include <QString>
#include <functional>

#include "core/daemon_state.h"
#include "engine/engine_context.h"

namespace brv {

// The actions the handler can take; the parts that own them plug them in.
// An action that is not plugged in fails the handler like a run-time error.
struct ErrorActionServices {
    std::function<void(const QString &name, const QString &mode)> ForkDirsifter;
    std::function<void(const QString &path)> KillFileCommand;
    std::function<void(const QString &source, const QString &target)> MoveFileCommand;
    std::function<void()> StopDaemonCommand;
};

// `expanded`: the ERRORACTION line's arguments (1..9 used), expanded at the
// moment of the failure. Traps its own errors.
void DoOnError(EngineContext &ctx, const ScriptCommand &expanded, const ErrorActionServices &services);

} // namespace brv
