/*
 * Shows a small square pad that files can be dropped on, with a separate tip window that names the
 * chosen Dirsifter. Mouse and drag events on the picture come in through an event filter: the left
 * button moves the pad, the right button opens a menu, and a drop goes to the scan directory of
 * the Dirsifter picked there. The choice lives in the shared daemon state as an index into the
 * Dirsifter table, so it is checked again before each use. Showing the pad reads its stored place,
 * and unloading it writes the place back and makes the next showing read it again.
 */
#include "desktop/launch_pad.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <algorithm>
#include <exception>

#include "common/guard.h"
#include "core/helpers.h"
#include "core/log_writer.h"
#include "core/registry_settings.h"
#include "common_ui/window_place.h"
#include "core/window_layout.h"
#include "desktop/log_window_drop.h"
#include "platform/shell.h"

namespace brv {

const QString frmLPinfo::kHintText = QStringLiteral(" right-click LaunchPad & select Dirsifter ");
const QString frmLaunchPad::kToolTip = QStringLiteral("Drag Files Here To Activate Dirsifter");

namespace {

// The window flags both windows share: no border, no task-bar entry.
constexpr Qt::WindowFlags kPadFlags = Qt::Tool | Qt::FramelessWindowHint;

// The pad's pictures: a tray with an arrow dropping into it, on a tile whose
// colour tells the state (built-in blue, 1 grey = nothing chosen, 2 green =
// ready, 3 amber = busy).
QPixmap padPicture(int image) {
    // One row per picture, upper colour first; the row number is the image number that showPicture
    // takes, so both must stay in step.
    static const QColor tiles[4][2] = {{QColor(0x5b, 0x84, 0xc4), QColor(0x2f, 0x4a, 0x73)},
                                       {QColor(0xa8, 0xad, 0xb4), QColor(0x6b, 0x70, 0x78)},
                                       {QColor(0x5c, 0xb8, 0x5c), QColor(0x2e, 0x7d, 0x32)},
                                       {QColor(0xf2, 0xb1, 0x4a), QColor(0xc0, 0x6c, 0x10)}};
    const int s = frmLaunchPad::kPictureSize;
    QPixmap pm(s, s);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient runs straight down, from the first colour at the top edge to the second at the
    // bottom.
    QLinearGradient g(0, 0, 0, s);
    g.setColorAt(0, tiles[image][0]);
    g.setColorAt(1, tiles[image][1]);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    // The half-pixel inset keeps the antialiased outline inside the pixmap.
    p.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), 6, 6);
    // Drawn on the 24-unit grid of the toolbar's launch-pad icon.
    p.scale(s / 24.0, s / 24.0);
    QPainterPath tray;
    tray.moveTo(3.5, 14.5);
    tray.lineTo(7.8, 14.5);
    tray.lineTo(9.2, 16.8);
    tray.lineTo(14.8, 16.8);
    tray.lineTo(16.2, 14.5);
    tray.lineTo(20.5, 14.5);
    tray.lineTo(20.5, 19.6);
    tray.lineTo(3.5, 19.6);
    tray.closeSubpath();
    p.setBrush(QColor(255, 255, 255, 235));
    p.setPen(QPen(QColor(255, 255, 255), 0.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tray);
    // On the grey tile the arrow is slightly duller than the pure white used on the others.
    QPen arrow(image == 1 ? QColor(0xf4, 0xf4, 0xf4) : QColor(255, 255, 255), 2.4, Qt::SolidLine, Qt::RoundCap,
               Qt::RoundJoin);
    p.setPen(arrow);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(12, 3.6), QPointF(12, 11.8));
    QPainterPath head;
    head.moveTo(8.2, 8.4);
    head.lineTo(12, 12.4);
    head.lineTo(15.8, 8.4);
    p.drawPath(head);
    return pm;
}

int toTwips(int pixels) { return pixels * kTwipsPerPixel; }
// Integer division drops the remainder: at 15 twips a pixel, 735 gives 49 and 100 gives 6. A place
// written by toTwips comes back exactly.
int toPixels(int twips) { return twips / kTwipsPerPixel; }

// The default place keeps this far from the screen's right edge.
constexpr int kScreenMargin = 40;

} // namespace

// Builds the menu from the state alone, without touching a widget. The first entry is whichever of
// Show and Hide applies now, and the scan directory entry appears only while the chosen index is
// valid.
QList<LaunchPadMenuItem> LaunchPadMenuItems(const DaemonState &state) {
    QList<LaunchPadMenuItem> items;
    if (state.LaunchPadInfoShown)
        items << LaunchPadMenuItem{LaunchPadCommand::HideInfo, QStringLiteral("Hide Info")};
    else
        items << LaunchPadMenuItem{LaunchPadCommand::ShowInfo, QStringLiteral("Show Info")};
    items << LaunchPadMenuItem{LaunchPadCommand::AlwaysOnTop, QStringLiteral("Always On Top"), true,
                               state.LaunchPadTopmost};
    items << LaunchPadMenuItem{LaunchPadCommand::Separator, QString()};
    if (state.ValidIndex(state.LaunchPadTarget)) {
        items << LaunchPadMenuItem{LaunchPadCommand::OpenScanDirectory, QStringLiteral("Open ScanDirectory")};
        items << LaunchPadMenuItem{LaunchPadCommand::Separator, QString()};
    }
    // Bounded by both the count and the list's real size, so a count that runs ahead of the list
    // cannot index past its end.
    for (int i = 0; i < state.DirsifterCount && i < state.Dirsifters.size(); ++i) {
        const Dirsifter &d = state.Dirsifters.at(i);
        // The id carries the table index, not the position in the menu. If only entries 0 and 2
        // qualify, their ids are FirstDirsifter and FirstDirsifter + 2, and LaunchPadMenuCommand
        // subtracts the base to get the index back.
        if (d.ENABLED == 1 && d.TRIGGER == QLatin1String("FILE"))
            items << LaunchPadMenuItem{LaunchPadCommand::FirstDirsifter + i, d.SectionName};
    }
    return items;
}

// ---------------------------------------------------------------------------

frmLPinfo::frmLPinfo(QWidget *parent) : QWidget(parent, kPadFlags) {
    setObjectName(QStringLiteral("frmLPinfo"));
    // The tip appears without taking the keyboard focus from the window the user is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xFF, 0xFF, 0xC0));
    setPalette(pal);
    lblLPinfo = new QLabel(kHintText, this);
    lblLPinfo->setObjectName(QStringLiteral("lblLPinfo"));
    // Dirsifter names are put in this label too; plain text keeps a name that looks like markup
    // from being rendered as such.
    lblLPinfo->setTextFormat(Qt::PlainText);
    lblLPinfo->setFrameStyle(QFrame::Box | QFrame::Plain);
    lblLPinfo->setLineWidth(1);
    lblLPinfo->setMargin(1);
    lblLPinfo->setAutoFillBackground(true);
    QPalette lp = lblLPinfo->palette();
    lp.setColor(QPalette::Window, Qt::white);
    lp.setColor(QPalette::WindowText, QColor(0x00, 0x00, 0x40));
    lblLPinfo->setPalette(lp);
    lblLPinfo->adjustSize();
    lblLPinfo->move(0, 0);
    resize(lblLPinfo->size());
}

// ---------------------------------------------------------------------------

frmLaunchPad::frmLaunchPad(DaemonState &state, LogWriter &log, const Clock &clock, RegistryStore store,
                           QWidget *parent)
    : QWidget(parent, kPadFlags), state_(state), log_(log), clock_(clock), store_(std::move(store)),
      info_(new frmLPinfo) {
    setObjectName(QStringLiteral("frmLaunchPad"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    // All four pictures are drawn once here, so a change of state later only swaps pixmaps.
    for (int i = 0; i < 4; ++i) images_[i] = padPicture(i);
    picLP = new QLabel(this);
    picLP->setObjectName(QStringLiteral("picLP"));
    picLP->setFrameStyle(QFrame::Panel | QFrame::Raised);
    picLP->setLineWidth(2);
    picLP->setPixmap(images_[0]);
    picLP->setAlignment(Qt::AlignCenter);
    picLP->setToolTip(kToolTip);
    picLP->setAcceptDrops(true);
    // The label covers the whole pad, so mouse and drag events reach it first; the filter hands
    // them to this class.
    picLP->installEventFilter(this);
    // The picture and its border: 49 x 49 pixels, 735 twips a side.
    const int side = kPictureSize + 2 * picLP->lineWidth();
    picLP->setGeometry(0, 0, side, side);
    setFixedSize(side, side);
    // A place of its own until a stored one is read: the upper right of the
    // screen, with room for the tip above it and beside it, so the hint
    // shows whole.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // QRect::right() is the last column inside the area, hence the + 1 below. On an area 1920
        // wide starting at 0, with a tip 250 wide, the pad's left edge lands at 1920 - 250 - 40 =
        // 1630.
        const QRect a = screen->availableGeometry();
        info_->lblLPinfo->adjustSize();
        const int group = std::max(side, info_->lblLPinfo->width());
        move(a.right() + 1 - group - kScreenMargin, a.top() + 120);
    }
    // exec runs an event loop of its own until the menu closes. A menu dismissed without a choice
    // gives 0.
    chooser_ = [](QMenu &menu, const QPoint &pos) {
        const QAction *a = menu.exec(pos);
        return a ? a->data().toInt() : 0;
    };
    openFolder_ = [](const QString &path) { OpenFolder(path); };
}

// The tip was created without a parent, as a window of its own, so Qt does not delete it along
// with the pad.
frmLaunchPad::~frmLaunchPad() { delete info_; }

QString frmLaunchPad::read(const QString &name) const { return ReadRegistrySetting(store_, kDaemonRegistryKey, name); }

void frmLaunchPad::write(const QString &name, const QString &value) {
    WriteRegistrySetting(store_, kDaemonRegistryKey, name, value);
}

QString frmLaunchPad::InfoText() const { return info_->lblLPinfo->text(); }

// Loads the place and options only on the first showing after a start or an unload. The tip
// follows only when it has been prepared and the user wants it.
void frmLaunchPad::ShowLaunchPad() {
    Guarded("a pad that cannot be shown stays hidden; the daemon is not concerned", [&] {
        if (!loaded_) loadPad();
        show();
        if (infoLoaded_ && state_.LaunchPadInfoShown) info_->show();
    });
}

// loaded_ is set before anything is read, so a failure halfway does not lead to a second load on
// the next showing.
void frmLaunchPad::loadPad() {
    loaded_ = true;
    // The stored place only where it is a real one: 0 or less keeps the
    // default of that coordinate.
    QPoint at = pos();
    if (auto left = TwipsReading(read(QStringLiteral("LaunchPadLeft"))); left && *left > 0) at.setX(toPixels(*left));
    if (auto top = TwipsReading(read(QStringLiteral("LaunchPadTop"))); top && *top > 0) at.setY(toPixels(*top));
    // A place saved on a larger or another screen: the pad comes back whole
    // onto the nearest one.
    move(FrameOnScreen(QRect(at, size()), AvailableScreenAreas(), height()).topLeft());
    const QString onTop = read(QStringLiteral("LaunchPadOnTop"));
    // With nothing stored, the topmost state stays as it is and the tip is not prepared here;
    // showInfo does that when it is first needed.
    if (!onTop.isEmpty()) {
        state_.LaunchPadTopmost = onTop == QLatin1String("True");
        prepareInfo();
        setTopmost(state_.LaunchPadTopmost);
    }
    // -1 means that no drag of the pad is under way.
    dragX_ = dragY_ = -1;
    if (state_.LaunchPadInfoShown && state_.LaunchPadShown) showInfo();
}

// Puts the tip into its starting state: no Dirsifter chosen, the hint as text, the grey picture.
// It runs again after closeInfo has cleared infoLoaded_, so hiding the tip and showing it again
// also drops the chosen Dirsifter.
void frmLaunchPad::prepareInfo() {
    infoLoaded_ = true;
    state_.LaunchPadTarget = -1;
    // A tip made anew starts with the hint.
    info_->lblLPinfo->setText(frmLPinfo::kHintText);
    placeInfo();
    showPicture(1);
    setStaysOnTop(*info_, state_.LaunchPadTopmost);
}

void frmLaunchPad::placeInfo() {
    info_->lblLPinfo->adjustSize();
    info_->resize(info_->lblLPinfo->size());
    // Just above the pad, its left edge with the pad's; 8 twips apart.
    const int gap = (8 + kTwipsPerPixel - 1) / kTwipsPerPixel;
    // The gap rounds 8 twips up to a whole pixel: (8 + 14) / 15 = 1. With the pad at y = 100 and a
    // tip 20 high, the tip's top is at 79.
    QRect tip(QPoint(x(), y() - info_->height() - gap), info_->size());
    // Never cut off by the screen's edge: a pad near the right edge gets its
    // tip shifted left, one at the top gets it below.
    const QRect area = NearestScreenArea(geometry());
    if (!area.isEmpty()) {
        if (tip.right() > area.right()) tip.moveRight(area.right());
        // Tested after the right edge, so a tip wider than the screen keeps its beginning visible.
        if (tip.left() < area.left()) tip.moveLeft(area.left());
        // For a pad at y = 5 the 20-pixel tip would start at -16; it goes below instead, at 5 + 49
        // + 1 = 55.
        if (tip.top() < area.top()) tip.moveTop(y() + height() + gap);
    }
    info_->move(tip.topLeft());
}

void frmLaunchPad::showInfo() {
    if (!infoLoaded_) prepareInfo();
    placeInfo();
    info_->show();
}

// Clearing infoLoaded_ makes the next showInfo prepare the tip afresh, although the window object
// itself is kept.
void frmLaunchPad::closeInfo() {
    info_->hide();
    infoLoaded_ = false;
}

// A new text changes the label's width, so the tip is sized and placed again each time.
void frmLaunchPad::setInfoText(const QString &text) {
    info_->lblLPinfo->setText(text);
    placeInfo();
}

void frmLaunchPad::showPicture(int image) {
    picture_ = image;
    picLP->setPixmap(images_[image]);
}

void frmLaunchPad::setStaysOnTop(QWidget &w, bool onTop) {
    // Unchanged flags return early, which spares a visible window the hiding and showing again.
    if (bool(w.windowFlags() & Qt::WindowStaysOnTopHint) == onTop) return;
    // Changing the flags hides a shown window; bring it back where it was.
    const bool shown = w.isVisible();
    const QPoint at = w.pos();
    w.setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    w.move(at);
    if (shown) w.show();
}

void frmLaunchPad::setTopmost(bool topmost) {
    setStaysOnTop(*this, topmost);
    setStaysOnTop(*info_, topmost);
}

// Does nothing when the pad is not loaded, so a close that follows an unload does not write the
// place twice. The hiding stands outside the guard and happens even when the registry cannot be
// written.
void frmLaunchPad::UnloadLaunchPad() {
    if (!loaded_) return;
    Guarded("only the pad's place is lost: the next start shows it where it was before", [&] {
        write(QStringLiteral("LaunchPadLeft"), QString::number(toTwips(x())));
        write(QStringLiteral("LaunchPadTop"), QString::number(toTwips(y())));
        write(QStringLiteral("LaunchPadOnTop"), state_.LaunchPadTopmost ? QStringLiteral("True") : QStringLiteral("False"));
    });
    closeInfo();
    hide();
    loaded_ = false;
}

void frmLaunchPad::closeEvent(QCloseEvent *event) {
    // Whoever closes the pad (the window manager, the daemon's end) stores
    // its place as the toolbar's toggle does.
    UnloadLaunchPad();
    QWidget::closeEvent(event);
}

// ---------------------------------------------------------------------------

void frmLaunchPad::BuildLaunchPadMenu(QMenu &menu) const {
    menu.clear();
    for (const LaunchPadMenuItem &item : LaunchPadMenuItems(state_)) {
        if (item.Id == LaunchPadCommand::Separator) {
            menu.addSeparator();
            continue;
        }
        // A name is shown as written, "&" included.
        QString caption = item.Caption;
        // Qt takes a single "&" as the mark of a shortcut key; "R&D" becomes "R&&D" here and is
        // displayed as "R&D".
        caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction *a = menu.addAction(caption);
        a->setData(item.Id);
        a->setCheckable(item.Checkable);
        a->setChecked(item.Checked);
    }
}

void frmLaunchPad::ShowLaunchPadMenu(int x, int y, QWidget *window) {
    // The menu's event loop can deliver another right-click while the menu is open; that one is
    // ignored.
    if (inMenu_) return;
    inMenu_ = true;
    Guarded("a menu command that fails ends the menu; inMenu_ is cleared below all the same", [&] {
        QMenu menu(this);
        menu.setObjectName(QStringLiteral("mnuLaunchPad"));
        BuildLaunchPadMenu(menu);
        const QPoint global = (window ? window : this)->mapToGlobal(QPoint(x, y));
        // Noted before the menu opens, to compare with the value after it closes.
        const quint64 generation = state_.Generation;
        const int id = chooser_ ? chooser_(menu, global) : 0;
        // The menu's own loop may have run a configuration load: its
        // Dirsifter entries name a table that is gone.
        if (id >= LaunchPadCommand::FirstDirsifter && state_.Generation != generation) {
            inMenu_ = false;
            return;
        }
        LaunchPadMenuCommand(id);
    });
    inMenu_ = false;
}

// Carries out one menu id. State and windows change before the registry is written, so a failed
// write still leaves the display as the user asked.
void frmLaunchPad::LaunchPadMenuCommand(int id) {
    switch (id) {
    case LaunchPadCommand::ShowInfo:
        state_.LaunchPadInfoShown = true;
        showInfo();
        write(QStringLiteral("ShowLPinfo"), QStringLiteral("True"));
        return;
    case LaunchPadCommand::HideInfo:
        state_.LaunchPadInfoShown = false;
        closeInfo();
        write(QStringLiteral("ShowLPinfo"), QStringLiteral("False"));
        return;
    case LaunchPadCommand::AlwaysOnTop:
        state_.LaunchPadTopmost = !state_.LaunchPadTopmost;
        setTopmost(state_.LaunchPadTopmost);
        return;
    case LaunchPadCommand::OpenScanDirectory: {
        // The generation test in ShowLaunchPadMenu covers only the Dirsifter entries, so the index
        // is checked here against the table as it is now.
        if (!state_.ValidIndex(state_.LaunchPadTarget)) return;
        const QString folder = state_.Dirsifters.at(state_.LaunchPadTarget).SCANDIRECTORY;
        if (DirectoryExists(folder) && openFolder_) openFolder_(folder);
        return;
    }
    default:
        break;
    }
    const int i = id - LaunchPadCommand::FirstDirsifter;
    if (id < LaunchPadCommand::FirstDirsifter || !state_.ValidIndex(i)) return;
    const Dirsifter &d = state_.Dirsifters.at(i);
    // The same condition as in LaunchPadMenuItems, so an id that the menu would not offer chooses
    // nothing.
    if (d.ENABLED != 1 || d.TRIGGER != QLatin1String("FILE")) return;
    state_.LaunchPadTarget = i;
    showPicture(2);
    // The hidden tip keeps the name too, without being made anew.
    setInfoText(QStringLiteral(" ") + d.SectionName + QStringLiteral(" "));
}

// ---------------------------------------------------------------------------

int frmLaunchPad::LaunchPadDragOver(const QMimeData *data, Qt::DropActions allowed, bool shift) {
    // Returns the drop action for a drag over the pad, or 0 to refuse it: without files or without
    // a valid choice nothing can be dropped.
    if (DroppedFiles(data).isEmpty() || !state_.ValidIndex(state_.LaunchPadTarget)) return 0;
    // Shift alone chooses; Ctrl and Alt play no part.
    const int effect = int(allowed) & (shift ? int(Qt::MoveAction) : int(Qt::CopyAction));
    // Kept for the drop that follows, which reads it from the state instead of working it out
    // again. A source offering copy and move (1 | 2 = 3) gives 2 with Shift and 1 without; one
    // that offers only copy gives 0 with Shift.
    state_.DropEffect = effect;
    return effect;
}

bool frmLaunchPad::LaunchPadDragDrop(const QMimeData *data) { return LaunchPadDragDrop(DroppedFiles(data)); }

bool frmLaunchPad::LaunchPadDragDrop(const QStringList &paths) {
    // No Dirsifter chosen (or the table reloaded since): the drop is refused
    // as every drag over the pad was.
    if (paths.isEmpty() || !state_.ValidIndex(state_.LaunchPadTarget)) return false;
    const int target = state_.LaunchPadTarget;
    showPicture(3);
    // The drop is handled within this call, so without an immediate repaint the busy picture might
    // not be seen before it is replaced.
    picLP->repaint();
    Guarded("the drop logs its own failures; the pad shows its idle picture again below",
            [&] { DropFilesIntoScanDirectory(state_, log_, clock_, target, paths, state_.DropEffect); });
    showPicture(2);
    picLP->repaint();
    return true;
}

bool frmLaunchPad::eventFilter(QObject *watched, QEvent *event) {
    if (watched != picLP) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        padMouse(event);
        // Returning true keeps the event from the label, which would otherwise handle it as well.
        return true;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        padDrag(event);
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

void frmLaunchPad::padMouse(QEvent *event) {
    auto *m = static_cast<QMouseEvent *>(event);
    const QPoint p = m->position().toPoint();
    // Handles press, move and release together, with dragX_ and dragY_ holding the point of the
    // picture that was grabbed.
    Guarded("a mouse handler: a drag or menu that fails leaves the pad as it was", [&] {
        if (event->type() == QEvent::MouseButtonPress) {
            if (m->button() == Qt::LeftButton) {
                dragX_ = p.x();
                dragY_ = p.y();
            }
        } else if (event->type() == QEvent::MouseMove) {
            if ((m->buttons() & Qt::LeftButton) && dragX_ >= 0) {
                // The pad moves by the pointer's distance from the grabbed point. Grabbed at 10
                // and now at 14, a pad at x = 100 goes to 104, which puts the pointer over 10
                // again.
                move(x() + p.x() - dragX_, y() + p.y() - dragY_);
                placeInfo();
            }
        } else {
            dragX_ = dragY_ = -1;
            if (m->button() == Qt::RightButton) {
                // The release point is relative to the label, while the menu is placed relative to
                // the pad.
                const QPoint inPad = picLP->mapTo(this, p);
                ShowLaunchPadMenu(inPad.x(), inPad.y(), this);
            }
        }
    });
}

void frmLaunchPad::padDrag(QEvent *event) {
    // Qt's drag-enter and drag-move events both derive from QDropEvent, so one cast serves all
    // three types that the filter passes on.
    auto *drop = static_cast<QDropEvent *>(event);
    const bool answered = Guarded("a drag or drop that fails is refused", [&] {
        if (event->type() == QEvent::Drop)
            AnswerDrop(*drop, LaunchPadDragDrop(drop->mimeData()));
        else
            AnswerDrag(*drop, LaunchPadDragOver(drop->mimeData(), drop->possibleActions(),
                                                drop->modifiers().testFlag(Qt::ShiftModifier)));
    });
    // Reached when the handler threw before an answer was settled; the source is then told that
    // nothing was taken.
    if (!answered) drop->ignore();
}

} // namespace brv
