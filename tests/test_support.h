#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <ostream>
#include <sys/types.h>
#include <vector>

#include "fake_clock.h"

// A failed expectation on a Qt string shows its text, not its bytes. Found
// by argument-dependent lookup, so it lives where QString does.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace brv::test {

// A temporary folder that also becomes the registry root and runtime folder,
// so nothing a test does reaches the real home folder.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    QString path() const { return dir_.path(); }
    QString file(const QString &name) const { return dir_.filePath(name); }
    // Writes bytes to a file below the sandbox, creating folders.
    QString write(const QString &name, const QByteArray &data) const;

private:
    QTemporaryDir dir_;
    QByteArray oldRegistry_, oldRuntime_;
};

// An ordinary file that opens but cannot be read, even by root: reading a
// process's own memory at address 0 fails with EIO.
inline QString UnreadableFile() { return QStringLiteral("/proc/self/mem"); }

QByteArray readFile(const QString &path);
QStringList readLines(const QString &path);

// Runs the event loop until done() holds; false when timeoutMs went by first.
// Each pass is a nested loop of its own, so objects deleted later are really
// deleted, as under the program's own loop.
bool WaitUntil(const std::function<bool()> &done, int timeoutMs = 5000);
// Runs the event loop for ms, for what should not happen in that time.
void Settle(int ms);

// Sends one UDP datagram to 127.0.0.1:toPort that claims to come from
// fromAddress:fromPort (an IPv4 loopback address), as a forger on the network
// would. Needs a raw socket; false when the test may not open one.
bool SendForgedDatagram(const char *fromAddress, quint16 fromPort, quint16 toPort, const QByteArray &payload);

// Another user of this machine: a forked child that takes these ids before
// it does its work. Tests run as root; elsewhere CanActAsOtherUsers() is
// false and such tests skip.
struct OtherUser {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};
inline const OtherUser kNobody{65534, 65534, {}};
bool CanActAsOtherUsers();
// Starts work in a forked child as that user; the child's exit code is
// work's answer. The test's process may have threads: work should stick to
// plain system calls (or exec a program). The child's pid, or -1.
pid_t StartAs(const OtherUser &user, const std::function<int()> &work);
// Waits for a child StartAs started; its exit code, or -1 when it did not
// exit on its own.
int WaitForChild(pid_t pid);
// StartAs and WaitForChild in one.
int RunAs(const OtherUser &user, const std::function<int()> &work);

// Inboxes from which a daemon that is not root may read another user's file
// but not take it out, and the reason a move of it to another file system
// gives.
struct ForeignInbox {
    const char *what;
    mode_t mode; // the inbox's, which root owns, as it owns the file
    const char *why;
};
inline constexpr ForeignInbox kForeignInboxes[] = {
    {"sticky inbox, another user's file", 01777,
     "Operation not permitted while taking the file from its folder (a sticky folder: only the owner of the file "
     "or of the folder may take it out)"},
    {"inbox the daemon may not write", 0755, "Permission denied while taking the file from its folder"},
};

// A user id no account and no other test uses (chosen from this process's
// id), for a test that uses up a per-user limit of the kernel's.
OtherUser UserOfItsOwn();

// Every inotify instance the user may have, held by a forked child of that
// user until Release() or the end of this object, as a desktop session
// with many watching programs holds them.
class InotifyInstancesTaken {
public:
    explicit InotifyInstancesTaken(const OtherUser &user);
    ~InotifyInstancesTaken() { Release(); }
    InotifyInstancesTaken(const InotifyInstancesTaken &) = delete;
    InotifyInstancesTaken &operator=(const InotifyInstancesTaken &) = delete;
    // All of them are held (false: the child could not take them).
    bool Holding() const { return holding_; }
    void Release();

private:
    int hold_ = -1; // the child holds them while this stays open
    pid_t pid_ = -1;
    bool holding_ = false;
};

} // namespace brv::test
