#include <QApplication>
#include <QFileInfo>

#include "common/date_time.h"
#include "core/daemon.h"
#include "desktop/desktop_boxes.h"
#include "desktop/tray_icon.h"
#include "engine/engine_context.h"
#include "engine/polling.h"
#include "platform/signal_watcher.h"
#include "platform/single_instance.h"

#ifndef BRVD_NT_BUILD
#define BRVD_NT_BUILD 0
#endif

int main(int argc, char **argv) {
    // A daemon without a screen (service, CI, ssh) still runs.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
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

    brv::Clock clock;
    brv::DaemonPorts ports;
    brv::Daemon daemon(options, ports, clock);
    brv::TrayIcon tray(daemon.state(), daemon.log());
    ports.Tray = &tray;
    tray.SetStartStopHandler([&daemon](const QString &action) { daemon.runState().StartStop(action); });
    tray.SetEndDaemonHandler([&daemon] { daemon.EndDaemon(); });

    brv::EngineContext engine{daemon.state(), ports, daemon.log(), clock, {}};
    engine.hooks.StartStop = [&daemon](const QString &action) { daemon.runState().StartStop(action); };
    engine.hooks.LoadConfiguration = [&daemon] { daemon.loader().LoadConfiguration(); };
    engine.hooks.ShutdownDaemon = [&daemon] { daemon.ShutdownDaemon(); };
    brv::Poller poller(engine);
    ports.Engine = &poller;
    brv::SignalWatcher signals;
    QObject::connect(&signals, &brv::SignalWatcher::TerminationRequested, &daemon, [&daemon](int) { daemon.EndDaemon(); });

    daemon.DaemonMain();
    return app.exec();
}
