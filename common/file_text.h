#pragma once
#include <QByteArray>
#include <QString>

namespace brv {

// Text read from a file: the locale's UTF-8 where the bytes are valid UTF-8,
// otherwise Latin-1, so a file written by an older single-byte tool still
// reads as it was meant. A NUL is a character like any other.
QString DecodeFileText(const QByteArray &bytes);

} // namespace brv
