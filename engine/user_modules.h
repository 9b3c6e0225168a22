#pragma once
// User-defined modules: a script keyword bound to an external program.
#include <QString>
#include <QStringList>
#include <functional>

#include "engine/engine_context.h"

namespace brv {

// The show command a StartWindowState names ("Normal" 1, "Hide" 0,
// "Maximize" 3, "Minimize" 6, anything else 1; case matters). Kept for the
// record: the programs started here get no window from us.
int StartWindowShowCommand(const QString &startWindowState);

// The program and its arguments: `program` split as a command line, then
// `argumentsText` split the same way with every piece expanded on its own.
// Nothing is ever run through a shell, so a value with blanks, quotes or ";"
// stays one argument. Empty when `program` names nothing.
QStringList BuildModuleCommand(const QString &program, const QString &argumentsText,
                               const std::function<QString(const QString &)> &expand);

// Starts the program with the line's first argument, waits for it when
// waitForExit is "1" (timeoutSeconds > 0: at most that long, while events
// keep flowing), terminates it on a time-out when terminateOnTimeout is "1",
// and sets CommandFailed on a failure. argumentsText is the line's argument
// as written; expand substitutes variables into each piece of it (empty:
// taken as it is).
void RunUserDefinedModule(EngineContext &ctx, const QString &moduleName, const QString &program,
                          const QString &startWindowState, int timeoutSeconds, const QString &argumentsText,
                          const QString &waitForExit, const QString &errorOnTimeout,
                          const QString &terminateOnTimeout,
                          const std::function<QString(const QString &)> &expand = {});

} // namespace brv
