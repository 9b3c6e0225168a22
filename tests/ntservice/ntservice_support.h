#pragma once
// Stand-ins for the service tests: a recording service control, a stand-in
// systemctl, and a datagram socket playing systemd's notification socket.
#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/log_writer.h"
#include "ntservice/service_control.h"
#include "test_support.h"

namespace brv::test {

// Records every member call in order; answers as told; throws from the
// member named in failOn.
class RecordingControl : public ServiceControl {
public:
    QStringList calls;
    qint32 installed = 0;
    qint32 runningAnswer = 1;
    QString failOn;

    void SetServiceName(const QString &v) override { record(QStringLiteral("name=") + v); }
    void SetDisplayName(const QString &v) override { record(QStringLiteral("display=") + v); }
    void SetLogonAccount(const QString &v) override { record(QStringLiteral("account=") + v); }
    void SetLogonPassword(const QString &v) override { record(QStringLiteral("password=") + v); }
    void SetDependencies(const QString &v) override { record(QStringLiteral("depends=") + v); }
    void SetDependencyGroup(const QString &v) override { record(QStringLiteral("group=") + v); }
    void SetStartMode(const QString &v) override { record(QStringLiteral("mode=") + v); }
    qint32 IsInstalled() override {
        record(QStringLiteral("installed?"));
        return installed;
    }
    void Install() override { record(QStringLiteral("install")); }
    void Uninstall() override { record(QStringLiteral("uninstall")); }
    void StartCall() override { record(QStringLiteral("start")); }
    qint32 RunningCall(qint32 code, const QString &text) override {
        record(QStringLiteral("running %1 %2").arg(code).arg(text));
        return runningAnswer;
    }
    void StoppedCall() override { record(QStringLiteral("stopped")); }
    void RaiseStop() { Q_EMIT StopEvent(0, QString()); }

private:
    void record(const QString &call) {
        calls << call;
        const QString member = call.section(QLatin1Char('='), 0, 0).section(QLatin1Char(' '), 0, 0);
        if (!failOn.isEmpty() && member == failOn) throw ServiceControlError(QStringLiteral("control refused ") + member);
    }
};

// A shell script that appends its arguments, each in brackets, as one line
// to calls.txt, and exits with the code in exit.txt (0 when absent).
inline QString writeStandInSystemctl(const Sandbox &box) {
    const QString log = box.file(QStringLiteral("calls.txt"));
    const QString code = box.file(QStringLiteral("exit.txt"));
    const QString path = box.write(
        QStringLiteral("bin/systemctl"),
        QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> '%1'; done\necho >> '%1'\n"
                       "[ -f '%2' ] && exit \"$(cat '%2')\"\nexit 0\n")
            .arg(log, code)
            .toLocal8Bit());
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// An AF_UNIX datagram socket bound to a path or, with a leading "@", to an
// abstract name.
class NotifySink {
public:
    explicit NotifySink(const QByteArray &address) : address_(address) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        socklen_t len;
        if (address.startsWith('@')) {
            std::memcpy(sa.sun_path + 1, address.constData() + 1, size_t(address.size() - 1));
            len = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(address.size()));
        } else {
            std::memcpy(sa.sun_path, address.constData(), size_t(address.size()));
            len = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(address.size()) + 1);
        }
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&sa), len) == 0;
    }
    ~NotifySink() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool bound() const { return bound_; }
    // The next datagram, or empty after a second without one.
    QByteArray receive(int timeoutMs = 1000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return {};
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
    }

private:
    QByteArray address_;
    int fd_ = -1;
    bool bound_ = false;
};

// Records the log lines shown on the message bar.
struct LineRecorder : MessageBarPort {
    void ShowLogLine(int, int mType, const QString &text) override { lines << QStringLiteral("%1 %2").arg(mType).arg(text); }
    QStringList lines;
};

} // namespace brv::test
