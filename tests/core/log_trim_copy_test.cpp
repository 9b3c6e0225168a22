// The trimmed log file is written from the writer's own copy of it; these
// check that the copy never stands in for a file someone else changed.
#include <gtest/gtest.h>

#include <QFile>

#include "core/log_writer.h"
#include "test_support.h"

using namespace brv;
using brv::test::readFile;
using brv::test::readLines;
using brv::test::Sandbox;

namespace {

// Each test gets its own writer with a limit of three lines, so the fourth line already forces a
// trim.
struct TrimCopy : ::testing::Test {
    Sandbox box;
    DaemonState state;
    DaemonPorts ports;
    FixedClock clock{QDateTime(QDate(2002, 3, 5), QTime(9, 5, 7))};
    // Takes state, ports and clock, so it must stay declared after them: members are initialised
    // in declaration order.
    LogWriter log{state, ports, clock};
    QString file;

    void SetUp() override {
        state.DaemonInitialized = true;
        state.Settings.LOGDIRECTORY = box.file(QStringLiteral("logs"));
        state.Settings.ENABLELOGGING = 1;
        state.Settings.MAXLINESLOGFILE = QStringLiteral("3");
        file = box.file(QStringLiteral("logs/System.log"));
    }
    void line(int n) { log.WriteLog(QStringLiteral("S"), QStringLiteral("line %1").arg(n)); }
    QStringList tails() {
        QStringList out;
        // Cuts through the first "] ", so "[x] outside" becomes "outside". Without that mark
        // indexOf gives -1 and the line would lose its first character.
        for (const QString &l : readLines(file)) out << l.mid(l.indexOf(QLatin1String("] ")) + 2);
        return out;
    }
};

} // namespace

TEST_F(TrimCopy, OutsideChangesBetweenLinesAreKept) {
    struct Case {
        const char *name;
        // Must return void for ASSERT_TRUE to compile. A failed assertion leaves only the lambda,
        // and the loop still runs its checks.
        std::function<void(const QString &)> change;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"appended by another program",
         [](const QString &f) {
             QFile o(f);
             ASSERT_TRUE(o.open(QIODevice::Append));
             o.write("[x] outside\r\n");
         },
         {"line 4", "outside", "line 5"}},
        {"emptied", [](const QString &f) { QFile::resize(f, 0); }, {"line 5"}},
        {"deleted", [](const QString &f) { QFile::remove(f); }, {"line 5"}},
        {"replaced by a file of the same size",
         [](const QString &f) {
             const QByteArray old = readFile(f);
             QFile::remove(f);
             QFile o(f);
             ASSERT_TRUE(o.open(QIODevice::WriteOnly));
             QByteArray same = old;
             // Both words are four bytes long, so the file's size alone cannot reveal the
             // replacement.
             same.replace("line", "LINE");
             o.write(same);
         },
         {"LINE 3", "LINE 4", "line 5"}},
        {"last line left without its end",
         [](const QString &f) {
             QFile o(f);
             ASSERT_TRUE(o.open(QIODevice::Append));
             o.write("[x] partial");
         },
         {"line 4", "partial", "line 5"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One writer serves all cases, so it may still hold a copy from the case before when its
        // file vanishes here.
        QFile::remove(file);
        for (int i = 1; i <= 4; ++i) line(i); // at the limit: the writer holds its copy
        EXPECT_EQ(tails(), (QStringList{"line 2", "line 3", "line 4"}));
        c.change(file);
        line(5);
        EXPECT_EQ(tails(), c.expected);
        line(6); // and the copy taken after the change is right too
        QStringList next = c.expected;
        next << QStringLiteral("line 6");
        while (next.size() > 3) next.removeFirst();
        EXPECT_EQ(tails(), next);
    }
    EXPECT_FALSE(state.CommandFailed);
}

TEST_F(TrimCopy, EveryLineEndsWithItsLineEnd) {
    for (int i = 1; i <= 10; ++i) line(i);
    const QByteArray data = readFile(file);
    // Ten lines leave three, each with one line end, so a trim may neither lose nor double any.
    EXPECT_EQ(data.count("\r\n"), 3);
    EXPECT_TRUE(data.endsWith("line 10\r\n"));
}
