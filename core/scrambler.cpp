#include "core/scrambler.h"

namespace brv {
Scrambler Scrambler::FromRegistryRoot(const QString &) { return Scrambler(); }
QString Scrambler::ScrambleText(const QString &text, bool) const { return text; }
QString Scrambler::UnscrambleText(const QString &text, bool) const { return text; }
QString Scrambler::StringToHex(const QByteArray &b) { return QString::fromLatin1(b.toHex().toUpper()); }
QByteArray Scrambler::HexToString(const QString &t) { return QByteArray::fromHex(t.toLatin1()); }
} // namespace brv
