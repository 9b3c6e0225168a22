/*
 * Passes the daemon's message-bar calls on to the frmMessage window and keeps DaemonState in step
 * with it. ApplyLayout carries the stored state to the window; PlacementChanged and the setters
 * carry changes back, so a later save finds the current values.
 */
#include "desktop/message_bar_daemon.h"

#include <algorithm>

namespace brv {

DaemonMessageBar::DaemonMessageBar(DaemonState &state, frmMessage &bar, QObject *parent)
    : QObject(parent), state_(state), bar_(bar) {
    // Whatever moves the bar (the user's drag, the handle, the window
    // manager) is what the next save writes.
    connect(&bar_, &frmMessage::PlacementChanged, this, [this](int left, int top, int width) {
        state_.Layout.MessageWindowLeft = left;
        state_.Layout.MessageWindowTop = top;
        state_.Layout.MessageWindowWidth = width;
    });
}

void DaemonMessageBar::ShowLogLine(int errorCount, int mType, const QString &text) {
    bar_.ShowLogLine(errorCount, mType, text);
}

void DaemonMessageBar::SetBackColour(int red, int green, int blue) {
    // Out-of-range parts are pulled to the nearest limit, 300 to 255 and -5 to 0, because QColor
    // would otherwise be invalid.
    bar_.SetBackColour(QColor(std::clamp(red, 0, 255), std::clamp(green, 0, 255), std::clamp(blue, 0, 255)));
}

void DaemonMessageBar::ShowErrorCount(int errorCount) { bar_.ShowErrorCount(errorCount); }

void DaemonMessageBar::ApplyLayout() {
    const WindowLayout &layout = state_.Layout;
    bar_.SetPlacement(layout.MessageWindowLeft, layout.MessageWindowTop, layout.MessageWindowWidth);
    bar_.SetOnTop(layout.MessageWindowOnTop);
    bar_.setVisible(state_.MessageBarShown);
    bar_.SetMessageText(QString());
}

void DaemonMessageBar::SetShown(bool shown) {
    // The window changes first, then the flag that ApplyLayout reads.
    bar_.setVisible(shown);
    state_.MessageBarShown = shown;
}

void DaemonMessageBar::SetOnTop(bool onTop) {
    bar_.SetOnTop(onTop);
    state_.Layout.MessageWindowOnTop = onTop;
}

void DaemonMessageBar::ClearErrorCounter() {
    // Both are reset, so the bar and the shared counter agree.
    state_.ErrorCount = 0;
    bar_.ShowErrorCount(0);
}

} // namespace brv
