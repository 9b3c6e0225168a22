// Files are the locale's text (UTF-8); the UDP links keep their Latin-1.
#include <gtest/gtest.h>

#include "common/file_text.h"
#include "core/log_writer.h"
#include "test_support.h"

using namespace brv;
using brv::test::Sandbox;

// An input is read as a whole: "Ausg\xC3\xA4nge" is valid UTF-8 and "Ausg\xE4nge" is not, yet both
// must give the same word. One bad sequence turns all the bytes into Latin-1, one character per
// byte.
TEST(FileText, Utf8WhereValidLatin1Otherwise) {
    struct Case {
        QByteArray bytes;
        QString text;
    };
    // The case with a NUL gives its length by hand, since a plain C string would end at the NUL:
    // its 4 bytes must decode to 3 characters.
    const Case cases[] = {
        {"plain ascii", QStringLiteral("plain ascii")},
        {"Ausg\xC3\xA4nge", QStringLiteral(u"Ausg\u00e4nge")},
        {"Ausg\xE4nge", QStringLiteral(u"Ausg\u00e4nge")},
        {"\xE2\x82\xACuro", QStringLiteral(u"\u20acuro")},
        // Overlong forms, surrogates and a cut-off sequence are not UTF-8.
        {"\xC0\xAF", QStringLiteral(u"\u00c0\u00af")},
        {"\xED\xA0\x80", QStringLiteral(u"\u00ed\u00a0\u0080")},
        {"ab\xC3", QStringLiteral(u"ab\u00c3")},
        {QByteArray("a\0\xC3\xA4", 4), QString::fromUtf16(u"a\0\u00e4", 3)},
        {QByteArray(), QString()},
    };
    // A failure prints the bytes as hex, since some of them are no readable text.
    for (const Case &c : cases) EXPECT_EQ(DecodeFileText(c.bytes), c.text) << c.bytes.toHex().constData();
}

// Every name appears in a log file as itself, whatever its characters.
TEST(FileText, LogLinesAreWrittenInUtf8) {
    Sandbox box;
    DaemonState state;
    DaemonPorts ports;
    // The stamp puts the day first and a dot before the seconds, so this time must appear as
    // 05-03-2002 09:05.07.
    FixedClock clock{QDateTime(QDate(2002, 3, 5), QTime(9, 5, 7))};
    LogWriter log{state, ports, clock};
    state.DaemonInitialized = true;
    state.Settings.LOGDIRECTORY = box.file(QStringLiteral("logs"));
    state.Settings.ENABLELOGGING = 1;
    state.Settings.MAXLINESLOGFILE = QStringLiteral("0");
    state.Dirsifters[0].SectionName = QStringLiteral(u"Ausg\u00e4nge");
    state.DirsifterCount = 1;
    const QString name = QStringLiteral(u"\u20acuro-Gr\u00fc\u00dfe.txt");
    log.WriteLog(QStringLiteral("S"), QStringLiteral("Found file: [") + name + QLatin1Char(']'));
    log.WriteLog(QStringLiteral("M"), name, 0, QString(), 0);
    // The literal is split after \x9F because the "e" that follows is a hex digit and would be
    // taken into the escape.
    EXPECT_EQ(brv::test::readFile(box.file(QStringLiteral("logs/System.log"))),
              "[05-03-2002 09:05.07] Found file: [\xE2\x82\xACuro-Gr\xC3\xBC\xC3\x9F" "e.txt]\r\n");
    EXPECT_EQ(brv::test::readFile(box.file(QStringLiteral(u"logs/DS1_Ausg\u00e4nge.log"))),
              "[05-03-2002 09:05.07] \xE2\x82\xACuro-Gr\xC3\xBC\xC3\x9F" "e.txt\r\n");
}
