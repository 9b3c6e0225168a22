// The settings store's key-file text on any bytes, with no file behind it:
// parsing, saving unchanged, setting and removing a value. A saved text must
// parse back to the same lines, every value set must read back whole, and
// an edit must touch no other entry.
#include "common/key_file_text.h"
#include "fuzz_support.h"

using namespace brv;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz::InitQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Byte 0: where the file's bytes end and the name and value begin (as a
    // share of the rest); the name and value split at the first NUL.
    if (size == 0) return 0;
    const QByteArray rest = fuzz::Bytes(data + 1, size - 1);
    const qsizetype cut = rest.size() * data[0] / 256;
    const QByteArray raw = rest.left(cut);
    const QByteArray edit = rest.mid(cut);
    const qsizetype nul = edit.indexOf('\0');
    const QString name = QString::fromUtf8(nul < 0 ? edit : edit.left(nul));
    const QString value = nul < 0 ? QString() : QString::fromUtf8(edit.mid(nul + 1));

    const KeyFileText read = ParseKeyFileText(raw, true);
    const QByteArray saved = KeyFileBytes(read);
    // Saving settles the form once: what a save wrote, it writes again.
    const KeyFileText again = ParseKeyFileText(saved, true);
    fuzz::Check(KeyFileBytes(again) == saved);
    fuzz::Check(again.values == read.values);

    fuzz::Check(UnescapeKeyFileValue(EscapeKeyFileValue(value)) == value);
    if (!IsKeyFileValueName(name)) return 0;
    KeyFileText edited = ParseKeyFileText(raw, false);
    SetKeyFileValue(edited, name, value);
    const KeyFileText back = ParseKeyFileText(KeyFileBytes(edited), true);
    fuzz::Check(KeyFileValue(back, name) == value);
    for (auto it = read.values.cbegin(); it != read.values.cend(); ++it)
        if (it.key() != name.toCaseFolded()) fuzz::Check(back.values.value(it.key()) == it.value());

    fuzz::Check(RemoveKeyFileValue(edited, name));
    fuzz::Check(!KeyFileValue(ParseKeyFileText(KeyFileBytes(edited), true), name));
    return 0;
}
