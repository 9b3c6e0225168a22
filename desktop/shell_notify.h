#pragma once
// Change notifications for the desktop folder, written to the system log in
// readable form. Three pieces, kept apart as the daemon's other windows
// expect them:
//  - ShellNotify registers a recursive folder watch (platform/) on the
//    desktop folder and posts each change to one window as a ShellNotifyEvent;
//  - WindowSubclasser puts an event filter in front of a window's own event
//    handling and hands those events to a handler, passing everything on;
//  - MainShellNotify is the main window's InitShellNotify, ResetShellNotify
//    and HandleShellNotify on top of the two.
// Nothing starts it by default: the facility is kept ready for an operator
// who wants to see what happens on the desktop.
#include <QEvent>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace brv {

class FolderTreeWatch;
struct FolderTreeChange;
class LogWriter;

// The shell's event codes, under their standard names.
namespace ShellEvent {
constexpr quint32 RenameItem = 0x1;
constexpr quint32 Create = 0x2;
constexpr quint32 Delete = 0x4;
constexpr quint32 MkDir = 0x8;
constexpr quint32 RmDir = 0x10;
constexpr quint32 Attributes = 0x800;
constexpr quint32 UpdateDir = 0x1000;
constexpr quint32 UpdateItem = 0x2000;
constexpr quint32 UpdateImage = 0x8000;
constexpr quint32 RenameFolder = 0x20000;
constexpr quint32 FreeSpace = 0x40000;
constexpr quint32 ExtendedEvent = 0x4000000;
} // namespace ShellEvent

// "SHCNE_CREATE" and the like; the empty text for a code outside the table.
QString ShellEventName(quint32 event);

// One item of a notification: a file-system path, or for the few events
// that carry a number (image index, drive mask, extended event, product
// code) that number.
struct ShellItem {
    bool Present = false;
    QString Path;
    qint64 Value = 0;

    static ShellItem FromPath(const QString &path) { return ShellItem{true, path, 0}; }
    static ShellItem FromValue(qint64 value) { return ShellItem{true, QString(), value}; }
};

struct ShellNotification {
    quint32 Event = 0;
    ShellItem First;
    ShellItem Second;
};

// The name the file manager shows for an item (its last path part), empty
// when it names nothing; and its file-system path, empty when it has none.
QString ShellItemDisplayName(const ShellItem &item);
QString ShellItemPath(const ShellItem &item);

// The lines one notification is logged as, in order.
QStringList FormatShellNotification(const ShellNotification &n);

// The message a registered window receives for each change.
class ShellNotifyEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = QEvent::Type(QEvent::User + 1025);
    explicit ShellNotifyEvent(ShellNotification n) : QEvent(kType), Notification(std::move(n)) {}
    ShellNotification Notification;
};

// Registration with the desktop folder's watch.
class ShellNotify : public QObject {
    Q_OBJECT
public:
    // The folder that stands for the desktop; tests give a temporary one.
    explicit ShellNotify(QString desktopFolder = DefaultDesktopFolder(), QObject *parent = nullptr);
    ~ShellNotify() override;

    // The user's desktop folder.
    static QString DefaultDesktopFolder();
    QString DesktopFolder() const { return desktopFolder_; }

    // False when already registered, when the desktop folder is missing or
    // when the watch is refused; otherwise every change anywhere below the
    // folder reaches `window` as a ShellNotifyEvent.
    bool RegisterShellNotify(QObject *window);
    // False when nothing is registered; the watch ends otherwise.
    bool UnregisterShellNotify();
    // Not 0 while registered.
    int NotificationId() const { return notificationId_; }

private:
    void onChange(const FolderTreeChange &c);
    void post(quint32 event, const QString &first, const QString &second = QString());
    void close();

    QString desktopFolder_;
    QPointer<QObject> window_;
    std::unique_ptr<FolderTreeWatch> watch_;
    int notificationId_ = 0;
    int lastId_ = 0;
};

// Window subclassing: an event filter in front of the window's own
// handling. The window carries the property "OldWndProc" while subclassed,
// and "ObjectPtr" when an owner object was given.
class WindowSubclasser : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(QObject *window, const ShellNotification &)>;
    explicit WindowSubclasser(Handler onShellNotify, QObject *parent = nullptr);
    ~WindowSubclasser() override;

    // True at once when the window is already subclassed. On failure a
    // warning box says why and the answer is false.
    bool SubclassWindow(QObject *window, QObject *owner = nullptr);
    // False when the window was not subclassed.
    bool UnsubclassWindow(QObject *window);
    static bool IsSubclassed(const QObject *window);
    // How many windows this subclasser still serves (and lets go at its end).
    qsizetype WindowsHeld() const { return windows_.size(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Handler onShellNotify_;
    QList<QPointer<QObject>> windows_;
};

// What the main window forwards: its InitShellNotify and ResetShellNotify.
class ShellNotifyControl {
public:
    virtual ~ShellNotifyControl() = default;
    virtual void InitShellNotify() = 0;
    virtual void ResetShellNotify() = 0;
};

// The main window's side: subclass it, register it, log each change.
class MainShellNotify : public QObject, public ShellNotifyControl {
    Q_OBJECT
public:
    MainShellNotify(QObject &mainWindow, LogWriter &log, QString desktopFolder = ShellNotify::DefaultDesktopFolder(),
                    QObject *parent = nullptr);

    void InitShellNotify() override;
    void ResetShellNotify() override;
    // One notification as system log lines; a line that cannot be written
    // is skipped.
    void HandleShellNotify(const ShellNotification &n);

    ShellNotify &notify() { return notify_; }
    WindowSubclasser &subclasser() { return subclasser_; }

private:
    QObject &window_;
    LogWriter &log_;
    ShellNotify notify_;
    WindowSubclasser subclasser_;
};

} // namespace brv
