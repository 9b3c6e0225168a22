#include <gtest/gtest.h>

#include "common/number_reader.h"

using namespace brv;

struct NumberCase { const char *text; double value; };

TEST(NumberReader, ReadsTheLeadingNumber) {
    const NumberCase cases[] = {
        {"", 0},        {"abc", 0},     {"  42", 42},     {"42abc", 42},  {"1.5", 1.5},
        {"-7", -7},     {"&H10", 16},   {"&h1f", 31},     {"&O17", 15},   {"&HFFFF", -1},
        {"1 2 3", 123}, {"1e3", 1000},  {"1e", 1},        {".5", 0.5},    {"3.2.1", 3.2},
        {"&H", 0},      {"+4", 4},      {"60 seconds", 60},
    };
    for (const auto &c : cases) EXPECT_DOUBLE_EQ(ReadNumber(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(NumberReader, Number16RoundsHalfToEvenAndOverflows) {
    EXPECT_EQ(ReadNumber16(QStringLiteral("1.5")), 2);
    EXPECT_EQ(ReadNumber16(QStringLiteral("2.5")), 2);
    EXPECT_EQ(ReadNumber16(QStringLiteral("-2.5")), -2);
    EXPECT_EQ(ReadNumber16(QStringLiteral("32767")), 32767);
    EXPECT_EQ(ReadNumber16(QStringLiteral("-32768")), -32768);
    EXPECT_THROW(ReadNumber16(QStringLiteral("40000")), OverflowError);
    EXPECT_THROW(ReadNumber16(QStringLiteral("-32769")), OverflowError);
}

TEST(NumberReader, Booleans) {
    EXPECT_TRUE(ReadBool(QStringLiteral("true")));
    EXPECT_TRUE(ReadBool(QStringLiteral("TRUE")));
    EXPECT_FALSE(ReadBool(QStringLiteral("False")));
    EXPECT_FALSE(ReadBool(QStringLiteral("0")));
    EXPECT_TRUE(ReadBool(QStringLiteral("-1")));
    EXPECT_TRUE(ReadBool(QStringLiteral("2.5")));
    EXPECT_TRUE(ReadBool(QStringLiteral("1.")));
    EXPECT_THROW(ReadBool(QString()), TypeMismatchError);
    EXPECT_THROW(ReadBool(QStringLiteral("yes")), TypeMismatchError);
    EXPECT_THROW(ReadBool(QStringLiteral("1x")), TypeMismatchError);
}
