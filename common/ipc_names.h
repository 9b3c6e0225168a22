#pragma once
// The names both programs use on the session bus, in one place so the
// monitor needs none of the daemon's code to find it. Callers bind by
// member name and argument position.
#include <QString>
#include <optional>

class QDBusConnection;
class QDBusError;

namespace brv {

// The daemon's class:
//   SetMessage(n iType, s iText, s iTimestamp) -> b
//   Command(s CommandID, s ClientID)            (no result)
inline constexpr const char *kIpcDaemonService = "brvd.IPCdaemon";
inline constexpr const char *kIpcDaemonInterface = "brvd.IPCdaemon";
inline constexpr const char *kIpcDaemonPath = "/IPCdaemon";

// The monitor program's class:
//   Command(s CommandID)
//   SetMessage(s mType, s Message, n Status, s ModTimeStamp, s DSindex, s DSname)
// both without a result.
inline constexpr const char *kIpcMonitorService = "BrimvaleMon.IPCmonitor";
inline constexpr const char *kIpcMonitorInterface = "BrimvaleMon.IPCmonitor";
inline constexpr const char *kIpcMonitorPath = "/IPCmonitor";

// A bus name with the test-only suffix of BRIMVALE_DBUS_SUFFIX (e.g. ".t42")
// appended, so test programs running at once never share a name.
QString IpcServiceName(const char *base);

// What a caller says when the peer's object cannot be had.
inline const QString kIpcCannotCreate = QStringLiteral("Cannot create the object");
// A bus error as the link's log lines describe it; an absent peer is
// kIpcCannotCreate.
QString DescribeIpcError(const QDBusError &error);
// Asks the bus (never the peer, so nothing can call back) whether the
// service has an owner: nothing when it has, else why the peer cannot be had.
std::optional<QString> IpcPeerMissing(const QDBusConnection &connection, const QString &service, int timeoutMs);

} // namespace brv
