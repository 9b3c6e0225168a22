// The configuration readers on a scrambled file, read with a fixed test key.
// Byte 0 bit 0: the rest is the file as it is (mostly broken hex), or the
// plain text whose lines are scrambled into the file (so the line rules are
// reached through the unscrambler). Bit 1: CR LF or LF line ends.
#include <QList>

#include "common/number_reader.h"
#include "fuzz_config.h"

using namespace brv;

namespace {
const Scrambler &testKey() {
    static const Scrambler s{QByteArray("T3stKeyOfTwentyChars")};
    return s;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::InitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const QByteArray rest = fuzz::Bytes(data + 1, size - 1);
    QByteArray file;
    if (data[0] & 1) {
        file = rest;
    } else {
        const QByteArray end = (data[0] & 2) ? QByteArray("\r\n") : QByteArray("\n");
        for (const QByteArray &line : rest.split('\n')) {
            // Too long to scramble: left as it is.
            file += (line.size() <= Scrambler::kMaxTextLength ? testKey().ScrambleBytes(line) : line) + end;
        }
    }
    if (!fuzz::WriteConfig(file)) return 0;
    ConfigReader::IsPlainConfiguration(fuzz::ConfigPath());
    fuzz::LoadConfig(testKey(), false);
    return 0;
}
