/*
 * Puts a QSystemTrayIcon and its menu beneath TrayController, which decides what to show. The
 * daemon's calls go from TrayIcon to the controller, which hands picture and tip records to
 * QtTrayBackend, and the backend passes on to Qt only what differs from what is shown. Clicks
 * travel the other way: the backend's callback turns Qt's activation reason into a mouse event for
 * the controller, whose signals then open the menu or ask for the main window. Pictures come from
 * SVG resources, with a painted funnel as fallback. The menu must exist before the backend and the
 * backend before the controller, since each is used by the next.
 */
#include "desktop/tray_icon.h"

#include <QAction>
#include <QCursor>
#include <QHash>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QSystemTrayIcon>

#include "core/log_writer.h"
#include "desktop/menus.h"

// The resources live in a static library: pull them in explicitly, and
// from outside any namespace, as the resource system needs.
static void InitTrayResources() { Q_INIT_RESOURCE(icons); }

namespace brv {
namespace {

void ensureResources() {
    // A function-local static, so registration happens once, at the first picture request.
    static const bool done = (InitTrayResources(), true);
    (void)done;
}

// The same funnel the SVG pictures show, painted, for a system that cannot
// draw SVG: the colour tells start-up, idle and running apart.
QIcon paintedPicture(const QString &name) {
    QPixmap pm(16, 16);
    // A new pixmap's contents are undefined until filled.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const bool startup = name.startsWith(QLatin1String("startup"));
    // Activity frames 0 to 3 and the plain running picture count as running; frames 5 and 6 take
    // the idle colour.
    const bool running = name == kRunningPicture ||
                         (name.startsWith(QLatin1String("activity")) && name != ActivityPictureName(5) &&
                          name != ActivityPictureName(6));
    const QColor body = startup ? QColor(0x9a, 0xa5, 0xb1) : running ? QColor(0x3c, 0x9a, 0x4a) : QColor(0x4a, 0x6f, 0xa5);
    QPainterPath funnel;
    funnel.moveTo(1.5, 3);
    funnel.lineTo(14.5, 3);
    funnel.lineTo(9.5, 8.5);
    funnel.lineTo(9.5, 14);
    funnel.lineTo(6.5, 15);
    funnel.lineTo(6.5, 8.5);
    funnel.closeSubpath();
    p.setPen(QPen(body.darker(150), 1));
    p.setBrush(body);
    p.drawPath(funnel);
    const QString digit = name.right(1);
    bool isFrame = false;
    // The last character is the frame number: "startup3" gives 3, while "idle" and "running" fail
    // the conversion and get no moving dot.
    const int frame = digit.toInt(&isFrame);
    // The limit keeps the index inside orbit; "startup5" therefore stays a plain grey funnel.
    // Frames 0 to 4 move the dot clockwise from the top.
    if (startup && isFrame && frame < 5) {
        static const QPointF orbit[5] = {{8, 1.8}, {13.2, 5.3}, {11.2, 11.5}, {4.8, 11.5}, {2.8, 5.3}};
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xe8, 0x91, 0x2d));
        p.drawEllipse(orbit[frame], 1.6, 1.6);
    } else if (running && isFrame) {
        static const double drop[4] = {4.5, 7, 10, 13};
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xf4, 0xe0, 0x4d));
        // The drop falls through the funnel: "activity0" puts it at y 4.5, "activity3" at 13. The
        // mask keeps the index within the four entries.
        p.drawEllipse(QPointF(8, drop[frame & 3]), 1.3, 1.3);
    } else if (name == ActivityPictureName(6)) {
        p.setPen(QPen(QColor(0x2e, 0xb8, 0x4b), 1.8));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(9, 4), QPointF(11, 6.2), QPointF(15, 1.5)}));
    }
    // Painting has to end before the icon takes its copy of the pixmap.
    p.end();
    return QIcon(pm);
}

} // namespace

QIcon TrayPicture(const QString &name) {
    ensureResources();
    QIcon icon(QStringLiteral(":/icons/tray_%1.svg").arg(name));
    // An icon made from a path can be non-null though nothing can draw it, so a trial rendering at
    // 16x16 decides.
    if (icon.isNull() || icon.pixmap(16, 16).isNull()) return paintedPicture(name);
    return icon;
}

// QSystemTrayIcon behind the tray logic. Add and Modify touch the icon only
// where something changed: every log line while running passes through
// here, and a new picture is costly for the desktop's tray.
class QtTrayBackend : public TrayBackend {
public:
    QtTrayBackend(QMenu *menu, std::function<void(QSystemTrayIcon::ActivationReason)> activated)
        : menu_(menu), activated_(std::move(activated)) {}

    bool SystemTrayAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    void Add(const TrayRecord &record) override {
        apply(record);
        // Qt puts a visible icon back by itself when the desktop's tray restarts.
        if (!icon().isVisible()) icon().show();
    }
    void Modify(const TrayRecord &record) override { apply(record); }
    void Remove() override {
        // Tests the pointer rather than calling icon(), which would create an icon just to hide
        // it. The hidden object keeps its picture and tip, so shownPicture_ stays true for a later
        // Add.
        if (icon_) icon_->hide();
    }

private:
    // Created on first use, so no QSystemTrayIcon exists until the controller adds one.
    QSystemTrayIcon &icon() {
        if (!icon_) {
            icon_ = std::make_unique<QSystemTrayIcon>();
            // Qt does not take ownership here: the menu has to outlive the icon.
            icon_->setContextMenu(menu_);
            QObject::connect(icon_.get(), &QSystemTrayIcon::activated, icon_.get(),
                             [this](QSystemTrayIcon::ActivationReason r) { activated_(r); });
        }
        return *icon_;
    }

    // The controller's show() calls Add and then Modify with the same record; the second pass
    // finds picture and tip unchanged and sets neither.
    void apply(const TrayRecord &record) {
        if (record.Picture != shownPicture_) {
            auto it = pictures_.find(record.Picture);
            if (it == pictures_.end()) it = pictures_.insert(record.Picture, TrayPicture(record.Picture));
            // Thrown before shownPicture_ changes, so the next record with this picture is not
            // mistaken for one already shown.
            if (it->isNull()) throw TrayError("tray picture cannot be drawn");
            icon().setIcon(*it);
            shownPicture_ = record.Picture;
        }
        if (record.Tip != icon().toolTip()) icon().setToolTip(record.Tip);
    }

    QMenu *menu_;
    std::function<void(QSystemTrayIcon::ActivationReason)> activated_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    QHash<QString, QIcon> pictures_;
    QString shownPicture_;
};

TrayIcon::TrayIcon(DaemonState &state, LogWriter &log, QObject *parent)
    : TrayIcon(state,
               TrayController::LogSink([writer = &log](const QString &kind, const QString &message, int mType) {
                   // Only the writer's address is captured, so the LogWriter must outlive this
                   // object.
                   writer->WriteLog(kind, message, mType);
               }),
               parent) {}

TrayIcon::TrayIcon(DaemonState &state, TrayController::LogSink log, QObject *parent)
    : QObject(parent), state_(state) {
    buildMenu();
    backend_ = std::make_unique<QtTrayBackend>(menu_.get(), [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
        // The controller acts on Up alone, so a single click is reported as Up with button 1 and a
        // context request as Up with button 2. A double click is passed on but triggers nothing
        // there.
        case QSystemTrayIcon::Trigger: IconClicked(TrayMouse::Up, 1); break;
        case QSystemTrayIcon::DoubleClick: IconClicked(TrayMouse::DblClick, 1); break;
        case QSystemTrayIcon::Context: IconClicked(TrayMouse::Up, 2); break;
        default: break;
        }
    });
    controller_ = std::make_unique<TrayController>(state, *backend_, std::move(log));
    connect(controller_.get(), &TrayController::ShowMainWindowRequested, this, &TrayIcon::ShowMainWindowRequested);
    connect(controller_.get(), &TrayController::TrayMenuRequested, this, &TrayIcon::popUpMenu);
}

TrayIcon::~TrayIcon() {
    // The icon first: it refers to the menu.
    controller_.reset();
    backend_.reset();
}

void TrayIcon::buildMenu() {
    menu_ = std::make_unique<QMenu>();
    menu_->setTitle(QStringLiteral("SysTray"));
    menu_->setObjectName(QStringLiteral("mnuSysTray"));
    QAction *cancel = menu_->addAction(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("mnuCancel"));
}

void TrayIcon::InstallMenu(DaemonMenus &menus) {
    menus_ = &menus;
    // RunHeld drops icon clicks while a handler runs and logs a handler's failure instead of
    // letting it reach the event loop.
    menus.BuildTrayMenu(*menu_, [this](const std::function<void()> &handler) { controller_->RunHeld(handler); });
}

QAction *TrayIcon::MenuItem(const QString &name) const {
    for (QAction *item : menu_->actions())
        if (item->objectName() == name) return item;
    return nullptr;
}

void TrayIcon::SetMonitorMenuChecked(bool checked) {
    // menus_ is a QPointer: null before InstallMenu and again once the menus object is destroyed,
    // and the call then does nothing.
    if (menus_) menus_->SetMonitorChecked(checked);
}

void TrayIcon::IconClicked(TrayMouse kind, int button) {
    // While the menu is open the icon's clicks go nowhere.
    if (menu_->isVisible()) return;
    controller_->MouseEvent(kind, button);
}

void TrayIcon::popUpMenu() {
    // Qt may already have opened the same menu itself, as it is also the icon's context menu.
    if (menu_->isVisible()) return;
    menu_->popup(QCursor::pos());
}


void TrayIcon::InitSystemTray() { controller_->InitSystemTray(); }
void TrayIcon::RemoveSystemTray() { controller_->RemoveSystemTray(); }
void TrayIcon::CycleSystemTrayIcon(int frame) { controller_->CycleSystemTrayIcon(frame); }
void TrayIcon::ModifySystemTray() {
    controller_->ModifySystemTray();
    // Done here because the controller knows nothing of the menus; it also happens in no-tray
    // mode, where the controller returns early.
    if (menus_) menus_->RefreshRunState();
}
void TrayIcon::ModifyTrayTooltip(const QString &text) { controller_->ModifyTrayTooltip(text); }
void TrayIcon::SetStartupAnimation(bool on) { controller_->SetStartupAnimation(on); }
void TrayIcon::CycleStartupIcon(int frame) { controller_->CycleStartupIcon(frame); }
void TrayIcon::RestartSystemTray() { controller_->RestartSystemTray(); }

} // namespace brv
