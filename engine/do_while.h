#pragma once
// DOWHILE: runs another Dirsifter again and again while a condition holds.
#include "core/daemon_state.h"
#include "engine/child_run.h"

namespace brv {

// raw.Args[1..7] are the line's arguments as written:
//   1 left value and 4 right value, expanded before every evaluation for the
//     Dirsifter at CurrentDirsifter (the caller first, the target after);
//   2 operator; 3 not used; 5 target name;
//   6 "0" = compare without regard to case and let the target scan its own
//     folder, anything else = compare as written and hand the caller's file over;
//   7 "1" = negate the condition.
// Returns with CurrentDirsifter back on the caller. Traps its own errors.
void DoWhile(ChildRunner &runner, const ScriptCommand &raw);

} // namespace brv
