#include <QApplication>
#include <QFileInfo>

#include "common/date_time.h"
#include "core/access_list.h"
#include "core/daemon.h"
#include "desktop/activity_monitor.h"
#include "desktop/daemon_dialogs.h"
#include "common_ui/desktop_boxes.h"
#include "common_ui/window_place.h"
#include "desktop/ipc_daemon.h"
#include "desktop/ipc_monitor_client.h"
#include "desktop/launch_pad.h"
#include "desktop/log_window_drop.h"
#include "desktop/main_window.h"
#include "desktop/manager_link.h"
#include "common_ui/message_bar.h"
#include "desktop/message_bar_daemon.h"
#include "desktop/monitor_link.h"
#include "desktop/shell_notify.h"
#include "desktop/menus.h"
#include "desktop/tray_icon.h"
#include "engine/daemon_engine.h"
#include "ntservice/nt_service.h"
#include "ntservice/systemd_service_control.h"
#include "platform/lease_marks.h"
#include "platform/signal_watcher.h"
#include "platform/single_instance.h"
#include "platform/x11_windows.h"

#ifndef BRVD_NT_BUILD
#define BRVD_NT_BUILD 0
#endif

int main(int argc, char **argv) {
    // Before anything can take a lease: a file the state check is asking
    // about is let go of the moment someone opens it.
    brv::InstallLeaseBreakHandler();
    // A daemon without a screen (service, CI, ssh) still runs.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    brv::QuietHeadlessRaises();
    app.setQuitOnLastWindowClosed(false);
    brv::InstallDesktopMessageBoxes();

    brv::Daemon::Options options;
    options.Build.NtBuild = BRVD_NT_BUILD != 0;
    options.Build.Major = BRIMVALE_VERSION_MAJOR;
    options.Build.Minor = BRIMVALE_VERSION_MINOR;
    options.Build.Revision = BRIMVALE_VERSION_PATCH;
    options.Arguments = app.arguments().mid(1);
    options.ExecutableName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    brv::SingleInstance instance(options.ExecutableName);
    options.PreviousInstanceRunning = instance.AnotherInstanceRunning();

    brv::SystemClock clock;
    brv::DaemonPorts ports;
    // One window system for the program's life: every look for another
    // program's window goes through the one connection.
    const std::unique_ptr<brv::WindowSystem> windows = brv::CreateWindowSystem();
    ports.Windows = windows.get();
    // The main window exists from the start, hidden, and outlives the
    // daemon's parts that reach it through the ports.
    brv::frmMain mainWindow;
    ports.MainWindow = &mainWindow;
    ports.LogList = &mainWindow;
    brv::Daemon daemon(options, ports, clock);
    brv::TrayIcon tray(daemon.state(), daemon.log());
    ports.Tray = &tray;
    brv::frmMessage messageBar;
    brv::DaemonMessageBar messageBarPort(daemon.state(), messageBar);
    ports.MessageBar = &messageBarPort;
    daemon.registrySettings().SetLayoutApplied([&messageBarPort] { messageBarPort.ApplyLayout(); });
    brv::frmLaunchPad launchPad(daemon.state(), daemon.log(), clock, daemon.registrySettings().store());
    ports.LaunchPad = &launchPad;
    brv::MainShellNotify shellNotify(mainWindow, daemon.log());
    mainWindow.SetShellNotify(&shellNotify);
    brv::DaemonDialogs dialogs(daemon.state(), daemon.registrySettings().store(),
                               [&daemon] { daemon.logWindow().ClearLogWindow(); });
    brv::frmMonitor activityMonitor(daemon.state(), ports, daemon.log(), clock, daemon.registrySettings().store());
    ports.Activity = &activityMonitor;

    brv::ManagerLinkActions managerActions;
    managerActions.StartStop = [&daemon](const QString &action) { daemon.runState().StartStop(action); };
    managerActions.Reload = [&daemon] { daemon.loader().Reload(); };
    managerActions.EndDaemon = [&daemon] { daemon.EndDaemon(); };
    managerActions.ShutdownDaemon = [&daemon] { daemon.ShutdownDaemon(); };
    // Both links test every sender against the one access list, which the
    // configuration load re-reads through the Configuration Manager link.
    brv::AccessList accessList(daemon.registrySettings().store(), daemon.scrambler(), daemon.state(), &daemon.log());
    managerActions.IsRemoteAccessGranted = [&accessList](const QString &a) { return accessList.AccessAllowed(a); };
    managerActions.LoadAccessList = [&accessList] { accessList.LoadAccessList(); };
    brv::ManagerLink managerLink(daemon.state(), daemon.log(), daemon.scrambler(), managerActions);
    ports.Manager = &managerLink;
    // A monitor on this machine is reached over D-Bus, one object per frame.
    brv::IpcMonitorChannel ipcMonitor;
    brv::MonitorLinkActions monitorActions;
    monitorActions.StartStop = [&daemon](const QString &a) { daemon.runState().StartStop(a); };
    monitorActions.CreateMonitorObject = ipcMonitor.Factory();
    brv::MonitorLink monitorLink(daemon.state(), daemon.log(), accessList, monitorActions);
    ports.Monitor = &monitorLink;
    ipcMonitor.SetLateFailureHandler([&daemon, &monitorLink](const QString &prefix, const QString &description) {
        daemon.state().MonitorLinkOn = false;
        monitorLink.LogIpcError(prefix + description);
    });
    brv::IpcDaemonActions ipcActions;
    ipcActions.StartStop = [&daemon](const QString &a) { daemon.runState().StartStop(a); };
    ipcActions.SendDirsifterList = [&monitorLink] { monitorLink.SendDirsifterList(); };
    brv::IpcDaemon ipcDaemon(daemon.state(), ports, daemon.log(), ipcActions);

    brv::MenuActions menuActions = brv::DaemonMenuActions(daemon, mainWindow, clock);
    menuActions.ShowAboutBox = [&dialogs] { dialogs.OpenAboutBox(); };
    menuActions.ShowBufferSizeDialog = [&dialogs](const QString &) { dialogs.OpenBufferSizeDialog(); };
    menuActions.SetMessageBarShown = [&messageBarPort](bool shown) { messageBarPort.SetShown(shown); };
    menuActions.SetMessageBarOnTop = [&messageBarPort](bool onTop) { messageBarPort.SetOnTop(onTop); };
    brv::DaemonMenus menus(daemon.state(), ports, menuActions);
    tray.InstallMenu(menus);
    QObject::connect(&messageBar, &brv::frmMessage::MenuRequested, &messageBar,
                     [&menus](const QPoint &pos) { menus.ShowMessageBarMenu(pos); });
    QObject::connect(&daemon, &brv::Daemon::StopTick, &messageBar, [&dialogs, &messageBar] {
        dialogs.UnloadDialogs();
        messageBar.hide();
    });
    QObject::connect(&daemon, &brv::Daemon::StopTick, &launchPad, &brv::frmLaunchPad::UnloadLaunchPad);

    // Its clicks go through the same guarded paths as every other caller.
    brv::MainWindowActions mainWindowActions = brv::DaemonMainWindowActions(daemon);
    mainWindowActions.ShowLogWindowMenu = [&menus](const QPoint &pos, bool offerStartNow) {
        menus.ShowLogWindowMenu(pos, offerStartNow);
    };
    brv::MainWindowController mainWindowHandlers(mainWindow, daemon.state(), ports, mainWindowActions);
    QObject::connect(&tray, &brv::TrayIcon::ShowMainWindowRequested, &mainWindow, &brv::frmMain::ShowMainWindow);

    brv::EngineHooks hooks;
    hooks.StartStop = [&daemon](const QString &action) { daemon.runState().StartStop(action); };
    hooks.LoadConfiguration = [&daemon](QString &why) {
        switch (daemon.loader().LoadFromRunningScript()) {
        case brv::ConfigLoader::Outcome::Loaded:
            return true;
        case brv::ConfigLoader::Outcome::Kept:
            why = daemon.loader().LastProblem();
            return false;
        default:
            why = QStringLiteral("a configuration load is already under way");
            return false;
        }
    };
    hooks.ShutdownDaemon = [&daemon] { daemon.ShutdownDaemon(); };
    brv::DaemonEngine::Options engineOptions;
    engineOptions.RunPendingReload = [&daemon] { daemon.loader().RunPendingReload(); };
    brv::DaemonEngine engine(daemon.state(), ports, daemon.log(), clock, hooks, engineOptions);
    ports.Engine = &engine;
    // The service layer and the log list's drops act only in the NT build.
    brv::SystemdControlOptions serviceOptions = brv::SystemdControlOptions::FromEnvironment();
    serviceOptions.ProgramArguments = [&daemon] { return brv::ServiceProgramArguments(daemon.state().ConfigurationPath); };
    brv::SystemdServiceControl serviceControl(serviceOptions);
    brv::ServiceHost serviceHost = brv::DaemonServiceHost(daemon, ports);
    // Started by a service manager that speaks the notification protocol,
    // the daemon can run as its service wherever systemd itself is found.
    serviceHost.IsWindowsNT = [notified = !serviceOptions.NotifySocket.isEmpty()] {
        return notified || brv::IsWindowsNT();
    };
    brv::NtService service(daemon.state(), daemon.log(), serviceControl, serviceHost,
                           daemon.registrySettings().store());
    daemon.SetServiceCommandHandler([&service](const QString &text) { return service.HandleServiceCommand(text); });
    brv::LogWindowDrop logWindowDrop(mainWindow, daemon.state(), daemon.log(), clock);
    brv::SignalWatcher signals;
    // While it runs as a service, a termination signal is the service's stop.
    QObject::connect(&signals, &brv::SignalWatcher::TerminationRequested, &daemon, [&daemon, &serviceControl](int s) {
        if (!serviceControl.DeliverStopRequest(s)) daemon.EndDaemon();
    });

    const bool started = daemon.DaemonMain();
    // A problem with the access list met during the first load, before logging was on.
    accessList.ReportPendingNote();
    // Offered only by a daemon that got through start-up, so a second
    // instance never takes the name.
    if (started) ipcDaemon.Register();
    if (started) service.AutoStartService();
    return daemon.RunMainLoop();
}
