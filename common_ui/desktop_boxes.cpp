/*
 * Installs a presenter that turns each MessageBoxes request into a modal QMessageBox and
 * translates the clicked button back into a MessageAnswer.
 */
#include "common_ui/desktop_boxes.h"

#include <QMessageBox>

#include "common/message_box.h"

namespace brv {

void InstallDesktopMessageBoxes() {
    // The MessageAnswer passed in is ignored; the result comes from the dialog alone.
    MessageBoxes::SetPresenter([](const QString &title, const QString &text, MessageIcon icon, MessageButtons buttons,
                                  MessageAnswer) {
        QMessageBox box;
        box.setWindowTitle(title);
        QString shown = text;
        // "a\r\nb" becomes "a\nb"; a lone "\r" stays.
        shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        box.setText(shown);
        switch (icon) {
        case MessageIcon::Critical: box.setIcon(QMessageBox::Critical); break;
        case MessageIcon::Exclamation: box.setIcon(QMessageBox::Warning); break;
        case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
        case MessageIcon::Question: box.setIcon(QMessageBox::Question); break;
        case MessageIcon::None: break;
        }
        switch (buttons) {
        case MessageButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
        case MessageButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case MessageButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        }
        // Blocks in a nested event loop until the box closes. Escape counts as Cancel for OkCancel
        // and as No for YesNo.
        const int r = box.exec();
        if (r == QMessageBox::Cancel) return MessageAnswer::Cancel;
        if (r == QMessageBox::Yes) return MessageAnswer::Yes;
        if (r == QMessageBox::No) return MessageAnswer::No;
        // Ok is also the result for any code not matched above.
        return MessageAnswer::Ok;
    });
}

} // namespace brv
