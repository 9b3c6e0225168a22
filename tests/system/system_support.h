#pragma once
// Starting the real daemon in a sandbox and reading what it writes.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QThread>
#include <QUdpSocket>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "common/computer_name.h"
#include "common/registry_store.h"
#include "test_support.h"

namespace brv::test {

inline QProcessEnvironment daemonEnvironment(const Sandbox &box) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRIMVALE_REGISTRY"), box.file(QStringLiteral("registry")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), box.file(QStringLiteral("runtime")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), box.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), box.file(QStringLiteral("config")));
    // A message box would wait for a click that never comes.
    env.insert(QStringLiteral("BRIMVALE_HEADLESS_BOXES"), QStringLiteral("1"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

// Another user who may list a sandbox's store folder and holds a lock on
// the folder itself, as anyone who can open a folder can. As root the
// holder is nobody (through setpriv); otherwise this process holds it.
class FolderLockHolder {
public:
    explicit FolderLockHolder(const Sandbox &box) {
        const QString root = box.file(QStringLiteral("registry"));
        QFile::setPermissions(box.path(), QFileDevice::Permissions(0x7755));
        QFile::setPermissions(root, QFileDevice::Permissions(0x7755));
        const QString setpriv = QStringLiteral("/usr/bin/setpriv");
        if (::geteuid() == 0 && QFileInfo(setpriv).isExecutable()) {
            other_.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                   QStringLiteral("--clear-groups"), QStringLiteral("flock"), root,
                                   QStringLiteral("sleep"), QStringLiteral("120")});
            other_.waitForStarted();
        }
        folder_ = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (other_.state() == QProcess::NotRunning) {
            holding_ = folder_ >= 0 && ::flock(folder_, LOCK_EX) == 0;
            return;
        }
        // Held once this process cannot take it.
        for (int i = 0; i < 500 && !holding_; ++i) {
            if (::flock(folder_, LOCK_SH | LOCK_NB) == 0) {
                ::flock(folder_, LOCK_UN);
                QThread::msleep(10);
            } else {
                holding_ = true;
            }
        }
    }
    ~FolderLockHolder() {
        if (other_.state() != QProcess::NotRunning) {
            other_.kill();
            other_.waitForFinished();
        }
        if (folder_ >= 0) ::close(folder_);
    }
    bool Holding() const { return holding_; }

private:
    QProcess other_;
    int folder_ = -1;
    bool holding_ = false;
};

inline QString daemonBinary(const char *name = "brvd-nont") {
    return QStringLiteral(BRIMVALE_BIN_DIR "/") + QString::fromLatin1(name);
}

// What the daemon's one job, "Mover", is set up with.
struct MoverOptions {
    bool progressLines = true; // AUTOLOGINTERNALCOMMANDS
    int pollingRate = 1;
    QByteArray stableTimer = "-1";
    bool processReadOnly = false; // PROCESSREADONLYFILES=1
};

// The IfThenElse line that moves each file into `outbox` (variables allowed).
inline QByteArray moveCommand(const QString &outbox) {
    return "COMMAND=IfThenElse]~[1]~[Equals]~[1]~[False]~[]~[False]~[True]~[" + outbox.toLocal8Bit() +
           "]~[False]~[False]~[False]~[]~[False]~[False]~[]~[False]~[False]~[0]~[0]~[1]~[]~[]\n";
}

// A configuration with logs in <box>/logs and one job scanning <box>/inbox
// every second and running `script` (COMMAND lines) on each file.
inline QByteArray moverConfig(const Sandbox &box, const QByteArray &script, const MoverOptions &o = {}) {
    const QByteArray root = box.path().toLocal8Bit();
    return "; mover\n[CONFIGURATION]\nLOGDIRECTORY=" + root + "/logs\nENABLELOGGING=1\nMAXLINESLOGFILE=0\n"
           "AUTOLOGINTERNALCOMMANDS=" + QByteArray(o.progressLines ? "1" : "0") +
           "\nPOLLINGRATE=" + QByteArray::number(o.pollingRate) + "\nAUTOSTART=1\nAUTOSTARTSTATE=2\n" +
           QByteArray(o.processReadOnly ? "PROCESSREADONLYFILES=1\n" : "") +
           "[Mover]\nDESCRIPTION=moves\nTRIGGER=FILE\nSCANDIRECTORY=" + root + "/inbox\nINPUTFILTER=*\n"
           "INTERVAL=1\nSTABLETIMER=" + o.stableTimer + "\nENABLED=1\n" + script;
}

// Starts the daemon on ini as user id (group id the same) through setpriv,
// in box, whose inbox and outbox anyone may write; the daemon's own folders
// are its user's.
inline void startDaemonAs(QProcess &daemon, const Sandbox &box, const QString &setpriv, uid_t id, const QString &ini) {
    for (const char *folder : {"", "inbox", "outbox"}) {
        QDir().mkpath(box.file(QString::fromLatin1(folder)));
        ::chmod(QFile::encodeName(box.file(QString::fromLatin1(folder))).constData(), 0777);
    }
    for (const char *folder : {"registry", "runtime"})
        EXPECT_EQ(::chown(QFile::encodeName(box.file(QString::fromLatin1(folder))).constData(), id, id), 0);
    daemon.setProcessEnvironment(daemonEnvironment(box));
    daemon.start(setpriv, {QStringLiteral("--reuid=") + QString::number(id), QStringLiteral("--regid=") + QString::number(id),
                           QStringLiteral("--clear-groups"), QStringLiteral("--"), daemonBinary(), ini});
}

// The installation's scramble with key, as the Configuration Manager applies
// it to what it sends, and its inverse.
inline QByteArray scrambleWith(const QByteArray &key, const QByteArray &plain) {
    QByteArray s = plain;
    for (qsizetype i = 0; i < s.size(); ++i)
        s[i] = char((static_cast<unsigned char>(s[i]) + static_cast<unsigned char>(key[(i + 1) % key.size()])) & 0xFF);
    return s.toHex().toUpper();
}
inline QByteArray unscrambleWith(const QByteArray &key, const QByteArray &hex) {
    QByteArray s = QByteArray::fromHex(hex);
    for (qsizetype i = 0; i < s.size(); ++i)
        s[i] = char((static_cast<unsigned char>(s[i]) - static_cast<unsigned char>(key[(i + 1) % key.size()]) + 256) &
                    0xFF);
    return s;
}

// Installs key as the sandbox's scrambler key and lets only the loopback
// address reach the daemon's links (everyone else, this computer included
// by name, is denied).
inline ::testing::AssertionResult allowOnlyLoopback(const Sandbox &box, const QByteArray &key) {
    const QString registry = box.file(QStringLiteral("registry"));
    box.write(QStringLiteral("registry/scrambler.key"), key + "\n");
    QFile::setPermissions(registry + QStringLiteral("/scrambler.key"), QFile::ReadOwner | QFile::WriteOwner);
    brv::RegistryStore store(registry);
    const QString daemonKey = QStringLiteral("Software\\Corvath\\Brimvale\\Daemon");
    if (!store.Write(daemonKey, QStringLiteral("AccessList"), QString::fromLatin1(scrambleWith(key, "127.0.0.1"))) ||
        !store.Write(daemonKey, QStringLiteral("DefaultAccess"),
                     QString::fromLatin1(scrambleWith(key, brv::GetComputerNameText().toUpper().toLatin1() + "Deny"))))
        return ::testing::AssertionFailure() << "the access list could not be written";
    return ::testing::AssertionSuccess();
}

// A UDP port the configuration can hold (16-bit signed) that is free now.
inline quint16 freePort() {
    for (int i = 0; i < 500; ++i) {
        const quint16 port = quint16(QRandomGenerator::global()->bounded(20000, 32768));
        QUdpSocket probe;
        if (probe.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress)) return port;
    }
    return 0;
}

// Waits until every text appears in the file's lines, in order; false at the
// deadline. The file is read at least once, so 0 ms asks whether they are there.
inline bool waitForLines(const QString &file, const QStringList &wanted, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        const QStringList lines = readLines(file);
        int next = 0;
        for (const QString &l : lines)
            if (next < wanted.size() && l.contains(wanted[next])) ++next;
        if (next == wanted.size()) return true;
        if (t.elapsed() >= timeoutMs) return false;
        QThread::msleep(50);
    }
}

// brv5.ini in the sandbox for a daemon that logs to <box>/logs and has one
// Dirsifter, "Inbox", deleting whatever lands in <box>/inbox (made here).
// `settings` are further [CONFIGURATION] lines, each ending in "\n".
inline QString writeInboxDaemonConfig(const Sandbox &box, const QByteArray &comment, const QByteArray &settings) {
    const QByteArray root = box.path().toLocal8Bit();
    QDir().mkpath(box.file(QStringLiteral("inbox")));
    return box.write(QStringLiteral("brv5.ini"),
                     "; " + comment + "\n[CONFIGURATION]\nLOGDIRECTORY=" + root +
                         "/logs\nENABLELOGGING=1\nMAXLINESLOGFILE=0\n" + settings + "[Inbox]\nTRIGGER=FILE\nSCANDIRECTORY=" +
                         root + "/inbox\nINPUTFILTER=*\nINTERVAL=2\nENABLED=1\nCOMMAND=Delete]~[<SCANPATHFILENAME>\n");
}

// Starts the daemon on `ini` in the sandbox and waits for its start-up line
// in logs/System.log (the configuration's LOGDIRECTORY must be <box>/logs).
inline ::testing::AssertionResult startDaemonUntilInitialized(QProcess &daemon, const Sandbox &box, const QString &ini) {
    daemon.setProcessEnvironment(daemonEnvironment(box));
    daemon.start(daemonBinary(), {ini});
    if (!daemon.waitForStarted(10000)) return ::testing::AssertionFailure() << "the daemon did not start";
    const QString log = box.file(QStringLiteral("logs/System.log"));
    if (!waitForLines(log, {QStringLiteral("Daemon initialized")}, 20000))
        return ::testing::AssertionFailure() << readLines(log).join(QLatin1Char('\n')).toStdString();
    return ::testing::AssertionSuccess();
}

// Runs scripts/access-list.sh with the sandbox's store; its exit code.
inline int runAccessListScript(const Sandbox &box, const QStringList &args, QString *output) {
    QProcess p;
    p.setProcessEnvironment(daemonEnvironment(box));
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("bash"), QStringList{QStringLiteral(BRIMVALE_SOURCE_DIR "/scripts/access-list.sh")} + args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Asks a program to end as the desktop would, and waits for it.
inline void endProcess(QProcess &p) {
    if (p.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
    }
}

} // namespace brv::test
