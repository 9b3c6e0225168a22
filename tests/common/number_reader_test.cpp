/*
 * Checks how text from configuration files turns into numbers and booleans. ReadNumber takes the
 * number a text starts with and gives 0 when there is none. The 16-bit and boolean readers come in
 * pairs, one answering with an empty optional where the other throws, and every row runs through
 * both. The last test swaps the locale of the whole process and has to put it back before it
 * checks anything.
 */
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <clocale>
#include <cmath>
#include <optional>
#include <gtest/gtest.h>
#include <string>

#include "common/number_reader.h"

using namespace brv;

struct NumberCase { const char *text; double value; };

TEST(NumberReader, ReadsTheLeadingNumber) {
    // Blanks between digits are skipped, so "1 2 3" is 123, and reading stops at the first
    // character that does not fit: "3.2.1" is 3.2 and "1e", with no exponent digits, is 1. "&H"
    // starts a hexadecimal and "&O" an octal number. "&HFFFF" is -1, since four hexadecimal digits
    // are taken as a signed 16-bit value.
    const NumberCase cases[] = {
        {"", 0},        {"abc", 0},     {"  42", 42},     {"42abc", 42},  {"1.5", 1.5},
        {"-7", -7},     {"&H10", 16},   {"&h1f", 31},     {"&O17", 15},   {"&HFFFF", -1},
        {"1 2 3", 123}, {"1e3", 1000},  {"1e", 1},        {".5", 0.5},    {"3.2.1", 3.2},
        {"&H", 0},      {"+4", 4},      {"60 seconds", 60},
    };
    for (const auto &c : cases) EXPECT_DOUBLE_EQ(ReadNumber(QString::fromLatin1(c.text)), c.value) << c.text;
}

// The plain reader gives "no value" where the throwing one raises: both
// read every text alike.
TEST(NumberReader, Number16RoundsHalfToEvenAndOverflows) {
    // Rounding comes before the range check: 32767.5 lies between 32767 and 32768, goes to the
    // even 32768 and no longer fits. Text without a number is 0 and not an error.
    const struct { const char *text; std::optional<int> value; } cases[] = {
        {"1.5", 2},         {"2.5", 2},          {"-2.5", -2},   {"32767", 32767}, {"-32768", -32768},
        {"40000", {}},      {"-32769", {}},      {"32767.5", {}}, {"abc", 0},      {"1e300", {}},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(ReadNumber16Value(text), c.value) << c.text;
        if (c.value)
            EXPECT_EQ(ReadNumber16(text), *c.value) << c.text;
        else
            EXPECT_THROW(ReadNumber16(text), OverflowError) << c.text;
    }
    EXPECT_EQ(Number16(std::nan("")), std::nullopt);
}

TEST(NumberReader, Booleans) {
    // Unlike ReadNumber, the whole text has to fit: "1x" and the empty text have no value.
    const struct { const char *text; std::optional<bool> value; } cases[] = {
        {"true", true}, {"TRUE", true}, {"False", false}, {"0", false}, {"-1", true}, {"2.5", true},
        {"1.", true},   {" false ", false}, {"", {}},   {"yes", {}},  {"1x", {}},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(BoolValue(text), c.value) << c.text;
        if (c.value)
            EXPECT_EQ(ReadBool(text), *c.value) << c.text;
        else
            EXPECT_THROW(ReadBool(text), TypeMismatchError) << c.text;
    }
}

// The program runs under the operator's locale; one with a decimal comma
// must not change how "1.5" in a configuration file reads.
TEST(NumberReader, DecimalPointIgnoresTheLocale) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile source(dir.filePath(QStringLiteral("comma.src")));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\ngrouping 3\nEND LC_NUMERIC\n");
    source.close();
    QProcess localedef; // its warnings about the categories left out stay here
    localedef.start(QStringLiteral("localedef"), {QStringLiteral("-c"), QStringLiteral("-i"), source.fileName(),
                                                  QStringLiteral("-f"), QStringLiteral("ANSI_X3.4-1968"),
                                                  dir.filePath(QStringLiteral("xx_COMMA"))});
    localedef.waitForFinished(10000);
    // The file decides, not the exit code, which may report mere warnings.
    if (!QFile::exists(dir.filePath(QStringLiteral("xx_COMMA/LC_NUMERIC"))))
        GTEST_SKIP() << "localedef cannot build a test locale here";
    const QByteArray oldPath = qgetenv("LOCPATH");
    // Copied into a string, because a later setlocale call may overwrite the text its result
    // points to.
    const std::string oldLocale = std::setlocale(LC_NUMERIC, nullptr);
    qputenv("LOCPATH", QFile::encodeName(dir.path()));
    const bool set = std::setlocale(LC_NUMERIC, "xx_COMMA") != nullptr;
    const double oneAndAHalf = ReadNumber(QStringLiteral("1.5"));
    const double thousand = ReadNumber(QStringLiteral("1.5E3"));
    // Restored before the checks, since a skip leaves the test at once and later tests would
    // inherit the comma.
    std::setlocale(LC_NUMERIC, oldLocale.c_str());
    if (oldPath.isNull()) qunsetenv("LOCPATH");
    else qputenv("LOCPATH", oldPath);
    if (!set) GTEST_SKIP() << "the test locale cannot be used here";
    EXPECT_DOUBLE_EQ(oneAndAHalf, 1.5);
    EXPECT_DOUBLE_EQ(thousand, 1500);
}
