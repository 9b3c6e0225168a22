/*
 * Builds the bus names and words bus failures for the caller. A missing connection, an unowned
 * name and an unknown-service error share one text, so callers see one answer for an absent peer.
 */
#include "common/ipc_names.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

namespace brv {

QString IpcServiceName(const char *base) {
    return QString::fromLatin1(base) + qEnvironmentVariable("BRIMVALE_DBUS_SUFFIX");
}

QString DescribeIpcError(const QDBusError &error) {
    if (error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::UnknownObject ||
        error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return kIpcCannotCreate;
    // The bus's own message is preferred; the error's name stands in when that is empty.
    if (!error.message().isEmpty()) return error.message();
    return error.name().isEmpty() ? QStringLiteral("Unknown error") : error.name();
}

std::optional<QString> IpcPeerMissing(const QDBusConnection &connection, const QString &service, int timeoutMs) {
    if (!connection.isConnected()) return kIpcCannotCreate;
    QDBusMessage query = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    query << service;
    // QDBus::Block waits without running the event loop, so no slot of this thread runs meanwhile;
    // a timeout comes back as an ErrorMessage and is described like other errors.
    const QDBusMessage answer = connection.call(query, QDBus::Block, timeoutMs);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return answer.type() == QDBusMessage::ErrorMessage ? DescribeIpcError(QDBusError(answer))
                                                           : QStringLiteral("The session bus gave no answer");
    if (!answer.arguments().constFirst().toBool()) return kIpcCannotCreate;
    return std::nullopt;
}

} // namespace brv
