/*
 * Checks a key file's text through parse, edit and save. ParseKeyFileText turns bytes into a
 * KeyFileText, with values only on request; the set and remove calls change it, and KeyFileBytes
 * turns it back into bytes. The tests first save without a change, then read values, save
 * repeatedly, write awkward values, edit entries and try names. Together they hold the code to two
 * promises: lines nobody edited keep their form, and a written value reads back as the same value.
 */
#include <gtest/gtest.h>

#include "common/key_file_text.h"

using namespace brv;

namespace {

// The marker keeps an absent entry apart from one whose value is empty, which a plain empty string
// would not.
QString reads(const QByteArray &raw, const char *name) {
    return KeyFileValue(ParseKeyFileText(raw, true), QLatin1String(name)).value_or(QStringLiteral("<missing>"));
}

} // namespace

TEST(KeyFileText, ATextComesBackAsItWasWhenNothingChanges) {
    // Byte for byte, but for the two things a save settles: a last line left
    // open gets the file's line end, and Latin-1 bytes become UTF-8.
    struct Case {
        QByteArray text;
        // The first row has both fields empty, which works out the same: no text in, no text out.
        QByteArray saved; // empty: the text itself
    } cases[] = {
        {"", ""},
        {"\n", ""},
        {"BufferSize=9\n", ""},
        {"\xEF\xBB\xBF" "BufferSize=9\nShowLP=True\n", ""},
        {"# Einstellungen f\xC3\xBCr den Daemon\r\nBufferSize = 9\r\nShowLP=True\r\n", ""},
        {"BufferSize=9\nShowLP=True\r\n", ""},
        {"\r\n\r\n; note\r\n=no name\r\nno equals sign\r\n", ""},
        {"  Indented  =   value with blanks  \n", ""},
        {"Path=C:\\Program Files\\x\nEsc=a\\\\b\\nc\n", ""},
        {"Twice=1\ntwice=2\n", ""},
        {"\xEF\xBB\xBF", ""},
        {"BufferSize=9", "BufferSize=9\n"},
        {"A=1\r\nB=2", "A=1\r\nB=2\r\n"},
        {"# f\xFCr\nA=\xE9\n", "# f\xC3\xBCr\nA=\xC3\xA9\n"},
        // The CR the reader took as the open last line's end is written back.
        {"A=1\nB=x\r\r", "A=1\nB=x\r\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QByteArray expected = c.saved.isEmpty() ? c.text : c.saved;
        // The saved bytes may not depend on whether values were parsed: a load for reading and a
        // load for editing must write the same file.
        for (const bool withValues : {false, true}) EXPECT_EQ(KeyFileBytes(ParseKeyFileText(c.text, withValues)), expected);
    }
}

TEST(KeyFileText, EntriesReadAsTheOperatorMeantThem) {
    struct Case {
        QByteArray text;
        const char *name;
        QString value;
    } cases[] = {
        {"BufferSize=9\n", "buffersize", QStringLiteral("9")},
        {"BufferSize=9\r\n", "BufferSize", QStringLiteral("9")},
        {"\xEF\xBB\xBF" "BufferSize=9\n", "BufferSize", QStringLiteral("9")},
        {"  BufferSize  =   9\n", "BufferSize", QStringLiteral("9")},
        {"Name=\xE9t\xE9\n", "Name", QStringLiteral("\u00E9t\u00E9")},         // Latin-1
        {"Name=\xC3\xA9t\xC3\xA9\n", "Name", QStringLiteral("\u00E9t\u00E9")}, // UTF-8
        {"Twice=1\ntwice=2\n", "TWICE", QStringLiteral("1")},
        {"# Hidden=1\n; Hidden=2\n", "Hidden", QStringLiteral("<missing>")},
        {"=9\n", "", QStringLiteral("<missing>")},
        {"Old=C:\\ dir\n", "Old", QStringLiteral("C:\\ dir")},
        {"Esc=a\\\\b\\nc\\rd\n", "Esc", QStringLiteral("a\\b\nc\rd")},
        {"Lead=\\  two\n", "Lead", QStringLiteral("  two")},
        {"Open=last line", "Open", QStringLiteral("last line")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(reads(c.text, c.name), c.value);
    }
    // Parsed for an edit only, the text carries no values.
    EXPECT_FALSE(KeyFileValue(ParseKeyFileText("A=1\n", false), QStringLiteral("A")));
}

// What a save writes reads back with the values it was read with, and a
// second save writes the same bytes again, however the hand-written text ends.
TEST(KeyFileText, ASaveKeepsEveryValueAsItWasRead) {
    const QByteArray texts[] = {
        "A=1\nB=x\r\r", // found by fuzzing: each save took one CR off B
        "A=1\nB=x\r",
        "A=1\r\nB=x\r\r\r",
        "B=\r\r",
        "A=1\nB=x\r\r\n",
        "A=1\r\nB=x",
    };
    for (const QByteArray &text : texts) {
        SCOPED_TRACE(text.toStdString());
        const KeyFileText read = ParseKeyFileText(text, true);
        QByteArray saved = KeyFileBytes(read);
        // Repeated saves catch a loss that one round would hide. Values are held against the first
        // read and bytes against the save before, so both must stand still from the first save on.
        for (int save = 1; save <= 3; ++save) {
            const KeyFileText again = ParseKeyFileText(saved, true);
            EXPECT_EQ(again.values, read.values) << "save " << save;
            const QByteArray next = KeyFileBytes(again);
            EXPECT_EQ(next, saved) << "save " << save;
            saved = next;
        }
    }
    // With no LF at the end, the last CR is taken as the line end and the other stays in the
    // value. The save writes both and adds the file's LF, giving "B=x\r\r\n"; there CR LF ends the
    // line, and the value is "x\r" again.
    EXPECT_EQ(reads("A=1\nB=x\r\r", "B"), QStringLiteral("x\r"));
}

TEST(KeyFileText, EveryValueRoundTripsThroughTheText) {
    const QString values[] = {
        QString(), QStringLiteral("plain"), QStringLiteral("  two ahead"), QStringLiteral("\tTab ahead"),
        QStringLiteral(" "), QStringLiteral("two behind  "), QStringLiteral("\\ backslash and blank"),
        QStringLiteral(" \\ both"), QStringLiteral("\\\\ \\n"), QStringLiteral("line\nbreak\r\nand CR"),
        QStringLiteral("C:\\Program Files\\x\\"), QStringLiteral("a=b=c"), QStringLiteral("# not a comment"),
        QStringLiteral("\u00E9t\u00E9 \u20AC"), QStringLiteral("\\"),
    };
    for (const QString &v : values) {
        SCOPED_TRACE(v.toStdString());
        EXPECT_EQ(UnescapeKeyFileValue(EscapeKeyFileValue(v)), v);
        // The empty text makes the entry new; the other has an old one to replace, after a comment
        // that must stay.
        for (const QByteArray &before : {QByteArray(), QByteArray("# kept\r\nValue=old\r\n")}) {
            KeyFileText kt = ParseKeyFileText(before, false);
            SetKeyFileValue(kt, QStringLiteral("Value"), v);
            const QByteArray saved = KeyFileBytes(kt);
            // Goes through the parser as well, which drops plain blanks after the equals sign: "
            // two ahead" survives only because its start is escaped.
            EXPECT_EQ(KeyFileValue(ParseKeyFileText(saved, true), QStringLiteral("value")), v);
            // A line break inside a value must be written as an escape, or the rest of the value
            // would become a line of its own. The count of 2 is the comment plus the replaced
            // entry; a third would mean the old entry was left beside the new one.
            EXPECT_EQ(saved.count('\n'), before.isEmpty() ? 1 : 2) << "one entry, one line";
        }
    }
    // A path the daemon writes reads in the file as the operator types it.
    EXPECT_EQ(EscapeKeyFileValue(QStringLiteral("C:\\Program Files\\x")), QStringLiteral("C:\\Program Files\\x"));
}

TEST(KeyFileText, EditsKeepTheFormOfTheText) {
    struct Case {
        const char *what;
        QByteArray before;
        // A changed entry keeps its spelling, the blanks around its equals sign and its own line
        // end. A new entry goes last and, with mixed line ends, takes that of the first line: LF
        // in the row where ShowLP ends in CR LF.
        QByteArray after; // BufferSize set to 80, Added set to x, Gone removed
    } cases[] = {
        {"empty", "", "BufferSize=80\nAdded=x\n"},
        {"byte-order mark", "\xEF\xBB\xBF" "BufferSize=9\nShowLP=True\n",
         "\xEF\xBB\xBF" "BufferSize=80\nShowLP=True\nAdded=x\n"},
        {"CR LF", "# note\r\nBufferSize = 9\r\nGone=1\r\nShowLP=True\r\n",
         "# note\r\nBufferSize = 80\r\nShowLP=True\r\nAdded=x\r\n"},
        {"last line open", "BufferSize=9\r\nShowLP=True", "BufferSize=80\r\nShowLP=True\r\nAdded=x\r\n"},
        {"mixed line ends", "BufferSize=9\nShowLP=True\r\n", "BufferSize=80\nShowLP=True\r\nAdded=x\n"},
        {"name twice, operator's spelling", "buffersize=1\ngone=2\nBUFFERSIZE=2\nGONE=3\n", "buffersize=80\nAdded=x\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Edits work without parsed values, so the text is loaded with false, as for an edit only.
        KeyFileText kt = ParseKeyFileText(c.before, false);
        // Setting a name that occurs twice changes the first entry and drops the later one;
        // otherwise a stale BUFFERSIZE=2 would stay in the file. Removing takes out both gone and
        // GONE, since the second would come to light once the first is gone.
        SetKeyFileValue(kt, QStringLiteral("BufferSize"), QStringLiteral("80"));
        SetKeyFileValue(kt, QStringLiteral("Added"), QStringLiteral("x"));
        RemoveKeyFileValue(kt, QStringLiteral("Gone"));
        EXPECT_EQ(KeyFileBytes(kt), c.after);
    }
    KeyFileText none = ParseKeyFileText("A=1\n", false);
    // The result tells whether an entry was there to remove; the name is matched in any case here
    // too.
    EXPECT_FALSE(RemoveKeyFileValue(none, QStringLiteral("B")));
    EXPECT_TRUE(RemoveKeyFileValue(none, QStringLiteral("a")));
}

TEST(KeyFileText, OnlyNamesThatReadBackAsThemselvesMayBeWritten) {
    struct Case {
        QString name;
        // False where the written line would read back differently: outer blanks are trimmed, a
        // leading # or ; makes a comment, CR or LF may end the line, and the first equals sign
        // ends the name. "A=B" set to 1 would give "A=B=1", which reads as A with the value "B=1".
        // A # further in does no harm.
        bool ok;
    } cases[] = {
        {QStringLiteral("BufferSize"), true},   {QStringLiteral("Two words"), true},
        {QString(), false},                     {QStringLiteral(" "), false},
        {QStringLiteral(" Lead"), false},       {QStringLiteral("Trail "), false},
        {QStringLiteral("A=B"), false},         {QStringLiteral("A\nB"), false},
        {QStringLiteral("A\rB"), false},        {QStringLiteral("#Comment"), false},
        {QStringLiteral(";Comment"), false},    {QStringLiteral("Mid#dle"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(IsKeyFileValueName(c.name), c.ok);
    }
}
