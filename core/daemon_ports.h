#pragma once
// What the core and the engine need of the windows, the tray and the links.
// The desktop implements these, every member of them: a member left out is
// a compile error, not a silent no-op. A part that is absent (no tray, no
// monitor, a test) is the null implementation in core/null_ports.h, which
// DaemonPorts starts with.
#include <QString>
#include <functional>
#include <QStringList>

#include "common/link_frames.h"

namespace brv {

class WindowSystem; // platform/x11_windows.h: other programs' windows

class MonitorLinkPort {
public:
    virtual ~MonitorLinkPort() = default;
    // Processing runs (RUNNING) or not (IDLE).
    virtual void SendRunState(bool running) = 0;
    // The answer to a connect request: the run state, then CONNECT.
    virtual void SendConnectAnswer(bool running) = 0;
    // The daemon is ending (END).
    virtual void SendEnd() = 0;
    // One log line, on whichever channel the monitor chose.
    virtual void SendLogLine(const MonitorLogLine &line) = 0;
    virtual void BindMonitorSocket() = 0;
    // A monitor was told its connect went through and has not yet asked for
    // the log lines (nor to stop): it counts itself connected all the same.
    virtual bool MonitorConnectPending() const = 0;
};

class ManagerLinkPort {
public:
    virtual ~ManagerLinkPort() = default;
    // Processing started (START) or stopped (STOP); waits for the
    // Configuration Manager's acknowledgement.
    virtual void SendManagerRunState(bool running) = 0;
    // The shutdown's direct, unacknowledged END datagram.
    virtual void SendManagerEnd() = 0;
    virtual void BindRemoteAccessSocket() = 0;
    virtual void LoadAccessList() = 0;
};

class ActivityMonitorPort {
public:
    virtual ~ActivityMonitorPort() = default;
    virtual void UpdateActivityMonitor(int state, const QString &status, const QString &queue,
                                       const QString &lastCommand, const QString &parentScanner,
                                       const QString &message) = 0;
    virtual void OpenActivityMonitor() = 0;
    // Hides the window without ending it (the toolbar's and tray menu's toggle).
    virtual void HideActivityMonitor() = 0;
};

class MessageBarPort {
public:
    virtual ~MessageBarPort() = default;
    // errorCount for the error label, mType for the colour, the prefixed text.
    virtual void ShowLogLine(int errorCount, int mType, const QString &text) = 0;
    // The back colour of the bar and its label (the polling round's end colour).
    virtual void SetBackColour(int red, int green, int blue) = 0;
    // The error label alone (set even while the bar is hidden).
    virtual void ShowErrorCount(int errorCount) = 0;
};

class TrayPort {
public:
    virtual ~TrayPort() = default;
    virtual void InitSystemTray() = 0;
    virtual void RemoveSystemTray() = 0;
    virtual void CycleSystemTrayIcon(int frame) = 0;
    virtual void ModifySystemTray() = 0;
    virtual void ModifyTrayTooltip(const QString &text) = 0;
    virtual void SetStartupAnimation(bool on) = 0;
    // The check of the tray menu's "Activity Monitor" item.
    virtual void SetMonitorMenuChecked(bool checked) = 0;
};

// The launch pad and its tip window.
class LaunchPadPort {
public:
    virtual ~LaunchPadPort() = default;
    virtual void ShowLaunchPad() = 0;
    virtual void UnloadLaunchPad() = 0;
};

// The main window as the core sees it.
class MainWindowPort {
public:
    virtual ~MainWindowPort() = default;
    virtual void SetCaption(const QString &caption) = 0;
    virtual void SetStatusText(const QString &text) = 0;
    virtual void SetBusyPointer(bool busy) = 0;
    virtual void SetInputEnabled(bool enabled) = 0;
    virtual void ShowMainWindow() = 0;
    virtual void SetLogColumns(int timestampTwips, int messageTwips) = 0;
    // ENABLELOGWINDOW: 0 unchecked, 1 checked, 2 greyed.
    virtual void SetLogWindowCheckState(int state) = 0;
    virtual bool SetLogWindowFont(const QString &family) = 0;
    virtual void SetLogWindowFontSize(double size) = 0;
    virtual void SetSelectorItems(const QStringList &items) = 0;
    virtual void SelectSelectorItem(int index) = 0;
    // The run-state captions and the toolbar's stop (9) and start (10) buttons.
    virtual void ShowRunState(const QString &buttonCaption, const QString &menuCaption,
                              bool stopEnabled, bool startEnabled) = 0;
    virtual void SetStartStopButtonEnabled(bool enabled) = 0;
    virtual void UnloadWindows() = 0;
    // Ends the desktop change notification when processing stops.
    virtual void ResetShellNotify() = 0;
    // Placement and log column widths in twips; the getters return false
    // when there is no window to ask.
    virtual bool GetPlacement(int &top, int &left, int &width, int &height) const = 0;
    virtual void SetPlacement(int top, int left, int width, int height) = 0;
    virtual bool IsMinimizedOrMaximized() const = 0;
    virtual bool GetLogColumns(int &timestampTwips, int &messageTwips) const = 0;
};

// The log list of the main window (rows only; the buffers live in the core).
class LogListPort {
public:
    virtual ~LogListPort() = default;
    virtual void AddRow(const QString &timestamp, const QString &text, int mType) = 0;
    virtual void RemoveFirstRow() = 0;
    virtual int RowCount() const = 0;
    virtual void Clear() = 0;
    // The caption of the frame around the list ("[Total Log]", "[name]").
    virtual void SetFrameCaption(const QString &caption) = 0;
    // Whether a row added now would be seen. Rows nobody sees are not built:
    // the buffers hold the same lines, and the list is rebuilt from them
    // when it is shown or read.
    virtual bool RowsSeen() const = 0;
    // The core stopped adding rows; the list calls catchUp (once) before it
    // is shown or its rows are read. An empty function withdraws it.
    virtual void RowsBehind(std::function<void()> catchUp) = 0;
};

// What the core needs of the engine without knowing it.
class EnginePort {
public:
    virtual ~EnginePort() = default;
    virtual void LoadCommandTable() = 0;
    virtual int PluginCount() const = 0;
    virtual void StartProcessing() = 0;
    virtual void StopTimers() = 0;
    // The AUTORESTART wake-up timer: on after a load with AUTORESTART set.
    virtual void EnableWakeupTimer(bool on) = 0;
    // Warnings found before logging was on (plug-ins refused at start-up).
    virtual void LogPendingWarnings() = 0;
    // Ends a busy round's one-minute pause at once, without the start it
    // would end with (a reload that waits for the round does that start);
    // true when there was such a pause that would have started processing.
    virtual bool EndBusyPause() = 0;
};

// The one null implementation of a port (core/null_ports.h): what a port
// left unset is.
template <class Port> Port *NullPort();
template <> MonitorLinkPort *NullPort<MonitorLinkPort>();
template <> ManagerLinkPort *NullPort<ManagerLinkPort>();
template <> ActivityMonitorPort *NullPort<ActivityMonitorPort>();
template <> MessageBarPort *NullPort<MessageBarPort>();
template <> TrayPort *NullPort<TrayPort>();
template <> MainWindowPort *NullPort<MainWindowPort>();
template <> LogListPort *NullPort<LogListPort>();
template <> EnginePort *NullPort<EnginePort>();
template <> LaunchPadPort *NullPort<LaunchPadPort>();
template <> WindowSystem *NullPort<WindowSystem>();

struct DaemonPorts {
    MonitorLinkPort *Monitor = NullPort<MonitorLinkPort>();
    ManagerLinkPort *Manager = NullPort<ManagerLinkPort>();
    ActivityMonitorPort *Activity = NullPort<ActivityMonitorPort>();
    MessageBarPort *MessageBar = NullPort<MessageBarPort>();
    TrayPort *Tray = NullPort<TrayPort>();
    MainWindowPort *MainWindow = NullPort<MainWindowPort>();
    LogListPort *LogList = NullPort<LogListPort>();
    EnginePort *Engine = NullPort<EnginePort>();
    LaunchPadPort *LaunchPad = NullPort<LaunchPadPort>();
    // The program's one window system (one X connection), asked for the
    // Configuration Manager's window and by WindowExists conditions.
    WindowSystem *Windows = NullPort<WindowSystem>();
};

} // namespace brv
