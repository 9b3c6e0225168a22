#include "common_ui/message_bar.h"
#include "common_ui/window_place.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <algorithm>
#include <cmath>

namespace brv {
namespace {

// The layout's unit: 15 twips to the pixel, as the stored values assume.
constexpr int kTwips = 15;
int toPixels(int twips) { return static_cast<int>(std::lround(twips / double(kTwips))); }
int toTwips(double pixels) { return static_cast<int>(std::lround(pixels * kTwips)); }

// The raised edge around the bar, in pixels.
constexpr int kBorder = 2;
// The stored height: one line of the bar's small font.
constexpr int kDesignHeightTwips = 285;
// Where the text starts inside the edge.
constexpr int kTextLeftTwips = 90;

void paintBack(QWidget *w, const QColor &c) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, c);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

void paintText(QLabel *l, const QColor &c) {
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, c);
    l->setPalette(p);
}

bool isMouse(const QEvent *e) {
    return e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseMove ||
           e->type() == QEvent::MouseButtonRelease || e->type() == QEvent::MouseButtonDblClick;
}

} // namespace

const QColor frmMessage::kInitialColour(0, 0, 128);
const QColor frmMessage::kErrorFieldColour(128, 0, 0);

frmMessage::frmMessage(const QString &initialText, QWidget *parent)
    : QFrame(parent, Qt::Tool | Qt::FramelessWindowHint), back_(kInitialColour) {
    setObjectName(QStringLiteral("frmMessage"));
    setWindowTitle(QStringLiteral("MessageBar"));
    // It only shows; it must never take the focus from the window the user
    // is working in.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFrameStyle(QFrame::Panel | QFrame::Raised);
    setLineWidth(kBorder);

    QFont small = font();
    if (small.pointSizeF() > 8.5) small.setPointSizeF(8.5);
    setFont(small);

    lblMessage = new QLabel(initialText, this);
    lblMessage->setObjectName(QStringLiteral("lblMessage"));
    lblMessage->setTextFormat(Qt::PlainText);
    paintText(lblMessage, Qt::white);
    lblMessage->installEventFilter(this);

    picError = new QWidget(this);
    picError->setObjectName(QStringLiteral("picError"));
    picError->setToolTip(QStringLiteral("error counter"));
    paintBack(picError, kErrorFieldColour);
    picError->installEventFilter(this);

    lblError = new QLabel(QStringLiteral("0"), picError);
    lblError->setObjectName(QStringLiteral("lblError"));
    lblError->setToolTip(QStringLiteral("error counter"));
    lblError->setAlignment(Qt::AlignCenter);
    QFont bold = small;
    bold.setBold(true);
    lblError->setFont(bold);
    paintText(lblError, Qt::white);

    picResize = new QWidget(this);
    picResize->setObjectName(QStringLiteral("picResize"));
    picResize->setToolTip(QStringLiteral("click & drag to resize"));
    picResize->setCursor(Qt::SizeHorCursor);
    paintBack(picResize, palette().color(QPalette::Dark));
    picResize->installEventFilter(this);

    // The text runs under the error field and the handle, cut off there.
    picError->raise();
    picResize->raise();
    applyBack();
    // The design width, narrower than a user may make it; a stored layout
    // replaces it at once.
    placing_ = true;
    setGeometry(toPixels(left_), toPixels(top_), toPixels(width_), barHeight());
    placing_ = false;
    layoutControls();
}

frmMessage::~frmMessage() = default;

QColor frmMessage::ColourForType(int mType) {
    switch (mType) {
    case 0: return QColor(0, 128, 0);
    case 1: return QColor(128, 128, 0);
    case 2: return QColor(128, 0, 0);
    default: return QColor();
    }
}

void frmMessage::ShowLogLine(int errorCount, int mType, const QString &text) {
    // The colour is the last coloured type's: a line of a type without one
    // keeps the colour of the lines before it.
    const int type = ColourForType(mType).isValid() || !pending_ ? mType : pending_->mType;
    pending_ = PendingLine{errorCount, type, text};
    if (!pace_) pace_ = new FramePace(this, [this] { drawPending(); });
    pace_->RequestSoon();
}

void frmMessage::drawPending() {
    if (!pending_) return;
    const PendingLine line = std::move(*pending_);
    pending_.reset();
    if (pace_) pace_->Drop();
    lblError->setText(QString::number(line.errorCount));
    const QColor c = ColourForType(line.mType);
    if (c.isValid() && c != back_) {
        back_ = c;
        applyBack();
    }
    lblMessage->setText(line.text);
    lblMessage->adjustSize();
    layoutControls();
    // Paint now: the caller may keep the event loop busy for a while.
    if (isVisible()) lblMessage->repaint();
}

void frmMessage::ShowErrorCount(int errorCount) {
    drawPending();
    lblError->setText(QString::number(errorCount));
    layoutControls();
}

void frmMessage::SetBackColour(const QColor &colour) {
    drawPending();
    if (!colour.isValid() || colour == back_) return;
    back_ = colour;
    applyBack();
}

void frmMessage::SetMessageText(const QString &text) {
    drawPending();
    lblMessage->setText(text);
    lblMessage->adjustSize();
    layoutControls();
}

QString frmMessage::MessageText() const {
    const_cast<frmMessage *>(this)->drawPending();
    return lblMessage->text();
}
QColor frmMessage::BackColour() const {
    const_cast<frmMessage *>(this)->drawPending();
    return back_;
}
QString frmMessage::ErrorText() const {
    const_cast<frmMessage *>(this)->drawPending();
    return lblError->text();
}

void frmMessage::applyBack() {
    // The edge keeps the desktop's own light and dark shades.
    QPalette p = palette();
    p.setColor(QPalette::Window, back_);
    setPalette(p);
    setAutoFillBackground(true);
    paintBack(lblMessage, back_);
    paintBack(picResize, QGuiApplication::palette().color(QPalette::Dark));
    update();
}

int frmMessage::barHeight() const {
    const int line = std::max(lblMessage->sizeHint().height(), lblError->sizeHint().height());
    return std::max(toPixels(kDesignHeightTwips), line + 2 * kBorder + 2);
}

void frmMessage::SetPlacement(int leftTwips, int topTwips, int widthTwips) {
    left_ = leftTwips;
    top_ = topTwips;
    width_ = std::max(widthTwips, kMinWidthTwips);
    // A place off every screen (saved on a larger or another one) brings
    // the bar back onto the nearest.
    const QRect asked(toPixels(left_), toPixels(top_), toPixels(width_), barHeight());
    const QRect shown = FrameOnScreen(asked, AvailableScreenAreas(), asked.height());
    if (shown.topLeft() != asked.topLeft()) {
        left_ = toTwips(shown.x());
        top_ = toTwips(shown.y());
    }
    placing_ = true;
    setGeometry(toPixels(left_), toPixels(top_), toPixels(width_), barHeight());
    placing_ = false;
    layoutControls();
    Q_EMIT PlacementChanged(left_, top_, width_);
}

void frmMessage::SetOnTop(bool onTop) {
    onTop_ = onTop;
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) == onTop) return;
    // Changing the flags hides a shown window; bring it back where it was.
    const bool shown = isVisible();
    placing_ = true;
    setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    setGeometry(toPixels(left_), toPixels(top_), toPixels(width_), barHeight());
    placing_ = false;
    if (shown) show();
}

void frmMessage::layoutControls() {
    // The handle and the error field stand flush at the right end inside the
    // edge (the stored offsets, 185 and 590 twips from the outer right edge,
    // count an edge of 45 twips on each side); the text keeps its place at
    // the left.
    const int inner = kBorder;
    const int h = height() - 2 * inner;
    const int handleWidth = toPixels(kHandleWidthTwips);
    const int handleLeft = width() - inner - handleWidth;
    picResize->setGeometry(handleLeft, inner, handleWidth, h);
    const int errorWidth = toPixels(kErrorFieldWidthTwips);
    picError->setGeometry(handleLeft - errorWidth, inner, errorWidth, h);
    lblError->setGeometry(0, 0, picError->width(), picError->height());
    // A text longer than the bar ends under the error field, never on the edge.
    const QSize text = lblMessage->sizeHint();
    const int textLeft = inner + toPixels(kTextLeftTwips);
    lblMessage->setGeometry(textLeft, inner + std::max(0, (h - text.height()) / 2),
                            std::max(0, std::min(text.width(), picError->x() - textLeft)), text.height());
}

void frmMessage::moveEvent(QMoveEvent *event) {
    QFrame::moveEvent(event);
    if (placing_) return;
    // Moved by the user or the window manager: take the new place, but keep
    // the stored twips where they still name the same pixel.
    bool changed = false;
    if (toPixels(left_) != x()) left_ = toTwips(x()), changed = true;
    if (toPixels(top_) != y()) top_ = toTwips(y()), changed = true;
    if (changed) Q_EMIT PlacementChanged(left_, top_, width_);
}

void frmMessage::resizeEvent(QResizeEvent *event) {
    QFrame::resizeEvent(event);
    if (!placing_ && toPixels(width_) != width()) {
        width_ = std::max(toTwips(width()), kMinWidthTwips);
        Q_EMIT PlacementChanged(left_, top_, width_);
    }
    layoutControls();
}

// Moving: any button starts a drag on the body or the text; the bar follows
// the pointer so it keeps its spot on the bar. The right button also opens
// the menu when it is released.
void frmMessage::bodyPress(QMouseEvent *event) {
    const QPoint g = event->globalPosition().toPoint();
    dragStartX_ = g.x();
    dragStartY_ = g.y();
    dragLeft_ = left_;
    dragTop_ = top_;
    event->accept();
}

void frmMessage::bodyMove(QMouseEvent *event) {
    event->accept();
    if (dragStartX_ == -1 || dragStartY_ == -1) return;
    const QPoint g = event->globalPosition().toPoint();
    const int left = dragLeft_ + (g.x() - dragStartX_) * kTwips;
    const int top = dragTop_ + (g.y() - dragStartY_) * kTwips;
    if (left == left_ && top == top_) return;
    left_ = left;
    top_ = top;
    placing_ = true;
    move(toPixels(left_), toPixels(top_));
    placing_ = false;
    Q_EMIT PlacementChanged(left_, top_, width_);
}

void frmMessage::bodyRelease(QMouseEvent *event) {
    event->accept();
    dragStartX_ = -1;
    dragStartY_ = -1;
    if (event->button() == Qt::RightButton) Q_EMIT MenuRequested(event->globalPosition().toPoint());
}

// Resizing by the handle: narrower than the minimum is refused, not clamped,
// so the bar keeps the last width it was allowed.
void frmMessage::handlePress(QMouseEvent *event) {
    resizeStartX_ = toTwips(event->position().x());
    event->accept();
}

void frmMessage::handleMove(QMouseEvent *event) {
    event->accept();
    if (resizeStartX_ == -1) return;
    const int width = width_ + (toTwips(event->position().x()) - resizeStartX_);
    if (width < kMinWidthTwips || width == width_) return;
    width_ = width;
    placing_ = true;
    resize(toPixels(width_), height());
    placing_ = false;
    layoutControls();
    Q_EMIT PlacementChanged(left_, top_, width_);
}

void frmMessage::handleRelease() { resizeStartX_ = -1; }

void frmMessage::mousePressEvent(QMouseEvent *event) { bodyPress(event); }
void frmMessage::mouseMoveEvent(QMouseEvent *event) { bodyMove(event); }
void frmMessage::mouseReleaseEvent(QMouseEvent *event) { bodyRelease(event); }

bool frmMessage::eventFilter(QObject *watched, QEvent *event) {
    if (!isMouse(event)) return QFrame::eventFilter(watched, event);
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (watched == lblMessage) {
        if (event->type() == QEvent::MouseButtonPress) bodyPress(mouse);
        else if (event->type() == QEvent::MouseMove) bodyMove(mouse);
        else if (event->type() == QEvent::MouseButtonRelease) bodyRelease(mouse);
        return true;
    }
    if (watched == picResize) {
        if (event->type() == QEvent::MouseButtonPress) handlePress(mouse);
        else if (event->type() == QEvent::MouseMove) handleMove(mouse);
        else if (event->type() == QEvent::MouseButtonRelease) handleRelease();
        return true;
    }
    // The error field has no handlers of its own: it neither drags the bar
    // nor opens the menu.
    if (watched == picError) return true;
    return QFrame::eventFilter(watched, event);
}

} // namespace brv
