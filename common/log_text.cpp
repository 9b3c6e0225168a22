#include "common/log_text.h"

#include <QChar>

namespace brv {
namespace {

bool variationSelector(char32_t c) {
    return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x180B && c <= 0x180D) ||
           c == 0x180F;
}

// The default-ignorable code points that are no format characters: viewers
// draw nothing for them, so a run of them after a visible character spells
// text that nobody sees. The variation selectors are judged by what they
// follow (below).
bool ignorable(char32_t c) {
    return c == 0x034F                    // combining grapheme joiner
           || c == 0x115F || c == 0x1160  // Hangul choseong and jungseong fillers
           || c == 0x17B4 || c == 0x17B5  // Khmer inherent vowels
           || c == 0x3164 || c == 0xFFA0  // Hangul filler, halfwidth Hangul filler
           || (c >= 0x2060 && c <= 0x206F) || (c >= 0xFFF0 && c <= 0xFFF8) // incl. the unassigned ones
           || (c >= 0xE0000 && c <= 0xE0FFF);
}

// Whether the character ucs4 would end the line early or change what the
// line shows: by class, so characters of a newer Unicode version are judged
// as the library knows them.
bool hidden(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    if (c < 0xA0) return false; // the common case: two comparisons more
    // Noncharacters: U+FDD0..U+FDEF and the last two of every plane.
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return true;
    if (ignorable(c)) return true;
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

// Whether the variation selector vs may stand right after base, a visible
// character that stayed: a selector picks a variant of an emoji, a symbol,
// a digit, an ideograph (the ideographic selectors, for Han only) or a
// Mongolian letter (its own selectors). Only one: a second selector, or
// one after a letter of the alphabets that have no variants, or after a
// space or a mark, modifies nothing and would only hide what it spells.
bool selectorMayFollow(char32_t base, char32_t vs) {
    if (base == 0 || variationSelector(base) || base == 0x20) return false;
    switch (QChar::category(base)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Separator_Space:
        return false;
    default:
        break;
    }
    const QChar::Script script = QChar::script(base);
    if (vs >= 0xE0100) return script == QChar::Script_Han;
    if (vs < 0xFE00) return script == QChar::Script_Mongolian;
    if (!QChar::isLetter(base)) return true;
    return script != QChar::Script_Latin && script != QChar::Script_Greek && script != QChar::Script_Cyrillic;
}

// Whether c stays as it is after prev, the character before it when that
// one stayed (0 when it did not, or at the start).
bool shown(char32_t c, char32_t prev) {
    if (variationSelector(c)) return selectorMayFollow(prev, c);
    return !hidden(c);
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
    char32_t prev = 0;
    while (p < end) {
        if (*p >= 0x20 && *p < 0x7F) {
            prev = *p++;
            continue;
        }
        const char32_t c = characterAt(p, end, units);
        if (!shown(c, prev)) break;
        prev = c;
        p += units;
    }
    if (p == end) return text;
    QString out;
    out.reserve(text.size());
    out.append(QStringView(begin, p));
    while (p < end) {
        const char32_t c = characterAt(p, end, units);
        if (shown(c, prev)) {
            out.append(QStringView(p, units));
            prev = c;
        } else {
            out.append(QLatin1Char('?'));
            prev = 0;
        }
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
