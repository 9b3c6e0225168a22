#pragma once
// The monitor's side of the session bus: its own object, through which a
// daemon on this computer sends replies and log lines, and the channel to
// the daemon's object for the monitor's requests.
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <functional>

#include "common/ipc_names.h"
#include "monitor/link_client.h"

namespace brv {

class MonitorProgram;

// The exported object "/IPCmonitor". It keeps no state: each member hands
// its call to the link client, which traps its own errors, so the caller
// never sees a failure.
class IpcMonitor : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "BrimvaleMon.IPCmonitor")
public:
    explicit IpcMonitor(MonitorLinkClient &link, QDBusConnection connection = QDBusConnection::sessionBus(),
                        QObject *parent = nullptr);
    ~IpcMonitor() override;

    // Offers the object under `service` (default "BrimvaleMon.IPCmonitor"
    // plus the test suffix). Without a session bus, or with the name taken,
    // false; UnavailableReason() then says why.
    bool Register(const QString &service = QString());
    void Unregister();
    bool IsRegistered() const { return registered_; }
    const QString &Service() const { return service_; }
    const QString &UnavailableReason() const { return why_; }

public Q_SLOTS:
    Q_SCRIPTABLE void Command(const QString &CommandID);
    Q_SCRIPTABLE void SetMessage(const QString &mType, const QString &Message, qint16 Status,
                                 const QString &ModTimeStamp, const QString &DSindex, const QString &DSname);
    // The trailing arguments may be left out; they are empty then.
    Q_SCRIPTABLE void SetMessage(const QString &mType, const QString &Message, qint16 Status,
                                 const QString &ModTimeStamp, const QString &DSindex);
    Q_SCRIPTABLE void SetMessage(const QString &mType, const QString &Message, qint16 Status,
                                 const QString &ModTimeStamp);
    Q_SCRIPTABLE void SetMessage(const QString &mType, const QString &Message, qint16 Status);

private:
    MonitorLinkClient &link_;
    QDBusConnection connection_;
    QString service_;
    QString why_;
    bool registered_ = false;
};

// The monitor's way to the daemon's object. A request first asks the bus
// whether the daemon's name has an owner (the bus itself never calls back,
// so that short wait is safe) and throws "Cannot create the object" when it
// has none; the call itself is sent without waiting, because the daemon
// answers CONNECT by calling the monitor, which must keep its loop running.
class IpcDaemonChannel : public QObject {
    Q_OBJECT
public:
    static constexpr int kCallTimeoutMs = 10000;
    static constexpr int kBusQueryTimeoutMs = 3000;
    // Requests sent and not yet answered; beyond these a request fails at
    // once instead of piling up behind a daemon that stopped reading.
    static constexpr int kMaxPendingCalls = 64;

    // A request that failed after it was sent: its keyword and why.
    using LateFailureHandler = std::function<void(const QString &commandId, const QString &description)>;

    explicit IpcDaemonChannel(QDBusConnection connection = QDBusConnection::sessionBus(),
                              QString service = IpcServiceName(kIpcDaemonService), QObject *parent = nullptr);
    ~IpcDaemonChannel() override;

    // Daemon.Command(commandId, clientId). Throws (what() = description)
    // when the object cannot be created or the call cannot be sent.
    void Command(const QString &commandId, const QString &clientId);
    MonitorLinkClient::DaemonCommandFn Function();

    void SetLateFailureHandler(LateFailureHandler handler) { lateFailure_ = std::move(handler); }
    int PendingCalls() const { return pending_; }
    // Lets answers arrive for up to `ms`, so a last STOP leaves the process
    // before it ends; true when nothing is pending any more.
    bool WaitForPending(int ms);
    const QString &Service() const { return service_; }

private:
    QDBusConnection connection_;
    QString service_;
    LateFailureHandler lateFailure_;
    int pending_ = 0;
};

// Both halves, wired to a monitor program the way the program runs them.
class MonitorIpc {
public:
    explicit MonitorIpc(MonitorProgram &program, QDBusConnection connection = QDBusConnection::sessionBus(),
                        const QString &monitorService = QString(), const QString &daemonService = QString());
    ~MonitorIpc();

    // Offers the monitor's object; false when it could not be (see Report).
    bool Register();
    // Says once, in the monitor's log, that the object is not offered.
    void ReportUnavailable();

    IpcMonitor &monitor() { return monitor_; }
    IpcDaemonChannel &daemon() { return daemon_; }

private:
    MonitorProgram &program_;
    QString monitorService_;
    IpcMonitor monitor_;
    IpcDaemonChannel daemon_;
    bool reported_ = false;
};

} // namespace brv
