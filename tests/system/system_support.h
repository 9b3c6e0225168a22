#pragma once
// Starting the real daemon in a sandbox and reading what it writes.
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <gtest/gtest.h>

#include "test_support.h"

namespace brv::test {

inline QProcessEnvironment daemonEnvironment(const Sandbox &box) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRIMVALE_REGISTRY"), box.file(QStringLiteral("registry")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), box.file(QStringLiteral("runtime")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), box.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), box.file(QStringLiteral("config")));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

inline QString daemonBinary(const char *name = "brvd-nont") {
    return QStringLiteral(BRIMVALE_BIN_DIR "/") + QString::fromLatin1(name);
}

// Waits until every text appears in the file's lines, in order; false at the deadline.
inline bool waitForLines(const QString &file, const QStringList &wanted, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        const QStringList lines = readLines(file);
        int next = 0;
        for (const QString &l : lines)
            if (next < wanted.size() && l.contains(wanted[next])) ++next;
        if (next == wanted.size()) return true;
        QThread::msleep(50);
    }
    return false;
}

} // namespace brv::test
