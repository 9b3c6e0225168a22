#include "core/run_state.h"

#include "core/log_writer.h"

namespace brv {

RunState::RunState(DaemonState &state, DaemonPorts &ports, LogWriter &log)
    : state_(state), ports_(ports), log_(log) {}

QString RunState::ButtonCaption() const {
    if (state_.Running) return QStringLiteral("Stop");
    return state_.Paused ? QStringLiteral("Resume") : QStringLiteral("Start");
}

QString RunState::MenuCaption() const { return state_.Running ? QStringLiteral("Stop") : QStringLiteral("Start"); }

void RunState::showRunState() {
    ports_.MainWindow->ShowRunState(ButtonCaption(), MenuCaption(), state_.Running, !state_.Running);
}

void RunState::StartStop(const QString &action) {
    if (action == QLatin1String("Start") && !state_.Running) {
        state_.TrayFrame = 0;
        state_.Running = true;
        state_.Paused = false;
        showRunState();
        if (state_.ActivityMonitorOpen) ports_.Activity->OpenActivityMonitor();
        if (state_.ServiceMode) ports_.MainWindow->SetStartStopButtonEnabled(false);
        ports_.Manager->SendManagerMessage(QStringLiteral("CONTROL]~[START"));
        if (state_.Build.NtBuild && state_.MonitorLinkOn) ports_.Monitor->SendToMonitor(QStringLiteral("RUNNING>~<DUMMY"));
        ports_.Engine->StartProcessing();
    } else if (action == QLatin1String("Stop") && state_.Running) {
        state_.Running = false;
        state_.Paused = false;
        showRunState();
        ports_.Engine->StopTimers();
        ports_.Manager->SendManagerMessage(QStringLiteral("CONTROL]~[STOP"));
        if (state_.Build.NtBuild && state_.MonitorLinkOn) ports_.Monitor->SendToMonitor(QStringLiteral("IDLE>~<DUMMY"));
        log_.WriteLog(QStringLiteral("S"), QStringLiteral("Daemon stopped"));
    } else if (action == QLatin1String("Pause") && state_.Running) {
        state_.Running = false;
        state_.Paused = true;
        showRunState();
        ports_.Engine->StopTimers();
        ports_.Manager->SendManagerMessage(QStringLiteral("CONTROL]~[STOP"));
        if (state_.Build.NtBuild && state_.MonitorLinkOn) ports_.Monitor->SendToMonitor(QStringLiteral("IDLE>~<DUMMY"));
        log_.WriteLog(QStringLiteral("S"), QStringLiteral("Processing Paused"));
    } else if (action == QLatin1String("Resume") && !state_.Running) {
        state_.Running = true;
        state_.Paused = false;
        showRunState();
        log_.WriteLog(QStringLiteral("S"), QStringLiteral("Processing Resumed"));
        ports_.Manager->SendManagerMessage(QStringLiteral("CONTROL]~[START"));
        if (state_.Build.NtBuild && state_.MonitorLinkOn) ports_.Monitor->SendToMonitor(QStringLiteral("RUNNING>~<DUMMY"));
        ports_.Engine->StartProcessing();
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
        break;
    }
}

} // namespace brv
