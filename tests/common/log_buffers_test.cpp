/*
 * Checks how log lines are kept within a bound that the caller passes in with every line. A buffer
 * holds one record more than the bound, while the row list holds no more than the bound and keeps
 * the number for its next row up to date. The texts carry running numbers, so an expected list
 * shows which lines were dropped.
 */
#include <gtest/gtest.h>

#include <QStringList>
#include <vector>

#include "common/log_buffers.h"

using namespace brv;

namespace {
// The fourth field is the type as text, the one RecordType reads.
clsLogging line(int i) { return {QString(), QStringLiteral("ts%1").arg(i), QStringLiteral("line %1").arg(i), QStringLiteral("0")}; }
QStringList messages(const QList<clsLogging> &records) {
    QStringList out;
    for (const clsLogging &r : records) out << r.message;
    return out;
}
// What AppendBoundedRow asks of a list: a count, dropping the oldest row and adding one at the
// end. RemoveFirstRow needs a row to be there, as erasing begin() of an empty vector is undefined.
struct VectorRows {
    std::vector<QString> rows;
    int RowCount() const { return static_cast<int>(rows.size()); }
    void RemoveFirstRow() { rows.erase(rows.begin()); }
    void AddRow(const QString &, const QString &text, int) { rows.push_back(text); }
};
} // namespace

TEST(LogBuffer, HoldsOneMoreThanTheListShows) {
    LogBuffer b;
    for (int i = 1; i <= 4; ++i) b.Add(line(i), 3);
    EXPECT_EQ(messages(b.Records()), QStringList({"line 1", "line 2", "line 3", "line 4"}));
    EXPECT_EQ(messages(b.Shown(3)), QStringList({"line 2", "line 3", "line 4"}));
    b.Add(line(5), 3);
    EXPECT_EQ(messages(b.Records()), QStringList({"line 2", "line 3", "line 4", "line 5"}));
}

TEST(LogBuffer, ALoweredBoundTrimsEverythingAboveIt) {
    LogBuffer b;
    for (int i = 1; i <= 10; ++i) b.Add(line(i), 75);
    b.Add(line(11), 2);
    EXPECT_EQ(messages(b.Records()), QStringList({"line 9", "line 10", "line 11"}));
    // A nonsense bound still keeps the newest line instead of refusing it.
    b.Add(line(12), 0);
    EXPECT_EQ(messages(b.Records()).last(), "line 12");
    EXPECT_LE(b.Count(), 2);
}

TEST(LogBufferSet, SlotsExistOnlyWhereMadeAndClearingKeepsThem) {
    LogBufferSet set;
    set.Reset(1);
    EXPECT_FALSE(set.Add(3, line(1), 5)); // the monitor's line before its Dirsifter list
    EXPECT_EQ(set.Slot(3).Count(), 0);
    set.AppendSlot();
    EXPECT_TRUE(set.Add(1, line(1), 5));
    EXPECT_TRUE(set.Add(0, line(2), 5));
    set.ClearAll();
    EXPECT_EQ(set.SlotCount(), 2);
    EXPECT_EQ(set.Slot(0).Count(), 0);
    EXPECT_EQ(set.Slot(1).Count(), 0);
    // Slot 5 needs slots 0 to 5, which makes six.
    set.EnsureSlot(5);
    EXPECT_EQ(set.SlotCount(), 6);
}

TEST(LogRows, StyleByType) {
    // Types outside 0 to 2, here 3 and -1, take the style of type 0.
    struct Case { int type, icon; QColor colour; };
    const Case cases[] = {{2, 2, QColor(128, 0, 0)},   {1, 3, QColor(128, 128, 0)}, {0, 1, QColor(0, 128, 0)},
                          {3, 1, QColor(0, 128, 0)},   {-1, 1, QColor(0, 128, 0)}};
    for (const Case &c : cases) {
        EXPECT_EQ(RowStyleForType(c.type).Icon, c.icon) << c.type;
        EXPECT_EQ(RowStyleForType(c.type).Colour, c.colour) << c.type;
    }
    EXPECT_EQ(RecordType({QString(), QString(), QString(), QStringLiteral("2")}), 2);
    EXPECT_EQ(RecordType({QString(), QString(), QString(), QStringLiteral("x")}), 0);
}

TEST(LogRows, TheListKeepsTheNewestRowsAndCountsThem) {
    VectorRows rows;
    int next = 1;
    for (int i = 1; i <= 5; ++i) AppendBoundedRow(rows, 3, next, QString(), QStringLiteral("r%1").arg(i), 0);
    EXPECT_EQ(rows.rows, (std::vector<QString>{"r3", "r4", "r5"}));
    // Three rows are held, so the next is number 4, although five were added.
    EXPECT_EQ(next, 4);
    // Bound lowered without a clear: the list shrinks to it at the next row.
    AppendBoundedRow(rows, 1, next, QString(), QStringLiteral("r6"), 0);
    EXPECT_EQ(rows.rows, (std::vector<QString>{"r6"}));
    EXPECT_EQ(next, 2);
}
