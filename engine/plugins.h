#pragma once
// One script line handled by a plug-in command.
#include <QString>
#include <stdexcept>

#include "core/daemon_state.h"
#include "engine/command_table.h"
#include "engine/engine_context.h"

namespace brv {

// A failure of a plug-in call; its text becomes the description of the
// interpreter's "ERROR-EXECUTE_COMMAND" line.
class PluginCallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates a fresh instance for the row, runs it with the expanded arguments
// (elements 1..30 of `expanded.Args`) and copies back variables, the error
// flag and the messages. Anything that goes wrong throws (PluginCallError or
// whatever the plug-in threw); values copied before that stay.
void RunPluginCommand(EngineContext &ctx, const CommandTable &table, const CommandTableEntry &row,
                      const ScriptCommand &expanded);

} // namespace brv
