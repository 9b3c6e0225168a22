#include "common_ui/buffer_size_dialog.h"

#include <QApplication>
#include <QFocusEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "common/message_box.h"
#include "common/number_reader.h"

namespace brv {
namespace {

int toPixels(int twips) { return static_cast<int>(std::lround(twips / 15.0)); }

void showInvalid() {
    MessageBoxes::Show(QStringLiteral("Invalid Value"), QStringLiteral("Value must be numerical (1-500)!"),
                       MessageIcon::Information, MessageButtons::Ok);
}

} // namespace

std::optional<int> ReadBufferSizeText(const QString &text) {
    if (!IsWholeNumberText(text)) return std::nullopt;
    const std::optional<int> size = ReadNumber16Value(text);
    if (!size || *size < 1 || *size > 500) return std::nullopt;
    return size;
}

frmBuffersizeSetup::frmBuffersizeSetup(int currentSize, Accept onOk, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      onOk_(std::move(onOk)) {
    setObjectName(QStringLiteral("frmBuffersizeSetup"));
    setWindowTitle(QStringLiteral("Buffersize Setup"));

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 6, 8, 8);
    Frame1 = new QGroupBox(QStringLiteral("LogWindow Buffersize Configuration"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    QFont bold = Frame1->font();
    bold.setBold(true);
    Frame1->setFont(bold);
    outer->addWidget(Frame1);

    // The frame's caption is bold; what is inside it is not (set in so many
    // words, or the children would inherit the frame's bold).
    QFont plain = font();
    plain.setBold(false);
    auto *rows = new QVBoxLayout(Frame1);
    rows->setSpacing(8);
    auto *entry = new QHBoxLayout;
    Label1 = new QLabel(QStringLiteral("Logwindow Buffersize :"), Frame1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(plain);
    txtBuffer = new QLineEdit(QString::number(currentSize), Frame1);
    txtBuffer->setObjectName(QStringLiteral("txtBuffer"));
    txtBuffer->setFont(plain);
    txtBuffer->setMaximumWidth(toPixels(735));
    txtBuffer->setAlignment(Qt::AlignRight);
    txtBuffer->installEventFilter(this);
    Label2 = new QLabel(QStringLiteral("lines"), Frame1);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setFont(plain);
    entry->addWidget(Label1);
    entry->addWidget(txtBuffer);
    entry->addWidget(Label2);
    entry->addStretch(1);
    rows->addLayout(entry);

    auto *buttons = new QHBoxLayout;
    cmdOk = new QPushButton(QStringLiteral("&Ok"), Frame1);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setFont(plain);
    cmdOk->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), Frame1);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    cmdCancel->setFont(plain);
    buttons->addStretch(1);
    buttons->addWidget(cmdOk);
    buttons->addWidget(cmdCancel);
    rows->addLayout(buttons);
    connect(cmdOk, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { CancelClick(); });

    // The design size, grown where the desktop's font needs more room.
    const QSize design(toPixels(kWidthTwips), toPixels(kHeightTwips));
    setFixedSize(design.expandedTo(sizeHint()));
    txtBuffer->setFocus();
    txtBuffer->selectAll();
}

bool frmBuffersizeSetup::CheckText() {
    if (ReadBufferSizeText(txtBuffer->text())) return true;
    showInvalid();
    txtBuffer->setFocus();
    txtBuffer->selectAll();
    return false;
}

bool frmBuffersizeSetup::OkClick() {
    const QString typed = txtBuffer->text();
    const std::optional<int> size = ReadBufferSizeText(typed);
    if (!size) {
        CheckText();
        return false;
    }
    if (onOk_) onOk_(typed, *size);
    accept();
    return true;
}

void frmBuffersizeSetup::CancelClick() { reject(); }

void frmBuffersizeSetup::checkAfterLeaving() {
    checkQueued_ = false;
    if (!isVisible()) return;
    QWidget *now = QApplication::focusWidget();
    if (now == txtBuffer) return;
    // A click on a button makes its own decision: OK checks the text itself
    // (once, not twice), and Cancel throws it away. Tabbing onto them is a
    // leaving of the box like any other.
    if (leaveReason_ == Qt::MouseFocusReason && (now == cmdOk || now == cmdCancel)) return;
    CheckText();
}

bool frmBuffersizeSetup::eventFilter(QObject *watched, QEvent *event) {
    if (watched == txtBuffer) {
        if (event->type() == QEvent::FocusIn) {
            // After a click the press would place the cursor: select once
            // the click is through.
            QTimer::singleShot(0, txtBuffer, [e = txtBuffer] { e->selectAll(); });
            txtBuffer->selectAll();
        } else if (event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            // Another window taking over (including the message box itself)
            // is no leaving of the box.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && !checkQueued_) {
                checkQueued_ = true;
                leaveReason_ = reason;
                QTimer::singleShot(0, this, [this] { checkAfterLeaving(); });
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace brv
