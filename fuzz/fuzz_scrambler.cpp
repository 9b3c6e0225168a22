// UnscrambleText / HexToString on any text, with a fixed test key and with
// none, and the round trip of scramble and unscramble.
#include "common/number_reader.h"
#include "core/scrambler.h"
#include "fuzz_support.h"

using namespace brv;

namespace {
const Scrambler &keyed() {
    static const Scrambler s{QByteArray("T3stKeyOfTwentyChars")};
    return s;
}
const Scrambler &unkeyed() {
    static const Scrambler s;
    return s;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::InitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const QByteArray bytes = fuzz::Bytes(data + 1, size - 1);
    const QString text = fuzz::Text(bytes, data[0] & 1);

    // Too long to unscramble is asked first; only then may it throw.
    if (Scrambler::UnscrambleFits(text.toLatin1())) {
        for (const Scrambler *s : {&keyed(), &unkeyed()}) {
            const QString out = s->UnscrambleText(text);
            // Two hex digits give one character; an odd length gives nothing.
            if (out.size() != (text.size() % 2 ? 0 : text.size() / 2)) __builtin_trap();
            if (s->UnscrambleText(text, true) != text) __builtin_trap();
        }
    }
    const QByteArray raw = Scrambler::HexToString(text);
    if (raw.size() != (text.size() % 2 ? 0 : text.size() / 2)) __builtin_trap();

    // Whatever goes in scrambled comes back unscrambled, byte for byte.
    if (bytes.size() <= Scrambler::kMaxTextLength) {
        const QByteArray hex = keyed().ScrambleBytes(bytes);
        if (keyed().UnscrambleBytes(hex) != bytes) __builtin_trap();
        if (Scrambler::HexToBytes(Scrambler::StringToHex(bytes).toLatin1()) != bytes) __builtin_trap();
    }
    return 0;
}
