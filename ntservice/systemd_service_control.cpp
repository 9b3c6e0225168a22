#include "ntservice/systemd_service_control.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/file_helpers.h"

namespace brv {
namespace {

bool validUnitChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '_' ||
           c == '.' || c == '-';
}

QString hexEscape(unsigned char c) { return QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0')); }

// A value on one unit-file line: no line breaks, no "%" specifiers and no
// trailing "\" that would join the next line to it.
QString unitLineValue(const QString &text) {
    QString v;
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) v += QLatin1Char(' ');
        else if (c == QLatin1Char('%')) v += QStringLiteral("%%");
        else v += c;
    }
    while (v.endsWith(QLatin1Char('\\')) || v.endsWith(QLatin1Char(' '))) v.chop(1);
    return v;
}

const QStringList kUnitSuffixes = {
    QStringLiteral(".service"), QStringLiteral(".target"), QStringLiteral(".socket"), QStringLiteral(".mount"),
    QStringLiteral(".automount"), QStringLiteral(".path"), QStringLiteral(".timer"), QStringLiteral(".device"),
    QStringLiteral(".slice"), QStringLiteral(".scope"), QStringLiteral(".swap")};

// A folder name below /run: the unit's name with anything but letters,
// digits, "-", "_" and "." (an escape's backslash, a unit file's "%") as "_".
QString runtimeFolderName(const QString &unitBase) {
    QString out;
    for (const QChar c : unitBase)
        out += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-') || c == QLatin1Char('_') ||
                       (c == QLatin1Char('.') && !out.isEmpty())
                   ? c
                   : QLatin1Char('_');
    return out;
}

QString dependencyUnit(const QString &name, const QString &defaultSuffix) {
    for (const QString &s : kUnitSuffixes)
        if (name.endsWith(s) && name.size() > s.size()) return EscapeUnitName(name.chopped(s.size())) + s;
    return EscapeUnitName(name) + defaultSuffix;
}

// The account a system unit runs as; empty for the system account itself.
QString unitUser(const QString &account) {
    QString user = account.mid(account.lastIndexOf(QLatin1Char('\\')) + 1);
    if (user.isEmpty() || user.compare(QLatin1String("LocalSystem"), Qt::CaseInsensitive) == 0) return QString();
    static const QRegularExpression valid(QStringLiteral("^([A-Za-z_][A-Za-z0-9_.-]{0,31}|[0-9]{1,10})$"));
    if (!valid.match(user).hasMatch())
        throw ServiceControlError(QStringLiteral("Invalid logon account [") + account + QStringLiteral("]"));
    return user;
}

} // namespace

QString SystemdUnitDirectory() {
    const QString fromEnv = qEnvironmentVariable("BRIMVALE_SYSTEMD_UNIT_DIR");
    if (!fromEnv.isEmpty()) return fromEnv;
    if (::geteuid() == 0) return QStringLiteral("/etc/systemd/system");
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty()) config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/systemd/user");
}

QString SystemctlProgram() {
    const QString fromEnv = qEnvironmentVariable("BRIMVALE_SYSTEMCTL");
    if (!fromEnv.isEmpty()) return fromEnv;
    return QStandardPaths::findExecutable(QStringLiteral("systemctl"));
}

SystemdControlOptions SystemdControlOptions::FromEnvironment() {
    SystemdControlOptions o;
    o.UnitDirectory = SystemdUnitDirectory();
    o.Systemctl = SystemctlProgram();
    o.UserScope = ::geteuid() != 0;
    o.NotifySocket = qgetenv("NOTIFY_SOCKET");
    qunsetenv("NOTIFY_SOCKET");
    o.Executable = QCoreApplication::applicationFilePath();
    return o;
}

QString EscapeUnitName(const QString &name) {
    const QByteArray bytes = name.toUtf8();
    QString out;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes.at(i);
        if (validUnitChar(c) && !(i == 0 && c == '.')) out += QLatin1Char(c);
        else out += hexEscape(static_cast<unsigned char>(c));
    }
    return out;
}

QString QuoteExecArgument(const QString &argument) {
    QString out = QStringLiteral("\"");
    for (QChar c : argument) {
        if (c == QLatin1Char('\\')) out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('"')) out += QStringLiteral("\\\"");
        else if (c == QLatin1Char('%')) out += QStringLiteral("%%");
        else if (c == QLatin1Char('$')) out += QStringLiteral("$$");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f) out += hexEscape(static_cast<unsigned char>(c.unicode()));
        else out += c;
    }
    out += QLatin1Char('"');
    return out;
}

bool SendServiceNotification(const QByteArray &address, const QByteArray &message, QString *error) {
    const auto fail = [error](const QString &text) {
        if (error) *error = text;
        return false;
    };
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    socklen_t length = 0;
    if (address.startsWith('@')) {
        // Abstract address: a leading NUL and no terminator; the length counts.
        const QByteArray name = address.mid(1);
        if (name.isEmpty() || qsizetype(sizeof(sa.sun_path)) < name.size() + 1)
            return fail(QStringLiteral("Invalid notification socket [") + QString::fromLocal8Bit(address) + QLatin1Char(']'));
        std::memcpy(sa.sun_path + 1, name.constData(), size_t(name.size()));
        length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
    } else if (address.startsWith('/')) {
        if (qsizetype(sizeof(sa.sun_path)) <= address.size())
            return fail(QStringLiteral("Invalid notification socket [") + QString::fromLocal8Bit(address) + QLatin1Char(']'));
        std::memcpy(sa.sun_path, address.constData(), size_t(address.size()));
        length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(address.size()) + 1);
    } else {
        return fail(QStringLiteral("Invalid notification socket [") + QString::fromLocal8Bit(address) + QLatin1Char(']'));
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
    ssize_t sent;
    do {
        sent = ::sendto(fd, message.constData(), size_t(message.size()), MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr *>(&sa), length);
    } while (sent < 0 && errno == EINTR);
    const int savedErrno = errno;
    ::close(fd);
    if (sent != message.size())
        return fail(QStringLiteral("Cannot notify the service manager: ") +
                    QString::fromLocal8Bit(std::strerror(sent < 0 ? savedErrno : EMSGSIZE)));
    return true;
}

SystemdServiceControl::SystemdServiceControl(SystemdControlOptions options, QObject *parent)
    : ServiceControl(parent), options_(std::move(options)) {}

void SystemdServiceControl::SetLogonPassword(const QString &password) {
    // Nothing to hand it to; the caller's copy is its own business.
    (void)password;
}

QString SystemdServiceControl::UnitName() const {
    const QString name = EscapeUnitName(serviceName_.isEmpty() ? QStringLiteral("Brimvale") : serviceName_);
    if (name.size() + 8 > 255) throw ServiceControlError(QStringLiteral("Service name too long [") + serviceName_ + QLatin1Char(']'));
    return name + QStringLiteral(".service");
}

QString SystemdServiceControl::UnitPath() const { return QDir(options_.UnitDirectory).filePath(UnitName()); }

QStringList SystemdServiceControl::dependencyUnits() const {
    static const QRegularExpression separators(QStringLiteral("[\\s,;/]+"));
    QStringList units;
    for (const QString &s : dependencies_.split(separators, Qt::SkipEmptyParts)) {
        // The service settings' default dependency, the Windows RPC service,
        // has no counterpart here: a unit that wants it would only name a
        // unit no Linux system has.
        if (s.compare(QLatin1String("RPCSS"), Qt::CaseInsensitive) == 0) continue;
        units << dependencyUnit(s, QStringLiteral(".service"));
    }
    for (const QString &g : dependencyGroup_.split(separators, Qt::SkipEmptyParts))
        units << dependencyUnit(g, QStringLiteral(".target"));
    units.removeDuplicates();
    return units;
}

QString SystemdServiceControl::UnitText() const {
    if (!QFileInfo(options_.Executable).isAbsolute())
        throw ServiceControlError(QStringLiteral("The program's path is not absolute [") + options_.Executable +
                                  QLatin1Char(']'));
    QStringList exec{QuoteExecArgument(options_.Executable)};
    if (options_.ProgramArguments)
        for (const QString &a : options_.ProgramArguments()) exec << QuoteExecArgument(a);

    QString t;
    t += QStringLiteral("# Brimvale Daemon as a service: written by -install, removed by -uninstall.\n");
    t += QStringLiteral("[Unit]\n");
    t += QStringLiteral("Description=") + unitLineValue(displayName_.isEmpty() ? serviceName_ : displayName_) + QLatin1Char('\n');
    const QStringList deps = dependencyUnits();
    // Wanted, not required: a dependency this system lacks must not keep
    // the daemon from starting.
    if (!deps.isEmpty()) {
        t += QStringLiteral("Wants=") + deps.join(QLatin1Char(' ')) + QLatin1Char('\n');
        t += QStringLiteral("After=") + deps.join(QLatin1Char(' ')) + QLatin1Char('\n');
    }
    t += QStringLiteral("\n[Service]\n");
    t += QStringLiteral("Type=notify\n");
    t += QStringLiteral("NotifyAccess=main\n");
    t += QStringLiteral("ExecStart=") + exec.join(QLatin1Char(' ')) + QLatin1Char('\n');
    // The stop request goes to the daemon alone: it stops processing and
    // ends in order; the programs its scripts run are not cut off first.
    t += QStringLiteral("KillMode=mixed\n");
    if (!options_.UserScope) {
        const QString user = unitUser(logonAccount_);
        if (!user.isEmpty()) t += QStringLiteral("User=") + user + QLatin1Char('\n');
        // A system service gets no runtime folder of its own, and Qt says so
        // on every start before it makes one in /tmp: the unit gives it one,
        // the account's alone, made at start and removed at the stop. A
        // user's manager sets one already.
        const QString runtime = runtimeFolderName(UnitName().chopped(8));
        t += QStringLiteral("RuntimeDirectory=") + runtime + QLatin1Char('\n');
        t += QStringLiteral("RuntimeDirectoryMode=0700\n");
        t += QStringLiteral("Environment=XDG_RUNTIME_DIR=%t/") + runtime + QLatin1Char('\n');
    }
    // Always there, so that a unit installed for manual start can still be
    // enabled by hand later. A user's manager has no multi-user.target: its
    // counterpart there is default.target.
    t += QStringLiteral("\n[Install]\n");
    t += QStringLiteral("WantedBy=") +
         (options_.UserScope ? QStringLiteral("default.target") : QStringLiteral("multi-user.target")) +
         QLatin1Char('\n');
    return t;
}

SystemdServiceControl::Result SystemdServiceControl::systemctl(const QStringList &arguments) const {
    Result r;
    if (options_.Systemctl.isEmpty()) {
        r.Output = QStringLiteral("systemctl was not found");
        return r;
    }
    QStringList args;
    if (options_.UserScope) args << QStringLiteral("--user");
    args << arguments;
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(options_.Systemctl, args);
    if (!p.waitForStarted(options_.SystemctlTimeoutMs)) {
        r.Output = QStringLiteral("Cannot run [") + options_.Systemctl + QStringLiteral("]: ") + p.errorString();
        return r;
    }
    r.Started = true;
    if (!p.waitForFinished(options_.SystemctlTimeoutMs)) {
        p.kill();
        p.waitForFinished(1000);
        r.Output = QStringLiteral("systemctl did not finish in time");
        return r;
    }
    r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Output = QString::fromLocal8Bit(p.readAll()).trimmed().left(400);
    return r;
}

void SystemdServiceControl::throwUnlessDone(const QStringList &arguments, const Result &r) const {
    if (r.Started && r.ExitCode == 0) return;
    QString text = QStringLiteral("systemctl ") + arguments.join(QLatin1Char(' ')) + QStringLiteral(" failed");
    if (r.Started) text += QStringLiteral(" (exit code %1)").arg(r.ExitCode);
    if (!r.Output.isEmpty()) text += QStringLiteral(": ") + r.Output;
    throw ServiceControlError(text);
}

qint32 SystemdServiceControl::IsInstalled() { return QFileInfo::exists(UnitPath()) ? 1 : 0; }

void SystemdServiceControl::Install() {
    const QString path = UnitPath();
    const QByteArray text = UnitText().toUtf8();
    if (!MakePath(options_.UnitDirectory, 0777))
        throw ServiceControlError(QStringLiteral("Cannot create the unit folder [") + options_.UnitDirectory + QLatin1Char(']'));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                             QFileDevice::ReadOther) ||
        !file.commit())
        throw ServiceControlError(QStringLiteral("Cannot write the unit file [") + path + QStringLiteral("]: ") +
                                  file.errorString());
    // The manager learns of the new or changed unit. Only an automatic
    // service starts with the system; any other mode installs it for a
    // start by hand.
    systemctl({QStringLiteral("daemon-reload")});
    if (startMode_ == QLatin1String("auto")) {
        const QStringList enable{QStringLiteral("enable"), UnitName()};
        throwUnlessDone(enable, systemctl(enable));
    }
}

void SystemdServiceControl::Uninstall() {
    const QString path = UnitPath();
    const bool installed = QFileInfo::exists(path);
    const QStringList disable{QStringLiteral("disable"), UnitName()};
    const Result r = systemctl(disable);
    // Removing what is not there is no failure; a unit that stays enabled
    // is, and its file stays so that a second try can disable it.
    if (installed) throwUnlessDone(disable, r);
    if (installed && !QFile::remove(path) && QFileInfo::exists(path))
        throw ServiceControlError(QStringLiteral("Cannot remove the unit file [") + path + QLatin1Char(']'));
    if (installed) systemctl({QStringLiteral("daemon-reload")});
}

qint32 SystemdServiceControl::RunningCall(qint32 code, const QString &text) {
    (void)code;
    // Not started by systemd: there is no service to run as.
    if (options_.NotifySocket.isEmpty()) return 0;
    QString status = text;
    status.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QString error;
    if (!SendServiceNotification(options_.NotifySocket, "READY=1\nSTATUS=" + status.toUtf8(), &error))
        throw ServiceControlError(error);
    running_ = true;
    return 1;
}

void SystemdServiceControl::StoppedCall() {
    if (!running_) return;
    running_ = false;
    QString error;
    if (!SendServiceNotification(options_.NotifySocket, QByteArrayLiteral("STOPPING=1"), &error))
        throw ServiceControlError(error);
}

bool SystemdServiceControl::DeliverStopRequest(int signal) {
    if (!running_) return false;
    Q_EMIT StopEvent(signal, QStringLiteral("Stop requested"));
    return true;
}

} // namespace brv
