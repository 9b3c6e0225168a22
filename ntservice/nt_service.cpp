/*
 * Turns the command line, the auto-start settings and the control's stop event into calls on a
 * ServiceControl. HandleServiceCommand installs or removes the service and, when that worked, ends
 * the process. AutoStartService leads through its checks to RunAsService, which reports the daemon
 * as running and then starts processing through the host's callbacks. HandleServiceStop goes the
 * other way, from the control's signal to the host's stop and shutdown. The paths meet in the
 * shared state: a stop sets ShuttingDown, and a start that is still waiting reads it before it
 * goes further.
 */
#include "ntservice/nt_service.h"

#include <QFileInfo>
#include <cstdio>
#include <exception>
#include <optional>
#include <unistd.h>

#include "common/guard.h"
#include "common/message_box.h"
#include "common/wait_dispatch.h"
#include "core/daemon.h"
#include "core/daemon_ports.h"
#include "core/log_writer.h"
#include "ntservice/service_settings.h"

namespace brv {
namespace {

const QString kTitle = QStringLiteral("Brimvale Daemon");

QString describe(const std::exception &e) {
    // The two known types carry their text as a QString. Their what() would have to pass through
    // the locale's 8-bit decoding below, which can spoil characters outside ASCII.
    if (const auto *c = dynamic_cast<const ServiceControlError *>(&e)) return c->Description;
    if (const auto *w = dynamic_cast<const WaitError *>(&e)) return w->Description;
    return QString::fromLocal8Bit(e.what());
}

// Runs f; the description of what it threw, or nothing.
template <typename F>
std::optional<QString> failureOf(F &&f) {
    return FailureOf(std::forward<F>(f), describe);
}

} // namespace

bool IsWindowsNT() { return QFileInfo(QStringLiteral("/run/systemd/system")).isDir(); }

QStringList ServiceProgramArguments(const QString &configurationPath) {
    // The test compares plain text, so another spelling of the same file is still passed on. A
    // relative path is resolved against the current folder now: "conf/a.ini" in /srv becomes
    // "/srv/conf/a.ini".
    if (configurationPath.isEmpty() || configurationPath == QLatin1String("/etc/brv5.ini")) return {};
    return {QFileInfo(configurationPath).absoluteFilePath()};
}

ServiceHost DaemonServiceHost(Daemon &daemon, DaemonPorts &ports) {
    // The callbacks keep these bare pointers, so the daemon and its ports must outlive the host.
    // WaitSeconds, EndProgram and IsWindowsNT stay unset here, which selects the built-in
    // versions.
    Daemon *d = &daemon;
    DaemonPorts *p = &ports;
    ServiceHost h;
    h.CommandLine = [d] { return d->CommandLineText(); };
    h.StartStop = [d](const QString &action) { d->runState().StartStop(action); };
    h.ShutdownDaemon = [d] { d->ShutdownDaemon(); };
    h.RemoveSystemTray = [p] { p->Tray->RemoveSystemTray(); };
    return h;
}

NtService::NtService(DaemonState &state, LogWriter &log, ServiceControl &control, ServiceHost host,
                     RegistryStore store)
    : state_(state), log_(log), control_(control), host_(std::move(host)), store_(std::move(store)) {
    stopConnection_ = QObject::connect(&control_, &ServiceControl::StopEvent, &control_,
                                       [this](qint32 code, const QString &text) { HandleServiceStop(code, text); });
}

// The connected lambda holds this object while its context is the control, so a later StopEvent
// would otherwise call into a destroyed object. The control must still exist here.
NtService::~NtService() { QObject::disconnect(stopConnection_); }

void NtService::wait(int seconds) {
    if (host_.WaitSeconds) host_.WaitSeconds(seconds);
    else WaitSeconds(seconds);
}

void NtService::endProgram() {
    if (host_.EndProgram) {
        host_.EndProgram();
        return;
    }
    // _exit runs no destructors or exit handlers and flushes no stdio buffers, so pending output
    // would be lost without this call.
    std::fflush(nullptr);
    ::_exit(0);
}

void NtService::ApplyServiceSettings() {
    ServiceSettings s = ReadServiceSettings(store_);
    control_.SetServiceName(s.ServiceName);
    control_.SetDisplayName(s.DisplayName);
    control_.SetLogonAccount(s.LogonAccount);
    if (!s.LogonPassword.isEmpty()) control_.SetLogonPassword(s.LogonPassword);
    // The secret is not kept beyond this call.
    s.LogonPassword.fill(QLatin1Char(' '));
    s.LogonPassword.clear();
    control_.SetDependencies(s.DependOnService);
    // An empty group, like an empty password, is not passed on, so the control keeps what it had.
    if (!s.DependOnGroup.isEmpty()) control_.SetDependencyGroup(s.DependOnGroup);
    control_.SetStartMode(s.StartupMode);
}

bool NtService::HandleServiceCommand(const QString &commandLine) {
    const bool install = commandLine == QLatin1String("-install");
    const bool uninstall = commandLine == QLatin1String("-uninstall");
    if (!state_.Build.NtBuild || (!install && !uninstall)) return false;
    const std::optional<QString> failure = failureOf([&] {
        ApplyServiceSettings();
        if (install) {
            // An installed service is removed first, so a repeated "-install" replaces it. If the
            // removal throws, Install is not reached.
            if (control_.IsInstalled() != 0) control_.Uninstall();
            control_.Install();
        } else {
            control_.Uninstall();
        }
        wait(2);
        if (host_.RemoveSystemTray) host_.RemoveSystemTray();
        MessageBoxes::Show(kTitle,
                           install ? QStringLiteral("Brimvale Daemon Service Installed")
                                   : QStringLiteral("Brimvale Daemon Service Removed"),
                           MessageIcon::Information);
    });
    if (!failure) {
        // The return below matters when the host's EndProgram comes back; the built-in end does
        // not.
        endProgram();
        return true;
    }
    // The command line was not taken over: start-up goes on with the
    // default configuration.
    Guarded("the box only tells the operator; start-up goes on", [&] {
        MessageBoxes::Show(QStringLiteral("BRVD-ERROR"), QStringLiteral("ERROR: [") + *failure + QStringLiteral("]"),
                           MessageIcon::Critical);
    });
    return false;
}

void NtService::AutoStartService() {
    Guarded("a service that cannot start leaves the daemon running as a program", [&] {
        if (!state_.Build.NtBuild) return;
        // Both settings must agree: any non-zero AUTOSTART together with a state of exactly 3.
        if (state_.Settings.AUTOSTART == 0 || state_.Settings.AUTOSTARTSTATE != 3) return;
        if (state_.ShuttingDown) return;
        const bool nt = host_.IsWindowsNT ? host_.IsWindowsNT() : IsWindowsNT();
        if (!nt) return;
        log_.WriteLog(QStringLiteral("S"), QStringLiteral("AutoStarting - Service"), 0);
        RunAsService();
    });
}

void NtService::RunAsService() {
    const std::optional<QString> failure = failureOf([&] {
        ApplyServiceSettings();
        const QString commandLine = host_.CommandLine ? host_.CommandLine() : QString();
        const bool install = commandLine == QLatin1String("-install");
        const bool uninstall = commandLine == QLatin1String("-uninstall");
        // For "-uninstall" this is the removal itself, and the branch further down only ends the
        // daemon. Nothing is uninstalled when no service is there.
        if ((install || uninstall) && control_.IsInstalled() != 0) {
            control_.Uninstall();
            wait(1);
        }
        if (install) {
            control_.Install();
            wait(1);
            // Shutdown comes first because endProgram runs no shutdown sequence of its own.
            if (host_.ShutdownDaemon) host_.ShutdownDaemon();
            endProgram();
            return;
        }
        if (uninstall) {
            if (host_.ShutdownDaemon) host_.ShutdownDaemon();
            endProgram();
            return;
        }
        wait(5);
        // An end asked for during the wait stands: nothing may start
        // processing behind it, and the service manager is not told "ready".
        if (state_.ShuttingDown) return;
        control_.StartCall();
        const qint32 r = control_.RunningCall(0, QStringLiteral("Brimvale - Service Started"));
        // Zero is no failure: the daemon stays up as an ordinary program, with ServiceMode
        // untouched and no "Start" sent from here.
        if (r == 0) return;
        // Set before "Start", so that whatever the start runs already sees service mode.
        state_.ServiceMode = true;
        if (host_.StartStop) host_.StartStop(QStringLiteral("Start"));
    });
    if (!failure) return;
    // Box, shutdown and pause are guarded one by one, so that a failure in one does not skip the
    // next.
    Guarded("the box only tells the operator; the daemon shuts down all the same", [&] {
        MessageBoxes::Show(QStringLiteral("SERVICE ERROR"),
                           QStringLiteral("ERROR-SERVICE: Brimvale Service Error: ") + *failure, MessageIcon::Critical);
    });
    Guarded("the service failure is reported above; a shutdown that fails adds nothing to it", [&] {
        if (host_.ShutdownDaemon) host_.ShutdownDaemon();
    });
    Guarded("a pause only: it ends early when it fails", [&] { wait(5); });
}

void NtService::HandleServiceStop(qint32 code, const QString &text) {
    (void)code;
    (void)text;
    // One stop at a time: a second request while the first waits (on the
    // Configuration Manager's acknowledgement) would shut the daemon down
    // under it and cut its stop's lines off.
    if (stopping_) return;
    // Nothing in this class sets it back, so one object handles a single stop.
    stopping_ = true;
    // The shutdown begins here: the links answer nobody from now on.
    state_.ShuttingDown = true;
    state_.ServiceMode = false;
    // A stop request must end the daemon: a failing step is reported and
    // the steps after it still run.
    const auto step = [this](const auto &f) {
        if (const std::optional<QString> failure = failureOf(f))
            Guarded("a failure to log has nowhere left to be reported", [&] {
                log_.WriteLog(QStringLiteral("S"), QStringLiteral("ERROR-SERVICE: Brimvale Service Error: ") + *failure, 2);
            });
    };
    // Processing stops before the control is told, and the daemon's own shutdown comes last, while
    // the control and the log are still needed by the earlier steps.
    step([&] {
        if (host_.StartStop) host_.StartStop(QStringLiteral("Stop"));
    });
    step([&] { control_.StoppedCall(); });
    step([&] {
        if (host_.ShutdownDaemon) host_.ShutdownDaemon();
    });
}

} // namespace brv
