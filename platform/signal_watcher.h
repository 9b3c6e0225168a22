#pragma once
#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace brv {

// Turns SIGINT, SIGTERM and SIGHUP into a Qt signal delivered on the event loop, so
// the program ends in order instead of dying mid-step.
class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject *parent = nullptr);
    // Leaves the signals it handled ignored, not at their default: one that
    // comes late, while the program takes itself down, would otherwise end
    // it before its last lines are written.
    ~SignalWatcher() override;

Q_SIGNALS:
    void TerminationRequested(int signal);

private:
    void onReadable();
    std::unique_ptr<QSocketNotifier> notifier_;
};

// The signal the kernel sends when another process opens a file on which
// this process holds a lease: SIGIO, which it sends unless told otherwise,
// so a lease's descriptor needs no F_SETSIG of its own. Its default action
// ends the program: no lease is taken before the handler below is in place
// (LeaseProbe asks InstallLeaseBreakHandler first).
int LeaseBreakSignal();

// Installs the handler of LeaseBreakSignal: it lets go at once of every
// lease a HeldLease marks, so whoever opens such a file waits only as long
// as the signal takes to arrive. Installed once, at start or by the first
// lease, before any lease is taken; later calls only answer. False when it
// could not be installed: then no lease may be taken.
bool InstallLeaseBreakHandler();

// Marks fd, on which the caller is about to take a lease, as one the break
// handler releases; the mark ends with the object, which the caller lets
// go of before it closes fd. Ok() is false when every mark is in use: the
// caller then takes no lease.
class HeldLease {
public:
    explicit HeldLease(int fd);
    ~HeldLease();
    HeldLease(const HeldLease &) = delete;
    HeldLease &operator=(const HeldLease &) = delete;
    bool Ok() const { return slot_ >= 0; }

private:
    int slot_ = -1;
};

// How many break notices the handler has taken (for tests).
unsigned long LeaseBreakNotices();

} // namespace brv
