#pragma once
// The monitor program: its windows, settings, log and link, brought up by
// Startup and taken down once by ShutdownMonitor.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "common/date_time.h"

class QDialog;
class QGuiApplication;

namespace brv {

class RegistryStore;
class WindowSystem;
class frmLogwindow;
class frmMenus;
class frmMessage;
class MonitorLinkClient;
class MonitorLog;
class MonitorSettings;
struct MonitorState;
struct MonitorVersion;

struct MonitorOptions {
    int Major = 0, Minor = 0, Revision = 0;
    // The folder the program was started from (the start-up entry's target).
    QString ProgramFolder;
    bool PreviousInstanceRunning = false;
    // Null: the program's own window system.
    WindowSystem *Windows = nullptr;
    // Null: the system's.
    const Clock *clock = nullptr;
    // How the process ends; the default quits the application's loop.
    std::function<void()> EndProcess;
    // How a modal dialog is shown; the default runs it. Tests look at it
    // instead, so nothing ever waits for a click.
    std::function<void(QDialog &)> RunModal;
};

class MonitorProgram : public QObject {
    Q_OBJECT
public:
    MonitorProgram(MonitorOptions options, RegistryStore &registry, QObject *parent = nullptr);
    ~MonitorProgram() override;

    // False for a second instance, which has brought the first to the front
    // and must end; true once the main window is shown.
    bool Startup();
    // Tells a connected daemon STOP, saves the host history, unloads the
    // windows and ends the process. Runs once.
    void ShutdownMonitor();
    // The end of the desktop session ends the program in order too: the
    // host history is saved when the session asks for the program's data,
    // and the application's quit runs ShutdownMonitor.
    void WatchSession(QGuiApplication &app);
    void ActivatePreviousInstance();
    void StartConfigurationManager();

    // The main window's handlers.
    void ToolbarButtonClick(const QString &key);
    void SelectLogClick(int index);
    void LogWindowClick(bool checked);
    void ShowBufferSizeDialog();

    // The main window's caption: "Brimvale Remote Monitor - v" + build.
    static QString Caption(int major, int minor, int revision);

    MonitorState &state() { return *state_; }
    frmLogwindow &window() { return *window_; }
    frmMessage &messageBar() { return *messageBar_; }
    frmMenus &menus() { return *menus_; }
    MonitorLog &log() { return *log_; }
    MonitorSettings &settings() { return *settings_; }
    MonitorLinkClient &link() { return *link_; }
    bool ShutDown() const { return shutDown_; }

private:
    void runModal(QDialog &dialog);
    WindowSystem &windows();

    MonitorOptions options_;
    SystemClock systemClock_;
    RegistryStore &registry_;
    std::unique_ptr<MonitorState> state_;
    std::unique_ptr<frmLogwindow> window_;
    std::unique_ptr<frmMessage> messageBar_;
    std::unique_ptr<frmMenus> menus_;
    std::unique_ptr<MonitorLog> log_;
    std::unique_ptr<MonitorSettings> settings_;
    std::unique_ptr<MonitorLinkClient> link_;
    std::unique_ptr<WindowSystem> ownWindows_;
    QDialog *bufferDialog_ = nullptr;
    bool shutDown_ = false;
    // The application's loop is already ending (its quit ran the shutdown).
    bool quitting_ = false;
};

} // namespace brv
