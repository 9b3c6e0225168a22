#include "common/log_text.h"

namespace brv {
namespace {

bool hidden(char16_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    if (c < 0x061C) return false; // the common case: one comparison more
    return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

} // namespace

QString PrintableLogText(const QString &text) {
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *end = p + text.size();
    while (p < end && !hidden(*p)) ++p;
    if (p == end) return text;
    QString out = text;
    for (QChar &c : out)
        if (hidden(c.unicode())) c = QLatin1Char('?');
    return out;
}

} // namespace brv
