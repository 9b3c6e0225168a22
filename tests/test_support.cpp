/*
 * Gives tests a throwaway folder, timed event-loop waits, hand-built UDP packets and work done
 * under another user id. Sandbox points two environment variables, which the whole process shares,
 * at its own folders and puts the earlier values back when it ends. The user helpers build on one
 * pair: StartAs forks and changes ids, WaitForChild reaps and turns the exit status into a number.
 * RunAs joins the two, and InotifyInstancesTaken keeps them apart so that its child lives on
 * between them.
 */
#include "test_support.h"

#include <cerrno>
#include <grp.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brv::test {

Sandbox::Sandbox() {
    oldRegistry_ = qgetenv("BRIMVALE_REGISTRY");
    oldRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    QDir(dir_.path()).mkpath(QStringLiteral("registry"));
    QDir(dir_.path()).mkpath(QStringLiteral("runtime"));
    qputenv("BRIMVALE_REGISTRY", dir_.filePath(QStringLiteral("registry")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", dir_.filePath(QStringLiteral("runtime")).toLocal8Bit());
}

// Nested sandboxes must end in reverse order of creation, since each puts back the values it
// found.
Sandbox::~Sandbox() {
    qputenv("BRIMVALE_REGISTRY", oldRegistry_);
    qputenv("XDG_RUNTIME_DIR", oldRuntime_);
}

// The path comes back even when the file could not be opened; existing content is replaced.
QString Sandbox::write(const QString &name, const QByteArray &data) const {
    const QString p = dir_.filePath(name);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (f.open(QIODevice::WriteOnly)) f.write(data);
    return p;
}

QByteArray readFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

// "a\r\nb\n" splits into "a", "b" and "", and the last is dropped, giving two lines. An empty or
// unreadable file gives an empty list.
QStringList readLines(const QString &path) {
    QString all = QString::fromLatin1(readFile(path));
    all.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QStringList lines = all.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

namespace {

void RunLoopFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

bool WaitUntil(const std::function<bool()> &done, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // Short passes: a condition met by a direct call is seen at once.
        RunLoopFor(2);
    }
    return true;
}

void Settle(int ms) {
    RunLoopFor(ms);
}

bool SendForgedDatagram(const char *fromAddress, quint16 fromPort, quint16 toPort, const QByteArray &payload) {
    const int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW); // IPPROTO_RAW implies IP_HDRINCL
    if (fd < 0) return false;
    QByteArray packet(int(sizeof(iphdr) + sizeof(udphdr)), '\0');
    packet += payload;
    // Taken only after the payload is appended, because appending may move the buffer.
    auto *ip = reinterpret_cast<iphdr *>(packet.data());
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    ip->tot_len = htons(quint16(packet.size())); // the kernel fills in the length, id and checksum
    ::inet_pton(AF_INET, fromAddress, &ip->saddr);
    ::inet_pton(AF_INET, "127.0.0.1", &ip->daddr);
    auto *udp = reinterpret_cast<udphdr *>(packet.data() + sizeof(iphdr));
    udp->source = htons(fromPort);
    udp->dest = htons(toPort);
    // Counts the UDP header too: a 10-byte payload gives 18 here and a 38-byte packet.
    udp->len = htons(quint16(sizeof(udphdr) + payload.size()));
    udp->check = 0; // none: allowed over IPv4
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip->daddr;
    const ssize_t sent = ::sendto(fd, packet.constData(), size_t(packet.size()), 0,
                                  reinterpret_cast<const sockaddr *>(&to), sizeof to);
    ::close(fd);
    return sent == packet.size();
}

pid_t StartAs(const OtherUser &user, const std::function<int()> &work) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The user id goes last: once root is given up, the groups could no longer be changed. A
    // failure at any step exits with 120, so work never runs under the wrong ids.
    if (::setgroups(user.groups.size(), user.groups.data()) != 0 || ::setgid(user.gid) != 0 ||
        ::setuid(user.uid) != 0)
        ::_exit(120);
    ::_exit(work());
}

int WaitForChild(pid_t pid) {
    if (pid < 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunAs(const OtherUser &user, const std::function<int()> &work) { return WaitForChild(StartAs(user, work)); }

OtherUser UserOfItsOwn() {
    // Ids fall in 40000 to 59999: process 61234 gets 41234.
    const uid_t id = 40000 + static_cast<uid_t>(::getpid() % 20000);
    return OtherUser{id, id, {}};
}

InotifyInstancesTaken::InotifyInstancesTaken(const OtherUser &user) {
    int hold[2], ready[2];
    if (::pipe2(hold, O_CLOEXEC) != 0) return;
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        ::close(hold[0]);
        ::close(hold[1]);
        return;
    }
    // The child closes its copy of hold's write end; otherwise its own read below would never see
    // end of file.
    pid_ = StartAs(user, [&]() -> int {
        ::close(hold[1]);
        ::close(ready[0]);
        int taken = 0;
        while (::inotify_init1(IN_CLOEXEC) >= 0)
            if (++taken > 1000000) return 1;
        const char answer = errno == EMFILE ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1) return 1;
        char c;
        // Nothing is ever written to this pipe, so the read blocks until the parent closes its
        // end.
        while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
        }
        return 0;
    });
    ::close(hold[0]);
    ::close(ready[1]);
    hold_ = hold[1];
    // Stays 'n' if the child dies before answering, as the read then meets end of file.
    char answer = 'n';
    while (::read(ready[0], &answer, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    holding_ = pid_ > 0 && answer == 'y';
}

void InotifyInstancesTaken::Release() {
    // Must come before the wait: the child exits only once this end is closed, so the reverse
    // order would hang.
    if (hold_ >= 0) ::close(hold_);
    hold_ = -1;
    // Gone with the child: its instances are free once it has been reaped.
    if (pid_ > 0) WaitForChild(pid_);
    pid_ = -1;
    holding_ = false;
}

bool CanActAsOtherUsers() {
    if (::geteuid() != 0) return false;
    // Being root may not be enough: if the id change is refused, the child exits with 120 and the
    // answer is false.
    return RunAs(kNobody, [] { return ::getuid() == 65534 && ::geteuid() == 65534 ? 0 : 1; }) == 0;
}

} // namespace brv::test
