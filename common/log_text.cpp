#include "common/log_text.h"

#include <QChar>

namespace brv {
namespace {

// Whether the character ucs4 would end the line early or change what the
// line shows: by class, so characters of a newer Unicode version are judged
// as the library knows them.
bool hidden(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    if (c < 0xA0) return false; // the common case: two comparisons more
    // Noncharacters: U+FDD0..U+FDEF and the last two of every plane.
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:        // bidirectional controls, zero-width, tags, annotation marks
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Surrogate:     // half of a pair on its own
        return true;
    default:
        return false;
    }
}

// The character starting at p and how many code units it takes; a
// surrogate half without its partner is a character of its own.
char32_t characterAt(const char16_t *p, const char16_t *end, int &units) {
    if (QChar::isHighSurrogate(*p) && p + 1 < end && QChar::isLowSurrogate(p[1])) {
        units = 2;
        return QChar::surrogateToUcs4(p[0], p[1]);
    }
    units = 1;
    return *p;
}

} // namespace

QString PrintableLogText(const QString &text) {
    const char16_t *begin = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *end = begin + text.size();
    const char16_t *p = begin;
    int units = 1;
    while (p < end) {
        if (*p >= 0x20 && *p < 0x7F) {
            ++p;
            continue;
        }
        if (hidden(characterAt(p, end, units))) break;
        p += units;
    }
    if (p == end) return text;
    QString out;
    out.reserve(text.size());
    out.append(QStringView(begin, p));
    while (p < end) {
        const char32_t c = characterAt(p, end, units);
        if (hidden(c)) out.append(QLatin1Char('?'));
        else out.append(QStringView(p, units));
        p += units;
    }
    return out;
}

QString CutText(const QString &text, qsizetype max) {
    if (text.size() <= max) return text;
    qsizetype n = qMax<qsizetype>(max, 0);
    if (n > 0 && text.at(n - 1).isHighSurrogate()) --n;
    return text.left(n);
}

} // namespace brv
