#pragma once
#include <QObject>
#include <QString>
#include <stdexcept>

namespace brv {

// What a failing member of the service control raises; its callers catch
// it and show the description.
struct ServiceControlError : std::runtime_error {
    explicit ServiceControlError(const QString &description)
        : std::runtime_error(description.toStdString()), Description(description) {}
    QString Description;
};

// The outside control the daemon hands itself to as a service. Settings
// are written first, then install or uninstall act on them; a service run
// makes the start call, then the running call, and answers the stop event
// with the stopped call. Every member may throw ServiceControlError.
class ServiceControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ServiceControl() override = default;

    virtual void SetServiceName(const QString &name) = 0;
    virtual void SetDisplayName(const QString &name) = 0;
    virtual void SetLogonAccount(const QString &account) = 0;
    virtual void SetLogonPassword(const QString &password) = 0;
    virtual void SetDependencies(const QString &services) = 0;
    virtual void SetDependencyGroup(const QString &group) = 0;
    virtual void SetStartMode(const QString &mode) = 0;

    // Non-zero when the service is installed.
    virtual qint32 IsInstalled() = 0;
    virtual void Install() = 0;
    virtual void Uninstall() = 0;
    virtual void StartCall() = 0;
    // 0: the daemon is not to start processing; any other value: it runs as
    // the service.
    virtual qint32 RunningCall(qint32 code, const QString &text) = 0;
    virtual void StoppedCall() = 0;

Q_SIGNALS:
    // The service is asked to stop; neither argument is used by the daemon.
    void StopEvent(qint32 code, const QString &text);
};

} // namespace brv
