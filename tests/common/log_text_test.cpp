/*
 * Runs PrintableLogText over single characters and short texts and compares the result with what
 * the log should show. A hidden character becomes one "?", a visible one stays as it is, and a
 * variation selector is judged by the character right before it. Texts are built from code points
 * as UTF-16, where one character may take two code units, and marks are counted per character. The
 * tables are tried alone and inside other text, because neighbours could change the answer.
 */
#include <gtest/gtest.h>

#include <QString>

#include "common/log_text.h"

using brv::PrintableLogText;

namespace {

// One character as text: a supplementary-plane one is a surrogate pair, a
// surrogate code point a lone half.
QString character(char32_t c) {
    // Surrogate values lie below 0xFFFF and go in as they are, which lets the tables build lone
    // halves that no well-formed text contains.
    if (c <= 0xFFFF) return QString(QChar(static_cast<char16_t>(c)));
    // The high half must come first: 0x1F600 is written as 0xD83D 0xDE00, and size() counts it as
    // 2.
    return QString(QChar(QChar::highSurrogate(c))) + QChar(QChar::lowSurrogate(c));
}

// One row of the table below: the code point, whether it must turn into "?", and the words that
// name it when a check fails.
struct CodePointCase {
    char32_t code;
    bool hidden;
    const char *what;
};

} // namespace

// Hidden characters are judged by their class, so every format character
// (general category Cf) shows as "?" like the controls, the line and
// paragraph separators, lone surrogate halves and the noncharacters, and
// every visible character stays, whichever list it is or is not on.
TEST(LogText, CharactersAreShownOrReplacedByTheirClass) {
    // The hidden characters come first, then the visible ones. Many rows sit on both sides of a
    // border, so a range that is off by one fails here: 0x200A stays and 0x200B goes, 0x2027 stays
    // and 0x2028 goes, 0xFDCF and 0xFDF0 stay around the noncharacters 0xFDD0 to 0xFDEF, and
    // 0xFFFB goes while 0xFFFC stays. Blanks with a width of their own, such as 0x00A0 and 0x3000,
    // count as visible.
    const CodePointCase cases[] = {
        {0x0000, true, "NUL"},
        {0x000A, true, "line feed"},
        {0x001F, true, "unit separator"},
        {0x007F, true, "delete"},
        {0x0085, true, "next line"},
        {0x009F, true, "last C1 control"},
        {0x00AD, true, "soft hyphen (Cf)"},
        {0x0600, true, "Arabic number sign (Cf)"},
        {0x061C, true, "Arabic letter mark"},
        {0x180E, true, "Mongolian vowel separator (Cf)"},
        {0x200B, true, "zero width space"},
        {0x200D, true, "zero width joiner"},
        {0x200F, true, "right-to-left mark"},
        {0x2028, true, "line separator"},
        {0x2029, true, "paragraph separator"},
        {0x202A, true, "left-to-right embedding"},
        {0x202E, true, "right-to-left override"},
        {0x2060, true, "word joiner"},
        {0x2064, true, "invisible plus"},
        {0x2066, true, "left-to-right isolate"},
        {0x2069, true, "pop directional isolate"},
        {0x206A, true, "inhibit symmetric swapping"},
        {0x206C, true, "inhibit Arabic form shaping"},
        {0x206F, true, "nominal digit shapes"},
        {0xFEFF, true, "zero width no-break space"},
        {0xFFF9, true, "interlinear annotation anchor"},
        {0xFFFA, true, "interlinear annotation separator"},
        {0xFFFB, true, "interlinear annotation terminator"},
        {0x110BD, true, "Kaithi number sign (Cf)"},
        {0x1D173, true, "musical symbol begin beam (Cf)"},
        {0xE0001, true, "language tag"},
        {0xE0020, true, "tag space"},
        {0xE0041, true, "tag latin capital A"},
        {0xE007F, true, "cancel tag"},
        {0x034F, true, "combining grapheme joiner"},
        {0x115F, true, "Hangul choseong filler"},
        {0x1160, true, "Hangul jungseong filler"},
        {0x17B4, true, "Khmer vowel inherent AQ"},
        {0x2065, true, "unassigned, default ignorable"},
        {0x3164, true, "Hangul filler"},
        {0xFFA0, true, "halfwidth Hangul filler"},
        {0xFFF0, true, "unassigned, default ignorable, FFF0"},
        {0xE0000, true, "unassigned tag block start"},
        {0xE0FFF, true, "unassigned tag block end"},
        {0xFE00, true, "variation selector 1 with nothing it modifies"},
        {0xFE0F, true, "variation selector 16 with nothing it modifies"},
        {0xE0100, true, "variation selector 17 with nothing it modifies"},
        {0xE01EF, true, "variation selector 256 with nothing it modifies"},
        {0xFDD0, true, "noncharacter FDD0"},
        {0xFDEF, true, "noncharacter FDEF"},
        {0xFFFE, true, "noncharacter FFFE"},
        {0xFFFF, true, "noncharacter FFFF"},
        {0x1FFFE, true, "noncharacter 1FFFE"},
        {0x10FFFF, true, "noncharacter 10FFFF"},
        {0xD800, true, "lone high surrogate"},
        {0xDBFF, true, "lone high surrogate, last"},
        {0xDC00, true, "lone low surrogate"},
        {0xDFFF, true, "lone low surrogate, last"},

        {0x0020, false, "space"},
        {0x0041, false, "A"},
        {0x007E, false, "tilde"},
        {0x00A0, false, "no-break space"},
        {0x00E9, false, "e acute"},
        {0x05D0, false, "Hebrew alef"},
        {0x0627, false, "Arabic alef"},
        {0x061B, false, "Arabic semicolon"},
        {0x200A, false, "hair space"},
        {0x2010, false, "hyphen"},
        {0x2027, false, "hyphenation point"},
        {0x202F, false, "narrow no-break space"},
        {0x205F, false, "medium mathematical space"},
        {0x3000, false, "ideographic space"},
        {0xFDCF, false, "Arabic ligature before the noncharacters"},
        {0xFDF0, false, "Arabic ligature after the noncharacters"},
        {0xFEFE, false, "beside the zero width no-break space"},
        {0xFF01, false, "fullwidth exclamation mark"},
        {0xFFFC, false, "object replacement character"},
        {0xFFFD, false, "replacement character"},
        {0x1F600, false, "grinning face"},
        {0x20000, false, "CJK ideograph, plane 2"},
        {0xF0000, false, "private use, plane 15"},
    };
    for (const CodePointCase &c : cases) {
        SCOPED_TRACE(QStringLiteral("U+%1 %2").arg(quint32(c.code), 4, 16, QLatin1Char('0')).toUpper().toStdString() +
                     " " + c.what);
        const QString ch = character(c.code);
        // One "?" is expected even where the character takes two code units, as 0xE0001 does.
        const QString shown = c.hidden ? QStringLiteral("?") : ch;
        EXPECT_EQ(PrintableLogText(ch), shown);
        // Between two letters the neighbours must come through untouched. The variation selectors
        // in the table follow an "a" here, which they do not modify, so they are still marked.
        EXPECT_EQ(PrintableLogText(QStringLiteral("a") + ch + QStringLiteral("b")), QStringLiteral("a") + shown + QStringLiteral("b"));
        // Doubling shows that marks are not merged into one. Two equal surrogate halves do not
        // form a pair either, since a pair needs a high half followed by a low one, so they give
        // two marks.
        EXPECT_EQ(PrintableLogText(ch + ch), shown + shown);
    }
}

// Tag characters spell hidden text after a visible name: "a<tags>.txt"
// shows as "a.txt". Each of them is one "?", the pair it is written with
// included.
TEST(LogText, HiddenTextInTagCharactersShowsOneMarkPerCharacter) {
    QString name = QStringLiteral("a");
    // All six lie beyond 0xFFFF, so each adds two code units to the name.
    for (char32_t c : {0xE0001u, 0xE0065u, 0xE0076u, 0xE0069u, 0xE006Cu, 0xE007Fu}) name += character(c);
    name += QStringLiteral(".txt");
    // 1 for "a", 6 times 2 for the tags and 4 for ".txt" make 17. This confirms that the input
    // holds real pairs, so the six marks below are counted per pair and not per half.
    EXPECT_EQ(name.size(), 17);
    EXPECT_EQ(PrintableLogText(name), QStringLiteral("a??????.txt"));
    // A pair split by a cut text: its halves are two characters.
    const QString split = QStringLiteral("x") + character(0xE0041).left(1) + QStringLiteral("y") +
                          character(0x1F600).right(1);
    // left(1) keeps a high half and right(1) a low one. The "y" between them keeps them from being
    // read as one pair, so each is marked by itself.
    EXPECT_EQ(PrintableLogText(split), QStringLiteral("x?y?"));
}

// Variation selectors draw nothing: "a" followed by selectors spelling
// "secret" showed as "a". A single selector right after a character it may
// modify stays, so emoji, symbols, digits and ideographs keep the variant
// they were written with; any other, and a second one, is "?".
TEST(LogText, VariationSelectorsStayOnlyWhereTheyPickAVariant) {
    // The kinds differ in what they may follow. The standard selectors 0xFE0E and 0xFE0F stay
    // after symbols, digits and ideographs, while the one from the 0xE0100 block stays only after
    // the ideograph among the characters tried here.
    const QString vs15 = character(0xFE0E);
    const QString vs16 = character(0xFE0F);
    const QString ivs = character(0xE0101);
    const QString han = character(0x845B);
    const QString smile = character(0x263A);
    QString secret = QStringLiteral("a");
    for (char32_t c : {0xE0163u, 0xE0155u, 0xE0153u, 0xE0162u, 0xE0155u, 0xE0164u}) secret += character(c);
    // The table gives the text, what must be shown for it, and the case in words. The rows that
    // stay unchanged come after the first one. From "a second selector" on, something is marked in
    // every row: a selector directly after another selector, after a letter, a blank, a combining
    // mark or a hidden character, or at the start, where there is nothing to modify. The last two
    // rows hold hidden characters that are not selectors.
    const struct {
        QString text;
        QString shown;
        const char *what;
    } cases[] = {
        {secret, QStringLiteral("a??????"), "selectors spelling a word after a letter"},
        {smile + vs16, smile + vs16, "emoji presentation of a symbol"},
        {smile + vs15, smile + vs15, "text presentation of a symbol"},
        {character(0x2764) + vs16 + QStringLiteral("!"), character(0x2764) + vs16 + QStringLiteral("!"), "red heart"},
        {QStringLiteral("1") + vs16 + character(0x20E3), QStringLiteral("1") + vs16 + character(0x20E3), "keycap"},
        {QStringLiteral("#") + vs16 + character(0x20E3), QStringLiteral("#") + vs16 + character(0x20E3), "keycap #"},
        {QStringLiteral("0") + character(0xFE00), QStringLiteral("0") + character(0xFE00), "zero with a slash"},
        {character(0x1F600) + vs16, character(0x1F600) + vs16, "emoji of plane 1"},
        {han + ivs, han + ivs, "ideographic variation sequence"},
        {han + vs16, han + vs16, "ideograph with a standard selector"},
        {character(0x1820) + character(0x180B), character(0x1820) + character(0x180B), "Mongolian letter, its selector"},
        {smile + vs16 + vs16, smile + vs16 + QStringLiteral("?"), "a second selector"},
        {smile + vs16 + ivs, smile + vs16 + QStringLiteral("?"), "a second selector of another kind"},
        {QStringLiteral("a") + ivs, QStringLiteral("a?"), "an ideographic selector after a letter"},
        {smile + ivs, smile + QStringLiteral("?"), "an ideographic selector after a symbol"},
        {QStringLiteral("a") + character(0x180B), QStringLiteral("a?"), "a Mongolian selector after a letter"},
        {QStringLiteral("a") + vs16, QStringLiteral("a?"), "after a Latin letter"},
        {character(0x03B1) + vs16, character(0x03B1) + QStringLiteral("?"), "after a Greek letter"},
        {character(0x0436) + vs16, character(0x0436) + QStringLiteral("?"), "after a Cyrillic letter"},
        {QStringLiteral(" ") + vs16, QStringLiteral(" ?"), "after a space"},
        {character(0x00A0) + vs16, character(0x00A0) + QStringLiteral("?"), "after a no-break space"},
        {QStringLiteral("e") + character(0x0301) + vs16, QStringLiteral("e") + character(0x0301) + QStringLiteral("?"),
         "after a combining mark"},
        {vs16 + smile, QStringLiteral("?") + smile, "at the start"},
        {character(0x200B) + vs16, QStringLiteral("??"), "after a hidden character"},
        {QStringLiteral("x") + character(0x034F) + QStringLiteral("y"), QStringLiteral("x?y"), "grapheme joiner"},
        {character(0x3164) + character(0x3164) + QStringLiteral("z"), QStringLiteral("??z"), "a name of Hangul fillers"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PrintableLogText(c.text), c.shown);
        // The same text within a longer one gives the same result. For the row that begins with a
        // selector, the character before it is now a blank, which it may not modify either, so the
        // mark stays.
        EXPECT_EQ(PrintableLogText(QStringLiteral("name ") + c.text + QStringLiteral(" end")),
                  QStringLiteral("name ") + c.shown + QStringLiteral(" end"));
    }
}
