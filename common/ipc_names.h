#pragma once
// The names both programs use on the session bus, in one place so the
// monitor needs none of the daemon's code to find it. Callers bind by
// member name and argument position.
#include <QString>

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

} // namespace brv
