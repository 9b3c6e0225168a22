#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

namespace brv {

// The text of one settings key file, with no file behind it: "Name=value"
// lines, names matched ignoring case, the first line of a name counting.
// Comments, blank lines, each line's own end (LF or CR LF), a byte-order
// mark and the order of lines survive every edit; bytes that are not UTF-8
// read as Latin-1.

// One line as it stands. Lines that are not entries (comments, blank lines,
// anything without a name before "=") are kept as they are.
struct KeyFileLine {
    QString text;           // the line without its line end
    QString name;           // empty: not an entry
    qsizetype valueAt = -1; // where the value starts in text
    bool crlf = false;      // the line ended in CR LF
};

// A key file's text as read: its lines, and what a save keeps of its form.
struct KeyFileText {
    QList<KeyFileLine> lines;
    bool bom = false;  // it began with a UTF-8 byte-order mark
    bool crlf = false; // the end new lines get: the file's first line end
    // First entry of each name, by its case-folded name; filled only when
    // the text is parsed for reading values.
    QHash<QString, QString> values;
};

KeyFileLine ParseKeyFileLine(QString text);
KeyFileText ParseKeyFileText(QByteArray raw, bool withValues);
QByteArray KeyFileBytes(const KeyFileText &text);

QString EscapeKeyFileValue(const QString &value);
QString UnescapeKeyFileValue(const QString &escaped);

// Nothing when the text was parsed without its values or has no such name.
std::optional<QString> KeyFileValue(const KeyFileText &text, const QString &name);

// A name a writer may give: no blanks around it, no "=" or line end in it,
// not read back as a comment.
bool IsKeyFileValueName(const QString &name);

// Sets the first line of the name to value and drops later lines of it, or
// adds a line at the end. The caller has checked the name.
void SetKeyFileValue(KeyFileText &text, const QString &name, const QString &value);
// False when there was no line of the name.
bool RemoveKeyFileValue(KeyFileText &text, const QString &name);

} // namespace brv
