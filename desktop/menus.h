#pragma once
// The daemon's three popup menus: the tray menu (mnuSysTray), the message
// bar's menu (mnuMB) and the log list's menu (mnuLogWindow). Every item runs
// a short handler that calls an operation of the core or another window;
// the handlers keep no state of their own beyond what the items show.
#include <QDateTime>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "core/daemon_ports.h"
#include "core/daemon_state.h"

class QAction;
class QMenu;

namespace brv {

class Clock;
class Daemon;
class frmMain;

// What the menus' handlers call. Each is optional: an unset one does
// nothing (a test gives only what it watches).
struct MenuActions {
    // "Start" or "Stop", as the Start/Stop item's caption names it.
    std::function<void(const QString &action)> StartStop;
    // The loader's guarded reload: stops processing around the load when it
    // runs and starts it again.
    std::function<void()> Reload;
    // Stops processing when it runs, then shuts the daemon down.
    std::function<void()> EndDaemon;
    // The window settings, without a message box.
    std::function<void()> SaveWindowSettings;
    // True while the main window is minimised: saving then only beeps.
    std::function<bool()> MainWindowMinimized;
    std::function<void()> Beep;
    std::function<void()> StartConfigurationManager;
    std::function<void()> ClearLogWindow;
    // Shows or hides the message bar.
    std::function<void(bool shown)> SetMessageBarShown;
    // Makes the message bar a topmost or a normal window.
    std::function<void(bool onTop)> SetMessageBarOnTop;
    // Modal: the About box, and the buffer-size dialog with its entry field
    // filled with the given text.
    std::function<void()> ShowAboutBox;
    std::function<void(const QString &bufferSize)> ShowBufferSizeDialog;
    // The main window's log selector: its list index (0 is "All").
    std::function<int()> SelectedLogIndex;
    // What "Start Dirsifter Now" takes as now; null: the system's clock.
    const Clock *Time = nullptr;
    // A system error line for a handler that failed.
    std::function<void(const QString &text)> ReportError;
};

// The actions as the daemon program wires them. The About box, the
// buffer-size dialog and the message bar belong to other windows: the caller
// sets ShowAboutBox, ShowBufferSizeDialog, SetMessageBarShown and
// SetMessageBarOnTop.
MenuActions DaemonMenuActions(Daemon &daemon, frmMain &mainWindow, const Clock &clock);

// Runs a tray-menu handler (the tray icon drops its clicks meanwhile).
using MenuHandlerWrapper = std::function<void(const std::function<void()> &handler)>;

// The handlers of all three menus and the items whose caption or check the
// rest of the daemon keeps in step. Owns the message-bar and log-window
// menus; the tray menu belongs to the tray icon, which has it filled here.
class DaemonMenus : public QObject {
    Q_OBJECT
public:
    DaemonMenus(DaemonState &state, DaemonPorts &ports, MenuActions actions, QObject *parent = nullptr);
    ~DaemonMenus() override;

    // Fills `menu` (emptied first) with the tray items; `wrap`, when set,
    // runs each of their handlers.
    void BuildTrayMenu(QMenu &menu, MenuHandlerWrapper wrap = {});
    // Fill `menu` (emptied first) with the message bar's and the log list's
    // items; MessageBarMenu() and LogWindowMenu() are built this way.
    void BuildMessageBarMenu(QMenu &menu);
    void BuildLogWindowMenu(QMenu &menu);

    QMenu *MessageBarMenu() const { return mnuMB_.get(); }
    QMenu *LogWindowMenu() const { return mnuLogWindow_.get(); }

    // A right click on the message bar.
    void ShowMessageBarMenu(const QPoint &globalPos);
    // The right button released over the log list; "Start Dirsifter Now"
    // and the line above it show only when offerStartNow is set.
    void ShowLogWindowMenu(const QPoint &globalPos, bool offerStartNow);

    // Both Start/Stop captions together: "Stop" while processing runs,
    // "Start" while it is stopped or paused.
    void SetStartStopCaption(const QString &caption);
    void RefreshRunState();
    // The captions and checks from the shared state, as every menu does
    // before it opens.
    void RefreshFromState();
    // The check of the tray's "Activity Monitor".
    void SetMonitorChecked(bool checked);

    // The handlers, one per item.
    void StartStopClick();
    void ReloadClick();
    void EndDaemonClick();
    void SaveClick();
    void AboutClick();
    void SetupClick();
    void MonitorClick();
    void MessageBarClick();
    void OnTopClick();
    void ClearErrorsClick();
    void ClearLogClick();
    void BufferSizeClick();
    void StartNowClick();

private:
    QAction *addItem(QMenu &menu, const char *name, const QString &caption, void (DaemonMenus::*handler)(),
                     const MenuHandlerWrapper &wrap = {});
    void addSeparator(QMenu &menu, const char *name = nullptr);
    // Runs one handler; nothing it throws reaches the event loop.
    void guarded(const QString &what, const std::function<void()> &f);
    static void setChecked(QAction *item, bool checked);
    static bool isChecked(const QAction *item);

    DaemonState &state_;
    DaemonPorts &ports_;
    MenuActions actions_;
    std::unique_ptr<QMenu> mnuMB_;
    std::unique_ptr<QMenu> mnuLogWindow_;
    // The items kept in step; the tray's live in the tray icon's menu.
    QPointer<QAction> mnuStartStop_;
    QPointer<QAction> mnuStartStopMB_;
    QPointer<QAction> mnuMonitor_;
    QPointer<QAction> mnuShowLastMessageBar_;
    QPointer<QAction> mnuOnTop_;
    QPointer<QAction> mnuBRshow_;
    QPointer<QAction> mnuStartNow_;
};

} // namespace brv
