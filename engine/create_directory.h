#pragma once
#include <QString>

#include "engine/engine_context.h"

namespace brv {

// Creates every missing level of a folder path, one level at a time, so each
// new folder can be reported. quiet: no log lines, no error report, and a
// level that cannot be made does not stop the walk. Otherwise the first
// failure logs "ERROR-CREATE_DIRECTORY", sets CommandFailed and ends the walk.
// Returns true when the whole path is a folder afterwards.
bool CreateDirectoryPath(EngineContext &ctx, const QString &path, bool quiet);

} // namespace brv
