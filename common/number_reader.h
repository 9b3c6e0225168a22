#pragma once
#include <QString>
#include <optional>
#include <stdexcept>

namespace brv {

// Raised where a configuration value or counter leaves its 16-bit range.
struct OverflowError : std::runtime_error {
    OverflowError() : std::runtime_error("Overflow") {}
};
// Raised where a text that must be a Boolean is not one.
struct TypeMismatchError : std::runtime_error {
    TypeMismatchError() : std::runtime_error("Type mismatch") {}
};

// The numeric reading every configuration value, condition and counter uses:
// leading blanks skipped, blanks inside the number ignored, "." as decimal
// point, optional sign and exponent, "&H"/"&O" for hexadecimal and octal whole
// numbers; reading stops at the first character that cannot continue the
// number; a text that does not begin with a number reads as 0.
double ReadNumber(const QString &text);

// True when the text (blanks around it aside) is a number as a whole.
bool IsWholeNumberText(const QString &text);

// Half-to-even rounding into -32768..32767; no value outside it. For callers
// that want "a number or not": a setting, a port typed in a box, a frame field.
std::optional<int> Number16(double value);
inline std::optional<int> ReadNumber16Value(const QString &text) { return Number16(ReadNumber(text)); }
// The same where leaving the range is an error the system reports as
// "Overflow" (a configuration line, a script): throws OverflowError.
int ToNumber16(double value);
inline int ReadNumber16(const QString &text) { return ToNumber16(ReadNumber(text)); }

// "True"/"False" in any case, or a number (0 false); no value for anything else.
std::optional<bool> BoolValue(const QString &text);
// The same, throwing TypeMismatchError where the system reports that.
bool ReadBool(const QString &text);

// Saturating 16-bit increment for counters that must never wrap negative.
inline int Saturating16Add(int value, int delta) {
    long long v = static_cast<long long>(value) + delta;
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int>(v);
}

} // namespace brv
