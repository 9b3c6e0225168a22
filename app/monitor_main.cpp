#include <QApplication>
#include <QFileInfo>
#include <memory>

#include "common/registry_store.h"
#include "monitor/ipc_monitor.h"
#include "monitor/monitor_program.h"
#include "monitor/monitor_window.h"
#include "monitor/startup_shortcut.h"
#include "platform/signal_watcher.h"
#include "platform/single_instance.h"
#include "common_ui/desktop_boxes.h"
#include "common_ui/window_place.h"

int main(int argc, char **argv) {
    // Without a screen (ssh, CI) the monitor still starts.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    brv::QuietHeadlessRaises();
    // Closing the main window ends the program through its own shutdown.
    app.setQuitOnLastWindowClosed(false);
    brv::InstallDesktopMessageBoxes();

    brv::SingleInstance instance(QStringLiteral("BrimvaleMon"));
    brv::RegistryStore registry;
    brv::MonitorOptions options;
    options.Major = BRIMVALE_VERSION_MAJOR;
    options.Minor = BRIMVALE_VERSION_MINOR;
    options.Revision = BRIMVALE_VERSION_PATCH;
    options.ProgramFolder = QCoreApplication::applicationDirPath();
    options.PreviousInstanceRunning = instance.AnotherInstanceRunning();
    brv::MonitorProgram program(options, registry);
    // Started by the start-up entry: minimised, and the user's work keeps
    // the focus.
    if (brv::StartsMinimized(app.arguments().mid(1))) program.window().ShowMinimizedWithoutFocus();
    // The object is offered before start-up, which may connect at once and
    // be answered through it; a second instance ends without offering it.
    std::unique_ptr<brv::MonitorIpc> ipc;
    // A termination signal or the end of the session ends the first
    // instance the way closing its window does: STOP to a connected daemon,
    // the host history saved.
    std::unique_ptr<brv::SignalWatcher> signals;
    if (!options.PreviousInstanceRunning) {
        ipc = std::make_unique<brv::MonitorIpc>(program);
        ipc->Register();
        signals = std::make_unique<brv::SignalWatcher>();
        QObject::connect(signals.get(), &brv::SignalWatcher::TerminationRequested, &program,
                         [&program] { program.ShutdownMonitor(); });
        program.WatchSession(app);
    }
    if (!program.Startup()) return 0;
    // Said after start-up, which empties the log when it connects.
    if (ipc) ipc->ReportUnavailable();
    // Ended during start-up: the main loop would never be told to leave.
    const int rc = program.ShutDown() ? 0 : app.exec();
    // The last STOP leaves before the process ends.
    if (ipc) ipc->daemon().WaitForPending(2000);
    instance.Release();
    return rc;
}
