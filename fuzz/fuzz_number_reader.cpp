// ReadNumber, ReadNumber16Value, BoolValue and IsWholeNumberText on any text:
// nothing is thrown, and "no value" comes only where the text has none.
#include <cmath>

#include "common/number_reader.h"
#include "fuzz_support.h"

using namespace brv;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::InitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const QString text = fuzz::Text(fuzz::Bytes(data + 1, size - 1), data[0] & 1);

    const double v = ReadNumber(text);
    if (std::isnan(v)) __builtin_trap(); // a reading is always a number
    const std::optional<int> n = ReadNumber16Value(text);
    if (n && (*n < -32768 || *n > 32767)) __builtin_trap();
    // No 16-bit value only where the reading leaves the range.
    if (!n && std::fabs(std::nearbyint(v)) <= 32767.0) __builtin_trap();
    // Only a text that is neither True/False nor a whole number has no value.
    if (!BoolValue(text) && IsWholeNumberText(text)) __builtin_trap();
    return 0;
}
