#pragma once
// The daemon's notification-area icon on the desktop: QSystemTrayIcon under
// the tray logic of tray_model.h, the pictures, and the tray menu with its
// run-state items.
#include <QIcon>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "desktop/tray_model.h"

class QAction;
class QMenu;

namespace brv {

class LogWriter;
class QtTrayBackend;

// The picture of one tray frame by name (see AllTrayPictureNames); never
// null: where the SVG cannot be drawn a plain painted picture stands in.
QIcon TrayPicture(const QString &name);

class TrayIcon : public QObject, public TrayPort {
    Q_OBJECT
public:
    TrayIcon(DaemonState &state, LogWriter &log, QObject *parent = nullptr);
    // For tests and callers without a log writer.
    TrayIcon(DaemonState &state, TrayController::LogSink log, QObject *parent = nullptr);
    ~TrayIcon() override;

    void InitSystemTray() override;
    void RemoveSystemTray() override;
    void CycleSystemTrayIcon(int frame) override;
    void ModifySystemTray() override;
    void ModifyTrayTooltip(const QString &text) override;
    void SetStartupAnimation(bool on) override;
    void CycleStartupIcon(int frame);
    void RestartSystemTray();

    // The tray menu's "Start"/"Stop" item calls this with the action its
    // caption names; "End Daemon" calls the end handler.
    void SetStartStopHandler(std::function<void(const QString &action)> handler);
    void SetEndDaemonHandler(std::function<void()> handler);
    // Sets the "Start"/"Stop" caption; it also follows Running on its own
    // whenever the run state reaches the tray or the menu opens.
    void SetStartStopCaption(const QString &caption);

    // A click on the icon; dropped while the tray menu is open.
    void IconClicked(TrayMouse kind, int button);

    // The tray menu (mnuSysTray), shown by a right click on the icon.
    QMenu *Menu() const { return menu_.get(); }
    QAction *StartStopAction() const { return startStop_; }
    TrayController &Controller() { return *controller_; }

Q_SIGNALS:
    // A left click on the icon once the daemon is up: show the main window
    // in its normal state.
    void ShowMainWindowRequested();

private:
    void buildMenu();
    void refreshStartStopCaption();
    void popUpMenu();

    DaemonState &state_;
    std::unique_ptr<QMenu> menu_;
    QAction *startStop_ = nullptr;
    std::unique_ptr<QtTrayBackend> backend_;
    std::unique_ptr<TrayController> controller_;
    std::function<void(const QString &)> startStopHandler_;
    std::function<void()> endHandler_;
};

} // namespace brv
