#include "common/key_file_text.h"

#include <QStringList>

#include "common/file_text.h"

namespace brv {
namespace {

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// The escapes the writer produces, and so the only ones the reader undoes:
// "\\", "\n" and "\r", and at the very start of a value a backslash before
// a blank, which keeps that blank (the reader skips blanks after "=").
// Any other backslash is the operator's own text.
bool startsEscape(QChar c) {
    return c == QLatin1Char('\\') || c == QLatin1Char('n') || c == QLatin1Char('r') || c == QLatin1Char('\n') ||
           c == QLatin1Char('\r');
}

QString valueOf(const KeyFileLine &line) { return UnescapeKeyFileValue(line.text.mid(line.valueAt)); }

bool sameName(const KeyFileLine &l, const QString &name) {
    return !l.name.isEmpty() && l.name.compare(name, Qt::CaseInsensitive) == 0;
}

const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");

} // namespace

// Values keep one entry a line. A backslash is doubled only where the reader
// would otherwise take it for the start of an escape, so a path written by
// the daemon reads in the file as the operator would type it.
QString EscapeKeyFileValue(const QString &v) {
    QString out;
    out.reserve(v.size() + 1);
    for (qsizetype i = 0; i < v.size(); ++i) {
        const QChar c = v.at(i);
        const bool first = i == 0;
        if (c == QLatin1Char('\\')) {
            const bool escapes = i + 1 < v.size() && (startsEscape(v.at(i + 1)) || (first && isBlank(v.at(i + 1))));
            out += escapes ? QLatin1String("\\\\") : QLatin1String("\\");
        } else if (c == QLatin1Char('\n')) {
            out += QLatin1String("\\n");
        } else if (c == QLatin1Char('\r')) {
            out += QLatin1String("\\r");
        } else {
            if (first && isBlank(c)) out += QLatin1Char('\\');
            out += c;
        }
    }
    return out;
}

QString UnescapeKeyFileValue(const QString &v) {
    QString out;
    out.reserve(v.size());
    qsizetype i = 0;
    if (v.size() > 1 && v.at(0) == QLatin1Char('\\') && isBlank(v.at(1))) {
        out += v.at(1);
        i = 2;
    }
    for (; i < v.size(); ++i) {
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

KeyFileLine ParseKeyFileLine(QString text) {
    KeyFileLine line;
    // A key file edited on another system may end its lines in CR LF; each
    // line keeps its own end.
    if (text.endsWith(QLatin1Char('\r'))) {
        text.chop(1);
        line.crlf = true;
    }
    line.text = text;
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

KeyFileText ParseKeyFileText(QByteArray raw, bool withValues) {
    KeyFileText kt;
    // An editor's byte-order mark is no part of the first name.
    if (raw.startsWith(kBom)) {
        kt.bom = true;
        raw.remove(0, kBom.size());
    }
    // A file saved by an editor in another code page reads as Latin-1.
    QStringList texts = DecodeFileText(raw).split(QLatin1Char('\n'));
    // The last line end ends the last line; it does not start another.
    if (!texts.isEmpty() && texts.last().isEmpty()) texts.removeLast();
    kt.lines.reserve(texts.size());
    for (const QString &t : texts) kt.lines.push_back(ParseKeyFileLine(t));
    if (!kt.lines.isEmpty()) kt.crlf = kt.lines.first().crlf;
    // A last line left open gets the file's line end with the next save,
    // unless the reader took a CR of its own off it: that CR belongs to the
    // line and a save must write it back, or every save loses one.
    if (!kt.lines.isEmpty() && !raw.endsWith('\n') && !kt.lines.last().crlf) kt.lines.last().crlf = kt.crlf;
    // A name given twice by hand: the first one counts, as the writer
    // updates the first one.
    if (withValues)
        for (const KeyFileLine &l : std::as_const(kt.lines))
            if (!l.name.isEmpty() && !kt.values.contains(l.name.toCaseFolded()))
                kt.values.insert(l.name.toCaseFolded(), valueOf(l));
    return kt;
}

QByteArray KeyFileBytes(const KeyFileText &kt) {
    QByteArray data;
    if (kt.bom) data += kBom;
    for (const KeyFileLine &l : kt.lines) data += l.text.toUtf8() + (l.crlf ? "\r\n" : "\n");
    return data;
}

std::optional<QString> KeyFileValue(const KeyFileText &text, const QString &name) {
    const auto it = text.values.constFind(name.toCaseFolded());
    if (it == text.values.cend()) return std::nullopt;
    return *it;
}

bool IsKeyFileValueName(const QString &name) {
    const QString trimmedName = name.trimmed();
    return !(trimmedName.isEmpty() || trimmedName != name || name.contains(QLatin1Char('=')) ||
             name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r')) ||
             name.startsWith(QLatin1Char('#')) || name.startsWith(QLatin1Char(';')));
}

void SetKeyFileValue(KeyFileText &kt, const QString &name, const QString &value) {
    const QString escaped = EscapeKeyFileValue(value);
    QList<KeyFileLine> &lines = kt.lines;
    bool found = false;
    for (qsizetype i = 0; i < lines.size();) {
        KeyFileLine &l = lines[i];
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
    if (!found) {
        // A new line ends as the file's lines do.
        KeyFileLine added = ParseKeyFileLine(name + QLatin1Char('=') + escaped);
        added.crlf = kt.crlf;
        lines.push_back(added);
    }
}

bool RemoveKeyFileValue(KeyFileText &kt, const QString &name) {
    return kt.lines.removeIf([&](const KeyFileLine &l) { return sameName(l, name); }) > 0;
}

} // namespace brv
