// Trimming log files where the usual copy cannot be made: a disk without
// room for it, a log name that leaves no room for the temporary's suffix.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/log_file_trim.h"
#include "core/log_writer.h"
#include "small_disk.h"
#include "test_support.h"

using namespace brv;
using brv::test::readFile;
using brv::test::Sandbox;
using brv::test::SmallDisk;

namespace {

// A Dirsifter's log with a limit; the trim failures it may report go to
// the system log beside it.
struct TrimFixture : ::testing::Test {
    Sandbox box;
    DaemonState state;
    DaemonPorts ports;
    FixedClock clock{QDateTime(QDate(2002, 3, 5), QTime(9, 5, 7))};
    std::unique_ptr<LogWriter> log = std::make_unique<LogWriter>(state, ports, clock);

    void SetUp() override {
        state.DaemonInitialized = true;
        state.Settings.ENABLELOGGING = 1;
        state.Dirsifters[0].SectionName = QStringLiteral("Invoices");
        state.DirsifterCount = 1;
        useFolder(box.file(QStringLiteral("logs")));
    }
    void useFolder(const QString &folder) { state.Settings.LOGDIRECTORY = folder; }
    QString file() const {
        return state.Settings.LOGDIRECTORY + QStringLiteral("/DS1_") + state.Dirsifters[0].SectionName +
               QStringLiteral(".log");
    }
    // Line n, of a length that varies with n.
    static QString text(int n, int width) { return QStringLiteral("line %1 ").arg(n) + QString(width, QLatin1Char('x')); }
    void write(int n, int width = 40) { log->WriteLog(QStringLiteral("M"), text(n, width), 0, QString(), 0); }
    // A daemon started again: a writer that knows nothing of the file.
    void restart(const LogTrimOps &ops) {
        log = std::make_unique<LogWriter>(state, ports, clock);
        log->SetTrimOps(ops);
    }
};

// What a file holds: the number of each log line in order, 0 for a blank
// line. A line that is neither (cut, or two run together) fails the test.
QList<int> lineNumbers(const QString &path) {
    static const QRegularExpression logLine(QStringLiteral("^\\[05-03-2002 09:05\\.07\\] line (\\d+) (x*)$"));
    const QByteArray data = readFile(path);
    EXPECT_TRUE(data.isEmpty() || data.endsWith('\n')) << data.right(80).toStdString();
    QList<int> numbers;
    for (QByteArray line : data.split('\n')) {
        if (line.endsWith('\r')) line.chop(1);
        if (line.trimmed().isEmpty()) {
            numbers << 0;
            continue;
        }
        const QRegularExpressionMatch m = logLine.match(QString::fromLatin1(line));
        EXPECT_TRUE(m.hasMatch()) << "not a whole line: " << line.toStdString();
        numbers << (m.hasMatch() ? m.captured(1).toInt() : -1);
    }
    if (!numbers.isEmpty() && data.endsWith('\n')) numbers.removeLast(); // after the last line end
    return numbers;
}

int blankLines(const QList<int> &numbers) { return static_cast<int>(numbers.count(0)); }

QList<int> logLines(QList<int> numbers) {
    numbers.removeAll(0);
    return numbers;
}

QList<int> range(int first, int last) {
    QList<int> out;
    for (int n = first; n <= last; ++n) out << n;
    return out;
}

// A copy that never finds room.
int noRoom(int, const char *, qsizetype) { return ENOSPC; }

// Whole blocks dropped from the front as a file system that can do it
// would, on whatever file system the test runs on.
int dropByRewrite(int fd, off_t length) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    QByteArray rest(st.st_size - length, '\0');
    if (::pread(fd, rest.data(), rest.size(), length) != rest.size()) return EIO;
    if (::pwrite(fd, rest.constData(), rest.size(), 0) != rest.size() || ::ftruncate(fd, rest.size()) != 0) return errno;
    return 0;
}

int dropNothing(int, off_t) { return EOPNOTSUPP; }

struct InPlaceMode {
    const char *name;
    int (*drop)(int, off_t);
};
const InPlaceMode kModes[] = {{"lines moved forward", dropNothing}, {"whole blocks dropped", dropByRewrite}};

LogTrimOps opsFor(const InPlaceMode &mode) {
    LogTrimOps ops;
    ops.WriteCopy = noRoom;
    ops.DropFrontBlocks = mode.drop;
    return ops;
}

} // namespace

// "<log>_tmp" stays the temporary's name wherever it fits; a longer log
// name gets a temporary that fits the folder's limit, keeps the log's name
// as far as it can and differs between logs that share that part.
TEST(TrimTemporaryName, FitsTheNameLimitForEveryLogName) {
    const QByteArray folder = "/var/log/brimvale/";
    const QByteArray accented = QByteArray("DS1_") + QByteArray(80, 'a') + QString(80, QChar(0xE9)).toUtf8() + ".log";
    const struct {
        QByteArray name;
        long nameMax;
        bool plain;
    } cases[] = {
        {"System.log", 255, true},
        {"DS1_" + QByteArray(247, 'n') + ".log", 255, false}, // 255 bytes
        {"DS1_" + QByteArray(244, 'n') + ".log", 255, false}, // 252 bytes
        {"DS1_" + QByteArray(243, 'n') + ".log", 255, true},  // 251 bytes: "_tmp" still fits
        {"DS1_" + QByteArray(150, 'n') + ".log", 143, false}, // an encrypting file system's limit
        {accented, 200, false},                               // a cut never halves a character
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.size());
        const QByteArray tmp = TrimTemporaryPath(folder + c.name, c.nameMax);
        ASSERT_TRUE(tmp.startsWith(folder));
        const QByteArray name = tmp.mid(folder.size());
        EXPECT_LE(name.size(), c.nameMax);
        EXPECT_TRUE(name.endsWith("_tmp"));
        EXPECT_FALSE(name.contains('/'));
        EXPECT_TRUE(QString::fromUtf8(name).toUtf8() == name) << "a character was cut";
        if (c.plain) {
            EXPECT_EQ(name, c.name + "_tmp");
        } else {
            EXPECT_TRUE(c.name.startsWith(name.left(name.indexOf('~'))));
            EXPECT_GE(name.indexOf('~'), c.nameMax / 2);
            // The same for every trim of that log, another for another log.
            EXPECT_EQ(TrimTemporaryPath(folder + c.name, c.nameMax), tmp);
            QByteArray other = c.name;
            other[other.size() - 5] = 'Z';
            EXPECT_NE(TrimTemporaryPath(folder + other, c.nameMax), tmp);
        }
    }
}

// A section name long enough to make a log name of 252 to 255 bytes left
// no room for "_tmp": every trim failed and the file grew without bound.
TEST_F(TrimFixture, ALogNameOfTheLongestLengthIsTrimmed) {
    for (const int length : {252, 255}) {
        SCOPED_TRACE(length);
        useFolder(box.file(QStringLiteral("logs%1").arg(length)));
        state.Dirsifters[0].SectionName = QString(length - 8, QLatin1Char('n')); // "DS1_" + name + ".log"
        ASSERT_EQ(QFile::encodeName(QFileInfo(file()).fileName()).size(), length);
        state.Settings.MAXLINESLOGFILE = QStringLiteral("10");
        state.CommandFailed = false;
        for (int n = 1; n <= 30; ++n) write(n);
        EXPECT_EQ(logLines(lineNumbers(file())), range(21, 30));
        // A temporary that a killed trim left behind is taken by the next.
        const QByteArray leftover = TrimTemporaryPath(QFile::encodeName(file()));
        ASSERT_TRUE(box.write(QFile::decodeName(leftover).mid(box.path().size() + 1), "left\n").size() > 0);
        restart(LogTrimOps{});
        for (int n = 31; n <= 42; ++n) write(n);
        EXPECT_EQ(logLines(lineNumbers(file())), range(33, 42));
        EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(leftover)));
        EXPECT_EQ(QDir(state.Settings.LOGDIRECTORY).entryList(QDir::Files), (QStringList{QFileInfo(file()).fileName()}));
        EXPECT_FALSE(state.CommandFailed);
    }
}

// Without room for the copy of the kept lines the file is cut where it is,
// and keeps its limit and a tenth after every line, whether the file system
// can drop whole blocks from its front or the lines are moved.
TEST_F(TrimFixture, ACopyWithoutRoomGivesWayToACutInPlace) {
    int n = 0;
    for (const InPlaceMode &mode : kModes) {
        SCOPED_TRACE(mode.name);
        useFolder(box.file(QStringLiteral("logs%1").arg(n++)));
        restart(opsFor(mode));
        state.Settings.MAXLINESLOGFILE = QStringLiteral("1000");
        state.CommandFailed = false;
        int most = 0;
        for (int i = 1; i <= 3000; ++i) {
            write(i, 20 + i % 50);
            if (i % 97 != 0 && i < 2990) continue;
            const QList<int> lines = lineNumbers(file());
            most = std::max(most, static_cast<int>(lines.size()));
            ASSERT_LE(lines.size(), 1100) << i;
            ASSERT_LE(blankLines(lines), 1) << i;
            const QList<int> kept = logLines(lines);
            ASSERT_EQ(kept, range(i - static_cast<int>(kept.size()) + 1, i)) << i;
            ASSERT_GE(kept.size(), std::min(i, 1000));
        }
        EXPECT_GT(most, 1050);
        EXPECT_FALSE(state.CommandFailed);
        EXPECT_EQ(QDir(state.Settings.LOGDIRECTORY).entryList(QDir::Files), (QStringList{QFileInfo(file()).fileName()}));
    }
}

// A kill at any step of a cut in place: the file holds whole lines in their
// order, every line the cut keeps among them, at most one of them twice,
// and a blank line. A kept line longer than the dropped part is never held
// in one place only: it used to be blanked before it was written at its new
// place, and a kill between the two lost it. The daemon started again cuts
// the file back as usual.
TEST_F(TrimFixture, AKillInMidCutCostsOnlyTheOldestLinesAndCutsNoLine) {
    const struct {
        const char *name;
        int limit;
        int droppedWidth; // of the lines the cut drops
        int width;        // of the lines it keeps
        int longLine;     // a kept line of 6 KB, 0: none
    } shapes[] = {{"a tenth dropped, more than a block", 20, 1500, 30, 0},
                  {"a tenth dropped, less than a block", 20, 2, 30, 0},
                  {"one short line dropped, every kept line longer", 5, 2, 60, 0},
                  {"a 6 KB line among short ones", 20, 2, 30, 8},
                  {"a 6 KB line first of the kept ones", 20, 2, 30, 4},
                  {"a 6 KB line last", 20, 2, 30, 23}};
    int folder = 0;
    for (const InPlaceMode &mode : kModes) {
        for (const auto &shape : shapes) {
            SCOPED_TRACE(std::string(mode.name) + ", " + shape.name);
            const int full = shape.limit + shape.limit / 10; // the next line cuts
            const auto widthOf = [&](int i) {
                if (i == shape.longLine) return 6000;
                return i <= full - shape.limit + 1 ? shape.droppedWidth : shape.width;
            };
            const auto fill = [&] {
                useFolder(box.file(QStringLiteral("kill%1").arg(folder++)));
                restart(opsFor(mode));
                state.Settings.MAXLINESLOGFILE = QString::number(shape.limit);
                for (int i = 1; i <= full; ++i) write(i, widthOf(i));
            };
            // How many steps a whole cut takes.
            int steps = 0;
            fill();
            LogTrimOps counting = opsFor(mode);
            counting.CutStep = [&] { return ++steps, true; };
            log->SetTrimOps(counting);
            write(full + 1, widthOf(full + 1));
            ASSERT_EQ(logLines(lineNumbers(file())), range(full + 2 - shape.limit, full + 1));
            ASSERT_GE(steps, 2);

            for (int stopAt = 1; stopAt <= steps; ++stopAt) {
                SCOPED_TRACE(stopAt);
                fill();
                LogTrimOps killed = opsFor(mode);
                int step = 0;
                killed.CutStep = [&] { return ++step < stopAt; };
                log->SetTrimOps(killed);
                write(full + 1, widthOf(full + 1));
                const QList<int> lines = lineNumbers(file());
                const QList<int> kept = logLines(lines);
                EXPECT_LE(blankLines(lines), 1);
                EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
                const int twice = static_cast<int>(kept.size() - QSet<int>(kept.begin(), kept.end()).size());
                EXPECT_LE(twice, 1);
                for (int i = full + 2 - shape.limit; i <= full + 1; ++i) EXPECT_TRUE(kept.contains(i)) << i;

                restart(opsFor(mode));
                for (int i = full + 2; i <= full + 2 + shape.limit; ++i) write(i, shape.width);
                const QList<int> after = lineNumbers(file());
                EXPECT_LE(after.size(), full);
                const QList<int> newest = range(full + 3, full + 2 + shape.limit);
                EXPECT_EQ(logLines(after).mid(logLines(after).size() - newest.size()), newest);
            }
        }
    }
}

// A line longer than the part a cut in place drops is moved over its own
// old place in one large write, which a kill stops between pages. A real
// SIGKILL is sent to a daemon in mid-cut a millisecond after each of its
// steps in turn (so inside a long write: the whole copy's, or the line's
// own); the daemon started again finds every kept line whole, the long one
// too, and nothing of the copy left.
TEST_F(TrimFixture, AKillInsideTheMoveOfALineLongerThanTheDroppedPartLeavesItWhole) {
    constexpr int kLong = 8 * 1024 * 1024; // a write the kernel takes milliseconds over
    for (int killAfter = 1; killAfter <= 6; ++killAfter) {
        SCOPED_TRACE(killAfter);
        useFolder(box.file(QStringLiteral("long%1").arg(killAfter)));
        restart(opsFor(kModes[0]));
        state.Settings.MAXLINESLOGFILE = QStringLiteral("3");
        write(1, 2);
        write(2, 2);
        write(3, kLong);
        int steps[2];
        ASSERT_EQ(::pipe2(steps, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            LogTrimOps ops = opsFor(kModes[0]);
            ops.CutStep = [&] {
                const char c = 's';
                return ::write(steps[1], &c, 1) == 1;
            };
            log->SetTrimOps(ops);
            write(4, 2);
            ::_exit(0);
        }
        ::close(steps[1]);
        char c;
        int said = 0;
        while (said < killAfter && ::read(steps[0], &c, 1) == 1) ++said;
        if (said == killAfter) {
            ::usleep(1000);
            ::kill(child, SIGKILL);
        }
        ::close(steps[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        restart(LogTrimOps{});
        state.Settings.MAXLINESLOGFILE = QStringLiteral("10");
        write(5, 2);
        const QList<int> lines = lineNumbers(file());
        const QList<int> kept = logLines(lines);
        EXPECT_LE(blankLines(lines), 1);
        EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
        for (int i : {3, 4, 5}) EXPECT_EQ(kept.count(i), 1) << i;
        const QByteArray longLine = "[05-03-2002 09:05.07] " + text(3, kLong).toLatin1() + "\r\n";
        EXPECT_TRUE(readFile(file()).contains(longLine)) << "the long line whole";
        EXPECT_EQ(QDir(state.Settings.LOGDIRECTORY).entryList(QDir::Files), QStringList{QStringLiteral("DS1_Invoices.log")});
    }
}

// A small file system, less free space than the kept lines take: the file
// never passes its limit and a tenth while the disk has room for it, no
// line that found room is lost, and once the disk was full the log comes
// back by itself as soon as lines fit again. On a tmpfs the lines move; on
// ext4 whole blocks are dropped.
TEST_F(TrimFixture, OnANearlyFullDiskTheFileKeepsItsLimit) {
    const struct {
        const char *name;
        SmallDisk::Kind kind;
        const char *size;
    } disks[] = {{"tmpfs", SmallDisk::Tmpfs, "64k"}, {"ext4", SmallDisk::Ext4, "512k"}};
    int tried = 0;
    for (const auto &d : disks) {
        SCOPED_TRACE(d.name);
        SmallDisk disk(box.file(QStringLiteral("disk-%1").arg(QLatin1String(d.name))), d.size, d.kind);
        if (!disk.mounted) continue;
        ++tried;
        useFolder(QFile::decodeName(disk.dir) + QStringLiteral("/logs"));
        restart(LogTrimOps{});
        state.Settings.MAXLINESLOGFILE = QStringLiteral("600");
        state.CommandFailed = false;
        // The log lines in the file, after checking that none of the lines
        // from `since` to `last` is missing.
        const auto check = [&](int last, int since) -> int {
            const QList<int> lines = lineNumbers(file());
            EXPECT_LE(lines.size(), 660) << last;
            EXPECT_LE(blankLines(lines), 1) << last;
            const QList<int> kept = logLines(lines);
            EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end())) << last;
            if (kept.isEmpty()) return 0;
            QList<int> recent = kept;
            recent.removeIf([&](int n) { return n < since; });
            EXPECT_EQ(recent, range(std::max(since, kept.first()), last)) << last;
            return static_cast<int>(kept.size());
        };
        for (int i = 1; i <= 660; ++i) write(i, 30); // about 42 KB, 38 KB of them kept by a cut
        disk.fill();
        disk.release(16 * 1024);
        for (int i = 661; i <= 4000; ++i) {
            write(i, 30);
            if (i % 50 == 0) check(i, 1);
        }
        EXPECT_GE(check(4000, 1), 600);
        EXPECT_FALSE(state.CommandFailed);

        // Full, and whatever a cut frees taken at once by another writer:
        // lines find no room and are lost, what is in the file stays whole.
        for (int i = 4001; i <= 4200; ++i) {
            disk.fill();
            write(i, 30);
        }
        const QList<int> full = logLines(lineNumbers(file()));
        EXPECT_LT(full.size() - full.indexOf(4000), 200);
        // Room again: the log comes back by itself and loses nothing more.
        disk.release(20 * 1024);
        for (int i = 4201; i <= 5000; ++i) {
            write(i, 30);
            if (i % 50 == 0) check(i, 4201);
        }
        EXPECT_GE(check(5000, 4201), 600);
        log->CloseLogFiles();
        log.reset();
    }
    if (tried == 0) GTEST_SKIP() << "needs a file system of its own (root, and mounting allowed)";
}

// Where the file cannot be cut in place either, it keeps every line and the
// next try waits for another margin, as for any failed trim: a try with
// every line would read the whole file for each.
TEST_F(TrimFixture, ACutInPlaceThatCannotBeMadeIsTriedAgainAfterAnotherMargin) {
    for (const InPlaceMode &mode : kModes) {
        SCOPED_TRACE(mode.name);
        restart(opsFor(mode));
        QFile::remove(file());
        state.Settings.MAXLINESLOGFILE = QStringLiteral("20"); // a margin of 2
        for (int n = 1; n <= 22; ++n) write(n, 2000);
        int tries = 0;
        LogTrimOps refused = opsFor(mode);
        refused.CutStep = [&] { return ++tries, false; };
        log->SetTrimOps(refused);
        const auto tried = [&](int n) {
            const int before = tries;
            write(n, 2000);
            return tries > before;
        };
        EXPECT_TRUE(tried(23));
        EXPECT_FALSE(tried(24));
        EXPECT_FALSE(tried(25));
        EXPECT_TRUE(tried(26));
        EXPECT_TRUE(state.CommandFailed);
        EXPECT_EQ(logLines(lineNumbers(file())), range(1, 26));
        // Cut once it can be, at the next try.
        log->SetTrimOps(opsFor(mode));
        for (int n = 27; n <= 29; ++n) write(n, 2000);
        EXPECT_EQ(logLines(lineNumbers(file())), range(10, 29));
    }
}

namespace {

// Whole lines: `from` bytes of lines to drop (the last one cut to end there),
// then kept lines; line ends "\r\n" or "\n".
QByteArray linesDropping(qsizetype from, bool crlf, int keptLines = 12) {
    const auto line = [&](char fillWith, qsizetype length) {
        const QByteArray end = crlf && length >= 2 ? "\r\n" : "\n";
        return QByteArray(length - end.size(), fillWith) + end;
    };
    QByteArray out;
    while (from - out.size() > 150) out += line('d', 100);
    if (from > out.size()) out += line('d', from - out.size());
    for (int i = 0; i < keptLines; ++i) out += line(static_cast<char>('a' + i % 20), 20 + (i * 37) % 90);
    return out;
}

// What a plan leaves, checked step by step: after the blanking (a kill
// before the drop) every line is whole, kept or blank, the kept lines all
// there; after the drop the file is the kept lines behind at most one
// blank line, none where the cut fell on a block boundary.
void checkPlan(const QByteArray &content, qsizetype from, qsizetype block) {
    const BlockDropPlan plan = PlanBlockDrop(content, from, block);
    const qsizetype whole = from / block * block;
    ASSERT_EQ(plan.drop, whole);
    if (plan.drop == 0) return;
    ASSERT_LE(plan.blankFrom, plan.blankTo) << "a reversed range";
    ASSERT_GE(plan.blankFrom, 0);
    ASSERT_LE(plan.blankFrom, plan.drop);
    ASSERT_LE(plan.blankTo, from);
    if (whole == from) EXPECT_EQ(plan.blankFrom, plan.blankTo);
    QByteArray blanked = content;
    std::fill(blanked.begin() + plan.blankFrom, blanked.begin() + plan.blankTo, ' ');
    // Before the drop: the old lines up to the blank one are untouched.
    EXPECT_EQ(blanked.left(plan.blankFrom), content.left(plan.blankFrom));
    EXPECT_TRUE(plan.blankFrom == 0 || content.at(plan.blankFrom - 1) == '\n');
    EXPECT_EQ(blanked.mid(from), content.mid(from));
    const QByteArray front = blanked.mid(plan.drop, from - plan.drop);
    EXPECT_LE(front.count('\n'), 1);
    EXPECT_TRUE(front.isEmpty() || front.endsWith('\n'));
    EXPECT_TRUE(front.trimmed().isEmpty()) << "part of a line left in front";
    if (whole == from) EXPECT_TRUE(front.isEmpty());
}

} // namespace

// The plan of a cut that drops whole blocks, on the boundaries: nothing
// dropped, one byte, a block less one, a block (where the blanked range
// came out reversed and memset ran over the memory), a block and one,
// several blocks, several and some.
TEST(BlockDropPlan, EveryCutOnAndAroundABlockBoundary) {
    for (const qsizetype block : {1024, 4096}) {
        for (const qsizetype from : {qsizetype(0), qsizetype(1), block - 1, block, block + 1, 3 * block,
                                     3 * block + 1, 3 * block + 57, 3 * block - 1}) {
            for (const bool crlf : {true, false}) {
                SCOPED_TRACE(QStringLiteral("block %1, dropped %2, %3").arg(block).arg(from).arg(crlf ? "CRLF" : "LF").toStdString());
                const QByteArray content = linesDropping(from, crlf);
                ASSERT_TRUE(from == 0 || content.at(from - 1) == '\n');
                checkPlan(content, from, block);
            }
        }
    }
    // A cut at the very end (every line dropped) and a cut past it plan
    // nothing beyond the content.
    const QByteArray content = linesDropping(4096, true, 0);
    EXPECT_EQ(PlanBlockDrop(content, content.size(), 4096).drop, 4096);
    EXPECT_EQ(PlanBlockDrop(content, content.size() + 1, 4096).drop, 0);
    EXPECT_EQ(PlanBlockDrop(content, 100, 0).drop, 0);
}

// Lines of every length, cut anywhere between two lines.
TEST(BlockDropPlan, RandomLinesAndCuts) {
    std::srand(37);
    for (int round = 0; round < 3000; ++round) {
        QByteArray content;
        QList<qsizetype> starts;
        const int lines = 1 + std::rand() % 60;
        for (int i = 0; i < lines; ++i) {
            starts << content.size();
            const int length = std::rand() % 3 == 0 ? std::rand() % 4 : std::rand() % 700;
            content += QByteArray(length, 'x') + (std::rand() % 2 ? "\r\n" : "\n");
        }
        const qsizetype from = std::rand() % 5 == 0 ? content.size() : starts.at(std::rand() % starts.size());
        for (const qsizetype block : {512, 1024, 4096}) {
            SCOPED_TRACE(round);
            checkPlan(content, from, block);
            if (HasFatalFailure()) return;
        }
    }
}

// The folder the log was opened in is the one trimmed: a folder swapped for
// a link to another one between the open and the trim sent the temporary
// and its rename (as root, anywhere) into the link's target.
TEST_F(TrimFixture, AFolderSwappedForALinkBeforeTheTrimLeavesTheLinkTargetUntouched) {
    const struct {
        const char *name;
        bool restarted; // the trim reads the file anew
        bool noRoom;    // and cuts it in place
    } cases[] = {{"copy", false, false}, {"copy, file read anew", true, false}, {"cut in place", false, true}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString logs = box.file(QStringLiteral("logs%1").arg(n));
        const QString moved = box.file(QStringLiteral("moved%1").arg(n));
        const QString target = box.file(QStringLiteral("target%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(target));
        const QString victim = target + QStringLiteral("/DS1_Invoices.log");
        ASSERT_GT(box.write(victim.mid(box.path().size() + 1), "not a log\n").size(), 0);
        useFolder(logs);
        LogTrimOps ops;
        if (c.noRoom) ops = opsFor(kModes[0]);
        restart(ops);
        state.Settings.MAXLINESLOGFILE = QStringLiteral("10");
        for (int i = 1; i <= 11; ++i) write(i);
        if (c.restarted) restart(ops);
        bool swapped = false;
        ops.Trimming = [&] {
            swapped = QDir().rename(logs, moved) &&
                      ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(logs).constData()) == 0;
        };
        log->SetTrimOps(ops);
        write(12);
        ASSERT_TRUE(swapped);
        EXPECT_EQ(readFile(victim), QByteArray("not a log\n"));
        EXPECT_EQ(QDir(target).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"DS1_Invoices.log"});
        EXPECT_EQ(logLines(lineNumbers(moved + QStringLiteral("/DS1_Invoices.log"))), range(3, 12));
        EXPECT_EQ(QDir(moved).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"DS1_Invoices.log"});
        EXPECT_FALSE(state.CommandFailed);
    }
}

// On a real file system that drops whole blocks (ext4 with 1 KiB and 4 KiB
// blocks, XFS), nearly full, so the cut is made in place: a dropped part of
// exactly one block or several crashed the daemon; around the boundary the
// cut moved lines or left one blank line. Every case keeps the newest lines
// and the log goes on.
TEST_F(TrimFixture, ACutOfWholeBlocksOnANearlyFullDiskKeepsTheNewestLines) {
    const struct {
        const char *name;
        SmallDisk::Kind kind;
        const char *size;
        int block;
    } disks[] = {{"ext4, 1 KiB blocks", SmallDisk::Ext4, "1024k", 1024},
                 {"ext4, 4 KiB blocks", SmallDisk::Ext4, "4096k", 4096},
                 {"XFS", SmallDisk::Xfs, "16384k", 4096}};
    // The bytes of line n when written with width x's.
    const auto widthFor = [](int n, qsizetype bytes) {
        return static_cast<int>(bytes - 30 - QByteArray::number(n).size());
    };
    int tried = 0;
    int folder = 0;
    for (const auto &d : disks) {
        SmallDisk disk(box.file(QStringLiteral("blocks-%1").arg(folder++)), d.size, d.kind, d.block);
        if (!disk.mounted) continue;
        ++tried;
        const qsizetype block = d.block;
        const struct {
            int limit;       // 5: one line dropped; 20: three
            qsizetype bytes; // dropped
        } cuts[] = {{5, block - 1}, {5, block}, {5, block + 1}, {5, 2 * block}, {20, 3 * block}, {20, 3 * block + 1}};
        for (const auto &cut : cuts) {
            SCOPED_TRACE(std::string(d.name) + ", dropped " + std::to_string(cut.bytes));
            disk.release();
            useFolder(QFile::decodeName(disk.dir) + QStringLiteral("/logs%1").arg(folder++));
            restart(LogTrimOps{});
            state.Settings.MAXLINESLOGFILE = QString::number(cut.limit);
            state.CommandFailed = false;
            const int full = cut.limit + cut.limit / 10;
            const int dropped = full + 1 - cut.limit;
            // The dropped lines add up to exactly the bytes asked for; the
            // kept ones together take more than the room left below.
            for (int i = 1; i <= dropped; ++i) {
                const qsizetype share = i < dropped ? cut.bytes / dropped : cut.bytes - (dropped - 1) * (cut.bytes / dropped);
                write(i, widthFor(i, share));
            }
            const int keptWidth = cut.limit == 5 ? 2500 : 700;
            for (int i = dropped + 1; i <= full; ++i) write(i, keptWidth);
            ASSERT_EQ(lineNumbers(file()).size(), full);
            disk.fill();
            disk.release(4096);
            int steps = 0;
            LogTrimOps counting;
            counting.CutStep = [&] { return ++steps, true; };
            log->SetTrimOps(counting);
            write(full + 1, keptWidth);
            EXPECT_GT(steps, 0) << "the file was not cut in place";
            QList<int> lines = lineNumbers(file());
            EXPECT_EQ(logLines(lines), range(full + 2 - cut.limit, full + 1));
            EXPECT_LE(blankLines(lines), cut.bytes % block == 0 ? 0 : 1);
            EXPECT_FALSE(state.CommandFailed);
            // The log goes on, and stays within its limit and a tenth.
            for (int i = full + 2; i <= full + 8; ++i) write(i, 100);
            lines = lineNumbers(file());
            EXPECT_LE(lines.size(), full + 1);
            const QList<int> kept = logLines(lines);
            ASSERT_FALSE(kept.isEmpty());
            EXPECT_EQ(kept.last(), full + 8);
            EXPECT_EQ(kept, range(kept.first(), full + 8));
            log->CloseLogFiles();
        }
        log.reset();
    }
    if (tried == 0) GTEST_SKIP() << "needs a file system of its own (root, mounting allowed, mkfs.ext4 or mkfs.xfs)";
}
