#include <QCoreApplication>
#include <gtest/gtest.h>

#include "desktop/refusal_notes.h"
#include "test_support.h"

using namespace brv;

namespace {

struct NotesFixture : ::testing::Test {
    NotesFixture() : notes([this](const QString &line) { lines << line; }, clock) {}
    // Moves the clock to `ms` after the fixture began.
    void at(qint64 ms) {
        clock.AdvanceMs(ms - now);
        now = ms;
    }
    void Refuse(const QString &address) {
        notes.Note(QStringLiteral("denied"), address, QStringLiteral("first from ") + address,
                   QStringLiteral("%1 more from ") + address);
    }
    // Lines are written from queued calls, never from the caller's stack.
    QStringList Written() {
        for (int i = 0; i < 1000 && notes.Pending() > 0; ++i) QCoreApplication::processEvents();
        return lines;
    }
    FixedClock clock{QDateTime(QDate(2024, 1, 1), QTime(12, 0))};
    qint64 now = 0;
    QStringList lines;
    RefusalNotes notes;
};

TEST_F(NotesFixture, FirstAtOnceThenOneCountAMinute) {
    Refuse(QStringLiteral("127.0.0.2"));
    EXPECT_TRUE(lines.isEmpty()); // not from inside the read loop
    for (int i = 0; i < 500; ++i) Refuse(QStringLiteral("127.0.0.2"));
    EXPECT_EQ(Written(), QStringList{QStringLiteral("first from 127.0.0.2")});

    struct Step { qint64 at; int more; QStringList expected; };
    const Step steps[] = {
        // Within the minute: nothing more.
        {59999, 0, {}},
        // The minute is over: how many more came.
        {60000, 7, {QStringLiteral("500 more from 127.0.0.2")}},
        // The next minute counts the ones since.
        {120000, 0, {QStringLiteral("7 more from 127.0.0.2")}},
        // A quiet minute forgets the sender ...
        {180000, 0, {}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.at);
        lines.clear();
        at(s.at);
        notes.Flush();
        EXPECT_EQ(Written(), s.expected);
        for (int i = 0; i < s.more; ++i) Refuse(QStringLiteral("127.0.0.2"));
    }
    EXPECT_EQ(notes.Senders(), 0);
    // ... so its next refusal is told at once again.
    lines.clear();
    Refuse(QStringLiteral("127.0.0.2"));
    EXPECT_EQ(Written(), QStringList{QStringLiteral("first from 127.0.0.2")});
}

TEST_F(NotesFixture, SendersAndKindsAreCountedApart) {
    Refuse(QStringLiteral("127.0.0.2"));
    Refuse(QStringLiteral("127.0.0.3"));
    notes.Note(QStringLiteral("oversized"), QStringLiteral("127.0.0.2"), QStringLiteral("big"), QStringLiteral("%1 big"));
    Refuse(QStringLiteral("127.0.0.3"));
    EXPECT_EQ(Written(), (QStringList{QStringLiteral("first from 127.0.0.2"), QStringLiteral("first from 127.0.0.3"),
                                      QStringLiteral("big")}));
    lines.clear();
    at(now + RefusalNotes::kPeriodMs);
    notes.Flush();
    EXPECT_EQ(Written(), QStringList{QStringLiteral("1 more from 127.0.0.3")});
}

TEST_F(NotesFixture, TableIsBoundedAndLatecomersAreCountedTogether) {
    notes.SetMaxSenders(3);
    for (int i = 2; i < 12; ++i) Refuse(QStringLiteral("127.0.0.%1").arg(i));
    const QStringList first = Written();
    ASSERT_EQ(first.size(), 4) << first.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(first.at(2), QStringLiteral("first from 127.0.0.4"));
    EXPECT_EQ(first.at(3).left(9), QStringLiteral("Too many "));
    EXPECT_EQ(notes.Senders(), 4);
    lines.clear();
    at(now + RefusalNotes::kPeriodMs);
    notes.Flush();
    ASSERT_EQ(Written().size(), 1);
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("7 datagrams refused or ignored"))) << lines.at(0).toStdString();
    // A quiet minute ends the counting together.
    lines.clear();
    at(now + RefusalNotes::kPeriodMs);
    notes.Flush();
    EXPECT_TRUE(Written().isEmpty());
    EXPECT_EQ(notes.Senders(), 0);
}

// Sources cost nothing to forge: thousands of senders a minute, minute after
// minute, still write a few lines a minute and keep a few entries.
TEST_F(NotesFixture, ManySendersCostAFewLinesAMinute) {
    // A few dozen lines a minute at most, whatever the bound on names is.
    constexpr int kMost = 40;
    int sender = 0;
    for (int minute = 0; minute < 4; ++minute) {
        SCOPED_TRACE(minute);
        lines.clear();
        for (int i = 0; i < 3000; ++i, ++sender) {
            Refuse(QStringLiteral("10.%1.%2.%3").arg(sender >> 16).arg((sender >> 8) & 255).arg(sender & 255));
            // The first few keep coming too.
            Refuse(QStringLiteral("127.0.0.%1").arg(2 + i % 3));
            if (i % 100 == 0) {
                at(now + RefusalNotes::kPeriodMs / 30);
                notes.Flush();
            }
        }
        EXPECT_LE(Written().size(), kMost) << lines.mid(0, 20).join(QLatin1Char('\n')).toStdString();
        EXPECT_GE(lines.size(), 1);
        EXPECT_LE(notes.Senders(), 20);
    }
}

// The lines due together are written one per pass of the event loop, so
// what else waits (a timer, a datagram) runs between them.
TEST_F(NotesFixture, LinesAreWrittenOnePerPass) {
    bool otherRanBeforeSecond = false, otherRan = false;
    int written = 0;
    RefusalNotes paced([&](const QString &) {
        if (++written == 1)
            QMetaObject::invokeMethod(qApp, [&] { otherRan = true; }, Qt::QueuedConnection);
        else if (written == 2)
            otherRanBeforeSecond = otherRan;
    }, clock);
    for (int i = 0; i < 5; ++i)
        paced.Note(QStringLiteral("denied"), QStringLiteral("127.0.0.%1").arg(i + 2), QStringLiteral("first"),
                   QStringLiteral("%1 more"));
    ASSERT_TRUE(test::WaitUntil([&] { return written == 5; }, 3000));
    EXPECT_TRUE(otherRanBeforeSecond);
}

} // namespace
