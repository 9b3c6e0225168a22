#pragma once
#include <QString>

#include "engine/engine_context.h"

namespace brv {

// Creates every missing level of a folder path. quiet: no lines, no error
// report. True when the folder exists afterwards.
bool CreateDirectoryPath(EngineContext &ctx, const QString &path, bool quiet);

} // namespace brv
