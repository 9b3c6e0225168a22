#include "common/ipc_names.h"

namespace brv {

QString IpcServiceName(const char *base) {
    return QString::fromLatin1(base) + qEnvironmentVariable("BRIMVALE_DBUS_SUFFIX");
}

} // namespace brv
