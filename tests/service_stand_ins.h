#pragma once
// What stands in for systemd in the tests of the service layer and of the
// installed programs: a systemctl that records its calls, and a datagram
// socket playing the service manager's notification socket.
#include <QByteArray>
#include <QFile>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "test_support.h"

namespace brv::test {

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

} // namespace brv::test
