#pragma once
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "common/ipc_names.h"
#include "desktop/monitor_link.h"

namespace brv {

// The daemon's way to the monitor's class: makes one object per frame (one
// for a Dirsifter list), as MonitorLinkActions::CreateMonitorObject.
//
// Creating an object asks the bus whether the monitor's name has an owner;
// when it has none (or there is no bus) the creation throws "Cannot create
// the object". The calls themselves never wait for the monitor: the
// monitor's Command("CONNECT") calls the daemon back, and a daemon that
// waited for the reply would hang both programs. A failure that the monitor
// reports later goes to the late-failure handler, once for every call sent
// before it, so a monitor that keeps failing costs one line.
class IpcMonitorChannel : public QObject {
    Q_OBJECT
public:
    // A call not answered in this time has failed.
    static constexpr int kCallTimeoutMs = 10000;
    // Calls sent and not yet answered; beyond these a call fails at once,
    // so a monitor that stopped reading cannot make the daemon buffer
    // without end.
    static constexpr int kMaxPendingCalls = 1000;
    // The bus's own answer (name owner) never takes long.
    static constexpr int kBusQueryTimeoutMs = 3000;

    // prefix is the operation's error prefix ("COMCOMMANDMON: ",
    // "IPCMESSAGE: " or "SENDDSLIST: "), description what failed.
    using LateFailureHandler = std::function<void(const QString &prefix, const QString &description)>;

    explicit IpcMonitorChannel(QDBusConnection connection = QDBusConnection::sessionBus(),
                               QString service = IpcServiceName(kIpcMonitorService), QObject *parent = nullptr);
    ~IpcMonitorChannel() override;

    // Throws (what() = description) when the object cannot be created.
    std::unique_ptr<MonitorComObject> Create();
    MonitorComFactory Factory();

    void SetLateFailureHandler(LateFailureHandler handler) { lateFailure_ = std::move(handler); }

    int PendingCalls() const { return pending_; }
    const QString &Service() const { return service_; }

private:
    friend class IpcMonitorObject;
    // Sends one call without waiting; throws when it cannot be sent.
    void send(const QString &member, const QList<QVariant> &arguments, const QString &prefix);
    void finished(quint64 sequence, const QString &prefix, const QString &description);

    QDBusConnection connection_;
    QString service_;
    LateFailureHandler lateFailure_;
    int pending_ = 0;
    quint64 lastSent_ = 0;
    // Failures of calls up to this one are covered by a report already given.
    quint64 reportedUpTo_ = 0;
};

} // namespace brv
