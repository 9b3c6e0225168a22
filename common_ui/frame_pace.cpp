/*
 * Merges render requests through a single-shot timer: pending_ is set by the first ask and cleared
 * by Flush, which renders, or Drop, which doesn't.
 */
#include "common_ui/frame_pace.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "common/guard.h"

namespace brv {

FramePace::FramePace(QWidget *owner, std::function<void()> render)
    : QObject(owner), owner_(owner), render_(std::move(render)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { Flush(); });
}

int FramePace::frameMs() const {
    QScreen *screen = owner_ ? owner_->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    const double hz = screen ? screen->refreshRate() : 0.0;
    // A screen that reports no rate, or an absurd one, gets sixty a second.
    if (!(hz >= 10.0 && hz <= 500.0)) return 16;
    // 60 Hz gives 17 ms, 144 Hz gives 7.
    return std::clamp(static_cast<int>(std::lround(1000.0 / hz)), 2, 100);
}

void FramePace::Request() {
    // A later ask doesn't restart the timer, so a steady stream can't postpone the frame.
    if (pending_) return;
    pending_ = true;
    timer_.start(frameMs());
}

void FramePace::RequestSoon() {
    if (pending_) return;
    // The clock is invalid until the first Flush, so the first ask renders immediately.
    if (sinceRender_.isValid() && sinceRender_.elapsed() < frameMs()) {
        Request();
        return;
    }
    pending_ = true;
    Flush();
}

void FramePace::Flush() {
    if (!pending_) return;
    // Cleared before render_ runs, so an ask made during the render schedules another frame.
    pending_ = false;
    timer_.stop();
    sinceRender_.start();
    Guarded("a timer handler: nothing a render throws reaches the event loop", [&] { render_(); });
}

void FramePace::Drop() {
    pending_ = false;
    timer_.stop();
}

} // namespace brv
