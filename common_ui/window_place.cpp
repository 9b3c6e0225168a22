#include "common_ui/window_place.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace brv {
namespace {

// A title bar's height where the window system has not told it yet.
constexpr int kAssumedTitleHeight = 24;

// The frame the window system gave the last framed window of the program:
// windows not framed yet will most likely get the same.
QMargins &lastFrame() {
    static QMargins margins;
    return margins;
}

QMargins systemMargins(const QWidget &window) {
    const QWindow *handle = window.windowHandle();
    if (!handle || !handle->handle() || !window.isVisible()) return {};
    return handle->frameMargins();
}

long long distanceSquared(const QPoint &p, const QRect &area) {
    const long long dx = p.x() < area.left() ? area.left() - p.x() : p.x() > area.right() ? p.x() - area.right() : 0;
    const long long dy = p.y() < area.top() ? area.top() - p.y() : p.y() > area.bottom() ? p.y() - area.bottom() : 0;
    return dx * dx + dy * dy;
}

int clampInto(int start, int length, int areaStart, int areaLength) {
    // Too long for the area: its start (the title bar's left end, the top)
    // is the part that must show.
    if (length >= areaLength) return areaStart;
    return std::clamp(start, areaStart, areaStart + areaLength - length);
}

QSize insideOf(const QWidget &window, const QSize &frameSize, const QMargins &m) {
    QSize inside(frameSize.width() - m.left() - m.right(), frameSize.height() - m.top() - m.bottom());
    inside = inside.expandedTo(window.minimumSize()).boundedTo(window.maximumSize());
    // No window grows beyond the screens it can be shown on: a stored size
    // of millions of pixels would make a backing store that cannot exist.
    QSize most(0, 0);
    for (const QRect &a : AvailableScreenAreas()) most = most.expandedTo(a.size());
    if (most.width() > 0) inside.setWidth(std::min(inside.width(), std::max(most.width(), window.minimumWidth())));
    if (most.height() > 0) inside.setHeight(std::min(inside.height(), std::max(most.height(), window.minimumHeight())));
    return inside;
}

void apply(QWidget &window, const QRect &wanted, const QMargins &m) {
    const int title = std::max(m.top(), kAssumedTitleHeight);
    const QRect frame = FrameOnScreen(wanted, AvailableScreenAreas(), title);
    const QSize inside = insideOf(window, frame.size(), m);
    if (window.testAttribute(Qt::WA_WState_Created) && window.windowHandle() && window.windowHandle()->handle()) {
        // A window the system knows: its inside goes where the frame
        // leaves room for it.
        window.setGeometry(QRect(frame.topLeft() + QPoint(m.left(), m.top()), inside));
    } else {
        // Not made yet: the position of a window that is not shown is its
        // frame's, and the window system frames it there when it shows.
        window.resize(inside);
        window.move(frame.topLeft());
    }
}

void applyLeast(QWidget &window, const QSize &least, const QSize &floor, const QMargins &m) {
    window.setMinimumSize(std::max({1, least.width() - m.left() - m.right(), floor.width()}),
                          std::max({1, least.height() - m.top() - m.bottom(), floor.height()}));
}

// Keeps a window's frame to what was asked of it once the window system has
// framed the window: the wanted place and size, applied once more when the
// frame turned out other than the one the inside was sized for, and the
// least size, which is the frame's too.
class FrameKeeper : public QObject {
public:
    explicit FrameKeeper(QWidget &window) : QObject(&window), window_(&window) {
        setObjectName(QStringLiteral("brvFrameKeeper"));
        window.installEventFilter(this);
    }
    void Want(const QRect &frame, const QMargins &used) {
        wanted_ = frame;
        used_ = used;
        pending_ = true;
    }
    void Least(const QSize &least, const QSize &floor, const QMargins &used) {
        least_ = least;
        floor_ = floor;
        leastUsed_ = used;
        hasLeast_ = true;
        applyLeast(*window_, least_, floor_, used);
    }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched != window_ || busy_) return false;
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange: settle(); break;
        case QEvent::Hide: pending_ = false; break;
        default: break;
        }
        return false;
    }

private:
    void settle() {
        QWidget &w = *window_;
        if (!w.isVisible()) return;
        const QMargins m = systemMargins(w);
        if (m.isNull()) return; // not framed yet, or never will be
        lastFrame() = m;
        busy_ = true;
        if (hasLeast_ && m != leastUsed_) {
            leastUsed_ = m;
            applyLeast(w, least_, floor_, m);
        }
        if (pending_ && !(w.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))) {
            pending_ = false;
            if (m != used_) apply(w, wanted_, m);
        }
        busy_ = false;
    }

    QPointer<QWidget> window_;
    QRect wanted_;
    QMargins used_, leastUsed_;
    QSize least_, floor_;
    bool pending_ = false;
    bool hasLeast_ = false;
    bool busy_ = false;
};

FrameKeeper &keeperOf(QWidget &window) {
    if (auto *k = window.findChild<FrameKeeper *>(QStringLiteral("brvFrameKeeper"), Qt::FindDirectChildrenOnly))
        return *k;
    return *new FrameKeeper(window);
}

} // namespace

QList<QRect> AvailableScreenAreas() {
    QList<QRect> areas;
    for (const QScreen *s : QGuiApplication::screens())
        if (s && !s->availableGeometry().isEmpty()) areas << s->availableGeometry();
    return areas;
}

QRect NearestScreenArea(const QRect &rect, const QList<QRect> &areas) {
    QRect best;
    long long most = 0;
    for (const QRect &a : areas) {
        const QRect shared = a & rect;
        const long long size = shared.isEmpty() ? 0 : (long long)shared.width() * shared.height();
        if (size > most) {
            most = size;
            best = a;
        }
    }
    if (!best.isNull()) return best;
    long long nearest = std::numeric_limits<long long>::max();
    for (const QRect &a : areas) {
        const long long d = distanceSquared(rect.center(), a);
        if (d < nearest) {
            nearest = d;
            best = a;
        }
    }
    return best;
}

QRect FrameOnScreen(const QRect &frame, const QList<QRect> &areas, int titleHeight) {
    if (areas.isEmpty() || frame.isEmpty()) return frame;
    // The whole title bar, caption and buttons included, must show: on one
    // screen or across screens that meet under it.
    const QRect title(frame.left(), frame.top(), frame.width(), std::clamp(titleHeight, 1, frame.height()));
    QRegion hidden(title);
    for (const QRect &a : areas) hidden -= a;
    if (hidden.isEmpty()) return frame;
    const QRect area = NearestScreenArea(frame, areas);
    QRect placed = frame;
    placed.moveTo(clampInto(frame.left(), frame.width(), area.left(), area.width()),
                  clampInto(frame.top(), frame.height(), area.top(), area.height()));
    return placed;
}

QMargins FrameMargins(const QWidget &window) {
    const QMargins real = systemMargins(window);
    if (!real.isNull()) {
        lastFrame() = real;
        return real;
    }
    if (window.windowFlags() & Qt::FramelessWindowHint) return {};
    return lastFrame();
}

QRect FramePlacement(const QWidget &window) {
    const QMargins m = FrameMargins(window);
    if (window.testAttribute(Qt::WA_WState_Created) && window.windowHandle() && window.windowHandle()->handle())
        return window.geometry().marginsAdded(m);
    // Not made yet: its position is already the frame's.
    return QRect(window.pos(), window.size().grownBy(m));
}

void SetFramePlacement(QWidget &window, const QRect &frame) {
    const QMargins m = FrameMargins(window);
    apply(window, frame, m);
    keeperOf(window).Want(frame, m);
}

void SetLeastFrameSize(QWidget &window, const QSize &least, const QSize &insideFloor) {
    keeperOf(window).Least(least, insideFloor, FrameMargins(window));
}

void MoveFrameOnScreen(QWidget &window, const QPoint &topLeft) {
    QRect frame = FramePlacement(window);
    frame.moveTopLeft(topLeft);
    SetFramePlacement(window, frame);
}

void CentreOnScreen(QWidget &window) {
    const QWidget *parent = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    const QScreen *screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect frame = FramePlacement(window);
    frame.moveCenter(screen->availableGeometry().center());
    // Placed before it shows, a dialog is no longer centred over its parent.
    SetFramePlacement(window, frame);
}

namespace {

bool WindowSystemStacks() {
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && !platform.startsWith(QLatin1String("minimal"));
}

QtMessageHandler g_passOn = nullptr;

void dropRaiseWarning(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (type == QtWarningMsg && text.startsWith(QLatin1String("This plugin does not support "))) return;
    if (g_passOn) g_passOn(type, context, text);
    else std::fputs(qPrintable(qFormatLogMessage(type, context, text) + QLatin1Char('\n')), stderr);
}

} // namespace

void QuietHeadlessRaises() {
    if (WindowSystemStacks()) return;
    // Installed once per process; a second call would pass warnings to itself.
    static const bool installed = [] {
        g_passOn = qInstallMessageHandler(dropRaiseWarning);
        return true;
    }();
    (void)installed;
}

void BringToFront(QWidget &window) {
    if (!WindowSystemStacks()) return;
    window.raise();
    window.activateWindow();
}

} // namespace brv
