/*
 * Builds the monitor's parts, wires their signals together and runs the program from start to end.
 * The parts share one MonitorState: Startup sets its first values, the handlers change it, and the
 * log reads the selected view and buffer size from it. Clicks in the window and menus arrive here
 * as signals and are handed on to the link, the log or the settings. Startup must come before the
 * other calls, since FirstInstance, set there, decides whether closing the window or quitting runs
 * ShutdownMonitor. That shutdown can be reached by several ways but does its work once.
 */
#include "monitor/monitor_program.h"


#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QTreeWidget>
#include <exception>

#include "common/guard.h"
#include "common/message_box.h"
#include "common/registry_store.h"
#include "common_ui/about_box.h"
#include "common_ui/buffer_size_dialog.h"
#include "common_ui/message_bar.h"
#include "monitor/link_client.h"
#include "monitor/monitor_about.h"
#include "monitor/monitor_log.h"
#include "monitor/monitor_menus.h"
#include "monitor/monitor_settings.h"
#include "monitor/monitor_state.h"
#include "monitor/monitor_window.h"
#include "monitor/setup_dialog.h"
#include "platform/manager_program.h"
#include "platform/x11_windows.h"

namespace brv {
namespace {

} // namespace

// 1, 4, 0 gives "Brimvale Remote Monitor - v1.4.0". A second instance looks for the first one's
// window by this text, so both must build it the same way.
QString MonitorProgram::Caption(int major, int minor, int revision) {
    return QStringLiteral("Brimvale Remote Monitor - v") + QString::number(major) + QLatin1Char('.') +
           QString::number(minor) + QLatin1Char('.') + QString::number(revision);
}

// The order of creation matters: the log, the settings and the link are handed references to
// objects made before them, and the signals are connected once all of them exist.
MonitorProgram::MonitorProgram(MonitorOptions options, RegistryStore &registry, QObject *parent)
    : QObject(parent), options_(std::move(options)), registry_(registry), state_(std::make_unique<MonitorState>()) {
    state_->Version = MonitorVersion{options_.Major, options_.Minor, options_.Revision};
    window_ = std::make_unique<frmLogwindow>();
    // The monitor's bar starts empty.
    messageBar_ = std::make_unique<frmMessage>(QString());
    menus_ = std::make_unique<frmMenus>();
    // The log keeps a reference to the clock, so a clock given in the options must outlive this
    // object.
    log_ = std::make_unique<MonitorLog>(*state_, *window_, messageBar_.get(),
                                        options_.clock ? *options_.clock : systemClock_);
    settings_ = std::make_unique<MonitorSettings>(*state_, registry_, *window_, messageBar_.get(), menus_.get());
    link_ = std::make_unique<MonitorLinkClient>(*state_, *window_, *log_, *settings_);

    connect(window_.get(), &frmLogwindow::ToolbarButtonClicked, this, &MonitorProgram::ToolbarButtonClick);
    connect(window_.get(), &frmLogwindow::SelectLogClicked, this, &MonitorProgram::SelectLogClick);
    connect(window_.get(), &frmLogwindow::LogWindowClicked, this, &MonitorProgram::LogWindowClick);
    connect(window_.get(), &frmLogwindow::LogWindowMenuRequested, menus_.get(), &frmMenus::ShowLogWindowMenu);
    connect(messageBar_.get(), &frmMessage::MenuRequested, menus_.get(), &frmMenus::ShowMessageBarMenu);
    connect(menus_.get(), &frmMenus::ClearClicked, this, [this] { log_->ClearLogWindow(); });
    connect(menus_.get(), &frmMenus::BuffersizeClicked, this, &MonitorProgram::ShowBufferSizeDialog);
    connect(menus_.get(), &frmMenus::OnTopClicked, this, [this](bool checked) { messageBar_->SetOnTop(checked); });
    // Closing the window ends the whole program, but not in a second instance, where FirstInstance
    // is still false and there is nothing to stop or save.
    window_->SetUnloadHandler([this] {
        if (state_->FirstInstance) ShutdownMonitor();
    });
    // The message bar takes its place when it is created.
    settings_->ApplyMessageBarLayout();
}

MonitorProgram::~MonitorProgram() {
    // The link and the log refer to the window: they go first.
    link_.reset();
    settings_.reset();
    log_.reset();
}

// A window system from the options is used but not owned. Otherwise one is created at the first
// call and kept for later ones.
WindowSystem &MonitorProgram::windows() {
    if (options_.Windows) return *options_.Windows;
    if (!ownWindows_) ownWindows_ = CreateWindowSystem();
    return *ownWindows_;
}

// The dialogs are locals of the callers, so a RunModal hook must not keep the reference after it
// returns.
void MonitorProgram::runModal(QDialog &dialog) {
    if (options_.RunModal) options_.RunModal(dialog);
    else dialog.exec();
}

bool MonitorProgram::Startup() {
    // Set before the instance check, because ActivatePreviousInstance takes the title to search
    // for from this window.
    window_->setWindowTitle(Caption(options_.Major, options_.Minor, options_.Revision));
    state_->FirstInstance = false;
    if (options_.PreviousInstanceRunning) {
        ActivatePreviousInstance();
        return false;
    }
    // These values are in place before LoadSettings runs below, which works on the same state.
    state_->FirstInstance = true;
    state_->LogBufferSize = 75;
    state_->MessageBarShown = false;
    state_->DefaultPort = 4455;
    state_->ManagerVersionText = QStringLiteral("5.6");
    state_->UseIPC = false;

    window_->lvLogwindow->setHeaderLabels({QStringLiteral("Timestamp"), QStringLiteral("Message")});
    window_->SetLogColumns(1800, 1800);
    state_->Connected = false;

    settings_->LoadSettings();
    settings_->LoadHostHistory();

    // Both a host and the AutoConnect flag are needed. ToggleConnection connects only while
    // Connected is false, hence the reset above.
    if (!state_->AutoConnectHost.isEmpty() && state_->AutoConnect) {
        window_->cmbRemote->setEditText(state_->AutoConnectHost);
        // The window comes up all the same; the user sees why.
        if (const auto failure = FailureOf([&] { link_->ToggleConnection(); }))
            MessageBoxes::Show(QStringLiteral("BrimvaleMon"), QStringLiteral("DEBUG") + *failure);
    }
    window_->show();
    return true;
}

void MonitorProgram::ShutdownMonitor() {
    if (shutDown_) return;
    // Set before any other step: closing windows or ending the loop can lead back here through the
    // unload handler or aboutToQuit, and the nested call then returns at once.
    shutDown_ = true;
    Guarded("a STOP that cannot be delivered never keeps the program from ending", [&] {
        if (state_->Connected) link_->SendRequest(MonitorKeyword::Stop);
    });
    settings_->SaveHostHistory();
    // The buffer size dialog lives on the stack of ShowBufferSizeDialog; rejecting it ends its
    // modal loop so that function can return.
    if (bufferDialog_) bufferDialog_->reject();
    menus_->MnuLogWIndow->hide();
    menus_->mnuMB->hide();
    messageBar_->close();
    window_->Unload();
    // With quitting_ set the event loop is already on its way out, so exit is not asked for again.
    if (options_.EndProcess) options_.EndProcess();
    else if (!quitting_) QCoreApplication::exit(0);
}

void MonitorProgram::WatchSession(QGuiApplication &app) {
#ifndef QT_NO_SESSIONMANAGER
    // The session manager may end the process right after this without a
    // quit: what the session added to the history is kept all the same.
    connect(&app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) {
        // A second instance leaves Startup before the history is loaded, so it has none to save;
        // after a shutdown it has been saved already.
        if (state_->FirstInstance && !shutDown_) settings_->SaveHostHistory();
    });
#endif
    connect(&app, &QCoreApplication::aboutToQuit, this, [this] {
        if (!state_->FirstInstance) return;
        quitting_ = true;
        ShutdownMonitor();
    });
}

void MonitorProgram::ActivatePreviousInstance() {
    const QString caption = window_->windowTitle();
    // This window carries the very caption searched for, so it is hidden before the lookup.
    window_->hide();
    Guarded("a window system that cannot be asked brings nothing up", [&] {
        const WindowLookup found = windows().FindWindowByTitle(caption);
        if (!found.Found) return;
        windows().RestoreWindow(found.Window);
        windows().ActivateWindow(found.Window);
    });
}

void MonitorProgram::StartConfigurationManager() {
    ManagerStartNotes notes;
    notes.Starting = [this] { log_->AddSystemLine(QStringLiteral("Start Configuration Manager"), 0); };
    Guarded("a manager that cannot be started or shown is not; the monitor runs on", [&] {
        // The title depends on ManagerVersionText, which Startup sets, so this is called after
        // Startup.
        ShowOrStartConfigurationManager(windows(), ConfigurationManagerTitle(state_->ManagerVersionText), registry_,
                                        kMonitorRegistryKey, notes);
    });
}

void MonitorProgram::ToolbarButtonClick(const QString &key) {
    // An exception from any button ends in the message box below, such as the one ToggleConnection
    // throws for a port beyond 16 bits. A key without a branch does nothing.
    const std::optional<QString> failure = FailureOf([&] {
        if (key == QLatin1String("connect")) {
            link_->ToggleConnection();
        } else if (key == QLatin1String("clear")) {
            log_->ClearLogWindow();
        } else if (key == QLatin1String("manager")) {
            StartConfigurationManager();
        } else if (key == QLatin1String("save")) {
            settings_->SaveSettings();
        } else if (key == QLatin1String("load")) {
            settings_->LoadSettings();
        } else if (key == QLatin1String("stop")) {
            // The button sends StopD, while ShutdownMonitor sends Stop.
            link_->SendRequest(MonitorKeyword::StopD);
        } else if (key == QLatin1String("start")) {
            link_->SendRequest(MonitorKeyword::StartD);
        } else if (key == QLatin1String("mbar")) {
            if (state_->MessageBarShown) messageBar_->hide();
            else messageBar_->show();
            // The flag must change along with the bar: MonitorLog passes lines to the bar only
            // while it is set.
            state_->MessageBarShown = !state_->MessageBarShown;
        } else if (key == QLatin1String("exit")) {
            ShutdownMonitor();
        } else if (key == QLatin1String("setup")) {
            frmSetup setup(*state_, *settings_, options_.ProgramFolder, window_.get());
            runModal(setup);
        } else if (key == QLatin1String("about")) {
            frmAbout about(MonitorAboutInfo(options_.Major, options_.Minor, options_.Revision), window_.get());
            runModal(about);
        }
    });
    if (failure) MessageBoxes::Show(QStringLiteral("BrimvaleMon"), QStringLiteral("DEBUG") + *failure);
}

void MonitorProgram::SelectLogClick(int index) {
    Guarded("a view that cannot be refilled keeps what it shows", [&] {
        if (index < 0) return;
        // Without a connection the selector goes back to its first entry, and SelectedLog and the
        // rows stay as they are.
        if (!state_->Connected) {
            if (window_->cmbSelectLog->count() > 0) window_->cmbSelectLog->setCurrentIndex(0);
            return;
        }
        if (index == 0) {
            state_->SelectedLog = 0;
            log_->RefreshLogView(QString());
            return;
        }
        // The index doubles as the buffer slot: AddLogLine files the lines of Dirsifter 3 in slot
        // 3, so entry 3 of the selector must be that Dirsifter.
        state_->SelectedLog = index;
        const QString text = window_->cmbSelectLog->itemText(index);
        const int close = text.indexOf(QLatin1Char(']'));
        // For "[3] Invoices" the bracket is at 2, and the text from 4 on, past the blank, is
        // "Invoices". An entry without a bracket gives an empty name.
        log_->RefreshLogView(close < 0 ? QString() : text.mid(close + 2));
    });
}

// While the log window is unchecked, AddLogLine returns before it fills the buffers, so lines
// arriving then are missing from the view later on too; the message bar can still show them.
void MonitorProgram::LogWindowClick(bool checked) {
    frmLogwindow &w = *window_;
    w.lvLogwindow->setEnabled(checked);
    w.cmbSelectLog->setEnabled(checked);
    w.ToolbarButton(QStringLiteral("mbar"))->setEnabled(checked);
    w.ClearRows();
    if (!checked) return;
    state_->NextLogRow = 1;
    if (w.cmbSelectLog->currentIndex() >= 0) w.cmbSelectLog->setCurrentIndex(0);
    // Called directly because setting an index the selector already has signals no change. An
    // empty selector gives -1, which SelectLogClick ignores.
    SelectLogClick(w.cmbSelectLog->currentIndex());
}

void MonitorProgram::ShowBufferSizeDialog() {
    // The typed text is stored first, so if that throws, the old size and the log remain. A new
    // size empties the rows and all buffers and sets the error count to zero.
    frmBuffersizeSetup dialog(state_->LogBufferSize, [this](const QString &typed, int size) {
        settings_->WriteSetting(QStringLiteral("BufferSize"), typed);
        state_->LogBufferSize = size;
        log_->ClearLogWindow();
    }, window_.get());
    // Lets ShutdownMonitor close the dialog while it is open; reset afterwards because the dialog
    // dies with this function.
    bufferDialog_ = &dialog;
    runModal(dialog);
    bufferDialog_ = nullptr;
}

} // namespace brv
