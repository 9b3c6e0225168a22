/*
 * Shows the connection settings in a modal dialog and stores them on Save. The controls are filled
 * from MonitorState in the constructor and not read back until SaveClick, which updates both the
 * state and the registry, so Cancel has nothing to undo there. The port is checked twice by the
 * same rule: as a warning when its box loses the focus, and as a condition for saving. Clearing
 * the host history stands apart from this and takes effect at once.
 */
#include "monitor/setup_dialog.h"

#include <QCheckBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "common/message_box.h"
#include "common/number_reader.h"
#include "common/twips.h"
#include "common_ui/window_place.h"
#include "monitor/monitor_settings.h"
#include "monitor/monitor_state.h"
#include "monitor/startup_shortcut.h"

namespace brv {

frmSetup::frmSetup(MonitorState &state, MonitorSettings &settings, QString programFolder, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      state_(state), settings_(settings), programFolder_(std::move(programFolder)) {
    setObjectName(QStringLiteral("frmSetup"));
    setWindowTitle(QStringLiteral("Setup Brimvale Monitor"));
    setModal(true);

    fraSetup = new QGroupBox(QStringLiteral("Configuration"), this);
    QFont bold = fraSetup->font();
    bold.setBold(true);
    fraSetup->setFont(bold);
    // Children take over the group box's bold font, so each control is given this plain one and
    // only the caption stays bold.
    QFont plain = font();
    plain.setBold(false);
    auto *grid = new QGridLayout(fraSetup);
    grid->setContentsMargins(8, 4, 8, 6);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);

    Label1 = new QLabel(QStringLiteral("Default remote-port number :"), fraSetup);
    txtPort = new QLineEdit(QStringLiteral("4455"), fraSetup);
    txtPort->setMaximumWidth(70);
    chkAutoConnect = new QCheckBox(QStringLiteral("AutoConnect"), fraSetup);
    Label2 = new QLabel(QStringLiteral("Host :"), fraSetup);
    txtHost = new QLineEdit(fraSetup);
    txtHost->setEnabled(false);
    cmdClearHistory = new QPushButton(QStringLiteral("Clear Host &History"), fraSetup);
    chkUseIPC = new QCheckBox(QStringLiteral("Use IPC Connection"), fraSetup);
    cmdSave = new QPushButton(QStringLiteral("&Save"), fraSetup);
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), fraSetup);
    for (QWidget *w : {static_cast<QWidget *>(Label1), static_cast<QWidget *>(txtPort),
                       static_cast<QWidget *>(chkAutoConnect), static_cast<QWidget *>(Label2),
                       static_cast<QWidget *>(txtHost), static_cast<QWidget *>(cmdClearHistory),
                       static_cast<QWidget *>(chkUseIPC), static_cast<QWidget *>(cmdSave),
                       static_cast<QWidget *>(cmdCancel)})
        w->setFont(plain);
    Label1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label2->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    grid->addWidget(Label1, 0, 0, 1, 2);
    grid->addWidget(txtPort, 0, 2, Qt::AlignLeft);
    grid->addWidget(chkAutoConnect, 1, 0);
    grid->addWidget(Label2, 1, 1);
    grid->addWidget(txtHost, 1, 2);
    grid->addWidget(cmdClearHistory, 2, 0);
    grid->addWidget(chkUseIPC, 2, 1, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(cmdSave, 2);
    buttons->addWidget(cmdCancel, 1);
    grid->addLayout(buttons, 3, 0, 1, 3);
    grid->setColumnStretch(2, 1);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(TwipsToPixels(120), TwipsToPixels(120), TwipsToPixels(120), TwipsToPixels(90));
    outer->addWidget(fraSetup);

    setTabOrder(txtPort, chkAutoConnect);
    setTabOrder(chkAutoConnect, txtHost);
    setTabOrder(txtHost, cmdClearHistory);
    setTabOrder(cmdClearHistory, chkUseIPC);
    setTabOrder(chkUseIPC, cmdSave);
    setTabOrder(cmdSave, cmdCancel);

    // The host can be edited only while AutoConnect is ticked; unticking it greys the box but
    // keeps the text.
    connect(chkAutoConnect, &QCheckBox::stateChanged, this,
            [this](int s) { txtHost->setEnabled(s != Qt::Unchecked); });
    connect(cmdClearHistory, &QPushButton::clicked, this, &frmSetup::ClearHistoryClick);
    connect(cmdSave, &QPushButton::clicked, this, &frmSetup::SaveClick);
    connect(cmdCancel, &QPushButton::clicked, this, &frmSetup::CancelClick);
    txtPort->installEventFilter(this);

    // Load: from the settings in memory.
    txtPort->setText(QString::number(state_.DefaultPort));
    chkAutoConnect->setChecked(state_.AutoConnect);
    // Ticking the box emits stateChanged only if its state really changes, so the host box is also
    // set directly.
    txtHost->setEnabled(state_.AutoConnect);
    txtHost->setText(state_.AutoConnectHost);
    chkUseIPC->setChecked(state_.UseIPC);
    // The design's inside, 4575 x 2175 twips, in the middle of the screen.
    setFixedSize(TwipsToPixels(kWidthTwips), TwipsToPixels(kHeightTwips));
    // Comes after the size is fixed, so that the centring works with the final size.
    CentreOnScreen(*this);
}

// Accepts 1025 to 32767: 1024 and 32768 are both refused, and the caller's port is then left
// alone. The lower bound is stricter than in MonitorSettings::ReadPortSetting, which takes a
// stored port from 1 up.
bool frmSetup::PortFromText(const QString &text, int &port) {
    if (!IsWholeNumberText(text)) return false;
    // Beyond 32767 is no value: the 16-bit port cannot hold it.
    const std::optional<int> p = ReadNumber16Value(text);
    if (!p || *p <= 1024) return false;
    port = *p;
    return true;
}

bool frmSetup::CheckPort() {
    int port = 0;
    if (PortFromText(txtPort->text(), port)) return true;
    MessageBoxes::Show(QStringLiteral("VALUE NOT NUMERICAL"),
                       QStringLiteral("Default-port value must be numerical (>1024)"), MessageIcon::Exclamation);
    // Puts the cursor back in the port box once the message is closed, ready for a correction.
    txtPort->setFocus();
    return false;
}

// Looks only at the port box losing the focus, and passes the event on in every case. While one
// check is waiting, checkQueued_ keeps further focus losses from queuing a second message.
bool frmSetup::eventFilter(QObject *watched, QEvent *event) {
    if (watched == txtPort && event->type() == QEvent::FocusOut && !checkQueued_) {
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        // Leaving for another window or the box's own popup is no leaving;
        // Cancel may be pressed with a bad port.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            checkQueued_ = true;
            // Waits until the event loop runs again: only then has the focus settled, so
            // focusWidget() can tell whether Cancel took it, and no message box opens in the
            // middle of a focus change. With the dialog as context, the call is dropped if the
            // dialog is destroyed first.
            QTimer::singleShot(0, this, [this] {
                checkQueued_ = false;
                // The dialog may have been closed in the meantime, and a message about its port
                // would then be out of place.
                if (!isVisible() || focusWidget() == cmdCancel) return;
                CheckPort();
            });
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Not tied to Save: pressing Cancel afterwards does not bring the hosts back into the list.
void frmSetup::ClearHistoryClick() { settings_.ClearHostHistory(); }

// The port is tested before anything is stored, so a refused one leaves all the settings unchanged
// and the dialog open.
void frmSetup::SaveClick() {
    // A port the check refuses is never stored: it would name no daemon.
    int port = 0;
    if (!PortFromText(txtPort->text(), port)) {
        // Repeats the test for its side effects, the message and the return of the focus to the
        // port box.
        CheckPort();
        return;
    }
    state_.DefaultPort = port;
    // Stores the text as typed, not the parsed number. ReadPortSetting applies the same two number
    // tests when loading, so a text accepted here is accepted there.
    settings_.WriteSetting(QStringLiteral("RemotePort"), txtPort->text());
    state_.AutoConnect = chkAutoConnect->checkState() != Qt::Unchecked;
    // This entry is written as a word and read back through BoolValue.
    settings_.WriteSetting(QStringLiteral("AutoConnect"), state_.AutoConnect ? QStringLiteral("True") : QStringLiteral("False"));
    state_.AutoConnectHost = txtHost->text();
    // Stored even when AutoConnect is off, so the host is there again when the box is next ticked.
    settings_.WriteSetting(QStringLiteral("AutoConnectHost"), state_.AutoConnectHost);
    state_.UseIPC = chkUseIPC->checkState() != Qt::Unchecked;
    // Must be exactly "1" for on, since LoadSettings compares with that text and takes anything
    // else as off.
    settings_.WriteSetting(QStringLiteral("UseIPC"), state_.UseIPC ? QStringLiteral("1") : QStringLiteral("0"));
    // Brings the start-up shortcut into line with the tick at every save, whether or not the tick
    // changed.
    if (state_.AutoConnect) CreateStartupShortcut(programFolder_);
    else DeleteStartupShortcut();
    accept();
}

// Closes without touching state or registry, as the edits exist only in the controls.
void frmSetup::CancelClick() { reject(); }

} // namespace brv
