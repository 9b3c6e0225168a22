#include "common/number_reader.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace brv {
namespace {

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// Hex and octal literals follow the classic 16/32-bit typing: up to four hex
// digits (six octal) are a 16-bit signed value, up to eight hex digits a 32-bit
// signed value.
double readRadix(const QString &t, int pos, int radix) {
    quint64 v = 0;
    int digits = 0;
    for (; pos < t.size(); ++pos) {
        const QChar c = t.at(pos);
        if (isBlank(c)) continue;
        int d = -1;
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) d = c.unicode() - '0';
        else if (radix == 16 && c.toUpper() >= QLatin1Char('A') && c.toUpper() <= QLatin1Char('F'))
            d = c.toUpper().unicode() - 'A' + 10;
        if (d < 0 || d >= radix) break;
        if (v > (quint64(1) << 40)) break; // far past any 32-bit value: stop growing
        v = v * radix + d;
        ++digits;
    }
    if (radix == 16) {
        if (digits <= 4 && v <= 0xFFFF) return static_cast<double>(static_cast<qint16>(v));
        if (v <= 0xFFFFFFFFull) return static_cast<double>(static_cast<qint32>(static_cast<quint32>(v)));
        return static_cast<double>(v);
    }
    if (v <= 0xFFFF) return static_cast<double>(static_cast<qint16>(v));
    if (v <= 0xFFFFFFFFull) return static_cast<double>(static_cast<qint32>(static_cast<quint32>(v)));
    return static_cast<double>(v);
}

// Collects the longest leading decimal number (blanks inside ignored) and
// returns how many characters of t it used; 0 when none.
int scanDecimal(const QString &t, std::string &out) {
    int pos = 0;
    const int n = t.size();
    while (pos < n && isBlank(t.at(pos))) ++pos;
    int start = pos;
    auto peekNonBlank = [&](int p) {
        while (p < n && isBlank(t.at(p))) ++p;
        return p;
    };
    if (pos < n && (t.at(pos) == QLatin1Char('-') || t.at(pos) == QLatin1Char('+'))) {
        out.push_back(static_cast<char>(t.at(pos).unicode()));
        pos = peekNonBlank(pos + 1);
    }
    bool mantissaDigits = false;
    bool point = false;
    int lastGood = start;
    for (; pos < n; ++pos) {
        const QChar c = t.at(pos);
        if (isBlank(c)) continue;
        if (c.isDigit() && c.unicode() < 128) {
            out.push_back(static_cast<char>(c.unicode()));
            mantissaDigits = true;
            lastGood = pos + 1;
        } else if (c == QLatin1Char('.') && !point) {
            point = true;
            out.push_back('.');
            if (mantissaDigits) lastGood = pos + 1; // "1." is a whole number text
        } else {
            break;
        }
    }
    if (!mantissaDigits) return 0;
    // Optional exponent: E or D, optional sign, at least one digit.
    if (pos < n && (t.at(pos).toUpper() == QLatin1Char('E') || t.at(pos).toUpper() == QLatin1Char('D'))) {
        int p = peekNonBlank(pos + 1);
        std::string exp = "e";
        if (p < n && (t.at(p) == QLatin1Char('-') || t.at(p) == QLatin1Char('+'))) {
            exp.push_back(static_cast<char>(t.at(p).unicode()));
            p = peekNonBlank(p + 1);
        }
        bool expDigits = false;
        for (; p < n; ++p) {
            const QChar c = t.at(p);
            if (isBlank(c)) continue;
            if (c.isDigit() && c.unicode() < 128) {
                exp.push_back(static_cast<char>(c.unicode()));
                expDigits = true;
                lastGood = p + 1;
            } else {
                break;
            }
        }
        if (expDigits) out += exp;
    }
    return lastGood;
}

} // namespace

double ReadNumber(const QString &text) {
    int pos = 0;
    while (pos < text.size() && isBlank(text.at(pos))) ++pos;
    if (pos + 1 < text.size() && text.at(pos) == QLatin1Char('&')) {
        const QChar r = text.at(pos + 1).toUpper();
        if (r == QLatin1Char('H')) return readRadix(text, pos + 2, 16);
        if (r == QLatin1Char('O')) return readRadix(text, pos + 2, 8);
    }
    std::string digits;
    if (scanDecimal(text, digits) == 0) return 0.0;
    // "." is the decimal point whatever the user's locale says: the program
    // runs under the operator's LC_NUMERIC (Qt adopts it at start-up), where
    // plain strtod would read "1.5" as 1 under a decimal-comma locale.
    static const locale_t cNumeric = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
    double v = cNumeric ? ::strtod_l(digits.c_str(), nullptr, cNumeric) : std::strtod(digits.c_str(), nullptr);
    if (!std::isfinite(v)) return v > 0 ? 1.7976931348623157e308 : -1.7976931348623157e308;
    return v;
}

bool IsWholeNumberText(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return false;
    if (t.size() > 2 && t.at(0) == QLatin1Char('&')) {
        const QChar r = t.at(1).toUpper();
        if (r != QLatin1Char('H') && r != QLatin1Char('O')) return false;
        for (int i = 2; i < t.size(); ++i) {
            const QChar c = t.at(i).toUpper();
            bool ok = (c >= QLatin1Char('0') && c <= QLatin1Char('7')) ||
                      (r == QLatin1Char('H') && ((c >= QLatin1Char('8') && c <= QLatin1Char('9')) ||
                                                 (c >= QLatin1Char('A') && c <= QLatin1Char('F'))));
            if (!ok) return false;
        }
        return true;
    }
    std::string digits;
    return scanDecimal(t, digits) == t.size();
}

std::optional<int> Number16(double value) {
    if (std::isnan(value)) return std::nullopt;
    const double r = std::nearbyint(value); // default rounding mode: half to even
    if (r < -32768.0 || r > 32767.0) return std::nullopt;
    return static_cast<int>(r);
}

int ToNumber16(double value) {
    if (const std::optional<int> n = Number16(value)) return *n;
    throw OverflowError();
}

std::optional<bool> BoolValue(const QString &text) {
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
    if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
    if (!IsWholeNumberText(t)) return std::nullopt;
    return ReadNumber(t) != 0.0;
}

bool ReadBool(const QString &text) {
    if (const std::optional<bool> b = BoolValue(text)) return *b;
    throw TypeMismatchError();
}

} // namespace brv
