#pragma once
#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QString>
#include <functional>

#include "common_ui/frame_pace.h"
#include "common_ui/log_frame.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QStatusBar;
class QToolBar;
class QTreeWidget;

namespace brv {

class CommandToolbar;
class ShellNotifyControl;

class Daemon;

// The daemon's main window: the toolbar, the log selector, the log list in
// its frame with the Enable box, and the status bar. It only shows what the
// core tells it through MainWindowPort and LogListPort, and reports the
// user's own clicks as signals; MainWindowController decides what they do.
class frmMain : public QMainWindow, public MainWindowPort, public LogListPort {
    Q_OBJECT
public:
    explicit frmMain(QWidget *parent = nullptr);
    ~frmMain() override;

    // MainWindowPort
    void SetCaption(const QString &caption) override;
    void SetStatusText(const QString &text) override;
    void SetBusyPointer(bool busy) override;
    void SetInputEnabled(bool enabled) override;
    void ShowMainWindow() override;
    void SetLogColumns(int timestampTwips, int messageTwips) override;
    void SetLogWindowCheckState(int state) override;
    bool SetLogWindowFont(const QString &family) override;
    void SetLogWindowFontSize(double size) override;
    void SetSelectorItems(const QStringList &items) override;
    void SelectSelectorItem(int index) override;
    void ShowRunState(const QString &buttonCaption, const QString &menuCaption, bool stopEnabled,
                      bool startEnabled) override;
    void SetStartStopButtonEnabled(bool enabled) override;
    void UnloadWindows() override;
    void ResetShellNotify() override;
    void SetShellNotify(ShellNotifyControl *control) { shellNotify_ = control; }
    bool GetPlacement(int &top, int &left, int &width, int &height) const override;
    void SetPlacement(int top, int left, int width, int height) override;
    bool IsMinimizedOrMaximized() const override;
    bool GetLogColumns(int &timestampTwips, int &messageTwips) const override;

    // LogListPort
    void AddRow(const QString &timestamp, const QString &text, int mType) override;
    void RemoveFirstRow() override;
    int RowCount() const override;
    void Clear() override;
    void SetFrameCaption(const QString &caption) override;
    void AppendRows(const QList<clsLogging> &records, int logBufferSize) override;
    bool WantsEveryRow() const override { return false; }
    void RowsBehind(std::function<void()> catchUp) override;

    // The list, the selector and the clear button together, as the Enable
    // box switches them.
    void SetLogControlsEnabled(bool enabled);

    // Toolbar1's buttons by key ("exit", "save", "load", "manager", "stop",
    // "start", "clear", "monitor", "launchpad"), and every entry by its
    // place counted from 1, separators included; null for anything else.
    QAction *ToolbarButton(const QString &key) const;
    QAction *ToolbarButtonAt(int index) const;
    // What a click on a button does: reports its key.
    void ClickToolbarButton(const QString &key);

    // The controls, named as the rest of the system knows them.
    CommandToolbar *Toolbar1 = nullptr;
    QToolBar *Toolbar2 = nullptr;
    QLabel *txtSelect = nullptr;
    QStatusBar *sbStatusBar = nullptr;
    QLabel *sbPanel1 = nullptr;
    QComboBox *cmbSelectLog = nullptr;
    LogFrame *fraMain = nullptr;
    QCheckBox *chkLogWindow = nullptr;
    QTreeWidget *lvLogwindow = nullptr;
    // Never shown: its caption carries the run state ("Start", "Stop", "Resume").
    QPushButton *cmdStartStop = nullptr;

    // The main window's smallest size, in twips.
    static constexpr int kMinWidthTwips = 8070;
    static constexpr int kMinHeightTwips = 2745;
    // A click on a column's header sets it to these widths.
    static constexpr int kTimestampClickTwips = LogFrame::kTimestampClickTwips;
    static constexpr int kMessageClickTwips = LogFrame::kMessageClickTwips;

Q_SIGNALS:
    // The user picked an entry of the selector (not a change made by the core).
    void SelectLogClicked(int index);
    // The Enable box changed: 0 unchecked, 1 checked, 2 greyed.
    void LogWindowClicked(int state);
    // A toolbar button was clicked; its key.
    void ToolbarButtonClicked(const QString &key);
    // The right mouse button was released over the log list.
    void LogWindowMenuRequested(const QPoint &globalPos);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    QMenu *createPopupMenu() override { return nullptr; }

private:
    // Rows the core left for later; brought in before the list is seen or read.
    void catchUpRows() const;
    mutable std::function<void()> catchUp_;
    // A shown list catches up once a frame, not once a line.
    FramePace *follow_ = nullptr;
    bool scrollPending_ = false;
    ShellNotifyControl *shellNotify_ = nullptr;
    void buildToolbars();

    int busyDepth_ = 0;
};

// What the main window's handlers call. Each is optional: an unset one
// does nothing (a test gives only what it watches).
struct MainWindowActions {
    std::function<void(const QString &action)> StartStop;
    // The loader's guarded reload: it stops processing around the load and
    // starts it again, and never loads on top of a load, a round or a script.
    std::function<void()> Reload;
    // Stops processing when it runs, then shuts the daemon down in order.
    std::function<void()> EndDaemon;
    // The window settings, without a message box.
    std::function<void()> SaveWindowSettings;
    std::function<void()> StartConfigurationManager;
    std::function<void()> ClearLogWindow;
    std::function<void()> RefillLogWindow;
    // One string value under the daemon's registry key.
    std::function<void(const QString &name, const QString &value)> WriteDaemonSetting;
    // Pops the log-window menu up; offerStartNow shows "Start Dirsifter Now".
    std::function<void(const QPoint &globalPos, bool offerStartNow)> ShowLogWindowMenu;
    // A system error line for a handler that failed.
    std::function<void(const QString &text)> ReportError;
};

// The actions as the daemon program wires them.
MainWindowActions DaemonMainWindowActions(Daemon &daemon);

// The main window's handlers: the toolbar's buttons, the selector, the
// Enable box and the log list's menu. Holds no state of its own; everything
// it changes lives in DaemonState or behind the actions and ports.
class MainWindowController : public QObject {
    Q_OBJECT
public:
    MainWindowController(frmMain &window, DaemonState &state, DaemonPorts &ports, MainWindowActions actions,
                         QObject *parent = nullptr);

    // Dispatch by key; a key not in the toolbar does nothing.
    void ToolbarButtonClick(const QString &key);
    void SelectLogClick(int index);
    // chkLogWindow_Click: 1 switches the log window on; 0 and 2 off.
    void LogWindowClick(int checkState);
    void LogWindowMenu(const QPoint &globalPos);
    void ToggleActivityMonitor();
    void ToggleLaunchPad();

private:
    // Runs one handler; nothing it throws reaches the event loop.
    void guarded(const QString &what, const std::function<void()> &f);

    frmMain &window_;
    DaemonState &state_;
    DaemonPorts &ports_;
    MainWindowActions actions_;
};

} // namespace brv
