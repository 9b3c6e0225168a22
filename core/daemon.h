#pragma once
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>

#include "common/date_time.h"
#include "core/config_loader.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/log_window.h"
#include "core/log_writer.h"
#include "core/registry_settings.h"
#include "core/run_state.h"
#include "core/scrambler.h"

namespace brv {

// The daemon's entry and exit: start-up in its fixed order, the command
// line, the orderly shutdown and the stop timer that ends the process.
class Daemon : public QObject {
    Q_OBJECT
public:
    struct Options {
        BuildInfo Build;
        QStringList Arguments;          // everything after the program name
        QString ExecutableName;         // for the process-path test
        int StartupWaitMs = 2000;       // the start-up's dispatching wait
        bool EndProcessOnStop = true;   // tests keep the process alive
        bool PreviousInstanceRunning = false;
    };

    Daemon(Options options, DaemonPorts &ports, const Clock &clock, QObject *parent = nullptr);
    ~Daemon() override;

    // The program's entry; false when start-up ended early.
    bool DaemonMain();
    // The program's main loop, run after DaemonMain; returns its exit code.
    int RunMainLoop();
    void InitializeDaemon();
    // True when start-up must end.
    bool ParseCommandLine();
    void ShutdownDaemon();
    // What an exit button, a menu's "End Daemon" and SIGTERM do: stop
    // processing when running, then shut down.
    void EndDaemon();
    // The NT build's service layer, handed "-install" and "-uninstall" by
    // the command-line step; it answers true when start-up ends.
    void SetServiceCommandHandler(std::function<bool(const QString &)> handler) {
        serviceCommand_ = std::move(handler);
    }

    DaemonState &state() { return state_; }
    LogWriter &log() { return log_; }
    RunState &runState() { return runState_; }
    ConfigLoader &loader() { return loader_; }
    LogWindow &logWindow() { return logWindow_; }
    RegistrySettings &registrySettings() { return registrySettings_; }
    // The Configuration Manager's window brought up, or the program started
    // (the toolbar's and the menus' "Configuration Manager").
    void ShowConfigurationManager();
    const Scrambler &scrambler() const { return scrambler_; }
    QString CommandLineText() const { return options_.Arguments.join(QLatin1Char(' ')); }
    bool StopTimerArmed() const { return stopTimer_.isActive(); }

Q_SIGNALS:
    // Emitted by the stop timer's tick before the process ends.
    void StopTick();

private:
    void onStopTick();
    void waitDispatching(int ms);

    Options options_;
    DaemonState state_;
    DaemonPorts &ports_;
    const Clock &clock_;
    Scrambler scrambler_;
    LogWriter log_;
    RunState runState_;
    LogWindow logWindow_;
    RegistrySettings registrySettings_;
    ConfigLoader loader_;
    QTimer stopTimer_;
    bool startupEnded_ = false;
    std::function<bool(const QString &)> serviceCommand_;
    // True while DaemonMain runs: the program's main loop has not started yet.
    bool inDaemonMain_ = false;
    // True while RunMainLoop runs: only then can the stop tick leave the
    // main loop instead of ending the process itself.
    bool mainLoopRunning_ = false;
    // An end asked for while the start-up had not switched logging on yet.
    bool endAfterStartup_ = false;
    // What the settings store reported before logging was on.
    QStringList pendingStoreNotes_;
    // EndDaemon has begun; it is stopping processing; ShutdownDaemon has run.
    bool ending_ = false;
    bool stoppingForEnd_ = false;
    bool shutDown_ = false;
};

// The usage text, line breaks as carriage return + line feed.
QString UsageText(bool ntBuild);
// The default configuration file: $windir/brv5.ini, else /etc/brv5.ini.
QString DefaultConfigurationPath();

} // namespace brv
