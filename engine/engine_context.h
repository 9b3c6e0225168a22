#pragma once
// What every part of the engine works with: the daemon's state, its log
// writer, the clock and the few core operations the engine may ask for.
#include <QString>
#include <functional>
#include <memory>

#include "common/date_time.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/log_writer.h"
#include "engine/file_moves.h"

namespace brv {

class FileGuard;     // engine/file_in_use.h

struct EngineHooks {
    // StartStop("Start" | "Stop" | ...), through the core's run-state control.
    std::function<void(const QString &)> StartStop;
    // A configuration load as its callers do it (the caller stops and starts).
    // False when it loaded nothing (the file could not be read, or a load was
    // already under way) and the configuration in force stays; why says so.
    std::function<bool(QString &why)> LoadConfiguration;
    // The orderly end: ShutdownDaemon (the caller stops processing first).
    std::function<void()> ShutdownDaemon;
};

struct EngineContext {
    DaemonState &state;
    DaemonPorts &ports;
    LogWriter &log;
    const Clock &clock;
    EngineHooks hooks;
    // Whether other processes hold or write a file: made once where the
    // engine starts (engine/file_in_use.h).
    FileGuard &Files;
    // What the moves keep between moves, and the calls they make
    // (engine/file_moves.h); copies of the context share it.
    std::shared_ptr<FileMoves> Moves = std::make_shared<FileMoves>();

    // Shorthands for the two kinds of line.
    void LogSystem(const QString &message, int mType = 0) { log.WriteLog(QStringLiteral("S"), message, mType); }
    void LogDirsifter(const QString &message, int mType = 0, int dsIndex = -1) {
        log.WriteLog(QStringLiteral("M"), message, mType, QString(), dsIndex);
    }
    bool AutoLog() const { return state.Settings.AUTOLOGINTERNALCOMMANDS == 1; }
};

} // namespace brv
