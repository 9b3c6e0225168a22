#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>

#include "core/log_writer.h"
#include "test_support.h"

using namespace brv;
using brv::test::readLines;
using brv::test::Sandbox;

namespace {

struct RecordingMonitor : MonitorLinkPort {
    QStringList frames;
    void SendToMonitor(const QString &f) override { frames << f; }
};
struct ThrowingTray : TrayPort {
    int calls = 0;
    void ModifyTrayTooltip(const QString &) override {
        ++calls;
        throw std::runtime_error("tray gone");
    }
};
struct RecordingBar : MessageBarPort {
    QString last;
    int errors = -1;
    void ShowLogLine(int e, int, const QString &t) override { last = t; errors = e; }
};

struct LogFixture : ::testing::Test {
    Sandbox box;
    DaemonState state;
    DaemonPorts ports;
    FixedClock clock{QDateTime(QDate(2002, 3, 5), QTime(9, 5, 7))};
    LogWriter log{state, ports, clock};

    void SetUp() override {
        state.DaemonInitialized = true;
        state.Settings.LOGDIRECTORY = box.file(QStringLiteral("logs"));
        state.Settings.ENABLELOGGING = 1;
        state.Settings.MAXLINESLOGFILE = QStringLiteral("0");
        state.Dirsifters[0].SectionName = QStringLiteral("Invoices");
        state.DirsifterCount = 1;
    }
    QString logFile(const QString &name) const { return box.file(QStringLiteral("logs/") + name); }
};

} // namespace

TEST_F(LogFixture, NothingBeforeInitialisation) {
    state.DaemonInitialized = false;
    RecordingMonitor mon;
    ports.Monitor = &mon;
    state.MonitorLinkOn = true;
    log.WriteLog(QStringLiteral("S"), QStringLiteral("early"), 2);
    EXPECT_FALSE(QFileInfo::exists(logFile(QStringLiteral("System.log"))));
    EXPECT_TRUE(mon.frames.isEmpty());
    EXPECT_EQ(state.ErrorCount, 0);
}

TEST_F(LogFixture, LinesGoToTheirFilesWithTimestamp) {
    log.WriteLog(QStringLiteral("S"), QStringLiteral("Program Started"));
    state.CurrentDirsifter = 0;
    log.WriteLog(QStringLiteral("M"), QStringLiteral("Found file"), 0, QString(), -1);
    EXPECT_EQ(readLines(logFile(QStringLiteral("System.log"))),
              QStringList{QStringLiteral("[05-03-2002 09:05.07] Program Started")});
    EXPECT_EQ(readLines(logFile(QStringLiteral("DS1_Invoices.log"))),
              QStringList{QStringLiteral("[05-03-2002 09:05.07] Found file")});
    // Lines end in carriage return + line feed.
    EXPECT_TRUE(brv::test::readFile(logFile(QStringLiteral("System.log"))).endsWith("\r\n"));
}

TEST_F(LogFixture, MonitorFramesAndCounters) {
    RecordingMonitor mon;
    RecordingBar bar;
    ports.Monitor = &mon;
    ports.MessageBar = &bar;
    state.MonitorLinkOn = true;
    state.MessageBarShown = true;
    state.IdleMinutes = 7;
    log.WriteLog(QStringLiteral("M"), QStringLiteral("oops"), 2, QString(), 0);
    log.WriteLog(QStringLiteral("S"), QStringLiteral("warn"), 1);
    ASSERT_EQ(mon.frames.size(), 2);
    EXPECT_EQ(mon.frames[0], QStringLiteral("DATA>~<1>~<Invoices>~<oops>~<2>~<05-03-2002 09:05.07"));
    EXPECT_EQ(mon.frames[1], QStringLiteral("DATA>~<0>~<0>~<warn>~<1>~<05-03-2002 09:05.07"));
    EXPECT_EQ(state.ErrorCount, 1);
    EXPECT_EQ(state.IdleMinutes, 0);
    EXPECT_EQ(bar.last, QStringLiteral("[SYS] warn"));
}

TEST_F(LogFixture, ErrorCountSaturates) {
    state.ErrorCount = 32767;
    log.WriteLog(QStringLiteral("S"), QStringLiteral("x"), 2);
    EXPECT_EQ(state.ErrorCount, 32767);
}

TEST_F(LogFixture, FailingTrayNeverKeepsTheLineFromTheFile) {
    ThrowingTray tray;
    ports.Tray = &tray;
    state.TrayIconShown = true;
    log.WriteLog(QStringLiteral("S"), QStringLiteral("still written"));
    EXPECT_EQ(tray.calls, 1);
    EXPECT_EQ(readLines(logFile(QStringLiteral("System.log"))).size(), 1);
}

TEST_F(LogFixture, DailyFoldersAreCreatedAndNeverTrimmed) {
    state.Settings.DAILYLOGGING = 1;
    state.Settings.MAXLINESLOGFILE = QStringLiteral("2");
    for (int i = 0; i < 4; ++i) log.WriteLog(QStringLiteral("S"), QString::number(i));
    EXPECT_EQ(readLines(logFile(QStringLiteral("2002/03/05/System.log"))).size(), 4);
}

TEST_F(LogFixture, NameThatCannotBeAFileNameWritesNoFile) {
    state.Dirsifters[0].SectionName = QStringLiteral("../../escape");
    log.WriteLog(QStringLiteral("M"), QStringLiteral("x"), 0, QString(), 0);
    EXPECT_TRUE(QDir(box.path()).entryList({QStringLiteral("*.log")}, QDir::Files).isEmpty());
    EXPECT_TRUE(QDir(box.file(QStringLiteral("logs"))).entryList(QDir::Files).isEmpty());
}

struct TrimCase {
    const char *maxLines;
    int written;
    int expectedKept;
};

TEST_F(LogFixture, TrimmingKeepsTheNewestLines) {
    const TrimCase cases[] = {
        {"3", 3, 3}, {"3", 4, 3}, {"3", 10, 3}, {"0", 10, 10},
        // No meaningful limit means keep everything, never an emptied file.
        {"", 10, 10}, {"abc", 10, 10}, {"-5", 10, 10},
    };
    int n = 0;
    for (const auto &c : cases) {
        state.Settings.MAXLINESLOGFILE = QString::fromLatin1(c.maxLines);
        state.Dirsifters[0].SectionName = QStringLiteral("T%1").arg(n++);
        for (int i = 1; i <= c.written; ++i)
            log.WriteLog(QStringLiteral("M"), QStringLiteral("line %1, \"quoted\",  blanks ").arg(i), 0, QString(), 0);
        const QStringList lines =
            readLines(logFile(QStringLiteral("DS1_") + state.Dirsifters[0].SectionName + QStringLiteral(".log")));
        ASSERT_EQ(lines.size(), c.expectedKept) << c.maxLines << " " << c.written;
        EXPECT_TRUE(lines.last().endsWith(QStringLiteral("line %1, \"quoted\",  blanks ").arg(c.written)));
        EXPECT_TRUE(lines.first().endsWith(
            QStringLiteral("line %1, \"quoted\",  blanks ").arg(c.written - c.expectedKept + 1)));
    }
    EXPECT_FALSE(state.CommandFailed);
}

TEST_F(LogFixture, TrimFailureIsReportedOnceAndFailsTheCommand) {
    state.Settings.MAXLINESLOGFILE = QStringLiteral("2");
    for (int i = 0; i < 2; ++i) log.WriteLog(QStringLiteral("S"), QStringLiteral("x"));
    // A folder in the temporary file's place makes the rewrite fail.
    QDir().mkpath(logFile(QStringLiteral("System.log_tmp")));
    log.WriteLog(QStringLiteral("S"), QStringLiteral("third"));
    EXPECT_TRUE(state.CommandFailed);
    const QStringList lines = readLines(logFile(QStringLiteral("System.log")));
    // Nothing lost: the file still holds its earlier lines.
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("] x")));
}

namespace {
// Descriptors of this process open on path.
int descriptorsOn(const QString &path) {
    int n = 0;
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (!target.isEmpty() && fd.symLinkTarget() == target) ++n;
    return n;
}
} // namespace

// The writer may hold a log file open between lines and looks at the path
// once a second; a file renamed, removed or replaced under it (log rotation,
// an operator) must get the lines of the next second in the file the path
// names then, and nothing may stay open after it is gone.
TEST_F(LogFixture, FileMovedRemovedOrReplacedGetsTheNextSecondsLinesAtItsPath) {
    const QString sys = logFile(QStringLiteral("System.log"));
    const auto line = [&](const char *t) {
        return QStringLiteral("[") + FormatLogTimestamp(clock.Now()) + QStringLiteral("] ") + QLatin1String(t);
    };
    log.WriteLog(QStringLiteral("S"), QStringLiteral("one"));
    const QString first = line("one");
    ASSERT_TRUE(QFile::rename(sys, sys + QStringLiteral(".1")));
    clock.AdvanceSeconds(1);
    log.WriteLog(QStringLiteral("S"), QStringLiteral("two"));
    EXPECT_EQ(readLines(sys + QStringLiteral(".1")), QStringList{first});
    EXPECT_EQ(readLines(sys), QStringList{line("two")});

    ASSERT_TRUE(QFile::remove(sys));
    clock.AdvanceSeconds(1);
    log.WriteLog(QStringLiteral("S"), QStringLiteral("three"));
    EXPECT_EQ(readLines(sys), QStringList{line("three")});

    QFile other(box.file(QStringLiteral("other.log")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("kept\r\n");
    other.close();
    ASSERT_TRUE(QFile::remove(sys));
    ASSERT_TRUE(QFile::rename(other.fileName(), sys));
    // A clock set back counts as another second too.
    clock.AdvanceSeconds(-5);
    log.WriteLog(QStringLiteral("S"), QStringLiteral("four"));
    EXPECT_EQ(readLines(sys), (QStringList{QStringLiteral("kept"), line("four")}));

    // Removing the whole folder brings it back with the next second's line.
    ASSERT_TRUE(QDir(state.Settings.LOGDIRECTORY).removeRecursively());
    clock.AdvanceSeconds(1);
    log.WriteLog(QStringLiteral("S"), QStringLiteral("five"));
    EXPECT_EQ(readLines(sys), QStringList{line("five")});
    EXPECT_LE(descriptorsOn(sys), 1);

    log.CloseLogFiles();
    EXPECT_EQ(descriptorsOn(sys), 0);
}

// The system clock's local time is worked out once a second, not per line:
// a change of the time zone must still show from the next second on.
TEST_F(LogFixture, ZoneChangeShowsFromTheNextSecond) {
    const QByteArray oldTz = qgetenv("TZ");
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    Clock system;
    LogWriter own{state, ports, system};
    const QString sys = logFile(QStringLiteral("System.log"));
    const auto stampAt = [](const QDateTime &utc, int hours) {
        QDateTime t = utc.addSecs(hours * 3600);
        return QStringLiteral("[") + FormatLogTimestamp(QDateTime(t.date(), t.time())) + QStringLiteral("] ");
    };
    qputenv("TZ", "UTC0");
    own.WriteLog(QStringLiteral("S"), QStringLiteral("utc"));
    qputenv("TZ", "XST-9");
    // Into the next second, then log.
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    while (QDateTime::currentSecsSinceEpoch() == second) QThread::msleep(20);
    const QDateTime before = QDateTime::currentDateTimeUtc();
    own.WriteLog(QStringLiteral("S"), QStringLiteral("nine hours on"));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    if (hadTz) qputenv("TZ", oldTz);
    else qunsetenv("TZ");
    const QStringList lines = readLines(sys);
    ASSERT_EQ(lines.size(), 2);
    const QString second_line = lines.at(1);
    EXPECT_TRUE(second_line.startsWith(stampAt(before, 9)) || second_line.startsWith(stampAt(after, 9))) << second_line.toStdString();
}

TEST_F(LogFixture, HeldLogFilesAreNeverInheritedAndCloseWithTheWriter) {
    const QString sys = logFile(QStringLiteral("System.log"));
    {
        LogWriter own{state, ports, clock};
        own.WriteLog(QStringLiteral("S"), QStringLiteral("one"));
        own.WriteLog(QStringLiteral("S"), QStringLiteral("two"));
        const QString target = QFileInfo(sys).canonicalFilePath();
        for (const QFileInfo &fd :
             QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
            if (fd.symLinkTarget() != target) continue;
            const int n = fd.fileName().toInt();
            EXPECT_TRUE(::fcntl(n, F_GETFD) & FD_CLOEXEC);
        }
    }
    EXPECT_EQ(descriptorsOn(sys), 0);
    EXPECT_EQ(readLines(sys).size(), 2);
}
