/*
 * Builds the daemon's main window and turns what the user does in it into changes of the shared
 * state and calls on the daemon. The window holds widgets and emits signals; the controller
 * listens, updates DaemonState and then calls a port or one of the MainWindowActions callbacks,
 * which DaemonMainWindowActions binds to a Daemon. Log rows may lag behind while a catch-up is
 * stored: showing the window, counting rows or removing the first one runs it first. Stored
 * placement is in twips, while the widgets work in pixels.
 */
#include "desktop/main_window.h"

#include "common/guard.h"
#include "common_ui/command_toolbar.h"
#include "common_ui/log_frame.h"
#include "common_ui/window_place.h"
#include "desktop/shell_notify.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <exception>

#include "common/log_buffers.h"
#include "core/config_manager.h"
#include "core/daemon.h"
#include "core/registry_settings.h"
#include "core/window_layout.h"

namespace brv {
namespace {

int toPixels(int twips) { return TwipsToPixels(twips); }
int toTwips(int pixels) { return PixelsToTwips(pixels); }

} // namespace

frmMain::frmMain(QWidget *parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Brimvale Daemon"));
    // Has to come first: the selector connected further down is created in there.
    buildToolbars();

    auto *central = new QWidget(this);
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(5, 2, 5, 2);

    fraMain = new LogFrame({{QStringLiteral("Timestamp"), QStringLiteral("Message")}}, central);
    // These two are shortcuts to widgets that belong to the frame; they must not be deleted or
    // used after it.
    chkLogWindow = fraMain->chkLogWindow;
    lvLogwindow = fraMain->lvLogwindow;
    connect(fraMain, &LogFrame::MenuRequested, this, &frmMain::LogWindowMenuRequested);
    outer->addWidget(fraMain, 1);
    setCentralWidget(central);

    sbStatusBar = new QStatusBar(this);
    sbStatusBar->setObjectName(QStringLiteral("sbStatusBar"));
    sbPanel1 = new QLabel(sbStatusBar);
    sbPanel1->setObjectName(QStringLiteral("sbPanel1"));
    sbStatusBar->addWidget(sbPanel1, 1);
    setStatusBar(sbStatusBar);

    cmdStartStop = new QPushButton(QStringLiteral("Start"), this);
    cmdStartStop->setObjectName(QStringLiteral("cmdStartStop"));
    cmdStartStop->setToolTip(QStringLiteral("start/stop Dirsifters"));
    // The button is never put in a layout and stays hidden here, yet its caption and enabled state
    // are still kept up to date by ShowRunState and SetStartStopButtonEnabled.
    cmdStartStop->hide();

    // Narrower than this the toolbar and the selector no longer fit; the
    // height keeps the list at least a few rows tall.
    SetLeastFrameSize(*this, QSize(toPixels(kMinWidthTwips), toPixels(kMinHeightTwips)),
                      QSize(0, minimumSizeHint().height()));
    resize(toPixels(7950), toPixels(5295));

    // activated fires for a choice by the user, not for setCurrentIndex. Code that changes the
    // selection itself must call the controller's SelectLogClick if the log is to follow.
    connect(cmbSelectLog, &QComboBox::activated, this, &frmMain::SelectLogClicked);
    // Unlike the selector's signal, this one also fires when the program changes the box. The
    // mapping is needed because Qt numbers the states differently: partially checked is 1 and
    // checked is 2 there, while the daemon uses 1 for checked and 2 for greyed.
    connect(chkLogWindow, &QCheckBox::stateChanged, this, [this](int s) {
        Q_EMIT LogWindowClicked(s == Qt::Checked ? 1 : s == Qt::PartiallyChecked ? 2 : 0);
    });
    // Greyed is a state the configuration sets; the user only checks and unchecks.
    connect(chkLogWindow, &QCheckBox::clicked, this, [this] {
        // A click on a greyed box moves it to checked. Tristate is then switched off, so the next
        // click goes to unchecked and further clicks never reach grey again.
        if (chkLogWindow->checkState() != Qt::PartiallyChecked) chkLogWindow->setTristate(false);
    });
}

void frmMain::buildToolbars() {
    // The keys must match the strings ToolbarButtonClick compares with; a key that has no branch
    // there does nothing when clicked.
    Toolbar1 = new CommandToolbar(QStringLiteral("Toolbar1"),
                                  {
                                      {"", ""},
                                      {"exit", "End Daemon"},
                                      {"", ""},
                                      {"save", "Save Configuration"},
                                      {"load", "Reload Configuration"},
                                      {"", ""},
                                      {"manager", "Configuration Manager"},
                                      {"", ""},
                                      {"stop", "Stop Daemon"},
                                      {"start", "Start Daemon"},
                                      {"", ""},
                                      {"clear", "Clear Logwindow"},
                                      {"", ""},
                                      {"monitor", "Toggle Monitor"},
                                      {"launchpad", "Toggle Launchpad"},
                                  },
                                  *this);
    connect(Toolbar1, &CommandToolbar::Clicked, this, &frmMain::ToolbarButtonClicked);
    // Processing is stopped at load: only "start" makes sense.
    ToolbarButton(QStringLiteral("stop"))->setEnabled(false);

    auto *holder = new QWidget;
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(toPixels(150), 2, 4, 2);
    row->setSpacing(toPixels(210) - 2);
    txtSelect = new QLabel(QStringLiteral("Select Dirsifter :"), holder);
    txtSelect->setObjectName(QStringLiteral("txtSelect"));
    QFont bold = txtSelect->font();
    bold.setBold(true);
    txtSelect->setFont(bold);
    cmbSelectLog = new QComboBox(holder);
    cmbSelectLog->setObjectName(QStringLiteral("cmbSelectLog"));
    cmbSelectLog->setToolTip(QStringLiteral("select which log to display"));
    cmbSelectLog->setMinimumWidth(toPixels(3255));
    // The selector widens to fit its longest entry, with the minimum width above as its lower
    // limit.
    cmbSelectLog->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cmbSelectLog->setMaxVisibleItems(20);
    txtSelect->setBuddy(cmbSelectLog);
    row->addWidget(txtSelect);
    row->addWidget(cmbSelectLog);
    row->addStretch(1);
    Toolbar2 = AddHolderToolbar(QStringLiteral("Toolbar2"), holder, *this);
}

// Override cursors are stacked for the whole application, so any left pushed would keep the wait
// pointer on after this window is gone.
frmMain::~frmMain() {
    while (busyDepth_ > 0) SetBusyPointer(false);
}

QAction *frmMain::ToolbarButton(const QString &key) const { return Toolbar1->Button(key); }

QAction *frmMain::ToolbarButtonAt(int index) const { return Toolbar1->ButtonAt(index); }

void frmMain::ClickToolbarButton(const QString &key) { Toolbar1->Click(key); }

// The check box itself is left enabled, or a log that was switched off could not be switched on
// again.
void frmMain::SetLogControlsEnabled(bool enabled) {
    lvLogwindow->setEnabled(enabled);
    cmbSelectLog->setEnabled(enabled);
    ToolbarButton(QStringLiteral("clear"))->setEnabled(enabled);
}

void frmMain::SetCaption(const QString &caption) { setWindowTitle(caption); }

void frmMain::SetStatusText(const QString &text) { sbPanel1->setText(text); }

void frmMain::SetBusyPointer(bool busy) {
    // Counted, so a refill inside a load does not end the load's pointer.
    if (busy) {
        // Each push needs exactly one restore: after busy, busy, not busy the depth is 1 and the
        // wait pointer still shows.
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        ++busyDepth_;
    } else if (busyDepth_ > 0) {
        // Reached only with a push of this window outstanding, so a surplus call cannot remove a
        // cursor that other code has set.
        QGuiApplication::restoreOverrideCursor();
        --busyDepth_;
    }
}

void frmMain::SetInputEnabled(bool enabled) { setEnabled(enabled); }

void frmMain::ShowMainWindow() {
    // show() alone would leave a minimised window minimised.
    if (isMinimized()) showNormal();
    else show();
    BringToFront(*this);
}

void frmMain::ShowRunState(const QString &buttonCaption, const QString & /*menuCaption*/, bool stopEnabled,
                           bool startEnabled) {
    // The menus' captions are the tray's and the message bar's own.
    cmdStartStop->setText(buttonCaption);
    ToolbarButton(QStringLiteral("stop"))->setEnabled(stopEnabled);
    ToolbarButton(QStringLiteral("start"))->setEnabled(startEnabled);
}

void frmMain::SetStartStopButtonEnabled(bool enabled) { cmdStartStop->setEnabled(enabled); }

void frmMain::SetLogColumns(int timestampTwips, int messageTwips) { fraMain->SetColumns(timestampTwips, messageTwips); }

bool frmMain::GetLogColumns(int &timestampTwips, int &messageTwips) const {
    fraMain->GetColumns(timestampTwips, messageTwips);
    return true;
}

void frmMain::SetLogWindowCheckState(int state) {
    // Values other than 1 and 2 count as unchecked. Setting the state the box already has emits
    // nothing, so the log is not cleared and refilled in that case.
    const Qt::CheckState s = state == 1 ? Qt::Checked : state == 2 ? Qt::PartiallyChecked : Qt::Unchecked;
    if (s == Qt::PartiallyChecked) chkLogWindow->setTristate(true);
    // A change of state reaches the box's handler through LogWindowClicked.
    chkLogWindow->setCheckState(s);
}

// The name is matched without regard to case. A family that is not installed returns false and
// leaves the font and the column as they were.
bool frmMain::SetLogWindowFont(const QString &family) {
    for (const QString &f : QFontDatabase::families()) {
        if (f.compare(family, Qt::CaseInsensitive) != 0) continue;
        QFont font = lvLogwindow->font();
        font.setFamily(family);
        font.setBold(false);
        font.setItalic(false);
        font.setStrikeOut(false);
        font.setUnderline(false);
        lvLogwindow->setFont(font);
        // The room a timestamp needs depends on the font, so the first column is worked out again
        // after the new font is set.
        lvLogwindow->setColumnWidth(0, fraMain->TimestampWidth(lvLogwindow->columnWidth(0)));
        return true;
    }
    return false;
}

void frmMain::SetLogWindowFontSize(double size) {
    // Written as a negated comparison so that NaN is turned away too; size <= 0 would be false for
    // it and let it through.
    if (!(size > 0) || size > 1000) return;
    QFont font = lvLogwindow->font();
    font.setPointSizeF(size);
    lvLogwindow->setFont(font);
    lvLogwindow->setColumnWidth(0, fraMain->TimestampWidth(lvLogwindow->columnWidth(0)));
}

void frmMain::SetSelectorItems(const QStringList &items) {
    // Filling an emptied selector makes entry 0 current, and an empty list leaves the index at -1.
    // Neither emits activated, so the shown log does not change by this alone.
    cmbSelectLog->clear();
    cmbSelectLog->addItems(items);
}

void frmMain::SelectSelectorItem(int index) { cmbSelectLog->setCurrentIndex(index); }

void frmMain::ResetShellNotify() {
    if (shellNotify_) shellNotify_->ResetShellNotify();
}

void frmMain::UnloadWindows() { hide(); }

bool frmMain::GetPlacement(int &top, int &left, int &width, int &height) const {
    // The frame's place and size, title bar included, as they are stored.
    const QRect g = FramePlacement(*this);
    top = toTwips(g.y());
    left = toTwips(g.x());
    width = toTwips(g.width());
    height = toTwips(g.height());
    return true;
}

void frmMain::SetPlacement(int top, int left, int width, int height) {
    // The list needs room below its frame: a window smaller than this is
    // raised to it, as its own resizing would do.
    if (width < kMinWidthTwips) width = kMinWidthTwips;
    if (height < 2175) height = kMinHeightTwips;
    SetFramePlacement(*this, QRect(toPixels(left), toPixels(top), toPixels(width), toPixels(height)));
}

// Full screen counts as well: in each of these states the frame is not at the size the window
// returns to.
bool frmMain::IsMinimizedOrMaximized() const { return isMinimized() || isMaximized() || isFullScreen(); }

void frmMain::closeEvent(QCloseEvent *event) {
    // Closing only hides: the daemon ends through its own end commands.
    event->ignore();
    hide();
}

void frmMain::changeEvent(QEvent *event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !isMinimized()) return;
    // A minimised window leaves the taskbar; the tray icon brings it back.
    // Hidden once the state change is through, not from inside it.
    QTimer::singleShot(0, this, [this] {
        // Tested again because the window may have been restored before the timer ran. With this
        // as the timer's context, the call is dropped if the window is destroyed first.
        if (isMinimized()) hide();
    });
}

void frmMain::AddRow(const QString &timestamp, const QString &text, int mType) {
    fraMain->AddRow(timestamp, text, mType, true);
    // Scrolling lays the whole list out again: once per pass of the event
    // loop while the window is seen, never for a hidden one (a busy round
    // writes thousands of lines a second).
    if (!isVisible() || scrollPending_) return;
    // If a thousand rows arrive before the event loop runs, the first one queues the scroll and
    // the others return above, so the list scrolls once.
    scrollPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared as the scroll runs, so that the next row added can queue another.
        scrollPending_ = false;
        lvLogwindow->scrollToBottom();
    });
}

void frmMain::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    // The missing rows must be in the list before the scroll, or the view would stop short of the
    // newest one. This is also where rows added while hidden get their scroll.
    catchUpRows();
    lvLogwindow->scrollToBottom();
}

void frmMain::RemoveFirstRow() {
    // Without the catch-up, the row removed would be the first of an outdated list.
    catchUpRows();
    fraMain->RemoveFirstRow();
}

int frmMain::RowCount() const {
    catchUpRows();
    return fraMain->RowCount();
}

bool frmMain::RowsSeen() const { return isVisible(); }

// Only one catch-up is held: a newer one replaces one that has not run yet. It must stay callable
// until then, since it runs at some later show, count or removal.
void frmMain::RowsBehind(std::function<void()> catchUp) { catchUp_ = std::move(catchUp); }

void frmMain::catchUpRows() const {
    // Nothing is behind, which is the usual case, so callers may ask as often as they like.
    if (!catchUp_) return;
    // Taken out first: the catch-up rebuilds the list through this window.
    const std::function<void()> catchUp = std::move(catchUp_);
    // A moved-from std::function may still hold something, so it is emptied explicitly. Otherwise
    // a rebuild that asks for RowCount would come back here and could start the catch-up again.
    // Being gone already, a catch-up that fails is not retried.
    catchUp_ = nullptr;
    Guarded("the rows added so far stay, as after a refill that stopped", [&] { catchUp(); });
}

void frmMain::Clear() { fraMain->Clear(); }

void frmMain::SetFrameCaption(const QString &caption) { fraMain->setTitle(caption); }

// ---------------------------------------------------------------------------

MainWindowController::MainWindowController(frmMain &window, DaemonState &state, DaemonPorts &ports,
                                           MainWindowActions actions, QObject *parent)
    : QObject(parent), window_(window), state_(state), ports_(ports), actions_(std::move(actions)) {
    connect(&window_, &frmMain::ToolbarButtonClicked, this, &MainWindowController::ToolbarButtonClick);
    connect(&window_, &frmMain::SelectLogClicked, this, &MainWindowController::SelectLogClick);
    connect(&window_, &frmMain::LogWindowClicked, this, &MainWindowController::LogWindowClick);
    connect(&window_, &frmMain::LogWindowMenuRequested, this, &MainWindowController::LogWindowMenu);
}

// Runs f and turns a failure into one error line, such as "ERROR-MAINWINDOW: Error during log
// selection [reason]". The report is guarded in its turn, so an error while reporting does not
// reach Qt's signal code either.
void MainWindowController::guarded(const QString &what, const std::function<void()> &f) {
    const std::optional<QString> description = FailureOf(f);
    if (!description) return;
    Guarded("what failed is reported and the daemon goes on", [&] {
        if (actions_.ReportError)
            actions_.ReportError(QStringLiteral("ERROR-MAINWINDOW: Error during ") + what + QStringLiteral(" [") + *description + QStringLiteral("]"));
    });
}

void MainWindowController::ToolbarButtonClick(const QString &key) {
    // Once the shutdown has begun nothing may start processing again.
    if (state_.ShuttingDown) return;
    // Actions are optional: one that was not set makes its button do nothing, where calling an
    // empty std::function would throw.
    const auto run = [](const std::function<void()> &f) {
        if (f) f();
    };
    guarded(QStringLiteral("toolbar action [") + key + QStringLiteral("]"), [&] {
        if (key == QLatin1String("exit")) {
            // The NT build tells a connected monitor first; the shutdown
            // tells it again.
            if (state_.Build.NtBuild && state_.MonitorLinkOn) ports_.Monitor->SendEnd();
            run(actions_.EndDaemon);
        } else if (key == QLatin1String("save")) {
            run(actions_.SaveWindowSettings);
        } else if (key == QLatin1String("load")) {
            run(actions_.Reload);
        } else if (key == QLatin1String("manager")) {
            run(actions_.StartConfigurationManager);
        } else if (key == QLatin1String("stop")) {
            if (actions_.StartStop) actions_.StartStop(QStringLiteral("Stop"));
        } else if (key == QLatin1String("start")) {
            if (actions_.StartStop) actions_.StartStop(QStringLiteral("Start"));
        } else if (key == QLatin1String("clear")) {
            run(actions_.ClearLogWindow);
        } else if (key == QLatin1String("monitor")) {
            ToggleActivityMonitor();
        } else if (key == QLatin1String("launchpad")) {
            ToggleLaunchPad();
        }
    });
}

void MainWindowController::SelectLogClick(int index) {
    // The NT build ignores a click with nothing selected; the other build
    // passes it on, and the refill leaves the list as it is.
    if (state_.Build.NtBuild && index == -1) return;
    // Set before the refill, which takes no argument and so has to learn the choice from the
    // shared state.
    state_.SelectedLog = index;
    guarded(QStringLiteral("log selection"), [&] {
        if (actions_.RefillLogWindow) actions_.RefillLogWindow();
    });
}

void MainWindowController::LogWindowClick(int checkState) {
    // Greyed (2) counts as off, the same as unchecked.
    const bool on = checkState == 1;
    state_.LogWindowEnabled = on;
    window_.SetLogControlsEnabled(on);
    window_.Clear();
    if (!on) return; // the buffers are kept: checking the box shows them again
    state_.NextLogRow = 1;
    // Switching the log on goes back to "All": with Dirsifter 4 selected, the index becomes 0. An
    // empty selector stays at -1.
    if (window_.cmbSelectLog->currentIndex() >= 0) window_.SelectSelectorItem(0);
    // Called by hand because setting the index in code does not emit activated. It stores the
    // selection and refills the list just cleared.
    SelectLogClick(window_.cmbSelectLog->currentIndex());
}

void MainWindowController::LogWindowMenu(const QPoint &globalPos) {
    const int selected = window_.cmbSelectLog->currentIndex();
    // Entry 3 is Dirsifter 2. The range tests below come before at(), so the table is not read
    // with an index outside it; with "All" or no selection the first test already fails.
    const int index = selected - 1;
    // Only an enabled Dirsifter can be started now; "All", a disabled one
    // and one on standby cannot.
    const bool offerStartNow = selected > 0 && index < state_.Dirsifters.size() && index < state_.DirsifterCount &&
                               state_.Dirsifters.at(index).ENABLED == 1;
    guarded(QStringLiteral("log-window menu"), [&] {
        if (actions_.ShowLogWindowMenu) actions_.ShowLogWindowMenu(globalPos, offerStartNow);
    });
}

void MainWindowController::ToggleActivityMonitor() {
    // The flag alone decides the direction. The tray's check mark is set in both branches, so it
    // agrees whether the toggle came from the toolbar or elsewhere.
    if (state_.ActivityMonitorOpen) {
        ports_.Tray->SetMonitorMenuChecked(false);
        state_.ActivityMonitorOpen = false;
        ports_.Activity->HideActivityMonitor();
    } else {
        ports_.Tray->SetMonitorMenuChecked(true);
        ports_.Activity->OpenActivityMonitor();
    }
}

void MainWindowController::ToggleLaunchPad() {
    state_.LaunchPadShown = !state_.LaunchPadShown;
    if (state_.LaunchPadShown) {
        ports_.LaunchPad->ShowLaunchPad();
    } else {
        // Dirsifter indexes start at 0, so -1 stands for none: hiding the pad drops the choice,
        // and it has to be made again after the next show.
        state_.LaunchPadTarget = -1;
        ports_.LaunchPad->UnloadLaunchPad();
    }
    // Written last: if showing or unloading the pad throws, the stored setting keeps its former
    // value.
    if (actions_.WriteDaemonSetting)
        actions_.WriteDaemonSetting(QStringLiteral("ShowLP"),
                                    state_.LaunchPadShown ? QStringLiteral("True") : QStringLiteral("False"));
}

MainWindowActions DaemonMainWindowActions(Daemon &daemon) {
    // The callbacks copy this pointer, so the Daemon must outlive the returned actions and any
    // controller holding them. Its parts are looked up at each call, not when the actions are
    // made.
    Daemon *d = &daemon;
    MainWindowActions a;
    a.StartStop = [d](const QString &action) { d->runState().StartStop(action); };
    a.Reload = [d] { d->loader().Reload(); };
    a.EndDaemon = [d] { d->EndDaemon(); };
    a.SaveWindowSettings = [d] { d->registrySettings().SaveWindowSettings(true); };
    a.StartConfigurationManager = [d] { d->ShowConfigurationManager(); };
    a.ClearLogWindow = [d] { d->logWindow().ClearLogWindow(); };
    a.RefillLogWindow = [d] { d->logWindow().RefillLogWindow(); };
    a.WriteDaemonSetting = [d](const QString &name, const QString &value) {
        WriteRegistrySetting(d->registrySettings().store(), kDaemonRegistryKey, name, value);
    };
    // This is where failures caught by the controller's guarded end up, as a line in the daemon's
    // log.
    a.ReportError = [d](const QString &text) { d->log().WriteLog(QStringLiteral("S"), text, 2); };
    return a;
}

} // namespace brv
