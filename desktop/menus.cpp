/*
 * Builds the daemon's popup menus and turns a click into a call through MenuActions or a port, or
 * into a write to the shared DaemonState. A click passes through the lambda made in addItem, which
 * puts the item's check back, drops the click during shutdown and runs the handler inside guarded.
 * Captions and checks flow the other way, from DaemonState through RefreshFromState, just before
 * the tray or message-bar menu opens. The constructor builds the message-bar and log-window menus;
 * the tray menu waits for BuildTrayMenu, so the handlers and refreshes allow for tray items that
 * do not exist.
 */
#include "desktop/menus.h"

#include "common/guard.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <exception>

#include "common/date_time.h"
#include "core/config_manager.h"
#include "core/daemon.h"
#include "desktop/main_window.h"

namespace brv {

// The lambdas hold plain pointers to the daemon and the clock, so both must outlive the returned
// actions. The main window is held through a QPointer and may go first.
MenuActions DaemonMenuActions(Daemon &daemon, frmMain &mainWindow, const Clock &clock) {
    Daemon *d = &daemon;
    QPointer<frmMain> w = &mainWindow;
    MenuActions a;
    a.StartStop = [d](const QString &action) { d->runState().StartStop(action); };
    a.Reload = [d] { d->loader().Reload(); };
    a.EndDaemon = [d] { d->EndDaemon(); };
    a.SaveWindowSettings = [d] { d->registrySettings().SaveWindowSettings(true); };
    // A main window already destroyed counts as not minimised.
    a.MainWindowMinimized = [w] { return w && w->isMinimized(); };
    a.Beep = [] { QApplication::beep(); };
    a.StartConfigurationManager = [d] { d->ShowConfigurationManager(); };
    a.ClearLogWindow = [d] { d->logWindow().ClearLogWindow(); };
    // With no window or no selector the answer is -1, which StartNowClick treats as nothing
    // selected.
    a.SelectedLogIndex = [w] { return w && w->cmbSelectLog ? w->cmbSelectLog->currentIndex() : -1; };
    a.Time = &clock;
    a.ReportError = [d](const QString &text) { d->log().WriteLog(QStringLiteral("S"), text, 2); };
    return a;
}

DaemonMenus::DaemonMenus(DaemonState &state, DaemonPorts &ports, MenuActions actions, QObject *parent)
    : QObject(parent), state_(state), ports_(ports), actions_(std::move(actions)) {
    // These menus have no parent widget; the unique_ptr members alone own them.
    mnuMB_ = std::make_unique<QMenu>();
    BuildMessageBarMenu(*mnuMB_);
    mnuLogWindow_ = std::make_unique<QMenu>();
    BuildLogWindowMenu(*mnuLogWindow_);
}

// Defined here because the unique_ptr members need the complete QMenu type to delete it, and the
// header only declares it.
DaemonMenus::~DaemonMenus() = default;

// Runs f and, when it fails, reports the item's object name with the failure's description.
void DaemonMenus::guarded(const QString &what, const std::function<void()> &f) {
    const std::optional<QString> description = FailureOf(f);
    if (!description) return;
    // Reporting can fail as well, for instance when the log cannot be written, so it has a guard
    // of its own.
    Guarded("what failed is reported and the daemon goes on", [&] {
        if (actions_.ReportError)
            actions_.ReportError(QStringLiteral("ERROR-MENU: Error during menu item [") + what + QStringLiteral("] [") + *description + QStringLiteral("]"));
    });
}

// The object name given here also identifies the item in the error line that guarded writes. The
// caller makes an item checkable after this returns, so the lambda asks isCheckable at click time.
QAction *DaemonMenus::addItem(QMenu &menu, const char *name, const QString &caption, void (DaemonMenus::*handler)(),
                              const MenuHandlerWrapper &wrap) {
    QAction *item = menu.addAction(caption);
    item->setObjectName(QLatin1String(name));
    // An item without a handler just closes the menu when clicked, as Cancel does.
    if (!handler) return item;
    const QString what = QLatin1String(name);
    // Qt flips a checkable item before it emits triggered, so `checked` is the new value. An
    // unchecked item arrives with true and is set back to false, and the handler then reads the
    // check the user saw. setChecked does not emit triggered, so this cannot call itself.
    connect(item, &QAction::triggered, this, [this, item, handler, wrap, what](bool checked) {
        // The handler decides the check itself, from what the item showed.
        if (item->isCheckable()) item->setChecked(!checked);
        // Once the shutdown has begun nothing may start anything again.
        if (state_.ShuttingDown) return;
        // The guard sits inside the wrapper, so a handler's failure is dealt with before control
        // returns to wrap.
        const auto run = [&] { guarded(what, [&] { (this->*handler)(); }); };
        if (wrap)
            wrap(run);
        else
            run();
    });
    return item;
}

void DaemonMenus::addSeparator(QMenu &menu, const char *name) {
    QAction *line = menu.addSeparator();
    if (name) line->setObjectName(QLatin1String(name));
}

// A null item is accepted, since a refresh may run before the menu holding that item is built.
void DaemonMenus::setChecked(QAction *item, bool checked) {
    if (item && item->isChecked() != checked) item->setChecked(checked);
}

bool DaemonMenus::isChecked(const QAction *item) { return item && item->isChecked(); }

void DaemonMenus::BuildTrayMenu(QMenu &menu, MenuHandlerWrapper wrap) {
    // Clearing deletes the actions the menu owns, which empties the QPointers to them until the
    // items are added again below.
    menu.clear();
    menu.setTitle(QStringLiteral("SysTray"));
    menu.setObjectName(QStringLiteral("mnuSysTray"));
    addItem(menu, "mnuAbout", QStringLiteral("About Brimvale Daemon"), &DaemonMenus::AboutClick, wrap);
    addSeparator(menu);
    mnuStartStop_ = addItem(menu, "mnuStartStop", QStringLiteral("Start"), &DaemonMenus::StartStopClick, wrap);
    addSeparator(menu);
    mnuMonitor_ = addItem(menu, "mnuMonitor", QStringLiteral("Activity Monitor"), &DaemonMenus::MonitorClick, wrap);
    mnuMonitor_->setCheckable(true);
    mnuShowLastMessageBar_ =
        addItem(menu, "mnuShowLastMessageBar", QStringLiteral("MessageBar"), &DaemonMenus::MessageBarClick, wrap);
    mnuShowLastMessageBar_->setCheckable(true);
    addItem(menu, "mnuSetup", QStringLiteral("Configuration Manager"), &DaemonMenus::SetupClick, wrap);
    addSeparator(menu);
    addItem(menu, "mnuReload", QStringLiteral("Reload Configuration"), &DaemonMenus::ReloadClick, wrap);
    addItem(menu, "mnuSave", QStringLiteral("Save Configuration"), &DaemonMenus::SaveClick, wrap);
    addSeparator(menu);
    addItem(menu, "mnuEndDaemon", QStringLiteral("End Daemon"), &DaemonMenus::EndDaemonClick, wrap);
    addSeparator(menu);
    addItem(menu, "mnuCancel", QStringLiteral("Cancel"), nullptr);
    // UniqueConnection keeps a menu that is filled twice from refreshing twice each time it opens.
    connect(&menu, &QMenu::aboutToShow, this, &DaemonMenus::RefreshFromState, Qt::UniqueConnection);
    RefreshFromState();
}

// The constructor calls this before any tray menu exists, so the refresh at the end finds the tray
// items null and passes over them.
void DaemonMenus::BuildMessageBarMenu(QMenu &menu) {
    menu.clear();
    menu.setTitle(QStringLiteral("MessageBar"));
    menu.setObjectName(QStringLiteral("mnuMB"));
    mnuOnTop_ = addItem(menu, "mnuOnTop", QStringLiteral("Always On Top"), &DaemonMenus::OnTopClick);
    mnuOnTop_->setCheckable(true);
    addSeparator(menu);
    addItem(menu, "mnuClearErrors", QStringLiteral("Clear Errorcounter"), &DaemonMenus::ClearErrorsClick);
    addSeparator(menu);
    addItem(menu, "mnuCM", QStringLiteral("Configuration Manager"), &DaemonMenus::SetupClick);
    addItem(menu, "mnuRL", QStringLiteral("Reload Configuration"), &DaemonMenus::ReloadClick);
    addSeparator(menu);
    mnuStartStopMB_ = addItem(menu, "mnuStartStopMB", QStringLiteral("Start"), &DaemonMenus::StartStopClick);
    addSeparator(menu);
    addItem(menu, "mnuExit", QStringLiteral("End Daemon"), &DaemonMenus::EndDaemonClick);
    connect(&menu, &QMenu::aboutToShow, this, &DaemonMenus::RefreshFromState, Qt::UniqueConnection);
    RefreshFromState();
}

// No item here shows a state, so unlike the other two menus this one is not connected to
// RefreshFromState.
void DaemonMenus::BuildLogWindowMenu(QMenu &menu) {
    menu.clear();
    menu.setTitle(QStringLiteral("LogWindow"));
    menu.setObjectName(QStringLiteral("mnuLogWindow"));
    addItem(menu, "mnuLWclear", QStringLiteral("&Clear"), &DaemonMenus::ClearLogClick);
    addItem(menu, "mnuLWbuffersize", QStringLiteral("&Buffersize"), &DaemonMenus::BufferSizeClick);
    QAction *line = menu.addSeparator();
    // The separator is kept by pointer because ShowLogWindowMenu shows and hides it together with
    // the item below it.
    line->setObjectName(QStringLiteral("mnuBRshow"));
    mnuBRshow_ = line;
    mnuStartNow_ = addItem(menu, "mnuStartNow", QStringLiteral("Start Dirsifter Now"), &DaemonMenus::StartNowClick);
    // Offered only where the main window asks for it (ShowLogWindowMenu).
    mnuBRshow_->setVisible(false);
    mnuStartNow_->setVisible(false);
}

void DaemonMenus::ShowMessageBarMenu(const QPoint &globalPos) {
    // A menu already open stays where it is.
    if (mnuMB_->isVisible()) return;
    mnuMB_->popup(globalPos);
}

void DaemonMenus::ShowLogWindowMenu(const QPoint &globalPos, bool offerStartNow) {
    // Checked first, so that the items of an open menu do not appear or vanish under the pointer.
    if (mnuLogWindow_->isVisible()) return;
    mnuBRshow_->setVisible(offerStartNow);
    mnuStartNow_->setVisible(offerStartNow);
    mnuLogWindow_->popup(globalPos);
}

// Sets the caption in both menus, passing over an item that is not built or was deleted with its
// menu.
void DaemonMenus::SetStartStopCaption(const QString &caption) {
    for (QAction *item : {mnuStartStop_.data(), mnuStartStopMB_.data()})
        if (item && item->text() != caption) item->setText(caption);
}

void DaemonMenus::RefreshRunState() {
    // A pause shows "Start" too: the item starts processing anew.
    SetStartStopCaption(state_.Running ? QStringLiteral("Stop") : QStringLiteral("Start"));
}

void DaemonMenus::RefreshFromState() {
    RefreshRunState();
    setChecked(mnuMonitor_, state_.ActivityMonitorOpen);
    setChecked(mnuShowLastMessageBar_, state_.MessageBarShown);
    setChecked(mnuOnTop_, state_.Layout.MessageWindowOnTop);
}

void DaemonMenus::SetMonitorChecked(bool checked) { setChecked(mnuMonitor_, checked); }

void DaemonMenus::StartStopClick() {
    // The caption the user saw names the action, so a change of the run
    // state while the menu was open is not turned into its opposite.
    QString caption;
    // Both items get their captions together, so the tray's can stand for either. The run state
    // decides only when neither item exists.
    if (mnuStartStop_)
        caption = mnuStartStop_->text();
    else if (mnuStartStopMB_)
        caption = mnuStartStopMB_->text();
    else
        caption = state_.Running ? QStringLiteral("Stop") : QStringLiteral("Start");
    const QString action = caption == QLatin1String("Start") ? QStringLiteral("Start") : QStringLiteral("Stop");
    if (actions_.StartStop) actions_.StartStop(action);
    // The caption follows the state the action really left, not the one that was asked for.
    RefreshRunState();
}

void DaemonMenus::ReloadClick() {
    if (actions_.Reload) actions_.Reload();
    RefreshRunState();
}

void DaemonMenus::EndDaemonClick() {
    if (actions_.EndDaemon) actions_.EndDaemon();
}

void DaemonMenus::SaveClick() {
    // An unset MainWindowMinimized counts as not minimised, and the save goes ahead.
    if (actions_.MainWindowMinimized && actions_.MainWindowMinimized()) {
        if (actions_.Beep) actions_.Beep();
        return;
    }
    if (actions_.SaveWindowSettings) actions_.SaveWindowSettings();
}

void DaemonMenus::AboutClick() {
    if (actions_.ShowAboutBox) actions_.ShowAboutBox();
}

void DaemonMenus::SetupClick() {
    if (actions_.StartConfigurationManager) actions_.StartConfigurationManager();
}

// Relies on addItem having restored the check: a checked item means the monitor is open and is to
// be hidden. Opening sets just the check here; the next refresh takes it from ActivityMonitorOpen
// again.
void DaemonMenus::MonitorClick() {
    const bool open = mnuMonitor_ ? mnuMonitor_->isChecked() : state_.ActivityMonitorOpen;
    if (open) {
        SetMonitorChecked(false);
        state_.ActivityMonitorOpen = false;
        ports_.Activity->HideActivityMonitor();
    } else {
        SetMonitorChecked(true);
        ports_.Activity->OpenActivityMonitor();
    }
}

void DaemonMenus::MessageBarClick() {
    // The check still shows the old state, so its opposite is wanted: unchecked gives shown =
    // true.
    const bool shown = !(mnuShowLastMessageBar_ ? mnuShowLastMessageBar_->isChecked() : state_.MessageBarShown);
    setChecked(mnuShowLastMessageBar_, shown);
    if (actions_.SetMessageBarShown) actions_.SetMessageBarShown(shown);
    // Written after the call, so if that throws the flag keeps its old value and the next refresh
    // puts the check back.
    state_.MessageBarShown = shown;
}

void DaemonMenus::OnTopClick() {
    const bool onTop = !(mnuOnTop_ ? mnuOnTop_->isChecked() : state_.Layout.MessageWindowOnTop);
    // The check is what the layout saves, even when the window refuses.
    setChecked(mnuOnTop_, onTop);
    // Stored before the window is asked, the reverse of MessageBarClick, so a failure there does
    // not lose the choice.
    state_.Layout.MessageWindowOnTop = onTop;
    Guarded("the bar just keeps its old stacking",
            [&] { if (actions_.SetMessageBarOnTop) actions_.SetMessageBarOnTop(onTop); });
}

void DaemonMenus::ClearErrorsClick() {
    // The shared counter and the number on the bar are reset together; otherwise the bar would go
    // on showing the old count.
    state_.ErrorCount = 0;
    ports_.MessageBar->ShowErrorCount(0);
}

void DaemonMenus::ClearLogClick() {
    if (actions_.ClearLogWindow) actions_.ClearLogWindow();
}

void DaemonMenus::BufferSizeClick() {
    if (actions_.ShowBufferSizeDialog) actions_.ShowBufferSizeDialog(QString::number(state_.LogBufferSize));
}

void DaemonMenus::StartNowClick() {
    // The selector is read now, not when the menu opened: a reload in
    // between rebuilds both the table and the selector.
    const int selected = actions_.SelectedLogIndex ? actions_.SelectedLogIndex() : state_.SelectedLog;
    // Entry 0 of the selector is "All", so entry 1 is table index 0 and entry 3 is index 2. "All",
    // no selection (-1) and an entry beyond the table all end here without a change.
    const int index = selected - 1;
    if (selected <= 0 || !state_.ValidIndex(index)) return;
    const QDateTime now = actions_.Time ? actions_.Time->Now() : QDateTime::currentDateTime();
    // The next polling round finds it due.
    state_.Dirsifters[index].NextRun = FormatMomentText(now.addSecs(1));
}

} // namespace brv
