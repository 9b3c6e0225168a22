#pragma once
// FORKDIRSIFTER: runs another Dirsifter's script inside the current line,
// then returns to the caller's script. Also the fork action of IFTHENELSE
// and ERRORACTION.
#include <QString>
#include <functional>
#include <memory>

#include "engine/child_run.h"

namespace brv {

class ScriptInterpreter;

// Runs the Dirsifter named exactly `name` nested: mode "0" lets it scan its
// own folder and run once per free file; any other mode (the empty one too)
// hands it the caller's current file. Returns with CurrentDirsifter back on
// the caller. Traps its own errors: logs them and sets CommandFailed.
void ForkDirsifter(ChildRunner &runner, const QString &name, const QString &mode);

// The same as a plain function, for IfThenElseServices::ForkDirsifter and
// ErrorActionServices::ForkDirsifter; it keeps the runner alive.
std::function<void(const QString &name, const QString &mode)> ForkDirsifterFunction(std::shared_ptr<ChildRunner> runner);

// Registers FORKDIRSIFTER and DOWHILE with the interpreter and gives the
// ERRORACTION handler its fork action. The runner it returns lives as long as
// the interpreter's handlers; hand it to ForkDirsifterFunction for IFTHENELSE.
std::shared_ptr<ChildRunner> RegisterForkAndLoop(ScriptInterpreter &interpreter, EngineContext &ctx,
                                                 ChildRunServices services = {});

} // namespace brv
