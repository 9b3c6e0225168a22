#pragma once
// The daemon's side of the message bar: the log writer's and the polling
// round's port, and the bar's place, on-top state and visibility kept in
// step with DaemonState (state.Layout, state.MessageBarShown), which the
// registry settings load and save.
#include <QObject>

#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "common_ui/message_bar.h"

namespace brv {

class DaemonMessageBar : public QObject, public MessageBarPort {
    Q_OBJECT
public:
    // The bar is the caller's and outlives this object.
    DaemonMessageBar(DaemonState &state, frmMessage &bar, QObject *parent = nullptr);

    // MessageBarPort
    void ShowLogLine(int errorCount, int mType, const QString &text) override;
    void SetBackColour(int red, int green, int blue) override;
    void ShowErrorCount(int errorCount) override;

    // After every load of the stored layout: the stored place and width
    // (at least 2000 twips), the on-top state, shown or hidden by
    // MessageBarShown, and the text emptied.
    void ApplyLayout();
    // The tray menu's "MessageBar": shows or hides the bar; MessageBarShown
    // follows.
    void SetShown(bool shown);
    // The bar menu's "Always On Top"; the state is what a save stores.
    void SetOnTop(bool onTop);
    bool OnTop() const { return state_.Layout.MessageWindowOnTop; }
    // The bar menu's "Clear Errorcounter".
    void ClearErrorCounter();

    frmMessage &bar() { return bar_; }

private:
    DaemonState &state_;
    frmMessage &bar_;
};

} // namespace brv
