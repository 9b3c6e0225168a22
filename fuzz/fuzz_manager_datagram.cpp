// ReadControlDatagram on any bytes, with the test key and with no key, and
// on any plain text scrambled with the key first (byte 0 bit 0): the reading
// must agree with the frame's own fields whenever the text deciphers.
#include <cstdlib>

#include "common/link_frames.h"
#include "core/scrambler.h"
#include "desktop/manager_link.h"
#include "fuzz_support.h"

using namespace brv;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::InitQt();
    return 0;
}

namespace {

// What the frame's own fields say: the datagram's layout, from the plain text.
void expectFields(const ControlDatagram &f, const QString &plain) {
    fuzz::Check(f.Deciphered);
    const QStringList fields = SplitFrameFields(plain);
    fuzz::Check(f.HasTag == (fields.size() >= 2));
    if (f.HasTag) fuzz::Check(f.Tag == fields.at(1));
    const QStringList parts = SplitFrameValues(fields.at(0));
    fuzz::Check(f.Part1 == parts.at(0));
    fuzz::Check(f.HasWord == (parts.size() >= 2));
    if (f.HasWord) fuzz::Check(f.Word == parts.at(1));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    static const Scrambler key(QByteArrayLiteral("Tq7Wm2Lx9Rb4Kc8Nz3Pv"));
    static const Scrambler none;
    const QByteArray bytes = fuzz::Bytes(data + 1, size - 1);
    if (data[0] & 1) {
        // A plain frame as the Configuration Manager would send it.
        const QByteArray datagram = key.ScrambleBytes(bytes);
        expectFields(ReadControlDatagram(datagram, key), QString::fromLatin1(bytes));
    } else {
        // Anything at all off the wire.
        const ControlDatagram f = ReadControlDatagram(bytes, key);
        if (f.Deciphered) expectFields(f, QString::fromLatin1(key.UnscrambleBytes(bytes)));
        const ControlDatagram g = ReadControlDatagram(bytes, none);
        if (g.Deciphered) expectFields(g, QString::fromLatin1(none.UnscrambleBytes(bytes)));
    }
    return 0;
}
