/*
 * Turns changes under the desktop folder into Windows-style shell notifications and writes them to
 * the log as text. A folder watch reports a change to ShellNotify, which maps it to an event code
 * and posts it to the main window as a Qt event. WindowSubclasser, an event filter on that window,
 * sees the event first and hands its notification to MainShellNotify, which formats it into lines
 * and logs them one by one. InitShellNotify sets this chain up and ResetShellNotify takes it down.
 * Being subclassed is recorded on the window itself, being registered in a nonzero
 * notificationId_.
 */
#include "desktop/shell_notify.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QWidget>

#include "common/guard.h"
#include "common/message_box.h"
#include "core/log_writer.h"
#include "platform/folder_tree_watch.h"

namespace brv {

// Compares the whole value, not single bits, so a mask has a name just when it equals a listed
// one: 0x2381F is 0x1F + 0x3800 + 0x20000 and is found, while 0x3 gives a null string.
QString ShellEventName(quint32 event) {
    switch (event) {
    case 0x1: return QStringLiteral("SHCNE_RENAMEITEM");
    case 0x2: return QStringLiteral("SHCNE_CREATE");
    case 0x4: return QStringLiteral("SHCNE_DELETE");
    case 0x8: return QStringLiteral("SHCNE_MKDIR");
    case 0x10: return QStringLiteral("SHCNE_RMDIR");
    case 0x20: return QStringLiteral("SHCNE_MEDIAINSERTED");
    case 0x40: return QStringLiteral("SHCNE_MEDIAREMOVED");
    case 0x80: return QStringLiteral("SHCNE_DRIVEREMOVED");
    case 0x100: return QStringLiteral("SHCNE_DRIVEADD");
    case 0x200: return QStringLiteral("SHCNE_NETSHARE");
    case 0x400: return QStringLiteral("SHCNE_NETUNSHARE");
    case 0x800: return QStringLiteral("SHCNE_ATTRIBUTES");
    case 0x1000: return QStringLiteral("SHCNE_UPDATEDIR");
    case 0x2000: return QStringLiteral("SHCNE_UPDATEITEM");
    case 0x4000: return QStringLiteral("SHCNE_SERVERDISCONNECT");
    case 0x8000: return QStringLiteral("SHCNE_UPDATEIMAGE");
    case 0x10000: return QStringLiteral("SHCNE_DRIVEADDGUI");
    case 0x20000: return QStringLiteral("SHCNE_RENAMEFOLDER");
    case 0x2381F: return QStringLiteral("SHCNE_DISKEVENTS");
    case 0x40000: return QStringLiteral("SHCNE_FREESPACE");
    case 0x4000000: return QStringLiteral("SHCNE_EXTENDED_EVENT");
    case 0x8000000: return QStringLiteral("SHCNE_ASSOCCHANGED");
    case 0xC0581E0: return QStringLiteral("SHCNE_GLOBALEVENTS");
    case 0x7FFFFFFF: return QStringLiteral("SHCNE_ALLEVENTS");
    case 0x80000000u: return QStringLiteral("SHCNE_INTERRUPT");
    default: return QString();
    }
}

// The last part of the path, with trailing slashes ignored: "/data/Desktop/" gives "Desktop". An
// empty result means the item is absent or has no path, which the formatting code reports as
// invalid.
QString ShellItemDisplayName(const ShellItem &item) {
    if (!item.Present || item.Path.isEmpty()) return QString();
    QString path = item.Path;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    // Without a slash lastIndexOf gives -1, so the whole text is kept. For "/" the loop above
    // leaves that one character, the name comes out empty and the path itself is returned.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return name.isEmpty() ? path : name;
}

QString ShellItemPath(const ShellItem &item) { return item.Present ? item.Path : QString(); }

namespace {

// An absent item adds nothing, so an event with one path gets no "second" lines; an item that is
// present without a path is called invalid.
void itemLines(QStringList &lines, const ShellItem &item, const QString &which) {
    if (!item.Present) return;
    const QString name = ShellItemDisplayName(item);
    if (name.isEmpty()) {
        lines << which + QStringLiteral(" item is invalid");
        return;
    }
    lines << which + QStringLiteral(" item displayname: ") + name;
    lines << which + QStringLiteral(" item path: ") + ShellItemPath(item);
}

} // namespace

// The event decides how First and Second are read: as a number, a drive mask, a subcode or paths.
// The name line comes first and is empty for an unlisted code, so the result has at least one
// line.
QStringList FormatShellNotification(const ShellNotification &n) {
    QStringList lines{ShellEventName(n.Event)};
    switch (n.Event) {
    case ShellEvent::UpdateImage:
        // The value is cut to 32 bits and read as signed, so 0xFFFFFFFF prints as -1.
        lines << QStringLiteral("Index of image in system imagelist: ") + QString::number(qint32(n.First.Value));
        break;
    case ShellEvent::FreeSpace: {
        // A mask of 0 names no drive: the event's name stands alone.
        const quint32 mask = quint32(n.First.Value);
        // Bit 0 is drive A. A mask of 5 gives "A:\" and "C:\", then stops at i = 3, where 5 >> 3
        // is 0. The bound of 32 keeps the shift within the width of the mask.
        for (int i = 0; i < 32 && (mask >> i) != 0; ++i)
            if (mask & (1u << i)) lines << QChar(65 + i) + QStringLiteral(":\\");
        break;
    }
    case ShellEvent::ExtendedEvent:
        // The first value picks the subcode, which in turn decides whether the second half is an
        // item or a plain number.
        switch (qint32(n.First.Value)) {
        case 2:
            lines << QStringLiteral("SHCNEE_ORDERCHANGED");
            if (n.Second.Present) {
                const QString name = ShellItemDisplayName(n.Second);
                if (name.isEmpty()) {
                    lines << QStringLiteral("changed item is invalid");
                } else {
                    lines << QStringLiteral("changed item displayname: ") + name;
                    lines << QStringLiteral("changed item path: ") + ShellItemPath(n.Second);
                }
            }
            break;
        case 4:
            lines << QStringLiteral("SHCNEE_MSI_CHANGE")
                  << QStringLiteral("product code: ") + QString::number(qint32(n.Second.Value));
            break;
        case 5:
            lines << QStringLiteral("SHCNEE_MSI_UNINSTALL")
                  << QStringLiteral("product code: ") + QString::number(qint32(n.Second.Value));
            break;
        default:
            lines << QStringLiteral("unknown extended event")
                  << QStringLiteral("shns.dwItem2: ") + QString::number(qint32(n.Second.Value));
            break;
        }
        break;
    default:
        itemLines(lines, n.First, QStringLiteral("first"));
        itemLines(lines, n.Second, QStringLiteral("second"));
        break;
    }
    return lines;
}

// ---------------------------------------------------------------------------

ShellNotify::ShellNotify(QString desktopFolder, QObject *parent)
    : QObject(parent), desktopFolder_(std::move(desktopFolder)) {}

// The watch's callback holds a bare this, so the watch must be gone before the members it uses.
ShellNotify::~ShellNotify() { close(); }

QString ShellNotify::DefaultDesktopFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
}

// One registration at a time: a second call returns false and leaves the first running. When the
// folder cannot be watched the id stays 0, so the call can be repeated.
bool ShellNotify::RegisterShellNotify(QObject *window) {
    if (notificationId_ != 0) return false;
    // Below the desktop as well, as the shell watches its whole namespace.
    watch_ = WatchFolderTree(desktopFolder_, [this](const FolderTreeChange &c) { onChange(c); });
    if (!watch_) return false;
    window_ = window;
    notificationId_ = ++lastId_;
    return true;
}

bool ShellNotify::UnregisterShellNotify() {
    if (notificationId_ == 0) return false;
    close();
    notificationId_ = 0;
    return true;
}

// Leaves notificationId_ as it is; UnregisterShellNotify resets it, and without that a new
// registration would be refused.
void ShellNotify::close() {
    watch_.reset();
    window_.clear();
}

// A null path leaves its item at the default; an empty path that is not null still becomes an
// item.
void ShellNotify::post(quint32 event, const QString &first, const QString &second) {
    if (!window_) return;
    ShellNotification n;
    n.Event = event;
    if (!first.isNull()) n.First = ShellItem::FromPath(first);
    if (!second.isNull()) n.Second = ShellItem::FromPath(second);
    // postEvent takes ownership, so the event must come from the heap. Delivery waits for the
    // window's event loop, which keeps formatting and logging out of the watch's callback.
    QCoreApplication::postEvent(window_, new ShellNotifyEvent(std::move(n)));
}

void ShellNotify::onChange(const FolderTreeChange &c) {
    using Kind = FolderTreeChange::Kind;
    switch (c.What) {
    case Kind::Created:
        post(c.Folder ? ShellEvent::MkDir : ShellEvent::Create, c.Path);
        break;
    case Kind::Deleted:
        post(c.Folder ? ShellEvent::RmDir : ShellEvent::Delete, c.Path);
        break;
    case Kind::Renamed:
        // A rename carries two paths, logged as the first and second item.
        post(c.Folder ? ShellEvent::RenameFolder : ShellEvent::RenameItem, c.Path, c.NewPath);
        break;
    case Kind::Written:
        post(ShellEvent::UpdateItem, c.Path);
        break;
    case Kind::Attributes:
        post(ShellEvent::Attributes, c.Path);
        break;
    case Kind::RootGone:
        // Losing the watched folder itself is told as a folder removal, without looking at
        // c.Folder.
        post(ShellEvent::RmDir, c.Path);
        break;
    case Kind::Overflow:
        // Whatever was lost, the desktop as a whole is to be looked at again.
        post(ShellEvent::UpdateDir, c.Path);
        break;
    }
}

// ---------------------------------------------------------------------------

WindowSubclasser::WindowSubclasser(Handler onShellNotify, QObject *parent)
    : QObject(parent), onShellNotify_(std::move(onShellNotify)) {}

WindowSubclasser::~WindowSubclasser() {
    for (const QPointer<QObject> &w : std::as_const(windows_))
        if (w) UnsubclassWindow(w);
}

// The property is the mark, so the answer needs no list lookup and holds for a null window too,
// which is not subclassed.
bool WindowSubclasser::IsSubclassed(const QObject *window) {
    return window && window->property("OldWndProc").isValid();
}

// A window already marked returns true at once, and its stored owner is not replaced. A null
// window passes that test and ends as error 91 below.
bool WindowSubclasser::SubclassWindow(QObject *window, QObject *owner) {
    if (IsSubclassed(window)) return true;
    int error = 0;
    QString description;
    if (!window) {
        error = 91;
        description = QStringLiteral("Object variable not set");
    } else if (window->thread() != thread()) {
        // Qt refuses a filter across threads; say so instead of a silent no-op.
        error = 5;
        description = QStringLiteral("The window belongs to another thread");
    }
    if (error == 0) {
        window->installEventFilter(this);
        window->setProperty("OldWndProc", QVariant::fromValue<QObject *>(this));
        if (owner) window->setProperty("ObjectPtr", QVariant::fromValue<QObject *>(owner));
        windows_ << QPointer<QObject>(window);
        // A window that goes away takes its filter with it.
        connect(window, &QObject::destroyed, this, [this](QObject *gone) {
            // Qt clears QPointers before it emits destroyed, so the dying window's entry is
            // normally found by being null.
            windows_.removeIf([gone](const QPointer<QObject> &p) { return !p || p.data() == gone; });
        });
        return true;
    }
    // The message shows the native window id when there is one, else the object's address; a null
    // window shows as &H0. internalWinId is used because winId would create a native window just
    // for this text.
    quintptr handle = quintptr(window);
    if (auto *w = qobject_cast<QWidget *>(window); w && w->internalWinId()) handle = quintptr(w->internalWinId());
    MessageBoxes::Show(QStringLiteral("Brimvale Daemon"),
                       QStringLiteral("Error subclassing window &H") + QString::number(handle, 16).toUpper() +
                           QStringLiteral("\n\nErr# ") + QString::number(error) + QStringLiteral(": ") + description,
                       MessageIcon::Exclamation);
    return false;
}

// Setting an invalid QVariant removes a dynamic property, so IsSubclassed turns false and the
// window can be subclassed again.
bool WindowSubclasser::UnsubclassWindow(QObject *window) {
    if (!IsSubclassed(window)) return false;
    window->removeEventFilter(this);
    window->setProperty("OldWndProc", QVariant());
    window->setProperty("ObjectPtr", QVariant());
    windows_.removeIf([window](const QPointer<QObject> &p) { return !p || p.data() == window; });
    return true;
}

// The type check is what makes the cast valid. The handler runs before the window's own handling
// and gets the notification by reference, valid just during the call.
bool WindowSubclasser::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == ShellNotifyEvent::kType && onShellNotify_) {
        Guarded("an event filter: a failing handler must not keep the event from the window",
                [&] { onShellNotify_(watched, static_cast<ShellNotifyEvent *>(event)->Notification); });
    }
    // Every message goes on to the window's own handling.
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------

MainShellNotify::MainShellNotify(QObject &mainWindow, LogWriter &log, QString desktopFolder, QObject *parent)
    : QObject(parent), window_(mainWindow), log_(log), notify_(std::move(desktopFolder)),
      subclasser_([this](QObject *, const ShellNotification &n) { HandleShellNotify(n); }) {}

// The filter goes in before the watch starts, so the first notification already finds its handler.
// Calling this again changes nothing: the window counts as subclassed and the second registration
// is refused.
void MainShellNotify::InitShellNotify() {
    if (subclasser_.SubclassWindow(&window_))
        notify_.RegisterShellNotify(&window_);
    else
        MessageBoxes::Show(QStringLiteral("Brimvale Daemon"), QStringLiteral("Uh..., it's supposed to work... :-)"));
}

// The source is stopped before the filter is removed. Notifications still queued for the window
// then arrive without a handler and are not logged.
void MainShellNotify::ResetShellNotify() {
    notify_.UnregisterShellNotify();
    subclasser_.UnsubclassWindow(&window_);
}

// The whole text is built before anything is written, so a notification that fails to format
// leaves no partial entry in the log.
void MainShellNotify::HandleShellNotify(const ShellNotification &n) {
    QStringList lines;
    if (!Guarded("a notification that cannot be read is skipped", [&] { lines = FormatShellNotification(n); }))
        return;
    for (const QString &line : std::as_const(lines)) {
        Guarded("a line that cannot be written is skipped; the lines after it are still written",
                [&] { log_.WriteLog(QStringLiteral("S"), line, 0); });
    }
}

} // namespace brv
