/*
 * Moves the monitor's settings between the registry, the shared MonitorState and the windows.
 * Loading reads text by name, passes it through small reader rules that clamp or refuse it, and
 * then sets the state, log window and message bar; saving takes the live values back the other
 * way. The host history runs beside this under its own key: the slots in MonitorState are the
 * master copy, and the host box's list is rebuilt from them or filled along with them. The message
 * bar and the menus may be null, so each use of them is tested first.
 */
#include "monitor/monitor_settings.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <algorithm>
#include <cmath>

#include "common/message_box.h"
#include "common/number_reader.h"
#include "common/registry_store.h"
#include "common_ui/message_bar.h"
#include "monitor/monitor_menus.h"
#include "monitor/monitor_state.h"
#include "monitor/monitor_window.h"

namespace brv {
namespace {

// A leading number as a whole twips count; a value no screen can hold is
// clamped rather than wrapped.
int leadingTwips(const QString &text) {
    const double v = ReadNumber(text);
    // NaN and infinity become 0 here, because the clamp below would let a NaN through and casting
    // it to int is undefined.
    if (!std::isfinite(v)) return 0;
    const double clamped = std::clamp(v, -1.0e6, 1.0e6);
    return static_cast<int>(std::nearbyint(clamped));
}

QString historyName(int slot) { return QStringLiteral("RemoteDaemon") + QString::number(slot); }

} // namespace

MonitorSettings::MonitorSettings(MonitorState &state, RegistryStore &registry, frmLogwindow &window,
                                 frmMessage *messageBar, frmMenus *menus)
    : state_(state), registry_(registry), window_(window), bar_(messageBar), menus_(menus) {}

// A value the store does not give comes back as an empty string, so callers cannot tell a missing
// entry from an empty one.
QString MonitorSettings::read(const QString &name) const {
    return registry_.Read(kMonitorRegistryKey, name).value_or(QString());
}

void MonitorSettings::WriteSetting(const QString &name, const QString &value) {
    registry_.Write(kMonitorRegistryKey, name, value);
}

int MonitorSettings::ReadBufferSizeSetting(const QString &text, int current) {
    // A text that is no 16-bit number keeps the size in use.
    const int size = ReadNumber16Value(text).value_or(current);
    // Both ends are allowed: 1 and 500 stay, while 0 and 501 fall back to 75, not to the nearest
    // limit. This also applies to a current size passed in.
    return size < 1 || size > 500 ? 75 : size;
}

// A column never loads narrower than 500 twips, so a stored 300 gives 500 and the column can still
// be seen and dragged.
int MonitorSettings::ReadColumnWidthSetting(const QString &text) { return std::max(500, leadingTwips(text)); }

// The port is written only on success, so the caller's value survives a refused text.
bool MonitorSettings::ReadPortSetting(const QString &text, int &port) {
    if (!IsWholeNumberText(text)) return false;
    const std::optional<int> p = ReadNumber16Value(text);
    // A port of 0 or below names no daemon: keep the one in use.
    if (!p || *p < 1) return false;
    port = *p;
    return true;
}

bool MonitorSettings::ReadAutoConnectSetting(const QString &text, bool &value) {
    const std::optional<bool> b = BoolValue(text);
    if (!b) return false;
    value = *b;
    return true;
}

// Writes only what the windows and menus show. The port, auto-connect and IPC entries are written
// by the setup dialog when it saves.
void MonitorSettings::SaveSettings() {
    WriteSetting(QStringLiteral("BufferSize"), QString::number(state_.LogBufferSize));
    int c1 = 0, c2 = 0;
    window_.GetLogColumns(c1, c2);
    WriteSetting(QStringLiteral("LogColumn1Width"), QString::number(c1));
    WriteSetting(QStringLiteral("LogColumn2Width"), QString::number(c2));
    int top = 0, left = 0, width = 0, height = 0;
    window_.GetPlacement(top, left, width, height);
    WriteSetting(QStringLiteral("LogWindowTop"), QString::number(top));
    WriteSetting(QStringLiteral("LogWindowLeft"), QString::number(left));
    WriteSetting(QStringLiteral("LogWindowWidth"), QString::number(width));
    WriteSetting(QStringLiteral("LogWindowHeight"), QString::number(height));
    if (bar_) {
        WriteSetting(QStringLiteral("MessageWindowLeft"), QString::number(bar_->LeftTwips()));
        WriteSetting(QStringLiteral("MessageWindowTop"), QString::number(bar_->TopTwips()));
        WriteSetting(QStringLiteral("MessageWindowWidth"), QString::number(bar_->WidthTwips()));
    }
    WriteSetting(QStringLiteral("MessageWindowStatus"), state_.MessageBarShown ? QStringLiteral("1") : QStringLiteral("0"));
    // Without menus there is no tick to read, and the bar is stored as not topmost.
    const bool onTop = menus_ && menus_->mnuOnTop->isChecked();
    WriteSetting(QStringLiteral("MessageWindowOnTop"), onTop ? QStringLiteral("1") : QStringLiteral("0"));
    MessageBoxes::Show(QStringLiteral("Settings Saved"), QStringLiteral("Settings have been saved!"),
                       MessageIcon::Information);
}

void MonitorSettings::ApplyMessageBarLayout() {
    if (bar_) {
        // SetPlacement keeps the width at 2000 twips or more.
        bar_->SetPlacement(leadingTwips(read(QStringLiteral("MessageWindowLeft"))),
                           leadingTwips(read(QStringLiteral("MessageWindowTop"))),
                           leadingTwips(read(QStringLiteral("MessageWindowWidth"))));
    }
    // The menu's tick and the bar itself are set from the same value, since SaveSettings later
    // reads the tick and not the bar.
    const bool onTop = read(QStringLiteral("MessageWindowOnTop")) == QLatin1String("1");
    if (menus_) menus_->mnuOnTop->setChecked(onTop);
    if (bar_) bar_->SetOnTop(onTop);
}

void MonitorSettings::LoadSettings() {
    state_.LogBufferSize = ReadBufferSizeSetting(read(QStringLiteral("BufferSize")), state_.LogBufferSize);
    window_.SetLogColumns(ReadColumnWidthSetting(read(QStringLiteral("LogColumn1Width"))),
                          ReadColumnWidthSetting(read(QStringLiteral("LogColumn2Width"))));
    // A minimised or maximised window keeps its present state; the stored place is meant for a
    // normal window.
    if (!window_.IsMinimizedOrMaximized())
        window_.SetPlacement(leadingTwips(read(QStringLiteral("LogWindowTop"))),
                             leadingTwips(read(QStringLiteral("LogWindowLeft"))),
                             leadingTwips(read(QStringLiteral("LogWindowWidth"))),
                             leadingTwips(read(QStringLiteral("LogWindowHeight"))));
    ApplyMessageBarLayout();
    state_.MessageBarShown = read(QStringLiteral("MessageWindowStatus")) == QLatin1String("1");
    if (bar_) {
        if (state_.MessageBarShown) bar_->show();
        else bar_->hide();
    }
    int port = state_.DefaultPort;
    if (ReadPortSetting(read(QStringLiteral("RemotePort")), port)) state_.DefaultPort = port;
    bool autoConnect = state_.AutoConnect;
    if (ReadAutoConnectSetting(read(QStringLiteral("AutoConnect")), autoConnect)) state_.AutoConnect = autoConnect;
    state_.AutoConnectHost = read(QStringLiteral("AutoConnectHost"));
    state_.UseIPC = read(QStringLiteral("UseIPC")) == QLatin1String("1");
    if (bar_) bar_->SetMessageText(QString());
}

// Empty slots are written too, so a history cleared in memory also overwrites the older names in
// the registry.
void MonitorSettings::SaveHostHistory() {
    for (int i = 0; i < 10; ++i) registry_.Write(kMonitorHistoryKey, historyName(i), state_.HostHistory[i]);
}

void MonitorSettings::LoadHostHistory() {
    const QString typed = window_.cmbRemote->currentText();
    window_.cmbRemote->clear();
    for (int i = 0; i < 10; ++i) {
        const QString text = registry_.Read(kMonitorHistoryKey, historyName(i)).value_or(QString());
        // An empty entry is skipped, which leaves that slot in memory as it was and puts no blank
        // line in the list.
        if (text.isEmpty()) continue;
        state_.HostHistory[i] = text;
        window_.cmbRemote->addItem(text);
    }
    // Filling the list must not change what the host box says.
    window_.cmbRemote->setEditText(typed.isEmpty() ? QStringLiteral("Localhost") : typed);
}

// A host already held keeps its place; it is not moved to the front.
void MonitorSettings::AddHostToHistory(const QString &host) {
    for (int i = 0; i < 10; ++i)
        if (state_.HostHistory[i].toUpper() == host.toUpper()) return;
    // Runs from the oldest slot down so that no name is overwritten before it is copied. With A
    // and B in slots 0 and 1, B goes to 2, then A to 1, and slot 0 is free for the new host.
    for (int i = 9; i >= 0; --i)
        if (!state_.HostHistory[i].isEmpty()) state_.HostHistory[i + 1] = state_.HostHistory[i];
    state_.HostHistory[0] = host;
    FillHostList();
}

void MonitorSettings::FillHostList() {
    window_.cmbRemote->clear();
    for (int i = 0; i < 10; ++i)
        if (!state_.HostHistory[i].isEmpty()) window_.cmbRemote->addItem(state_.HostHistory[i]);
    if (window_.cmbRemote->count() > 0) window_.cmbRemote->setCurrentIndex(0);
}

void MonitorSettings::ClearHostHistory() {
    // Emptying the list can empty the edit line as well, so the typed text is kept and put back.
    const QString typed = window_.cmbRemote->currentText();
    for (int i = 0; i < 10; ++i) state_.HostHistory[i].clear();
    window_.cmbRemote->clear();
    window_.cmbRemote->setEditText(typed);
}

} // namespace brv
