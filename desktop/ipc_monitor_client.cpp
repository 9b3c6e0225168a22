#include "desktop/ipc_monitor_client.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <stdexcept>

#include "common/guard.h"

namespace brv {
namespace {

struct ChannelError : std::runtime_error {
    explicit ChannelError(const QString &description) : std::runtime_error(description.toStdString()) {}
};

} // namespace

// One monitor object; it only forwards to the channel, which keeps what
// outlives the object (the pending replies).
class IpcMonitorObject : public MonitorComObject {
public:
    explicit IpcMonitorObject(IpcMonitorChannel &channel) : channel_(channel) {}

    void Command(const QString &keyword) override {
        channel_.send(QStringLiteral("Command"), {keyword}, QStringLiteral("COMCOMMANDMON: "));
    }

    void SetMessage(const QString &kind, const QString &message, int mType, const QString &timestamp,
                    const QString &dsIndex, const QString &dsName) override {
        // Only an entry of the Dirsifter list has the number "-1".
        const QString prefix =
            dsIndex == QLatin1String("-1") ? QStringLiteral("SENDDSLIST: ") : QStringLiteral("IPCMESSAGE: ");
        const auto status = static_cast<qint16>(qBound(-32768, mType, 32767));
        channel_.send(QStringLiteral("SetMessage"),
                      {kind, message, QVariant::fromValue(status), timestamp, dsIndex, dsName}, prefix);
    }

private:
    IpcMonitorChannel &channel_;
};

IpcMonitorChannel::IpcMonitorChannel(QDBusConnection connection, QString service, QObject *parent)
    : QObject(parent), connection_(std::move(connection)), service_(std::move(service)) {}

IpcMonitorChannel::~IpcMonitorChannel() = default;

std::unique_ptr<MonitorComObject> IpcMonitorChannel::Create() {
    if (const auto missing = IpcPeerMissing(connection_, service_, kBusQueryTimeoutMs)) throw ChannelError(*missing);
    return std::make_unique<IpcMonitorObject>(*this);
}

MonitorComFactory IpcMonitorChannel::Factory() {
    return [this] { return Create(); };
}

void IpcMonitorChannel::send(const QString &member, const QList<QVariant> &arguments, const QString &prefix) {
    if (pending_ >= kMaxPendingCalls) throw ChannelError(QStringLiteral("The monitor does not answer"));
    QDBusMessage call = QDBusMessage::createMethodCall(service_, QString::fromLatin1(kIpcMonitorPath),
                                                       QString::fromLatin1(kIpcMonitorInterface), member);
    call.setArguments(arguments);
    // A monitor that is gone must not be started by the bus for a log line.
    call.setAutoStartService(false);
    QDBusPendingCall reply = connection_.asyncCall(call, kCallTimeoutMs);
    if (reply.isFinished() && reply.isError()) throw ChannelError(DescribeIpcError(reply.error()));
    const quint64 sequence = ++lastSent_;
    ++pending_;
    auto *watcher = new QDBusPendingCallWatcher(reply, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, sequence, prefix](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        --pending_;
        if (w->isError()) finished(sequence, prefix, DescribeIpcError(w->error()));
    });
}

void IpcMonitorChannel::finished(quint64 sequence, const QString &prefix, const QString &description) {
    if (sequence <= reportedUpTo_) return;
    reportedUpTo_ = lastSent_;
    if (!lateFailure_) {
        qWarning("brvd: %s%s", qPrintable(prefix), qPrintable(description));
        return;
    }
    // The handler logs, and a log line may be forwarded and dispatch events:
    // nothing of this call is used after it.
    Guarded("the handler is the failure's last report: its own failure has nowhere to go",
            [&] { lateFailure_(prefix, description); });
}

} // namespace brv
