#include "core/run_state.h"

#include "core/log_writer.h"

namespace brv {

RunState::RunState(DaemonState &state, DaemonPorts &ports, LogWriter &log)
    : state_(state), ports_(ports), log_(log) {}

void RunState::setView(const QString &button, const QString &menu, bool stopEnabled, bool startEnabled) {
    view_.ButtonCaption = button;
    view_.MenuCaption = menu;
    view_.StopButtonEnabled = stopEnabled;
    view_.StartButtonEnabled = startEnabled;
    ports_.MainWindow->ShowRunState(button, menu, stopEnabled, startEnabled);
}

void RunState::sendRunStateToMonitor(bool running) {
    // Only the NT build tells a connected monitor about run-state changes.
    if (state_.Build.NtBuild && state_.MonitorLinkOn) ports_.Monitor->SendRunState(running);
}

void RunState::StartStop(const QString &action) {
    // Every stop asked for counts, whether it changes anything or not: a
    // reload that stopped processing must not start it again over it.
    if (action == QLatin1String("Stop")) ++stopsAsked_;
    // Four separate tests in a fixed order; the conditions exclude each other
    // at the moment of the call, so at most one takes effect. The manager
    // link waits for its acknowledgement, and a start or stop asked for
    // meanwhile runs inside that wait; once it has, this change is history
    // and its later steps would report, or do, what is no longer so.
    if (action == QLatin1String("Start") && !state_.Running) {
        state_.TrayFrame = 0;
        setView(QStringLiteral("Stop"), QStringLiteral("Stop"), true, false);
        state_.Running = true;
        state_.Paused = false;
        const quint64 mark = ++changes_;
        if (state_.ActivityMonitorOpen) ports_.Activity->OpenActivityMonitor();
        if (state_.ServiceMode && changes_ == mark) {
            view_.StartStopButtonEnabled = false;
            ports_.MainWindow->SetStartStopButtonEnabled(false);
        }
        if (changes_ == mark) ports_.Manager->SendManagerRunState(true);
        if (changes_ == mark) sendRunStateToMonitor(true);
        if (changes_ == mark) ports_.Engine->StartProcessing();
    } else if (action == QLatin1String("Stop") && state_.Running) {
        setView(QStringLiteral("Start"), QStringLiteral("Start"), false, true);
        state_.Running = false;
        state_.Paused = false;
        const quint64 mark = ++changes_;
        ports_.Engine->StopTimers();
        if (state_.ShellNotifyActive) ports_.MainWindow->ResetShellNotify();
        ports_.Manager->SendManagerRunState(false);
        if (changes_ == mark) sendRunStateToMonitor(false);
        if (changes_ == mark) log_.WriteLog(QStringLiteral("S"), QStringLiteral("Daemon stopped"));
    } else if (action == QLatin1String("Pause") && state_.Running) {
        setView(QStringLiteral("Resume"), QStringLiteral("Start"), false, true);
        state_.Running = false;
        state_.Paused = true;
        const quint64 mark = ++changes_;
        ports_.Engine->StopTimers();
        ports_.Manager->SendManagerRunState(false);
        if (changes_ == mark) sendRunStateToMonitor(false);
        if (changes_ == mark) log_.WriteLog(QStringLiteral("S"), QStringLiteral("Processing Paused"));
    } else if (action == QLatin1String("Resume") && !state_.Running) {
        setView(QStringLiteral("Stop"), QStringLiteral("Stop"), true, false);
        state_.Running = true;
        state_.Paused = false;
        const quint64 mark = ++changes_;
        log_.WriteLog(QStringLiteral("S"), QStringLiteral("Processing Resumed"));
        if (changes_ == mark) ports_.Manager->SendManagerRunState(true);
        if (changes_ == mark) sendRunStateToMonitor(true);
        if (changes_ == mark) ports_.Engine->StartProcessing();
    }
    if (state_.TrayIconShown && !state_.TrayHidden) ports_.Tray->ModifySystemTray();
}

void RunState::AutoStartDaemon() {
    if (state_.Settings.AUTOSTART == 0) return;
    switch (state_.Settings.AUTOSTARTSTATE) {
    case 1:
        ports_.MainWindow->ShowMainWindow();
        log_.WriteLog(QStringLiteral("S"), QStringLiteral("AutoStarting - Normal"));
        StartStop(QStringLiteral("Start"));
        break;
    case 2:
        log_.WriteLog(QStringLiteral("S"), QStringLiteral("AutoStarting - SystemTray"));
        StartStop(QStringLiteral("Start"));
        break;
    case 4:
        log_.WriteLog(QStringLiteral("S"), QStringLiteral("AutoStarting - SystemTray"));
        state_.TrayHidden = true;
        StartStop(QStringLiteral("Start"));
        break;
    default:
        // 3 is the service mode, which the service layer of the NT build handles.
        break;
    }
}

} // namespace brv
