#pragma once
// Expansion of the <NAME> tokens in command arguments and a few keys.
#include <QString>

#include "engine/engine_context.h"

namespace brv {

// Replaces every <NAME> token of text in one pass (a value that itself looks
// like a token is never expanded again) and trims the spaces at both ends.
// Names are matched upper-cased and exactly; unknown tokens stay as written;
// a "<" without a closing ">" is copied as it is. Values read the Dirsifter
// dsIndex (-1: CurrentDirsifter), the daemon's globals, ScanRoot and the
// context's clock. Never throws: an error logs
// "ERROR: COMMAND-INTERPRETER [...]" and gives "".
QString SubstituteVariables(EngineContext &ctx, const QString &text, int dsIndex = -1);

} // namespace brv
