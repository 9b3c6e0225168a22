#include "common/wait_dispatch.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include "common/guard.h"

namespace brv {

CWaitNDispatch::CWaitNDispatch(QObject *parent) : QObject(parent) {}

CWaitNDispatch::~CWaitNDispatch() {
    // Deleted from a handler while its own wait runs: end that loop; Wait
    // notices it lost its object and touches nothing of it afterwards.
    Cancel();
}

void CWaitNDispatch::Wait(qint32 waitMilliseconds) {
    if (waitMilliseconds <= 0) return;
    if (waiting_)
        throw WaitError(kNotReentrantError, QStringLiteral("CWaitNDispatch"),
                        QStringLiteral("This function is not reentrant. If you want to wait for a second period "
                                       "use a new object"));
    waiting_ = true;
    deadline_ = QDeadlineTimer(qint64(waitMilliseconds), Qt::PreciseTimer);

    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &CWaitNDispatch::onTick);
    loop_ = &loop;
    timer_ = &timer;
    timer.start(int(deadline_.remainingTime()));

    QPointer<CWaitNDispatch> self(this);
    // Ends through onTick (time up), Cancel, or the application quitting,
    // which ends every running loop; all three end the wait.
    loop.exec();
    if (!self) return;

    loop_ = nullptr;
    timer_ = nullptr;
    Q_EMIT OnTimer();
    if (self) waiting_ = false;
}

void CWaitNDispatch::onTick() {
    if (!loop_) return;
    // A timer may fire a little early; the monotonic deadline decides. When a
    // long handler delayed the tick, the deadline has long passed and the
    // wait ends as soon as control is back here.
    const qint64 left = deadline_.remainingTime();
    if (left > 0) {
        timer_->start(int(left));
        return;
    }
    loop_->quit();
}

void CWaitNDispatch::Cancel() {
    if (loop_) loop_->quit();
}

namespace {
// Outside the 16-bit range the count cannot be converted: no wait at all.
bool InRange(int n) { return n >= -32768 && n <= 32767; }
} // namespace

void DispatchPendingEvents() {
    static QElapsedTimer last;
    if (last.isValid() && last.nsecsElapsed() < 1000000) return;
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
    last.start();
}

void WaitSeconds(int n) {
    if (!InRange(n)) return;
    Guarded("a pause only: a handler that fails inside it ends the pause, never the caller", [&] {
        CWaitNDispatch w;
        w.Wait(qint32(n) * 1000);
    });
}

void WaitTenths(int n) {
    if (!InRange(n)) return;
    Guarded("a pause only: a handler that fails inside it ends the pause, never the caller", [&] {
        CWaitNDispatch w;
        w.Wait(qint32(n) * 100);
    });
}

} // namespace brv
