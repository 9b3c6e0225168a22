#pragma once
// IFTHENELSE: one condition, then one action of the branch it selects.
#include <QString>
#include <functional>

#include "core/daemon_state.h"
#include "engine/conditions.h"
#include "engine/engine_context.h"

namespace brv {

// What IFTHENELSE needs from the rest of the engine; the interpreter fills it.
struct IfThenElseServices {
    ConditionServices Conditions;
    // Runs the named Dirsifter nested with the given mode and returns with
    // CurrentDirsifter back on the caller. Traps and reports its own errors.
    std::function<void(const QString &name, const QString &mode)> ForkDirsifter;
};

// Runs one IFTHENELSE line. expanded.Args[1..22] are the line's arguments
// after variable substitution:
//   1 left value, 2 operator, 3 right value;
//   4-10 then: fork, fork target, delete, move, move folder, no action, abort;
//   11-17 else: the same; 18/19 then/else abort after the action ("1");
//   20 "0" = compare without regard to case; 21/22 then/else fork mode.
// Branch flags count only when exactly "True". Sets the current Dirsifter's
// AbortScript as the branch says; failures set CommandFailed.
void IfThenElse(EngineContext &ctx, const ScriptCommand &expanded, const IfThenElseServices &services = {});

} // namespace brv
