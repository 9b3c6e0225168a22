#pragma once
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <stdexcept>

class QEventLoop;
class QTimer;

namespace brv {

// The error a wait raises: a number, a source and a description, as the
// callers that report errors expect them.
struct WaitError : std::runtime_error {
    WaitError(qint32 number, QString source, QString description)
        : std::runtime_error(description.toStdString()), Number(number), Source(std::move(source)),
          Description(std::move(description)) {}
    qint32 Number;
    QString Source;
    QString Description;
};

// One pause that keeps the program alive: timers, datagrams, D-Bus calls and
// window events go on being delivered until the time is up. The pause is a
// nested event loop ended by a single-shot timer checked against a monotonic
// deadline, so it never sleeps or spins and a change of the wall clock does
// not stretch or cut it. Waits nest: a handler running inside one may wait
// again with another object, and the outer wait resumes only after the inner
// one has returned.
class CWaitNDispatch : public QObject {
    Q_OBJECT
public:
    // The application-error base plus 1001.
    static constexpr qint32 kNotReentrantError = qint32(0x800403E9u);

    explicit CWaitNDispatch(QObject *parent = nullptr);
    ~CWaitNDispatch() override;

    bool IsWaiting() const { return waiting_; }
    // Returns when waitMilliseconds have passed or Cancel was called; 0 or
    // less returns at once. Throws WaitError when this object is already
    // waiting; the running wait is not disturbed.
    void Wait(qint32 waitMilliseconds);
    // Ends a running wait once the handler that called it has returned;
    // without a running wait it does nothing.
    void Cancel();

Q_SIGNALS:
    // Emitted at the end of every wait that started, cancelled or expired.
    void OnTimer();

private:
    void onTick();

    bool waiting_ = false;
    QDeadlineTimer deadline_;
    QEventLoop *loop_ = nullptr;
    QTimer *timer_ = nullptr;
};

// The only pauses the daemon takes: n seconds and n tenths of a second (n is
// a 16-bit count; negative counts as 0). Each uses an object of its own and
// swallows every error, so a failed wait simply ends early.
void WaitSeconds(int n);
void WaitTenths(int n);

// Dispatches the events that are waiting, as a long loop does between its
// steps. A loop that asks after every file or command would spend a system
// call each time to find nothing, so within a millisecond of the last
// dispatch this returns at once: nothing waits longer than that.
void DispatchPendingEvents();

} // namespace brv
