/*
 * Carries the monitor's bus traffic in both directions. Calls that arrive are passed straight to
 * the link client inside a guard, so an exception there does not travel back into the bus code.
 * Requests that leave go through a channel that checks for the daemon first, sends without waiting
 * and counts each call until its reply, error or timeout is handled by the event loop. A request
 * can therefore fail in two places: by an exception to the caller before it is counted, or later
 * through the late-failure handler. The wiring at the end joins both directions to one link client
 * and withdraws the channel before it is destroyed.
 */
#include "monitor/ipc_monitor.h"

#include <QCoreApplication>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <stdexcept>

#include "common/guard.h"
#include "monitor/monitor_log.h"
#include "monitor/monitor_program.h"

namespace brv {
namespace {

struct ChannelError : std::runtime_error {
    explicit ChannelError(const QString &description) : std::runtime_error(description.toLocal8Bit().toStdString()) {}
};

} // namespace

// ---- the monitor's object ------------------------------------------------

IpcMonitor::IpcMonitor(MonitorLinkClient &link, QDBusConnection connection, QObject *parent)
    : QObject(parent), link_(link), connection_(std::move(connection)) {}

// The bus connection is a shared handle that can outlive this object, so the name has to be given
// back here.
IpcMonitor::~IpcMonitor() { Unregister(); }

bool IpcMonitor::Register(const QString &service) {
    // Must come before service_ is overwritten: giving up an earlier registration needs the old
    // name.
    Unregister();
    service_ = service.isEmpty() ? IpcServiceName(kIpcMonitorService) : service;
    why_.clear();
    if (!connection_.isConnected()) {
        why_ = connection_.lastError().message();
        if (why_.isEmpty()) why_ = QStringLiteral("no session bus");
    } else if (!connection_.registerObject(QString::fromLatin1(kIpcMonitorPath), this,
                                           QDBusConnection::ExportScriptableSlots)) {
        why_ = QStringLiteral("the object ") + QString::fromLatin1(kIpcMonitorPath) + QStringLiteral(" is taken");
    } else if (!connection_.registerService(service_)) {
        // registered_ is still false here, so Unregister() would return early and leave the object
        // exported; it has to be withdrawn on the spot.
        connection_.unregisterObject(QString::fromLatin1(kIpcMonitorPath));
        why_ = connection_.lastError().message();
        if (why_.isEmpty()) why_ = QStringLiteral("the name is taken");
    } else {
        registered_ = true;
    }
    return registered_;
}

void IpcMonitor::Unregister() {
    if (!registered_) return;
    registered_ = false;
    connection_.unregisterService(service_);
    connection_.unregisterObject(QString::fromLatin1(kIpcMonitorPath));
}

// Each member is a boundary: the link client reports its own failures, and
// nothing else may reach the bus or the event loop.
void IpcMonitor::Command(const QString &CommandID) {
    Guarded("a bus call: the link reports its own failures", [&] { link_.IpcCommand(CommandID); });
}

void IpcMonitor::SetMessage(const QString &mType, const QString &Message, qint16 Status,
                            const QString &ModTimeStamp, const QString &DSindex, const QString &DSname) {
    Guarded("a bus call: the link reports its own failures",
            [&] { link_.IpcSetMessage(mType, Message, Status, ModTimeStamp, DSindex, DSname); });
}

void IpcMonitor::SetMessage(const QString &mType, const QString &Message, qint16 Status,
                            const QString &ModTimeStamp, const QString &DSindex) {
    // The shorter forms all end in the six-argument one, so the guard is written once. An empty
    // DSindex is not an error: the link client files such a line under index "0", while "-1" adds
    // DSname to its list instead.
    SetMessage(mType, Message, Status, ModTimeStamp, DSindex, QString());
}

void IpcMonitor::SetMessage(const QString &mType, const QString &Message, qint16 Status,
                            const QString &ModTimeStamp) {
    SetMessage(mType, Message, Status, ModTimeStamp, QString(), QString());
}

void IpcMonitor::SetMessage(const QString &mType, const QString &Message, qint16 Status) {
    SetMessage(mType, Message, Status, QString(), QString(), QString());
}

// ---- the channel to the daemon -------------------------------------------

IpcDaemonChannel::IpcDaemonChannel(QDBusConnection connection, QString service, QObject *parent)
    : QObject(parent), connection_(std::move(connection)), service_(std::move(service)) {}

IpcDaemonChannel::~IpcDaemonChannel() = default;

void IpcDaemonChannel::Command(const QString &commandId, const QString &clientId) {
    if (const auto missing = IpcPeerMissing(connection_, service_, kBusQueryTimeoutMs)) throw ChannelError(*missing);
    // With 64 calls unanswered the 65th throws here, before anything is sent.
    if (pending_ >= kMaxPendingCalls) throw ChannelError(QStringLiteral("The daemon does not answer"));

    QDBusMessage call = QDBusMessage::createMethodCall(service_, QString::fromLatin1(kIpcDaemonPath),
                                                       QString::fromLatin1(kIpcDaemonInterface),
                                                       QStringLiteral("Command"));
    call << commandId << clientId;
    // A daemon that is not running is not started by the bus for a request.
    call.setAutoStartService(false);
    QDBusPendingCall reply = connection_.asyncCall(call, kCallTimeoutMs);
    // A call that could not be sent is already finished with an error. Throwing before the count
    // is raised keeps pending_ right, as no watcher would lower it again.
    if (reply.isFinished() && reply.isError()) throw ChannelError(DescribeIpcError(reply.error()));
    ++pending_;
    auto *watcher = new QDBusPendingCallWatcher(reply, this);
    // The watcher is a child of the channel and the channel is the receiver, so this handler
    // cannot run after the channel is gone.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, commandId](QDBusPendingCallWatcher *w) {
        // The watcher is still emitting its signal, so it may not be deleted directly.
        w->deleteLater();
        // Lowered before the error is looked at: a call that fails or runs into the 10-second
        // timeout frees its place just as an answered one does.
        --pending_;
        if (!w->isError()) return;
        const QString description = DescribeIpcError(w->error());
        if (!lateFailure_) {
            qWarning("BrimvaleMon: %s: %s", qPrintable(commandId), qPrintable(description));
            return;
        }
        Guarded("the handler is the failure's last report: its own failure has nowhere to go",
                [&] { lateFailure_(commandId, description); });
    });
}

// The function holds a bare pointer to the channel, so whoever keeps it must drop it before the
// channel is destroyed.
MonitorLinkClient::DaemonCommandFn IpcDaemonChannel::Function() {
    return [this](const QString &commandId, const QString &clientId) { Command(commandId, clientId); };
}

bool IpcDaemonChannel::WaitForPending(int ms) {
    QDeadlineTimer deadline(ms);
    // pending_ falls only when the finished handlers run, and they run inside this loop. Other
    // events are handled here too, so slots and timers may run before the call returns. With 0 ms
    // the loop is skipped and the present state is returned.
    while (pending_ > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return pending_ == 0;
}

// ---- wiring ----------------------------------------------------------------

MonitorIpc::MonitorIpc(MonitorProgram &program, QDBusConnection connection, const QString &monitorService,
                       const QString &daemonService)
    : program_(program), monitorService_(monitorService), monitor_(program.link(), connection),
      daemon_(connection, daemonService.isEmpty() ? IpcServiceName(kIpcDaemonService) : daemonService) {
    program_.link().SetDaemonCommand(daemon_.Function());
    // A request that fails after it left: the START that answers CONNECT is
    // part of the object's Command and reported as its errors are; the
    // user's own requests as the toolbar reports its errors.
    daemon_.SetLateFailureHandler([this](const QString &commandId, const QString &description) {
        const QString prefix = commandId == QLatin1String("START") ? QStringLiteral("IPCMONITOR.COMMAND: ")
                                                                    : QStringLiteral("DEBUG");
        program_.log().AddSystemLine(prefix + description, 2);
    });
}

MonitorIpc::~MonitorIpc() {
    // The link may outlive this object; its requests must not reach a
    // channel that is gone.
    program_.link().SetDaemonCommand({});
}

bool MonitorIpc::Register() { return monitor_.Register(monitorService_); }

void MonitorIpc::ReportUnavailable() {
    // Register() has to be called first, as it sets the name and the reason used in the text.
    if (monitor_.IsRegistered() || reported_) return;
    // Set before the output, so a log that fails does not cause a second report.
    reported_ = true;
    const QString text = QStringLiteral("WARNING-IPCMONITOR: The class ") + monitor_.Service() +
                         QStringLiteral(" is not offered on the session bus [") + monitor_.UnavailableReason() +
                         QStringLiteral("]");
    qWarning("BrimvaleMon: %s", qPrintable(text));
    Guarded("the note has gone to standard error above; the window's copy is extra",
            [&] { program_.log().AddSystemLine(text, 1); });
}

} // namespace brv
