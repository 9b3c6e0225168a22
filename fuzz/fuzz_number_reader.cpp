// ReadNumber, ReadNumber16, ReadBool and IsWholeNumberText on any text: only
// their own OverflowError / TypeMismatchError may come out.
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
    try {
        const int n = ReadNumber16(text);
        if (n < -32768 || n > 32767) __builtin_trap();
    } catch (const OverflowError &) {
    }
    const bool whole = IsWholeNumberText(text);
    try {
        ReadBool(text);
    } catch (const TypeMismatchError &) {
        // Only a text that is neither True/False nor a whole number is refused.
        if (whole) __builtin_trap();
    }
    return 0;
}
