/*
 * Lets callers such as LogWriter and LogWindow use a port without first testing whether the part
 * behind it exists. Commands have empty bodies, and questions leave their reference arguments
 * alone and answer false, 0 or, in one case, true. The one member with work of its own is the
 * list's AppendRows, which goes back through the virtual calls, so a derived class that overrides
 * those takes part in it.
 */
#pragma once
// The null implementation of every port: each member does nothing and every
// question gets the answer of a part that is not there. A port left unset
// in DaemonPorts is one of these; a test's fake derives from one and
// overrides what it watches.
#include "core/daemon_ports.h"

namespace brv {

class NullMonitorLink : public MonitorLinkPort {
public:
    void SendRunState(bool) override {}
    void SendConnectAnswer(bool) override {}
    void SendEnd() override {}
    void SendLogLine(const MonitorLogLine &) override {}
    void BindMonitorSocket() override {}
    bool MonitorConnectPending() const override { return false; }
};

class NullManagerLink : public ManagerLinkPort {
public:
    void SendManagerRunState(bool) override {}
    void SendManagerEnd() override {}
    void BindRemoteAccessSocket() override {}
    void LoadAccessList() override {}
};

class NullActivityMonitor : public ActivityMonitorPort {
public:
    void UpdateActivityMonitor(int, const QString &, const QString &, const QString &, const QString &,
                               const QString &) override {}
    void OpenActivityMonitor() override {}
    void HideActivityMonitor() override {}
};

class NullMessageBar : public MessageBarPort {
public:
    void ShowLogLine(int, int, const QString &) override {}
    void SetBackColour(int, int, int) override {}
    void ShowErrorCount(int) override {}
};

class NullTray : public TrayPort {
public:
    void InitSystemTray() override {}
    void RemoveSystemTray() override {}
    void CycleSystemTrayIcon(int) override {}
    void ModifySystemTray() override {}
    void ModifyTrayTooltip(const QString &) override {}
    void SetStartupAnimation(bool) override {}
    void SetMonitorMenuChecked(bool) override {}
};

class NullLaunchPad : public LaunchPadPort {
public:
    void ShowLaunchPad() override {}
    void UnloadLaunchPad() override {}
};

class NullMainWindow : public MainWindowPort {
public:
    void SetCaption(const QString &) override {}
    void SetStatusText(const QString &) override {}
    void SetBusyPointer(bool) override {}
    void SetInputEnabled(bool) override {}
    void ShowMainWindow() override {}
    void SetLogColumns(int, int) override {}
    void SetLogWindowCheckState(int) override {}
    bool SetLogWindowFont(const QString &) override { return false; }
    void SetLogWindowFontSize(double) override {}
    void SetSelectorItems(const QStringList &) override {}
    void SelectSelectorItem(int) override {}
    void ShowRunState(const QString &, const QString &, bool, bool) override {}
    void SetStartStopButtonEnabled(bool) override {}
    void UnloadWindows() override {}
    void ResetShellNotify() override {}
    // False means the four references were not filled in. SaveWindowSettings then keeps the
    // placement it knew, and LoadWindowSettings, which ignores the answer, goes on with the values
    // it put there beforehand.
    bool GetPlacement(int &, int &, int &, int &) const override { return false; }
    void SetPlacement(int, int, int, int) override {}
    // False lets LoadWindowSettings go on to read the stored placement; true would make it skip
    // that step.
    bool IsMinimizedOrMaximized() const override { return false; }
    // As with GetPlacement, the arguments stay untouched, so a save writes the column widths last
    // known.
    bool GetLogColumns(int &, int &) const override { return false; }
};

class NullLogList : public LogListPort {
public:
    void AddRow(const QString &, const QString &, int) override {}
    void RemoveFirstRow() override {}
    int RowCount() const override { return 0; }
    void Clear() override {}
    void SetFrameCaption(const QString &) override {}
    // Row by row, through the list's own calls.
    void AppendRows(const QList<clsLogging> &records, int logBufferSize) override {
        // The row counter lives for this call only, so nothing carries over to the next batch.
        // Passing *this keeps the calls virtual: a fake that overrides the row calls is reached
        // from here without overriding AppendRows too.
        int next = 0;
        for (const clsLogging &r : records) AppendBoundedRow(*this, logBufferSize, next, r.Timestamp, r.message, RecordType(r));
    }
    // The one question in these classes that is answered with true.
    bool WantsEveryRow() const override { return true; }
    // The callback is dropped, so no catch-up is ever asked for from here. LogWindow also passes
    // an empty function to withdraw its request, and ignoring that is just as harmless.
    void RowsBehind(std::function<void()>) override {}
};

class NullEngine : public EnginePort {
public:
    void LoadCommandTable() override {}
    int PluginCount() const override { return 0; }
    void StartProcessing() override {}
    void StopTimers() override {}
    void EnableWakeupTimer(bool) override {}
    void LogPendingWarnings() override {}
    bool EndBusyPause() override { return false; }
};

} // namespace brv
