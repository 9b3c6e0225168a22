#include "common/file_text.h"

#include <QStringDecoder>

namespace brv {

QString DecodeFileText(const QByteArray &bytes) {
    bool ascii = true;
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) return QString::fromLatin1(bytes);
    // Strict: overlong forms, surrogates and cut-off sequences are errors,
    // and a byte-order mark is kept as a character (callers strip the one at
    // the start of a file themselves).
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8(bytes);
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(bytes);
}

} // namespace brv
