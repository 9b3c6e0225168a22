#pragma once
// LOADCONFIG, ENDDAEMON and STOPDAEMON: script lines that control the daemon.
#include <QString>
#include <functional>

#include "engine/engine_context.h"

namespace brv {

class ScriptInterpreter;

// Switches the wake-up timer off (false) and on (true); may be empty.
using WakeupSwitch = std::function<void(bool on)>;

// Each traps its own errors, logs them and sets CommandFailed; they act
// through ctx.hooks (StartStop, LoadConfiguration, ShutdownDaemon).
void LoadConfigCommand(EngineContext &ctx, const QString &path, const WakeupSwitch &wakeup = {});
void EndDaemonCommand(EngineContext &ctx);
void StopDaemonCommand(EngineContext &ctx);

// Registers the three keywords with the interpreter and gives the
// ERRORACTION handler its stop action.
void RegisterDaemonCommands(ScriptInterpreter &interpreter, EngineContext &ctx, WakeupSwitch wakeup = {});

} // namespace brv
