#pragma once
// What the core and the engine need of the windows, the tray and the links.
// The desktop implements these; tests use fakes. Every member has a harmless
// default, so a part that is absent (no tray, no monitor) is simply a no-op.
#include <QString>
#include <functional>
#include <QStringList>

namespace brv {

class MonitorLinkPort {
public:
    virtual ~MonitorLinkPort() = default;
    virtual void SendToMonitor(const QString & /*frame*/) {}
    virtual void SendMonitorLogLine(const QString & /*kind*/, const QString & /*message*/, int /*mType*/,
                                    const QString & /*timestamp*/, const QString & /*dsNumber*/,
                                    const QString & /*dsName*/) {}
    virtual void BindMonitorSocket() {}
    // A monitor was told its connect went through and has not yet asked for
    // the log lines (nor to stop): it counts itself connected all the same.
    virtual bool MonitorConnectPending() const { return false; }
};

class ManagerLinkPort {
public:
    virtual ~ManagerLinkPort() = default;
    virtual void SendManagerMessage(const QString & /*text*/) {}
    // The shutdown's direct, unacknowledged END datagram.
    virtual void SendManagerEnd() {}
    virtual void BindRemoteAccessSocket() {}
    virtual void LoadAccessList() {}
};

class ActivityMonitorPort {
public:
    virtual ~ActivityMonitorPort() = default;
    virtual void UpdateActivityMonitor(int /*state*/, const QString & /*status*/, const QString & /*queue*/,
                                       const QString & /*lastCommand*/, const QString & /*parentScanner*/,
                                       const QString & /*message*/) {}
    virtual void OpenActivityMonitor() {}
    // Hides the window without ending it (the toolbar's and tray menu's toggle).
    virtual void HideActivityMonitor() {}
};

class MessageBarPort {
public:
    virtual ~MessageBarPort() = default;
    // errorCount for the error label, mType for the colour, the prefixed text.
    virtual void ShowLogLine(int /*errorCount*/, int /*mType*/, const QString & /*text*/) {}
    // The back colour of the bar and its label (the polling round's end colour).
    virtual void SetBackColour(int /*red*/, int /*green*/, int /*blue*/) {}
    // The error label alone (set even while the bar is hidden).
    virtual void ShowErrorCount(int /*errorCount*/) {}
};

class TrayPort {
public:
    virtual ~TrayPort() = default;
    virtual void InitSystemTray() {}
    virtual void RemoveSystemTray() {}
    virtual void CycleSystemTrayIcon(int /*frame*/) {}
    virtual void ModifySystemTray() {}
    virtual void ModifyTrayTooltip(const QString & /*text*/) {}
    virtual void SetStartupAnimation(bool /*on*/) {}
    // The check of the tray menu's "Activity Monitor" item.
    virtual void SetMonitorMenuChecked(bool /*checked*/) {}
};

// The launch pad and its tip window.
class LaunchPadPort {
public:
    virtual ~LaunchPadPort() = default;
    virtual void ShowLaunchPad() {}
    virtual void UnloadLaunchPad() {}
};

// The main window as the core sees it.
class MainWindowPort {
public:
    virtual ~MainWindowPort() = default;
    virtual void SetCaption(const QString & /*caption*/) {}
    virtual void SetStatusText(const QString & /*text*/) {}
    virtual void SetBusyPointer(bool /*busy*/) {}
    virtual void SetInputEnabled(bool /*enabled*/) {}
    virtual void ShowMainWindow() {}
    virtual void SetLogColumns(int /*timestampTwips*/, int /*messageTwips*/) {}
    // ENABLELOGWINDOW: 0 unchecked, 1 checked, 2 greyed.
    virtual void SetLogWindowCheckState(int /*state*/) {}
    virtual bool SetLogWindowFont(const QString & /*family*/) { return false; }
    virtual void SetLogWindowFontSize(double /*size*/) {}
    virtual void SetSelectorItems(const QStringList & /*items*/) {}
    virtual void SelectSelectorItem(int /*index*/) {}
    // The run-state captions and the toolbar's stop (9) and start (10) buttons.
    virtual void ShowRunState(const QString & /*buttonCaption*/, const QString & /*menuCaption*/,
                              bool /*stopEnabled*/, bool /*startEnabled*/) {}
    virtual void SetStartStopButtonEnabled(bool /*enabled*/) {}
    virtual void UnloadWindows() {}
    // Ends the desktop change notification when processing stops.
    virtual void ResetShellNotify() {}
    // Placement and log column widths in twips; the getters return false
    // when there is no window to ask.
    virtual bool GetPlacement(int & /*top*/, int & /*left*/, int & /*width*/, int & /*height*/) const { return false; }
    virtual void SetPlacement(int /*top*/, int /*left*/, int /*width*/, int /*height*/) {}
    virtual bool IsMinimizedOrMaximized() const { return false; }
    virtual bool GetLogColumns(int & /*timestampTwips*/, int & /*messageTwips*/) const { return false; }
};

// The log list of the main window (rows only; the buffers live in the core).
class LogListPort {
public:
    virtual ~LogListPort() = default;
    virtual void AddRow(const QString & /*timestamp*/, const QString & /*text*/, int /*mType*/) {}
    virtual void RemoveFirstRow() {}
    virtual int RowCount() const { return 0; }
    virtual void Clear() {}
    // The caption of the frame around the list ("[Total Log]", "[name]").
    virtual void SetFrameCaption(const QString & /*caption*/) {}
    // Whether a row added now would be seen. Rows nobody sees are not built:
    // the buffers hold the same lines, and the list is rebuilt from them
    // when it is shown or read.
    virtual bool RowsSeen() const { return true; }
    // The core stopped adding rows; the list calls catchUp (once) before it
    // is shown or its rows are read. An empty function withdraws it.
    virtual void RowsBehind(std::function<void()> /*catchUp*/) {}
};

// What the core needs of the engine without knowing it.
class EnginePort {
public:
    virtual ~EnginePort() = default;
    virtual void LoadCommandTable() {}
    virtual int PluginCount() const { return 0; }
    virtual void StartProcessing() {}
    virtual void StopTimers() {}
    // The AUTORESTART wake-up timer: on after a load with AUTORESTART set.
    virtual void EnableWakeupTimer(bool /*on*/) {}
    // Warnings found before logging was on (plug-ins refused at start-up).
    virtual void LogPendingWarnings() {}
};

struct DaemonPorts {
    MonitorLinkPort *Monitor = &nullMonitor;
    ManagerLinkPort *Manager = &nullManager;
    ActivityMonitorPort *Activity = &nullActivity;
    MessageBarPort *MessageBar = &nullMessageBar;
    TrayPort *Tray = &nullTray;
    MainWindowPort *MainWindow = &nullMainWindow;
    LogListPort *LogList = &nullLogList;
    EnginePort *Engine = &nullEngine;
    LaunchPadPort *LaunchPad = &nullLaunchPad;

private:
    static inline MonitorLinkPort nullMonitor;
    static inline ManagerLinkPort nullManager;
    static inline ActivityMonitorPort nullActivity;
    static inline MessageBarPort nullMessageBar;
    static inline TrayPort nullTray;
    static inline MainWindowPort nullMainWindow;
    static inline LogListPort nullLogList;
    static inline EnginePort nullEngine;
    static inline LaunchPadPort nullLaunchPad;
};

} // namespace brv
