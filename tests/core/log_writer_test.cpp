#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <functional>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log_buffers_step.h"
#include "core/log_writer.h"
#include "core/null_ports.h"
#include "link_fakes.h"
#include "small_disk.h"
#include "test_support.h"

using namespace brv;
using brv::test::readLines;
using brv::test::Sandbox;
using brv::test::SmallDisk;

namespace {

using RecordingMonitor = brv::test::FrameRecordingMonitor;
struct ThrowingTray : NullTray {
    int calls = 0;
    void ModifyTrayTooltip(const QString &) override {
        ++calls;
        throw std::runtime_error("tray gone");
    }
};
struct RecordingBar : NullMessageBar {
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

// Cutting a file back rewrites all of it; once a file is full that must not
// happen for every new line. A file may pass its limit by a tenth of it
// (rounded down) and is then cut back to the limit, so one rewrite is shared
// by that many lines. The writer keeps copies of trimmed files up to a
// bound; past it a file keeps only its count and is read when it is cut
// (copy bound 0 below), which must come out the same.
TEST_F(LogFixture, AFullFileIsRewrittenOnceForATenthOfItsLimit) {
    const struct {
        int limit;
        int slack;
        qsizetype copyBytes;
    } cases[] = {{9, 0, 1 << 20}, {10, 1, 1 << 20}, {25, 2, 1 << 20}, {100, 10, 1 << 20},
                 {9, 0, 0},       {10, 1, 0},       {100, 10, 0}};
    const QString file = logFile(QStringLiteral("System.log"));
    for (const auto &c : cases) {
        SCOPED_TRACE(QStringLiteral("limit %1, copies up to %2 bytes").arg(c.limit).arg(c.copyBytes).toStdString());
        log.SetTrimCopyBytes(c.copyBytes);
        QFile::remove(file);
        state.Settings.MAXLINESLOGFILE = QString::number(c.limit);
        const int written = c.limit + 5 * (c.slack + 1) + 3;
        int rewrites = 0;
        ino_t inode = 0;
        for (int n = 1; n <= written; ++n) {
            log.WriteLog(QStringLiteral("S"), QStringLiteral("line %1").arg(n));
            struct stat st;
            ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
            if (n > 1 && st.st_ino != inode) ++rewrites;
            inode = st.st_ino;
            const int past = n - (c.limit + c.slack) - 1;
            const int expected = past < 0 ? n : c.limit + past % (c.slack + 1);
            const QStringList lines = readLines(file);
            ASSERT_EQ(lines.size(), expected) << n;
            EXPECT_TRUE(lines.first().endsWith(QStringLiteral("] line %1").arg(n - expected + 1))) << n;
            EXPECT_TRUE(lines.last().endsWith(QStringLiteral("] line %1").arg(n))) << n;
        }
        EXPECT_EQ(rewrites, (written - c.limit - c.slack - 1) / (c.slack + 1) + 1);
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

// A trim that fails (here a folder in its temporary's place; on a full disk
// after writing all it keeps) is tried again once the file has grown by
// another margin, not with every line.
TEST_F(LogFixture, AFailedTrimIsTriedAgainAfterAnotherMargin) {
    state.Settings.MAXLINESLOGFILE = QStringLiteral("20"); // a margin of 2
    // The Dirsifter's own file: the failures are reported in the system log.
    const QString file = logFile(QStringLiteral("DS1_") + state.Dirsifters[0].SectionName + QStringLiteral(".log"));
    const auto write = [&](int n) {
        log.WriteLog(QStringLiteral("M"), QStringLiteral("line %1").arg(n), 0, QString(), 0);
    };
    for (int n = 1; n <= 22; ++n) write(n);
    ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("_tmp")));
    // Whether line n made the writer try a trim (a failed try fails the command).
    const auto tried = [&](int n) {
        state.CommandFailed = false;
        write(n);
        return state.CommandFailed;
    };
    EXPECT_TRUE(tried(23));
    EXPECT_FALSE(tried(24));
    EXPECT_FALSE(tried(25));
    EXPECT_TRUE(tried(26));
    EXPECT_EQ(readLines(file).size(), 26);
    ASSERT_TRUE(QDir().rmdir(file + QStringLiteral("_tmp")));
    for (int n = 27; n <= 29; ++n) EXPECT_FALSE(tried(n)) << n;
    const QStringList lines = readLines(file);
    ASSERT_EQ(lines.size(), 20);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("] line 10")));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("] line 29")));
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

// A log file is held open between lines only while it is today's and
// written to: yesterday's logs (an archiving job's to take, an operator's to
// delete and have the room back) and a file no line came to for a minute
// are closed, and the state check can make the writer let go of any file.
TEST_F(LogFixture, AFileIsHeldOnlyWhileItIsTodaysAndWrittenTo) {
    const struct {
        const char *what;
        int daily;
        std::function<void(LogFixture &, const QString &held)> after;
    } cases[] = {
        {"the first line after midnight", 1,
         [](LogFixture &f, const QString &) {
             f.clock.Set(QDateTime(QDate(2002, 3, 6), QTime(0, 0, 1)));
             f.log.WriteLog(QStringLiteral("S"), QStringLiteral("a new day"));
         }},
        {"a quiet minute, and the next line of another file", 0,
         [](LogFixture &f, const QString &) {
             f.clock.AdvanceSeconds(61);
             f.state.CurrentDirsifter = 0;
             f.log.WriteLog(QStringLiteral("M"), QStringLiteral("another file"));
         }},
        {"a quiet minute, and no line at all", 0,
         [](LogFixture &f, const QString &) {
             f.clock.AdvanceSeconds(61);
             f.log.LetGoIdleLogFiles();
         }},
        {"a quiet day in daily folders, and no line at all", 1,
         [](LogFixture &f, const QString &) {
             f.clock.Set(QDateTime(QDate(2002, 3, 6), QTime(0, 0, 1)));
             f.log.LetGoIdleLogFiles();
         }},
        {"the state check asking about it", 0,
         [](LogFixture &f, const QString &held) {
             struct stat st;
             ASSERT_EQ(::stat(QFile::encodeName(held).constData(), &st), 0);
             f.log.HeldLogFiles().LetGo(st.st_dev, st.st_ino);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        clock.Set(QDateTime(QDate(2002, 3, 5), QTime(23, 59, 30)));
        state.Settings.DAILYLOGGING = c.daily;
        log.WriteLog(QStringLiteral("S"), QStringLiteral("before"));
        const QString held = c.daily ? logFile(QStringLiteral("2002/03/05/System.log")) : logFile(QStringLiteral("System.log"));
        ASSERT_EQ(descriptorsOn(held), 1) << "held open between lines while written to";
        c.after(*this, held);
        EXPECT_EQ(descriptorsOn(held), 0);
        log.CloseLogFiles();
        QFile::remove(held);
    }
}

// The system clock's local time is worked out once a second, not per line:
// a change of the time zone must still show from the next second on.
TEST_F(LogFixture, ZoneChangeShowsFromTheNextSecond) {
    const QByteArray oldTz = qgetenv("TZ");
    const bool hadTz = qEnvironmentVariableIsSet("TZ");
    SystemClock system;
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

namespace {

struct LinkCase {
    const char *name;
    const char *maxLines;
    int daily;
    const char *linkAt; // below the log folder
};

bool isSymLink(const QString &path) { return QFileInfo(path).isSymLink(); }

} // namespace

// A link planted in the log folder (at the log file, at the trim's temporary
// file, at a daily folder) must never carry a log line, or a trim, into a
// file outside it.
TEST_F(LogFixture, NothingWrittenForLoggingFollowsALinkInTheLogFolder) {
    const LinkCase cases[] = {
        {"at the log file, appended", "0", 0, "System.log"},
        {"at the log file, trimmed", "2", 0, "System.log"},
        {"at the trim's temporary file", "2", 0, "System.log_tmp"},
        {"at a daily folder", "0", 1, "2002"},
        {"at the log file in a daily folder", "0", 1, "2002/03/05/System.log"},
    };
    int n = 0;
    for (const LinkCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString logs = box.file(QStringLiteral("logs%1").arg(n));
        const QString outside = box.file(QStringLiteral("outside%1").arg(n++));
        QDir().mkpath(outside);
        const QString victim = box.write(QFileInfo(outside).fileName() + QStringLiteral("/victim.txt"), "precious\n");
        state.Settings.LOGDIRECTORY = logs;
        state.Settings.MAXLINESLOGFILE = QString::fromLatin1(c.maxLines);
        state.Settings.DAILYLOGGING = c.daily;
        const QString linkPath = logs + QLatin1Char('/') + QLatin1String(c.linkAt);
        QDir().mkpath(QFileInfo(linkPath).path());
        const bool toFolder = QLatin1String(c.linkAt) == QLatin1String("2002");
        ASSERT_TRUE(QFile::link(toFolder ? outside : victim, linkPath));

        for (int i = 1; i <= 4; ++i) log.WriteLog(QStringLiteral("S"), QStringLiteral("line %1").arg(i));

        EXPECT_EQ(brv::test::readFile(victim), QByteArray("precious\n"));
        EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"victim.txt"});
        const QString sys = c.daily ? logs + QStringLiteral("/2002/03/05/System.log") : logs + QStringLiteral("/System.log");
        EXPECT_FALSE(isSymLink(sys));
        const QStringList lines = readLines(sys);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last(), QStringLiteral("[05-03-2002 09:05.07] line 4"));
        EXPECT_EQ(lines.size(), QLatin1String(c.maxLines) == QLatin1String("2") ? 2 : 4);
    }
    EXPECT_FALSE(state.CommandFailed);
}

// Opening a FIFO planted at a log file's name would block the daemon for
// good without a reader, and feed another program with one; its lines go
// nowhere instead, and the writer goes on.
TEST_F(LogFixture, AFifoAtALogFileNameGetsNoLineAndBlocksNothing) {
    const struct {
        const char *maxLines;
        bool reader;
    } cases[] = {{"0", true}, {"0", false}, {"2", false}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(n);
        const QString logs = box.file(QStringLiteral("fifo%1").arg(n++));
        QDir().mkpath(logs);
        state.Settings.LOGDIRECTORY = logs;
        state.Settings.MAXLINESLOGFILE = QString::fromLatin1(c.maxLines);
        const QByteArray fifo = QFile::encodeName(logs + QStringLiteral("/System.log"));
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
        const int reader = c.reader ? ::open(fifo.constData(), O_RDONLY | O_NONBLOCK) : -1;
        log.WriteLog(QStringLiteral("S"), QStringLiteral("into the pipe?"));
        log.WriteLog(QStringLiteral("M"), QStringLiteral("still written"), 0, QString(), 0);
        if (reader >= 0) {
            char buffer[256];
            EXPECT_LE(::read(reader, buffer, sizeof buffer), 0);
            ::close(reader);
        }
        EXPECT_EQ(readLines(logs + QStringLiteral("/DS1_Invoices.log")).size(), 1);
    }
}

// Once a file is at its limit, a trim that cannot be made (here a folder in
// the temporary file's place) must leave every line in the file and report
// itself boundedly, not once per line.
TEST_F(LogFixture, AFailingTrimKeepsEveryLineAndReportsOnceAMinute) {
    for (const char *kind : {"S", "M"}) {
        SCOPED_TRACE(kind);
        const bool ds = QLatin1String(kind) == QLatin1String("M");
        state.Settings.LOGDIRECTORY = box.file(QStringLiteral("trim") + QLatin1String(kind));
        state.Settings.MAXLINESLOGFILE = QStringLiteral("3");
        state.CommandFailed = false;
        const QString file = state.Settings.LOGDIRECTORY + (ds ? QStringLiteral("/DS1_Invoices.log") : QStringLiteral("/System.log"));
        const QString sys = state.Settings.LOGDIRECTORY + QStringLiteral("/System.log");
        const auto write = [&](const QString &text) { log.WriteLog(QLatin1String(kind), text, 0, QString(), 0); };
        const QString report = QStringLiteral("ERROR-TRIM_LOGFILE: Could not trim logfile [") + file +
                               QStringLiteral("] to 3 lines!");
        const auto reports = [&] { return readLines(sys).filter(report).size(); };
        for (int i = 1; i <= 3; ++i) write(QStringLiteral("line %1").arg(i));
        ASSERT_TRUE(QDir().mkpath(file + QStringLiteral("_tmp")));

        for (int i = 4; i <= 30; ++i) write(QStringLiteral("line %1").arg(i));
        QStringList lines = readLines(file).filter(QStringLiteral("] line "));
        ASSERT_EQ(lines.size(), 30);
        for (int i = 1; i <= 30; ++i) EXPECT_TRUE(lines.at(i - 1).endsWith(QStringLiteral("] line %1").arg(i)));
        EXPECT_EQ(reports(), 1);
        EXPECT_TRUE(state.CommandFailed);

        clock.AdvanceSeconds(61);
        write(QStringLiteral("line 31"));
        EXPECT_EQ(reports(), 2);

        // Once the trim can be made again the file is cut back at once.
        ASSERT_TRUE(QDir(file + QStringLiteral("_tmp")).removeRecursively());
        write(QStringLiteral("line 32"));
        lines = readLines(file);
        ASSERT_EQ(lines.size(), 3);
        EXPECT_TRUE(lines.last().endsWith(QStringLiteral("] line 32")));
        // The system file's own reports were trimmed with it but for the newest.
        EXPECT_EQ(reports(), ds ? 2 : 1);
        EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral("_tmp")));
    }
}

namespace {

struct EveryOutput : NullMonitorLink, NullMessageBar, NullTray, NullActivityMonitor, LogBuffers {
    QStringList seen;
    QStringList stamps;
    void SendLogLine(const MonitorLogLine &line) override {
        seen << line.Message;
        stamps << line.ModTimeStamp;
    }
    void ShowLogLine(int, int, const QString &t) override { seen << t; }
    void ModifyTrayTooltip(const QString &t) override { seen << t; }
    void UpdateActivityMonitor(int, const QString &, const QString &, const QString &, const QString &,
                               const QString &m) override {
        seen << m;
    }
    void AddLogLine(const QString &, const QString &m, int, const QString &t, int) override {
        seen << m;
        stamps << t;
    }
};

// Every output but the file shows its lines to out; lines go to Dirsifter 1.
void watchEveryOutput(EveryOutput &out, LogWriter &log, DaemonState &state, DaemonPorts &ports) {
    ports.Monitor = &out;
    ports.MessageBar = &out;
    ports.Tray = &out;
    ports.Activity = &out;
    log.SetLogBuffers(&out);
    state.MonitorLinkOn = true;
    state.MessageBarShown = true;
    state.TrayIconShown = true;
    state.ActivityMonitorOpen = true;
    state.LogWindowEnabled = true;
    state.CurrentDirsifter = 0;
}

} // namespace

// A file name, a plug-in's message or a caller's text may hold CR, LF and
// other control characters: one call still gives one line, everywhere.
TEST_F(LogFixture, OneCallIsOneLineInEveryOutput) {
    EveryOutput out;
    watchEveryOutput(out, log, state, ports);
    const QString evil = QStringLiteral("Found file [evil\r\n[01-01-2000 00:00.00] forged.txt]") + QChar(0) +
                         QStringLiteral("\t\x1b[2J\x7f") + QChar(0x85) + QChar(0x2028) + QStringLiteral("end");
    const QString clean = QStringLiteral("Found file [evil??[01-01-2000 00:00.00] forged.txt]???[2J???end");
    for (bool viaCom : {false, true}) {
        out.seen.clear();
        state.MonitorViaCom = viaCom;
        log.WriteLog(QStringLiteral("M"), evil, 0, QString(), -1);
        ASSERT_EQ(out.seen.size(), 5);
        for (const QString &s : out.seen) {
            EXPECT_TRUE(s.contains(clean)) << s.toStdString();
            for (QChar c : s) EXPECT_FALSE(c.unicode() < 0x20 || c.unicode() == 0x7f) << s.toStdString();
        }
    }
    EXPECT_EQ(readLines(logFile(QStringLiteral("DS1_Invoices.log"))),
              (QStringList{QStringLiteral("[05-03-2002 09:05.07] ") + clean, QStringLiteral("[05-03-2002 09:05.07] ") + clean}));
}

// A caller's time stamp is a date or it is replaced by the moment of the
// line: free text in its place would read as part of the line.
TEST_F(LogFixture, ACallersTimeStampIsADateOrNow) {
    EveryOutput out;
    ports.Monitor = &out;
    log.SetLogBuffers(&out);
    state.MonitorLinkOn = true;
    state.MonitorViaCom = true;
    state.LogWindowEnabled = true;
    const QString now = QStringLiteral("05-03-2002 09:05.07");
    const struct {
        QString given;
        QString shown;
    } cases[] = {
        {QString(), now},
        {QStringLiteral("01-02-2003 04:05:06"), QStringLiteral("01-02-2003 04:05.06")},
        {QStringLiteral("garbage"), now},
        {QStringLiteral("01-01-2000 00:00.00] forged"), now},
        {QStringLiteral("01-01-2000\r\n00:00"), now},
        {QStringLiteral("31-02-2003 10:00"), now},
    };
    QStringList expected;
    for (const auto &c : cases) {
        out.stamps.clear();
        log.WriteLog(QStringLiteral("S"), QStringLiteral("x"), 0, c.given, -1);
        EXPECT_EQ(out.stamps, (QStringList{c.shown, c.shown})) << c.given.toStdString();
        expected << QStringLiteral("[") + c.shown + QStringLiteral("] x");
    }
    EXPECT_EQ(readLines(logFile(QStringLiteral("System.log"))), expected);
}

// Bidirectional controls and invisible characters pass for nothing or
// reorder what follows: "inv<RLO>txt.exe" reads as "invexe.txt"; tag
// characters carry text nobody sees. Like the control characters they show
// as "?", in every output.
TEST_F(LogFixture, BidirectionalAndInvisibleCharactersShowAsQuestionMarks) {
    EveryOutput out;
    watchEveryOutput(out, log, state, ports);
    const char32_t hidden[] = {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069,
                               0x200E, 0x200F, 0x061C, 0x200B, 0x200C, 0x200D, 0x2060, 0x2061, 0x2062,
                               0x2063, 0x2064, 0xFEFF, 0x206A, 0x206F, 0xFFF9, 0xFFFB, 0xE0001, 0xE0041};
    // Their neighbours and other scripts are text like any other.
    const QString kept = QStringLiteral("\u061B\u061D\u200A\u2010\u2027\u202F\u205F\u00A0\uFEFE\uFF01 "
                                        "\u05D0\u0627 caf\u00E9 \U0001F600");
    QStringList expected;
    for (const char32_t c : hidden) {
        SCOPED_TRACE(static_cast<int>(c));
        out.seen.clear();
        const QString name = QStringLiteral("Found file [inv") + QChar::fromUcs4(c).operator QStringView().toString() +
                             QStringLiteral("txt.exe] ") + kept;
        const QString shown = QStringLiteral("Found file [inv?txt.exe] ") + kept;
        log.WriteLog(QStringLiteral("M"), name, 0, QString(), -1);
        ASSERT_EQ(out.seen.size(), 5);
        for (const QString &s : out.seen) EXPECT_TRUE(s.contains(shown)) << s.toStdString();
        expected << QStringLiteral("[05-03-2002 09:05.07] ") + shown;
    }
    const QString file = QString::fromUtf8(brv::test::readFile(logFile(QStringLiteral("DS1_Invoices.log"))));
    EXPECT_EQ(file.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts), expected);
}

// Half of a surrogate pair on its own has no UTF-8 form: it reads "?" in
// the file wherever it stands, and a whole pair is the character it makes.
TEST_F(LogFixture, ALoneSurrogateHalfReadsAsAQuestionMarkInTheFile) {
    const struct {
        std::u16string text;
        QByteArray written;
    } cases[] = {
        {u"end \xD800", "end ?"},
        {u"mid \xD800 dle", "mid ? dle"},
        {u"\xDC00 start", "? start"},
        {u"pair \xD83D\xDE00", "pair \xF0\x9F\x98\x80"},
        {u"plain caf\u00E9", "plain caf\xC3\xA9"},
    };
    QByteArray expected;
    for (const auto &c : cases) {
        log.WriteLog(QStringLiteral("S"), QString::fromStdU16String(c.text));
        expected += "[05-03-2002 09:05.07] " + c.written + "\r\n";
    }
    EXPECT_EQ(brv::test::readFile(logFile(QStringLiteral("System.log"))), expected);
}

namespace {

// Every line of the file, each ending in its line end; a line cut short or
// two lines run together do not match `whole`.
QStringList wholeLines(const QString &path, const QRegularExpression &whole) {
    const QByteArray data = brv::test::readFile(path);
    EXPECT_TRUE(data.isEmpty() || data.endsWith("\r\n")) << data.right(80).toStdString();
    QStringList lines = QString::fromLatin1(data).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (const QString &l : lines) EXPECT_TRUE(whole.match(l).hasMatch()) << l.toStdString();
    return lines;
}

} // namespace

// A full disk cuts a line short. That line is lost, but the next ones must
// not be written onto it: every line in the file is whole.
TEST_F(LogFixture, ALineCutShortByAFullDiskIsNotRunIntoTheNext) {
    const struct {
        const char *name;
        const char *maxLines;
    } cases[] = {{"appended", "0"}, {"below its trim limit", "1000"}};
    const QRegularExpression whole(QStringLiteral("^\\[05-03-2002 09:05\\.07\\] (line|after) \\d+ x+$"));
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk(box.file(QStringLiteral("disk%1").arg(n++)), "64k");
        if (!disk.mounted) GTEST_SKIP() << "needs a tmpfs of its own (root)";
        state.Settings.LOGDIRECTORY = QFile::decodeName(disk.dir) + QStringLiteral("/logs");
        state.Settings.MAXLINESLOGFILE = QLatin1String(c.maxLines);
        const QString file = state.Settings.LOGDIRECTORY + QStringLiteral("/System.log");
        const QString tail = QStringLiteral(" ") + QString(50, QLatin1Char('x'));
        log.WriteLog(QStringLiteral("S"), QStringLiteral("line 1") + tail);
        disk.fill();
        // Far more than the room left in the file's last page.
        for (int i = 2; i <= 100; ++i) log.WriteLog(QStringLiteral("S"), QStringLiteral("line %1").arg(i) + tail);
        ASSERT_LT(readLines(file).size(), 100);
        disk.release();
        for (int i = 1; i <= 2; ++i) log.WriteLog(QStringLiteral("S"), QStringLiteral("after %1").arg(i) + tail);
        const QStringList lines = wholeLines(file, whole);
        ASSERT_GE(lines.size(), 3);
        EXPECT_TRUE(lines.at(lines.size() - 2).contains(QStringLiteral("] after 1 ")));
        EXPECT_TRUE(lines.last().contains(QStringLiteral("] after 2 ")));
        log.CloseLogFiles();
    }
}

// Where a cut line cannot be taken back (an append-only file), or another
// program left its last line open, the next line still starts a line of its
// own.
TEST_F(LogFixture, AFileEndingInAnOpenLineGetsTheNextLineOnALineOfItsOwn) {
    for (const char *maxLines : {"0", "5"}) {
        SCOPED_TRACE(maxLines);
        state.Settings.MAXLINESLOGFILE = QLatin1String(maxLines);
        const QString file = box.write(QStringLiteral("logs/System.log"), "[x] whole\r\n[x] cut sh");
        LogWriter own{state, ports, clock};
        own.WriteLog(QStringLiteral("S"), QStringLiteral("next"));
        own.WriteLog(QStringLiteral("S"), QStringLiteral("and the one after"));
        EXPECT_EQ(brv::test::readFile(file),
                  "[x] whole\r\n[x] cut sh\r\n[05-03-2002 09:05.07] next\r\n[05-03-2002 09:05.07] and the one after\r\n");
    }
}

// A file at its limit on a nearly full disk: the trim's temporary file gets
// the last free pages and cannot be finished. It must not keep them, or no
// further line finds room while files go on being processed; the file is
// cut where it is instead, so it keeps its limit.
TEST_F(LogFixture, ATrimThatFindsTheDiskFullCostsNoLaterLine) {
    SmallDisk disk(box.file(QStringLiteral("disk")), "64k");
    if (!disk.mounted) GTEST_SKIP() << "needs a tmpfs of its own (root)";
    state.Settings.LOGDIRECTORY = QFile::decodeName(disk.dir) + QStringLiteral("/logs");
    state.Settings.MAXLINESLOGFILE = QStringLiteral("100");
    const QString file = state.Settings.LOGDIRECTORY + QStringLiteral("/DS1_Invoices.log");
    const QString tail = QStringLiteral(" ") + QString(180, QLatin1Char('x'));
    const auto write = [&](int i) {
        log.WriteLog(QStringLiteral("M"), QStringLiteral("line %1").arg(i) + tail, 0, QString(), 0);
    };
    // The system log, where the failed trim is reported, has room in its page.
    log.WriteLog(QStringLiteral("S"), QStringLiteral("started"));
    // The limit and its tenth: about 23 kB, the next line trims.
    for (int i = 1; i <= 110; ++i) write(i);
    disk.fill();
    // Room for two pages of the five the kept lines need.
    disk.release(2 * 4096);
    for (int i = 111; i <= 130; ++i) write(i);
    EXPECT_FALSE(QFileInfo::exists(file + QStringLiteral("_tmp")));
    EXPECT_FALSE(state.CommandFailed);
    const QRegularExpression whole(QStringLiteral("^\\[05-03-2002 09:05\\.07\\] line \\d+ x+$"));
    // Cut back to 100 at lines 111 and 122.
    QStringList lines = wholeLines(file, whole);
    ASSERT_EQ(lines.size(), 108);
    for (int i = 23; i <= 130; ++i) EXPECT_TRUE(lines.at(i - 23).contains(QStringLiteral("] line %1 ").arg(i)));

    // With room again the copy is made as before.
    disk.release();
    for (int i = 131; i <= 133; ++i) write(i);
    lines = wholeLines(file, whole);
    ASSERT_EQ(lines.size(), 100);
    EXPECT_TRUE(lines.first().contains(QStringLiteral("] line 34 ")));
    EXPECT_TRUE(lines.last().contains(QStringLiteral("] line 133 ")));
    log.CloseLogFiles();
}
