/*
 * Wraps one non-blocking inotify descriptor and hands its events to a callback. Open makes the
 * descriptor, the two add calls put watches on it, and a socket notifier calls the ready callback
 * when it turns readable; that callback is expected to call ReadAll, which empties the queue. Open
 * and OnReady may come in either order, since both end in arm.
 */
#include "platform/inotify_reader.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace brv {

InotifyReader::InotifyReader(int bufferSize) { buffer_.resize(bufferSize); }

// The notifier goes first, so it never listens on a closed descriptor number.
InotifyReader::~InotifyReader() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
}

bool InotifyReader::Open() {
    if (fd_ >= 0) return true;
    // Non-blocking, so that ReadAll's last read fails on an empty queue instead of hanging the
    // event loop.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    error_.clear();
    arm();
    return true;
}

int InotifyReader::AddWatchAt(int dirFd, uint32_t mask) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    // The descriptor's own entry names the very folder it holds; following
    // it is the point, so no IN_DONT_FOLLOW here.
    const QByteArray viaFd = "/proc/self/fd/" + QByteArray::number(dirFd);
    return ::inotify_add_watch(fd_, viaFd.constData(), mask & ~uint32_t(IN_DONT_FOLLOW));
}

int InotifyReader::AddWatch(const QByteArray &path, uint32_t mask) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    return ::inotify_add_watch(fd_, path.constData(), mask);
}

void InotifyReader::RemoveWatch(int wd) {
    if (fd_ >= 0 && wd >= 0) ::inotify_rm_watch(fd_, wd);
}

void InotifyReader::OnReady(std::function<void()> ready) {
    ready_ = std::move(ready);
    arm();
}

void InotifyReader::arm() {
    // Without an instance yet, Open() comes back here once it has one.
    if (fd_ < 0 || !ready_ || notifier_) return;
    // A socket notifier needs the thread's event dispatcher; without one none is made, and a later
    // OnReady tries again.
    if (!QCoreApplication::instance() || !QAbstractEventDispatcher::instance()) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    // ready_ is looked up at each activation, so OnReady can replace the callback while the
    // notifier stays.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
        if (ready_) ready_();
    });
}

void InotifyReader::ReadAll(const std::function<void(const inotify_event &)> &each) {
    if (fd_ < 0) return;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), static_cast<size_t>(buffer_.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto *ev = reinterpret_cast<const inotify_event *>(buffer_.constData() + at);
            // Records vary in length: a 16-byte header with a 16-byte padded name moves on by 32.
            // The event lies in buffer_, so the callback must copy what it keeps.
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            each(*ev);
        }
    }
}

} // namespace brv
