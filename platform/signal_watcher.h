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

} // namespace brv
