#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "common/registry_store.h"
#include "core/daemon_state.h"
#include "ntservice/service_control.h"

namespace brv {

class Daemon;
class LogWriter;
struct DaemonPorts;

// True where the daemon can run as a service: systemd runs the system
// (its own test: /run/systemd/system is a folder).
bool IsWindowsNT();

// The arguments the installed service starts the daemon with: the
// configuration path, made absolute, unless it is the one the service finds
// by itself (/etc/brv5.ini: systemd sets no windir).
QStringList ServiceProgramArguments(const QString &configurationPath);

// What the service layer needs of the rest of the daemon. Unset members
// do nothing (WaitSeconds, EndProgram and IsWindowsNT have real defaults).
struct ServiceHost {
    std::function<QString()> CommandLine;
    std::function<void(const QString &action)> StartStop;
    std::function<void()> ShutdownDaemon;
    std::function<void()> RemoveSystemTray;
    // A dispatching wait of whole seconds.
    std::function<void(int seconds)> WaitSeconds;
    // Ends the process at once, with no shutdown sequence.
    std::function<void()> EndProgram;
    std::function<bool()> IsWindowsNT;
};

// The host as the daemon program wires it.
ServiceHost DaemonServiceHost(Daemon &daemon, DaemonPorts &ports);

// The NT build's service layer: "-install" and "-uninstall" on the command
// line, auto-start state 3 (run as the service) and the service's stop.
// Every decision that differs between the builds reads state.Build.NtBuild.
class NtService {
public:
    NtService(DaemonState &state, LogWriter &log, ServiceControl &control, ServiceHost host,
              RegistryStore store = RegistryStore());
    ~NtService();
    NtService(const NtService &) = delete;
    NtService &operator=(const NtService &) = delete;

    // Reads the service settings and writes them to the control. Traps
    // nothing: a failure reaches the caller's handler.
    void ApplyServiceSettings();
    // The command-line step for "-install" and "-uninstall" (exact text).
    // Traps its own errors; true when start-up ends.
    bool HandleServiceCommand(const QString &commandLine);
    // Auto-start state 3 of the NT build: hands the daemon to the service
    // control when the platform has one. Does nothing in any other case.
    void AutoStartService();
    void RunAsService();
    // The stop event: leaves service mode, stops processing, reports the
    // stop and shuts the daemon down.
    void HandleServiceStop(qint32 code, const QString &text);

private:
    void wait(int seconds);
    void endProgram();

    DaemonState &state_;
    LogWriter &log_;
    ServiceControl &control_;
    ServiceHost host_;
    RegistryStore store_;
    QMetaObject::Connection stopConnection_;
    // A stop is under way: its steps wait and run events, a second stop
    // request among them.
    bool stopping_ = false;
};

} // namespace brv
