// Inputs that fuzzing the configuration reader turned up, kept as cases.
#include <gtest/gtest.h>

#include <QFile>

#include "core/config_loader.h"
#include "core/config_reader.h"
#include "core/log_writer.h"
#include "test_support.h"

using namespace brv;
using brv::test::Sandbox;

namespace {

constexpr const char *kKey = "T3stKeyOfTwentyChars";

// A configuration file in a sandbox and the state a load of it leaves.
struct Load {
    Sandbox box;
    DaemonState state;
    DaemonPorts ports;
    FixedClock clock{QDateTime(QDate(2024, 3, 1), QTime(12, 0))};
    LogWriter log{state, ports, clock};
    Scrambler scrambler{QByteArray(kKey)};

    Load() { state.ConfigurationPath = box.file(QStringLiteral("brv5.ini")); }
    void write(const QByteArray &bytes) { box.write(QStringLiteral("brv5.ini"), bytes); }
    void load(const QByteArray &bytes) {
        write(bytes);
        ConfigLoader(state, ports, log, scrambler).LoadConfiguration();
    }
    // "name:INTERVAL" of every Dirsifter loaded.
    QStringList jobs() const {
        QStringList out;
        for (int i = 0; i < state.DirsifterCount; ++i)
            out << state.Dirsifters[i].SectionName + QLatin1Char(':') + state.Dirsifters[i].INTERVAL;
        return out;
    }
};

} // namespace

// Bytes this process has read from files so far: the work a load does,
// whatever the machine's load.
qint64 bytesRead() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
    return -1;
}

// "[a" has no closing bracket: its name is empty and no header matches it.
QByteArray manySections(int unnamed, int named) {
    QByteArray file = "; many\n[CONFIGURATION]\nPOLLINGRATE=3\n" + QByteArray("[a\n").repeated(unnamed);
    for (int i = 0; i < named; ++i) file += "[s" + QByteArray::number(i) + "]\nINTERVAL=" + QByteArray::number(i) + "\n";
    return file;
}

// Thousands of section lines in a few kilobytes: every section used to be
// looked for from the top of the file, so such a file took lines times
// sections to load (seconds for 8 KB, minutes for 100 KB).
TEST(FuzzRegression, ManySectionsLoadEachOnce) {
    Load l;
    const qint64 before = bytesRead();
    l.load(manySections(2730, 3000));
    const qint64 whole = bytesRead() - before;
    ASSERT_EQ(l.state.DirsifterCount, 5730);
    EXPECT_EQ(l.state.Settings.POLLINGRATE, QStringLiteral("3"));
    EXPECT_EQ(l.jobs().at(0), QStringLiteral(":"));
    EXPECT_EQ(l.jobs().at(2730), QStringLiteral("s0:0"));
    EXPECT_EQ(l.jobs().last(), QStringLiteral("s2999:2999"));

    // The work grows with the file, not with its square: half the sections
    // cost about half the reading (a read from the top for each costs a quarter).
    Load half;
    const qint64 beforeHalf = bytesRead();
    half.load(manySections(1365, 1500));
    const qint64 halfWork = bytesRead() - beforeHalf;
    ASSERT_EQ(half.state.DirsifterCount, 2865);
    ASSERT_GT(halfWork, 0) << "cannot read this process's I/O counters";
    EXPECT_LT(whole, 3 * halfWork) << whole << " bytes read for the whole file, " << halfWork << " for half";
}

// What the reader finds must not depend on how it finds a header: the first
// header of a name wins, any case, line ends CR, LF or CR LF mixed in one
// read, and nothing after a line the reader cannot read.
TEST(FuzzRegression, SectionsReadAsFromTheTop) {
    struct Case {
        const char *what;
        QByteArray file;
        QStringList jobs;
    };
    const QByteArray tooLong = QByteArray((1 << 20) + 10, 'x') + "\n";
    const Case cases[] = {
        {"duplicate names read the first body", "; x\n[A]\nINTERVAL=1\n[a]\nINTERVAL=2\n",
         {QStringLiteral("A:1"), QStringLiteral("a:1")}},
        {"CR-only lines inside one read", "; x\r[A]\rINTERVAL=1\r[B]\rINTERVAL=2\r\n[C]\nINTERVAL=3",
         {QStringLiteral("A:1"), QStringLiteral("B:2"), QStringLiteral("C:3")}},
        {"a header after an overlong line is found", "; x\n[A]\nINTERVAL=1\n" + tooLong + "[B]\nINTERVAL=2\n",
         {QStringLiteral("A:1"), QStringLiteral("B:2")}},
        {"a line longer than one read piece is one line",
         "; x\n[A]\nDESCRIPTION=" + QByteArray(200000, 'd') + "\nINTERVAL=1\n[B]\nINTERVAL=2\n",
         {QStringLiteral("A:1"), QStringLiteral("B:2")}},
    };
    for (const Case &c : cases) {
        Load l;
        l.load(c.file);
        EXPECT_EQ(l.jobs(), c.jobs) << c.what;
    }
}

TEST(FuzzRegression, ScrambledSectionsAndAChangedFile) {
    Load l;
    QByteArray file;
    for (const char *line : {"[A]", "INTERVAL=1", "[B]", "INTERVAL=2", "[A]", "INTERVAL=3"})
        file += l.scrambler.ScrambleBytes(line) + "\r\n";
    l.load(file);
    EXPECT_EQ(l.jobs(), (QStringList{QStringLiteral("A:1"), QStringLiteral("B:2"), QStringLiteral("A:1")}));

    // One reader over a file that changes between two sections reads the
    // file as it is now.
    l.write("; x\n[A]\nINTERVAL=1\n[B]\nINTERVAL=2\n");
    ConfigReader reader(l.state, l.ports, l.scrambler);
    l.state.ResetTable();
    reader.ReadConfigurationSection(QStringLiteral("B"), true);
    EXPECT_EQ(l.state.Dirsifters[0].INTERVAL, QStringLiteral("2"));
    l.write("; x\n[B]\nINTERVAL=20\n[C]\nINTERVAL=30\n");
    l.state.ResetTable();
    reader.ReadConfigurationSection(QStringLiteral("C"), true);
    EXPECT_EQ(l.state.Dirsifters[0].INTERVAL, QStringLiteral("30"));
    l.state.ResetTable();
    reader.ReadConfigurationSection(QStringLiteral("B"), true);
    EXPECT_EQ(l.state.Dirsifters[0].INTERVAL, QStringLiteral("20"));
}
