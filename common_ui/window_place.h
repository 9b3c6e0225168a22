#pragma once
// Where top-level windows go. A stored or default place is the place of the
// window's outer frame, title bar included, as the original toolkit kept
// it: a window placed at 0,0 shows its title bar, not just its inside. A
// place that leaves any of the title bar off the screens is brought back
// onto the nearest one, so a layout saved on a larger or a second screen
// never hides a window or its caption.
#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace brv {

// The screens' areas that windows may use (without panels), in the
// virtual desktop's pixels.
QList<QRect> AvailableScreenAreas();

// The area `rect` lies on most, else the one nearest to it; an empty
// rectangle when there is no screen.
QRect NearestScreenArea(const QRect &rect, const QList<QRect> &areas = AvailableScreenAreas());

// The frame as it may stay: unchanged while its whole title bar (the top
// `titleHeight` pixels, the frame's full width) lies on `areas`; otherwise
// moved onto the nearest area, whole where it fits.
// Without areas the frame stays as it is.
QRect FrameOnScreen(const QRect &frame, const QList<QRect> &areas, int titleHeight);

// What the window system adds around the window's inside, as far as it has
// told; for a window it has not framed yet, the last frame it gave any
// window of this program.
QMargins FrameMargins(const QWidget &window);

// The outer frame of a top-level window, title bar included.
QRect FramePlacement(const QWidget &window);

// Places and sizes a top-level window by its outer frame and keeps its
// title bar on a screen. The frame's size includes the frame: the inside
// gets what is left, again once the window system has framed the window
// and told how wide the frame really is.
void SetFramePlacement(QWidget &window, const QRect &frame);

// The least size of the window's frame, title bar included; the inside
// never gets less than `insideFloor` all the same.
void SetLeastFrameSize(QWidget &window, const QSize &least, const QSize &insideFloor = QSize());

// A default place: the frame's top-left corner at `topLeft` (then kept on a
// screen), the size as the window has it.
void MoveFrameOnScreen(QWidget &window, const QPoint &topLeft);

// Places the window's frame in the middle of the screen its parent window
// is on (the primary screen without a parent), not over the parent.
void CentreOnScreen(QWidget &window);

// Brings a shown top-level window to the front and gives it the focus. A
// window system without stacking (the headless one a service runs under)
// would answer each raise with a warning on the journal, so it is asked
// only where raising means something.
void BringToFront(QWidget &window);

// Qt raises every tool window as it shows and passes size hints on, and a
// window system without stacking or frames (the service's headless one)
// answers each with "This plugin does not support ..."; under such a system
// this drops those warnings, and only those, so the journal holds only the
// program's own lines. Call once, after the application object exists.
void QuietHeadlessRaises();

} // namespace brv
