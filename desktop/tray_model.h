#pragma once
// The tray icon without widgets: which picture and tip every tray method
// shows, no-tray mode, the start-up animation and the icon's mouse clicks.
// The notification-area icon itself sits behind TrayBackend, so tests drive
// all of this with a fake and the desktop plugs in QSystemTrayIcon.
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <stdexcept>

#include "core/daemon_ports.h"
#include "core/daemon_state.h"

namespace brv {

// The shell shows at most this many characters of a tip.
constexpr int kTrayTipLimit = 63;
// Interval of the start-up animation.
constexpr int kStartupFrameMs = 50;
// How often a daemon without a notification area looks for one: a desktop
// panel often starts after the programs of the session.
constexpr int kTrayWatchMs = 3000;

inline const QString kTrayTipStarting = QStringLiteral("Brimvale Daemon is starting up...");
inline const QString kTrayTipIdle = QStringLiteral("Brimvale Daemon is idle");
inline const QString kTrayTipRunning = QStringLiteral("Brimvale Daemon is running");

// Picture names; each is one icon resource (see TrayPicture in tray_icon.h).
// Start-up frames 0..5, activity frames 0..3, 5 (idle) and 6 (end of round),
// and the plain idle and running icons. Empty when there is no such frame.
QString StartupPictureName(int index);
QString ActivityPictureName(int index);
inline const QString kIdlePicture = QStringLiteral("idle");
inline const QString kRunningPicture = QStringLiteral("running");
// Every picture the tray can show.
QStringList AllTrayPictureNames();

// The tip as the shell shows it: up to the first zero character, at most
// kTrayTipLimit characters, never half a surrogate pair.
QString TrayTipText(const QString &text);

// What one add or modify hands to the notification area.
struct TrayRecord {
    QString Picture;
    QString Tip;
    bool operator==(const TrayRecord &) const = default;
};

// A failure of the notification area that the tray methods handle.
class TrayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one notification-area icon. Add shows it (again, when the shell lost
// it), Modify updates it, Remove takes it away. Failures throw.
class TrayBackend {
public:
    virtual ~TrayBackend() = default;
    virtual bool SystemTrayAvailable() const = 0;
    virtual void Add(const TrayRecord &record) = 0;
    virtual void Modify(const TrayRecord &record) = 0;
    virtual void Remove() = 0;
};

// One icon as the daemon holds it: picture, tip and the state of the last
// call (0 removed or never added, 1 added, 2 modified).
class NotifyIcon {
public:
    explicit NotifyIcon(TrayBackend &backend) : backend_(backend) {}
    int State() const { return state_; }
    QString Icon;
    void SetTooltip(const QString &text) { tooltip_ = text; }
    QString Tooltip() const { return tooltip_; }
    void Add();
    void Modify();
    void Remove();

private:
    TrayRecord record() const { return TrayRecord{Icon, TrayTipText(tooltip_)}; }

    TrayBackend &backend_;
    QString tooltip_;
    int state_ = 0;
    TrayRecord last_;
};

enum class TrayMouse { Down, Up, DblClick };

// The tray methods the daemon calls (through TrayIcon, its tray port), the
// start-up animation timer tmrStartupIcon and the decoding of the icon's
// clicks.
class TrayController : public QObject {
    Q_OBJECT
public:
    using LogSink = std::function<void(const QString &kind, const QString &message, int mType)>;

    TrayController(DaemonState &state, TrayBackend &backend, LogSink log = {}, QObject *parent = nullptr);
    ~TrayController() override;

    void InitSystemTray();
    void RemoveSystemTray();
    void CycleSystemTrayIcon(int frame);
    void ModifySystemTray();
    void ModifyTrayTooltip(const QString &text);
    void SetStartupAnimation(bool on);

    void CycleStartupIcon(int frame);
    // Takes the icon away and puts it back by run state; the caller stops
    // its own restart timer.
    void RestartSystemTray();
    // One tick of tmrStartupIcon.
    void StartupTick();
    bool StartupAnimationRunning() const { return tmrStartupIcon_.isActive(); }

    // One look for a notification area that was missing: when one has come,
    // the icon goes into it with the picture and tip the daemon's state asks
    // for. The watch timer calls it every kTrayWatchMs while none is there.
    void WatchForTray();
    bool WatchingForTray() const { return tmrTrayWatch_.isActive(); }

    // The icon, or null before InitSystemTray, after RemoveSystemTray and
    // where no notification area exists.
    const NotifyIcon *Tray() const { return tray_.get(); }

    // A mouse event of the icon. Events that arrive while an earlier one is
    // still being handled (the tray menu open, a menu command busy) are
    // dropped.
    void MouseEvent(TrayMouse kind, int button);
    // Runs f as an icon handler: clicks meanwhile are dropped. For menu
    // commands started from the icon.
    void RunHeld(const std::function<void()> &f);
    bool MouseHeld() const { return mouseHeld_ > 0; }

Q_SIGNALS:
    // A left click once the daemon is up: bring up the main window.
    void ShowMainWindowRequested();
    // A right click: open the tray menu.
    void TrayMenuRequested();

private:
    void Tray_MouseUp(int button);
    // Add then Modify, so an icon the shell lost comes back.
    void show(const QString &picture, const QString &tip);
    bool usable();
    void reportTrayError();
    void setTrayMissing(bool missing);

    DaemonState &state_;
    TrayBackend &backend_;
    LogSink log_;
    std::unique_ptr<NotifyIcon> tray_;
    QTimer tmrStartupIcon_;
    QTimer tmrTrayWatch_;
    bool trayMissing_ = false;
    bool missingLogged_ = false;
    bool errorBoxOpen_ = false;
    int mouseHeld_ = 0;
};

} // namespace brv
