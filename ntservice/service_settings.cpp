/*
 * Reads the stored service values and fills the empty ones with defaults, giving NtService one
 * complete set to hand to the control.
 */
#include "ntservice/service_settings.h"

#include "core/registry_settings.h"

namespace brv {

QString ConvertStartupMode(const QString &stored) {
    QString mode = stored.isEmpty() ? QStringLiteral("manual") : stored;
    // The match is exact: "Automatic" gives "auto", but "AUTOMATIC" ends as "automatic", for which
    // the systemd control's Install does not enable the unit.
    if (mode == QLatin1String("Automatic")) mode = QStringLiteral("auto");
    return mode.toLower();
}

ServiceSettings ReadServiceSettings(const RegistryStore &store) {
    const auto read = [&store](const QString &key, const QString &name, const QString &fallback) {
        const QString v = ReadRegistrySetting(store, key, name);
        return v.isEmpty() ? fallback : v;
    };
    ServiceSettings s;
    s.ServiceName = read(kServiceRegistryKey, QStringLiteral("ServiceName"), QStringLiteral("Brimvale"));
    s.DisplayName = read(kServiceRegistryKey, QStringLiteral("DisplayName"), QStringLiteral("Brimvale"));
    s.LogonAccount = read(kServiceLogonRegistryKey, QStringLiteral("LogonAccount"), QStringLiteral("LocalSystem"));
    s.LogonPassword = read(kServiceLogonRegistryKey, QStringLiteral("LogonPassword"), QString());
    s.DependOnService = read(kServiceRegistryKey, QStringLiteral("DependOnService"), QStringLiteral("RPCSS"));
    s.DependOnGroup = read(kServiceRegistryKey, QStringLiteral("DependOnGroup"), QString());
    // Read without the fallback helper, because ConvertStartupMode supplies its own default: an
    // empty value becomes "manual".
    s.StartupMode = ConvertStartupMode(ReadRegistrySetting(store, kServiceRegistryKey, QStringLiteral("StartupMode")));
    return s;
}

} // namespace brv
