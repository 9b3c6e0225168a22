#include "common/registry_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <unistd.h>

namespace brv {
namespace {

// Values may hold anything; the file keeps one entry a line, so line ends and
// the escape character itself are escaped.
QString escapeValue(const QString &v) {
    QString out;
    out.reserve(v.size());
    for (QChar c : v) {
        if (c == QLatin1Char('\\')) out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n')) out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r')) out += QLatin1String("\\r");
        else out += c;
    }
    return out;
}

QString unescapeValue(const QString &v) {
    QString out;
    out.reserve(v.size());
    for (int i = 0; i < v.size(); ++i) {
        QChar c = v.at(i);
        if (c == QLatin1Char('\\') && i + 1 < v.size()) {
            QChar n = v.at(++i);
            if (n == QLatin1Char('n')) out += QLatin1Char('\n');
            else if (n == QLatin1Char('r')) out += QLatin1Char('\r');
            else out += n;
        } else {
            out += c;
        }
    }
    return out;
}

struct Entry { QString name; QString value; };

QList<Entry> readEntries(const QString &file) {
    QList<Entry> entries;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return entries;
    const QString all = QString::fromUtf8(f.readAll());
    for (QString line : all.split(QLatin1Char('\n'))) {
        // A key file edited on another system may end its lines in CR LF.
        if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        entries.push_back({line.left(eq), unescapeValue(line.mid(eq + 1))});
    }
    return entries;
}

} // namespace

QString RegistryStore::DefaultRoot() {
    const QByteArray env = qgetenv("BRIMVALE_REGISTRY");
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    if (::geteuid() == 0) return QStringLiteral("/var/lib/brimvale/registry");
    QString cfg = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (cfg.isEmpty()) cfg = QDir::homePath() + QStringLiteral("/.config");
    return cfg + QStringLiteral("/brimvale/registry");
}

RegistryStore::RegistryStore(QString root) : root_(std::move(root)) {}

QString RegistryStore::KeyFile(const QString &keyPath) const {
    // Key paths compare ignoring case, so the file name is the lower-cased
    // path with its separators flattened; nothing in it can leave the root.
    QString flat;
    for (QChar c : keyPath.toLower()) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('/')) flat += QLatin1Char('#');
        else if (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char(' '))
            flat += c;
        else flat += QStringLiteral("%%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return root_ + QLatin1Char('/') + flat + QStringLiteral(".reg");
}

bool RegistryStore::KeyExists(const QString &keyPath) const {
    return QFileInfo::exists(KeyFile(keyPath));
}

std::optional<QString> RegistryStore::Read(const QString &keyPath, const QString &name) const {
    for (const Entry &e : readEntries(KeyFile(keyPath)))
        if (e.name.compare(name, Qt::CaseInsensitive) == 0) return e.value;
    return std::nullopt;
}

bool RegistryStore::Write(const QString &keyPath, const QString &name, const QString &value) {
    if (name.isEmpty() || name.contains(QLatin1Char('=')) || name.contains(QLatin1Char('\n'))) return false;
    QDir().mkpath(root_);
    QFile::setPermissions(root_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString file = KeyFile(keyPath);
    QList<Entry> entries = readEntries(file);
    bool found = false;
    for (Entry &e : entries)
        if (e.name.compare(name, Qt::CaseInsensitive) == 0) { e.value = value; found = true; }
    if (!found) entries.push_back({name, value});
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return false;
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray data = "# " + keyPath.toUtf8() + "\n";
    for (const Entry &e : entries) data += (e.name + QLatin1Char('=') + escapeValue(e.value) + QLatin1Char('\n')).toUtf8();
    out.write(data);
    return out.commit();
}

bool RegistryStore::DeleteValue(const QString &keyPath, const QString &name) {
    const QString file = KeyFile(keyPath);
    QList<Entry> entries = readEntries(file);
    const auto before = entries.size();
    entries.removeIf([&](const Entry &e) { return e.name.compare(name, Qt::CaseInsensitive) == 0; });
    if (entries.size() == before) return false;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return false;
    QByteArray data = "# " + keyPath.toUtf8() + "\n";
    for (const Entry &e : entries) data += (e.name + QLatin1Char('=') + escapeValue(e.value) + QLatin1Char('\n')).toUtf8();
    out.write(data);
    return out.commit();
}

} // namespace brv
