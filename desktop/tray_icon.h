#pragma once
// The daemon's notification-area icon on the desktop: QSystemTrayIcon under
// the tray logic of tray_model.h, the pictures, and the tray menu, whose
// items DaemonMenus (menus.h) supplies.
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "desktop/tray_model.h"

class QAction;
class QMenu;

namespace brv {

class DaemonMenus;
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
    void SetMonitorMenuChecked(bool checked) override;

    // Fills the tray menu with the items of `menus`; their handlers run
    // held, so clicks on the icon meanwhile are dropped. Until then the
    // menu holds only "Cancel".
    void InstallMenu(DaemonMenus &menus);

    // A click on the icon; dropped while the tray menu is open.
    void IconClicked(TrayMouse kind, int button);

    // The tray menu (mnuSysTray), shown by a right click on the icon.
    QMenu *Menu() const { return menu_.get(); }
    // An item of the tray menu by its name ("mnuStartStop", ...); null when
    // there is none.
    QAction *MenuItem(const QString &name) const;
    QAction *StartStopAction() const { return MenuItem(QStringLiteral("mnuStartStop")); }
    TrayController &Controller() { return *controller_; }

Q_SIGNALS:
    // A left click on the icon once the daemon is up: show the main window
    // in its normal state.
    void ShowMainWindowRequested();

private:
    void buildMenu();
    void popUpMenu();

    DaemonState &state_;
    std::unique_ptr<QMenu> menu_;
    QPointer<DaemonMenus> menus_;
    std::unique_ptr<QtTrayBackend> backend_;
    std::unique_ptr<TrayController> controller_;
};

} // namespace brv
