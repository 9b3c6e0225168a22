#pragma once
#include <QString>

#include "common/registry_store.h"

namespace brv {

// The service's own key, and the older key without the maker level that
// still holds the logon values.
inline const QString kServiceRegistryKey = QStringLiteral("Software\\Corvath\\Brimvale\\Daemon\\Service");
inline const QString kServiceLogonRegistryKey = QStringLiteral("Software\\Brimvale\\Daemon\\Service");

// What the installer or the administrator stored for the service, with the
// defaults for values left empty. Nothing in the daemon writes them.
struct ServiceSettings {
    QString ServiceName;
    QString DisplayName;
    QString LogonAccount;
    QString LogonPassword;   // a secret: handed to the control only, never shown or stored
    QString DependOnService;
    QString DependOnGroup;
    QString StartupMode;     // as converted: "Automatic" -> "auto", then lower case
};

// "Automatic" (exactly) becomes "auto"; every result is lower-cased.
QString ConvertStartupMode(const QString &stored);

ServiceSettings ReadServiceSettings(const RegistryStore &store);

} // namespace brv
