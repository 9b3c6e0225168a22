#pragma once
#include <QString>

namespace brv {

// Text from outside (a file name, a plug-in's or a D-Bus caller's message, a
// datagram's word) as it may stand in a log line: every character that would
// end the line early or change what the line shows is "?", one for each
// character. That is every control character, the line and paragraph
// separators, every format character (the bidirectional controls, where an
// override makes "inv<RLO>txt.exe" read as "invexe.txt"; the zero-width and
// tag characters, which carry text nobody sees), every other character that
// viewers draw as nothing (the combining grapheme joiner, the Hangul
// fillers, the variation selectors but one right after a character they may
// modify), a surrogate half without its partner and the noncharacters.
// Visible characters, the no-break space among them, and emoji and
// ideographs with their chosen variant, stay as they are.
QString PrintableLogText(const QString &text);

// The first `max` UTF-16 units of text (all of it when it is no longer),
// never ending on the first half of a surrogate pair.
QString CutText(const QString &text, qsizetype max);

} // namespace brv
