#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

} // namespace brv::test
