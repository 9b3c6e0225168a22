#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

#include "ntservice/service_control.h"

namespace brv {

// Where and how the systemd stand-in of the service control works.
struct SystemdControlOptions {
    QString UnitDirectory;       // the unit file goes here
    QString Systemctl;           // the program; empty when there is none
    bool UserScope = false;      // "systemctl --user" and a user unit
    QByteArray NotifySocket;     // empty: not started by systemd
    QString Executable;          // absolute path of the program the unit runs
    // The program's arguments in the unit, asked for at install time.
    std::function<QStringList()> ProgramArguments;
    int SystemctlTimeoutMs = 60000;

    // $BRIMVALE_SYSTEMD_UNIT_DIR, $BRIMVALE_SYSTEMCTL, the effective user,
    // $NOTIFY_SOCKET and this program. NOTIFY_SOCKET is taken out of the
    // environment, so the programs that scripts start do not inherit it.
    static SystemdControlOptions FromEnvironment();
};

// $BRIMVALE_SYSTEMD_UNIT_DIR when set, else /etc/systemd/system for root,
// else $XDG_CONFIG_HOME/systemd/user.
QString SystemdUnitDirectory();
// $BRIMVALE_SYSTEMCTL when set, else systemctl found on PATH (empty when none).
QString SystemctlProgram();
// A unit name part that systemd accepts and that can never leave the unit
// folder: every byte outside [A-Za-z0-9:_.-] and a leading "." become "\xNN".
QString EscapeUnitName(const QString &name);
// One ExecStart argument, quoted so that systemd passes it through unchanged
// (no splitting, no "%" specifiers, no "$" expansion).
QString QuoteExecArgument(const QString &argument);
// One sd_notify datagram to an AF_UNIX address ("/path" or "@abstract").
// False with a description when it could not be sent.
bool SendServiceNotification(const QByteArray &address, const QByteArray &message, QString *error = nullptr);

// The NT service control on systemd: install writes a unit file and, for
// the start mode "auto", enables it; uninstall disables and removes it; the running call tells systemd
// "READY=1" and the stopped call "STOPPING=1"; a termination signal during a
// service run becomes the stop event.
class SystemdServiceControl : public ServiceControl {
    Q_OBJECT
public:
    explicit SystemdServiceControl(SystemdControlOptions options, QObject *parent = nullptr);

    void SetServiceName(const QString &name) override { serviceName_ = name; }
    void SetDisplayName(const QString &name) override { displayName_ = name; }
    void SetLogonAccount(const QString &account) override { logonAccount_ = account; }
    // systemd starts a service as its user without a password: the secret is
    // accepted and dropped at once, never kept or written.
    void SetLogonPassword(const QString &password) override;
    void SetDependencies(const QString &services) override { dependencies_ = services; }
    void SetDependencyGroup(const QString &group) override { dependencyGroup_ = group; }
    void SetStartMode(const QString &mode) override { startMode_ = mode; }

    qint32 IsInstalled() override;
    void Install() override;
    void Uninstall() override;
    void StartCall() override {}
    qint32 RunningCall(qint32 code, const QString &text) override;
    void StoppedCall() override;

    // A termination signal: the stop event while the service runs (true),
    // otherwise nothing (false) and the caller ends the daemon its own way.
    bool DeliverStopRequest(int signal);

    bool ServiceRunning() const { return running_; }
    QString UnitName() const;
    QString UnitPath() const;
    // The unit file as Install writes it.
    QString UnitText() const;

private:
    struct Result {
        bool Started = false;
        int ExitCode = -1;
        QString Output;
    };
    Result systemctl(const QStringList &arguments) const;
    void throwUnlessDone(const QStringList &arguments, const Result &r) const;
    QStringList dependencyUnits() const;

    SystemdControlOptions options_;
    QString serviceName_, displayName_, logonAccount_, dependencies_, dependencyGroup_, startMode_;
    bool running_ = false;
};

} // namespace brv
