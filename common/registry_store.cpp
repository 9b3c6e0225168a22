#include "common/registry_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <unistd.h>

#include "common/file_text.h"

namespace brv {
namespace {

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// The escapes the writer produces, and so the only ones the reader undoes:
// "\\", "\n" and "\r". Any other backslash is the operator's own text.
bool startsEscape(QChar c) {
    return c == QLatin1Char('\\') || c == QLatin1Char('n') || c == QLatin1Char('r') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\r');
}

// Values keep one entry a line. A backslash is doubled only where the reader
// would otherwise take it for the start of an escape, so a path written by
// the daemon reads in the file as the operator would type it.
QString escapeValue(const QString &v) {
    QString out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v.at(i);
        if (c == QLatin1Char('\\'))
            out += (i + 1 < v.size() && startsEscape(v.at(i + 1))) ? QLatin1String("\\\\") : QLatin1String("\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else
            out += c;
    }
    return out;
}

QString unescapeValue(const QString &v) {
    QString out;
    out.reserve(v.size());
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v.at(i);
        if (c == QLatin1Char('\\') && i + 1 < v.size()) {
            const QChar n = v.at(i + 1);
            if (n == QLatin1Char('\\')) {
                out += QLatin1Char('\\');
                ++i;
                continue;
            }
            if (n == QLatin1Char('n')) {
                out += QLatin1Char('\n');
                ++i;
                continue;
            }
            if (n == QLatin1Char('r')) {
                out += QLatin1Char('\r');
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// One line of a key file as it stands. Lines that are not entries
// (comments, blank lines, anything without a name before "=") are kept as
// they are, so an operator's notes and order survive every write.
struct Line {
    QString text;    // the line without its line end
    QString name;    // empty: not an entry
    qsizetype valueAt = -1; // where the value starts in text
};

Line parseLine(QString text) {
    // A key file edited on another system may end its lines in CR LF.
    if (text.endsWith(QLatin1Char('\r'))) text.chop(1);
    Line line{text, {}, -1};
    const QString lead = text.trimmed();
    if (lead.startsWith(QLatin1Char('#')) || lead.startsWith(QLatin1Char(';'))) return line;
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq < 0) return line;
    const QString name = text.left(eq).trimmed();
    if (name.isEmpty()) return line;
    qsizetype at = eq + 1;
    while (at < text.size() && isBlank(text.at(at))) ++at;
    line.name = name;
    line.valueAt = at;
    return line;
}

QString valueOf(const Line &line) { return unescapeValue(line.text.mid(line.valueAt)); }

QList<Line> readLines(const QString &file) {
    QList<Line> lines;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return lines;
    const QByteArray raw = f.readAll();
    // A file saved by an editor in another code page reads as Latin-1.
    const QString all = DecodeFileText(raw);
    QStringList texts = all.split(QLatin1Char('\n'));
    // The last line end ends the last line; it does not start another.
    if (!texts.isEmpty() && texts.last().isEmpty()) texts.removeLast();
    for (const QString &t : texts) lines.push_back(parseLine(t));
    return lines;
}

// Creates the missing levels of a folder path, owner-only: folders the store
// makes for itself hold settings that are nobody else's business. Folders
// that are there already keep whatever their owner chose.
bool makeFolders(const QString &path) {
    QStringList missing;
    QFileInfo level(QDir::cleanPath(QDir(path).absolutePath()));
    while (!level.exists()) {
        missing.prepend(level.absoluteFilePath());
        const QString parent = level.absolutePath();
        if (parent == level.absoluteFilePath()) break;
        level = QFileInfo(parent);
    }
    for (const QString &dir : missing) {
        if (!QDir().mkdir(dir) && !QFileInfo(dir).isDir()) return false;
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return QFileInfo(path).isDir();
}

bool writeLines(const QString &file, const QString &keyPath, const QList<Line> &lines, bool fresh) {
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return false;
    // A new key file is the owner's alone; an existing one keeps the
    // permissions its owner gave it (the save file carries them over).
    if (fresh) out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray data;
    if (fresh) data += "# " + keyPath.toUtf8() + "\n";
    for (const Line &l : lines) data += l.text.toUtf8() + '\n';
    out.write(data);
    return out.commit();
}

bool sameName(const Line &l, const QString &name) {
    return !l.name.isEmpty() && l.name.compare(name, Qt::CaseInsensitive) == 0;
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
    // A name given twice by hand: the first one counts, as the writer
    // updates the first one.
    for (const Line &l : readLines(KeyFile(keyPath)))
        if (sameName(l, name)) return valueOf(l);
    return std::nullopt;
}

bool RegistryStore::Write(const QString &keyPath, const QString &name, const QString &value) {
    const QString trimmedName = name.trimmed();
    if (trimmedName.isEmpty() || trimmedName != name || name.contains(QLatin1Char('=')) ||
        name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r')) || name.startsWith(QLatin1Char('#')) ||
        name.startsWith(QLatin1Char(';')))
        return false;
    if (!makeFolders(root_)) return false;
    const QString file = KeyFile(keyPath);
    const bool fresh = !QFileInfo::exists(file);
    QList<Line> lines = readLines(file);
    const QString escaped = escapeValue(value);
    bool found = false;
    for (qsizetype i = 0; i < lines.size();) {
        Line &l = lines[i];
        if (!sameName(l, name)) {
            ++i;
            continue;
        }
        if (found) {
            // A later line of the same name would only contradict the one
            // that counts.
            lines.removeAt(i);
            continue;
        }
        // The operator's spelling of the name and blanks around "=" stay.
        l.text = l.text.left(l.valueAt) + escaped;
        found = true;
        ++i;
    }
    if (!found) lines.push_back(parseLine(name + QLatin1Char('=') + escaped));
    return writeLines(file, keyPath, lines, fresh);
}

bool RegistryStore::DeleteValue(const QString &keyPath, const QString &name) {
    const QString file = KeyFile(keyPath);
    QList<Line> lines = readLines(file);
    const auto before = lines.size();
    lines.removeIf([&](const Line &l) { return sameName(l, name); });
    if (lines.size() == before) return false;
    return writeLines(file, keyPath, lines, false);
}

} // namespace brv
