#pragma once
#include <QString>

namespace brv {

// Text from outside (a file name, a plug-in's or a D-Bus caller's message, a
// datagram's word) as it may stand in a log line: every character that would
// end the line early or change what the line shows is "?". That is the
// control characters, the line and paragraph separators, the bidirectional
// controls (an override makes "inv<RLO>txt.exe" read as "invexe.txt" and
// reorders the rest of the line) and the invisible characters.
QString PrintableLogText(const QString &text);

} // namespace brv
