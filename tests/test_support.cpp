#include "test_support.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace brv::test {

Sandbox::Sandbox() {
    oldRegistry_ = qgetenv("BRIMVALE_REGISTRY");
    oldRuntime_ = qgetenv("XDG_RUNTIME_DIR");
    QDir(dir_.path()).mkpath(QStringLiteral("registry"));
    QDir(dir_.path()).mkpath(QStringLiteral("runtime"));
    qputenv("BRIMVALE_REGISTRY", dir_.filePath(QStringLiteral("registry")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", dir_.filePath(QStringLiteral("runtime")).toLocal8Bit());
}

Sandbox::~Sandbox() {
    qputenv("BRIMVALE_REGISTRY", oldRegistry_);
    qputenv("XDG_RUNTIME_DIR", oldRuntime_);
}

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

} // namespace brv::test
