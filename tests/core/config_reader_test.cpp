/*
 * Feeds configuration files, written as raw bytes, to the section reader, the loader and the line
 * splitter, and compares what they leave behind. ConfigReader or ConfigLoader turns a sandboxed
 * file into DaemonState, while fakes capture the calls on the main window and the lines of the
 * message bar. The Reader helper keeps one state over several reads, so what an earlier read left
 * is still there for the next, and some tests depend on that. Single sections come first, then
 * whole loads, scrambled files and text encodings, and ConfigLineFile on its own with a small
 * limit at the end.
 */
#include <QFile>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "common/registry_store.h"
#include "core/config_lines.h"
#include "core/config_loader.h"
#include "core/config_reader.h"
#include "core/log_writer.h"
#include "core/null_ports.h"
#include "test_support.h"

using namespace brv;
using brv::test::Sandbox;

namespace {

// Keeps the calls as "name:value" texts in one list, so a single comparison checks both the values
// and their order. The busy pointer and the input lock are counted instead, because only their
// balance matters.
class FakeWindow : public NullMainWindow {
public:
    void SetCaption(const QString &c) override { calls << QStringLiteral("caption:") + c; }
    void SetLogWindowCheckState(int s) override { calls << QStringLiteral("check:") + QString::number(s); }
    bool SetLogWindowFont(const QString &f) override {
        calls << QStringLiteral("font:") + f;
        return true;
    }
    void SetLogWindowFontSize(double s) override { calls << QStringLiteral("size:") + QString::number(s); }
    // A true adds one and a false takes one away, so 0 after a read means that each busy pointer
    // set was also cleared.
    void SetBusyPointer(bool b) override { busy += b ? 1 : -1; }
    // Counts the other way round from busy: disabling adds one, so a lock left behind shows as a
    // positive number.
    void SetInputEnabled(bool e) override { disabled += e ? -1 : 1; }
    QStringList calls;
    int busy = 0;
    int disabled = 0;
};

class CapturingBar : public NullMessageBar {
public:
    void ShowLogLine(int, int, const QString &text) override { lines << text; }
    QStringList lines;
};

// One reader over a sandboxed file, the way a load drives it.
struct Reader {
    Sandbox box;
    DaemonState state;
    FakeWindow window;
    CapturingBar bar;
    DaemonPorts ports;
    FixedClock clock{QDateTime(QDate(2024, 3, 1), QTime(12, 0))};
    // Members are built in the order they are declared, so state, ports and clock must stay above
    // the log that is constructed from them.
    LogWriter log{state, ports, clock};
    Scrambler scrambler{QByteArray("T3stKeyOfTwentyChars")};

    Reader() {
        // The ports hold addresses of this object's own members. A copied Reader would still
        // report to the fakes of the one it was copied from.
        ports.MainWindow = &window;
        ports.MessageBar = &bar;
        state.MessageBarShown = true;
        state.ConfigurationPath = box.file(QStringLiteral("brv5.ini"));
    }
    void write(const QByteArray &bytes) { box.write(QStringLiteral("brv5.ini"), bytes); }

    // Reads "[JOB]" + body into a fresh record 0.
    const Dirsifter &job(const QByteArray &body) {
        write("[JOB]\r\n" + body);
        // Command and constant slots are numbered from 1. Without these three resets a second call
        // would go on filling the slots after those of the first. The returned reference points
        // into the table, so it has to be read before the next call.
        state.ResetTable();
        state.NextCommandIndex = 1;
        state.NextConstantIndex = 1;
        ConfigReader(state, ports, scrambler, &log).ReadConfigurationSection(QStringLiteral("JOB"), true);
        return state.Dirsifters[0];
    }
    const DaemonSettings &settings(const QByteArray &body) {
        write("[CONFIGURATION]\r\n" + body);
        // Unlike job(), nothing is reset first: a key missing from the body keeps the value of an
        // earlier read.
        ConfigReader(state, ports, scrambler, &log).ReadConfigurationSection(QStringLiteral("CONFIGURATION"), true);
        return state.Settings;
    }
    void load() { ConfigLoader(state, ports, log, scrambler).LoadConfiguration(); }
};

QString s(const char *t) { return QString::fromLatin1(t); }

} // namespace

TEST(ConfigReader, ConvertsDirsifterValues) {
    struct Case {
        const char *body;
        std::function<bool(const Dirsifter &)> ok;
    };
    // Whole numbers round halves to the even neighbour: 1.5 and 2.5 both give 2, and -2.5 gives
    // -2. They are 16 bits wide, so &HFFFF is -1. Text after the digits is dropped, as in "7
    // days", and text with no number gives 0.
    const Case cases[] = {
        {"ENABLED=1.5", [](auto &d) { return d.ENABLED == 2; }},
        {"ENABLED=2.5", [](auto &d) { return d.ENABLED == 2; }},
        {"ENABLED=-2.5", [](auto &d) { return d.ENABLED == -2; }},
        {"ENABLED=on", [](auto &d) { return d.ENABLED == 0; }},
        {"ENABLED=  7 days", [](auto &d) { return d.ENABLED == 7; }},
        {"ENABLED=&H1F", [](auto &d) { return d.ENABLED == 31; }},
        {"ENABLED=&o17", [](auto &d) { return d.ENABLED == 15; }},
        {"ENABLED=&HFFFF", [](auto &d) { return d.ENABLED == -1; }},
        {"INCLUDESUBDIR=32767", [](auto &d) { return d.INCLUDESUBDIR == 32767; }},
        {"SINGLEFILEHANDLING=-32768", [](auto &d) { return d.SINGLEFILEHANDLING == -32768; }},
        {"STABLETIMER=2.75", [](auto &d) { return d.STABLETIMER == 2.75; }},
        {"STABLETIMER=-1", [](auto &d) { return d.STABLETIMER == -1; }},
        {"STABLETIMER=1e9", [](auto &d) { return d.STABLETIMER == 1e9; }},
        {"STABLETIMER=soon", [](auto &d) { return d.STABLETIMER == 0; }},
        {"SKIPREJECTED=tRUE", [](auto &d) { return d.SKIPREJECTED; }},
        {"SKIPREJECTED=-1", [](auto &d) { return d.SKIPREJECTED; }},
        {"REMOVEREJECTED=False", [](auto &d) { return !d.REMOVEREJECTED; }},
        {"MOVEREJECTED=0", [](auto &d) { return !d.MOVEREJECTED; }},
        {"RUNDAYS=", [](auto &d) { return d.RUNDAYS == s("1111111"); }},
        {"RUNDAYS=0011000", [](auto &d) { return d.RUNDAYS == s("0011000"); }},
        {"DESCRIPTION=x", [](auto &d) { return d.ParentIndex == -2 && d.DESCRIPTION == s("x"); }},
        {"TRIGGER=TIME", [](auto &d) { return d.ParentIndex == 0; }},
        {"SCANDIRECTORY=/in/a=b", [](auto &d) { return d.SCANDIRECTORY == s("/in/a=b"); }},
        {"inputFilter=.TxT;.Csv", [](auto &d) { return d.INPUTFILTER == s(".TxT;.Csv"); }},
        {"INTERVAL=60   ", [](auto &d) { return d.INTERVAL == s("60"); }},
        {"   INTERVAL=60", [](auto &d) { return d.INTERVAL.isEmpty(); }},
        {";INTERVAL=60", [](auto &d) { return d.INTERVAL.isEmpty(); }},
        {"INTERVAL =60\r\nTRIGGER=TIME", [](auto &d) { return d.INTERVAL.isEmpty() && d.TRIGGER == s("TIME"); }},
        {"INTERVAL= 60", [](auto &d) { return d.INTERVAL == s(" 60"); }},
        {"INTERVAL=60\r\nINTERVAL=90", [](auto &d) { return d.INTERVAL == s("90"); }},
        {"\r\n=x\r\nUNKNOWN=1\r\nTRIGGER=TIME", [](auto &d) { return d.TRIGGER == s("TIME"); }},
        {"DESCRIPTION=Caf\xe9", [](auto &d) { return d.DESCRIPTION == QStringLiteral(u"Caf\u00e9"); }},
    };
    // One Reader serves all the cases, since job() starts each from a fresh record. The cases on
    // spaces show that a key must match exactly, so " INTERVAL" and "INTERVAL " are unknown keys,
    // while a value loses its trailing spaces and keeps its leading ones. Unknown and empty keys
    // are passed over, and the last of two equal keys wins.
    Reader r;
    for (const Case &c : cases) EXPECT_TRUE(c.ok(r.job(QByteArray(c.body) + "\r\n"))) << c.body;
}

TEST(ConfigReader, FailingLineEndsTheSectionSilently) {
    // Each failing line sits between ENABLED=1 (kept) and INTERVAL=60 (never read).
    const char *failing[] = {
        "SKIPREJECTED=",      "SKIPREJECTED=yes",   "NO EQUALS SIGN",    "ENABLED=40000",
        "INCLUDESUBDIR=-32769", "ENABLED=32767.5",  "COMMAND=",
    };
    Reader r;
    r.state.DaemonInitialized = true; // so a stray log line would show
    for (const char *line : failing) {
        const Dirsifter &d = r.job(QByteArray("ENABLED=1\r\nSKIPREJECTED=1\r\n") + line + "\r\nINTERVAL=60\r\n");
        EXPECT_EQ(d.ENABLED, 1) << line;
        EXPECT_TRUE(d.SKIPREJECTED) << line;
        EXPECT_TRUE(d.INTERVAL.isEmpty()) << line;
        EXPECT_EQ(d.CommandCount, 0) << line;
    }
    // A section that is left early must still restore the pointer and unlock the input. With seven
    // failing lines read, one missed step would leave a count other than 0.
    EXPECT_EQ(r.window.busy, 0);
    EXPECT_EQ(r.window.disabled, 0);
    EXPECT_TRUE(r.bar.lines.isEmpty());
}

TEST(ConfigReader, CommandsAndConstantsFillTheirSlots) {
    Reader r;
    // Builds a command with 30 arguments, the largest number that is accepted. The third COMMAND
    // below adds a31, which ends the section, so the count stays at 2 and NEVER is not read.
    QByteArray thirty = "COMMAND=RUN";
    for (int k = 1; k <= 30; ++k) thirty += "]~[a" + QByteArray::number(k);
    const Dirsifter &d = r.job("COMMAND=MOVE]~[ <FILENAME> ]~[]~[/out\r\n" + thirty + "\r\n" + thirty +
                               "]~[a31\r\nCOMMAND=NEVER\r\n");
    ASSERT_EQ(d.CommandCount, 2);
    // Slot 0 stays empty, because commands are stored from 1. In the same way Args[1] is the first
    // part after the command name.
    EXPECT_TRUE(d.Commands[0].CommandName.isEmpty());
    EXPECT_EQ(d.Commands[1].CommandName, s("MOVE"));
    EXPECT_EQ(d.Commands[1].Args[1], s(" <FILENAME> ")) << "parts are not trimmed";
    // Two separators in a row give an empty argument that keeps its place, so "/out" is the third
    // argument and not the second.
    EXPECT_EQ(d.Commands[1].Args[2], QString());
    EXPECT_EQ(d.Commands[1].Args[3], s("/out"));
    EXPECT_EQ(d.Commands[2].Args[30], s("a30"));
    // This is the next free slot: two commands were stored in 1 and 2, and the rejected third did
    // not move it on.
    EXPECT_EQ(r.state.NextCommandIndex, 3);

    QByteArray constants;
    // There are 16 constant slots, 1 to 16, and slot 0 is left empty. The seventeenth line fails
    // like any bad line, so the INTERVAL after it is not read.
    for (int i = 1; i <= 17; ++i) constants += "CONSTANT=c" + QByteArray::number(i) + "\r\n";
    const Dirsifter &c = r.job(constants + "INTERVAL=60\r\n");
    EXPECT_EQ(c.Constants[1], s("c1"));
    EXPECT_EQ(c.Constants[16], s("c16"));
    EXPECT_TRUE(c.Constants[0].isEmpty());
    EXPECT_TRUE(c.INTERVAL.isEmpty()) << "the 17th CONSTANT ends the section";
}

TEST(ConfigReader, ReadsSettingsAndWindowProperties) {
    Reader r;
    // The empty DIRSIFTTITLE leads to no caption call. "POLLINGRATE = 9" has a space in its key
    // and is passed over, so 5 stays. The port &H7D00 is 7 × 4096 + 13 × 256 = 32000. The module
    // line has one part more than the seven it needs, and the extra one is ignored.
    const DaemonSettings &st = r.settings(
        "DIRSIFTTITLE=\r\nDIRSIFTTITLE=Line 7\r\nENABLELOGWINDOW=0\r\nLOGWINDOWFONT=Mono\r\n"
        "LOGWINDOWFONTSIZE=9.5\r\nPOLLINGRATE=5\r\nPOLLINGRATE = 9\r\nMONITORPORT=&H7D00\r\n"
        "USERDEFINEDMODULE=ZIP]~[/bin/zip]~[Hide]~[30.5]~[1]~[0]~[1]~[extra\r\n"
        "ENCRYPTCONFIG=true\r\nAUTORESTART=03:30\r\n");
    EXPECT_EQ(r.window.calls, QStringList({s("caption:Line 7"), s("check:0"), s("font:Mono"), s("size:9.5")}));
    EXPECT_FALSE(r.state.LogWindowEnabled);
    EXPECT_EQ(st.POLLINGRATE, s("5"));
    EXPECT_EQ(st.MONITORPORT, 32000);
    EXPECT_FALSE(st.ENCRYPTCONFIG) << "flag1 is the text 1 only";
    EXPECT_EQ(st.AUTORESTART, s("03:30"));
    // An ASSERT, because the lines after it look into the first module record.
    ASSERT_EQ(r.state.UserDefinedModuleCount, 1);
    const UserDefinedModule &m = r.state.UserDefinedModules[0];
    EXPECT_EQ(m.Program, s("/bin/zip"));
    // The timeout 30.5 is halfway and goes to the even neighbour, 30.
    EXPECT_EQ(m.TimeoutSeconds, 30);
    EXPECT_EQ(m.TerminateOnTimeout, s("1"));

    struct Case {
        const char *value;
        bool expected;
    };
    for (const Case c : {Case{"", true}, Case{"1", true}, Case{"0", false}, Case{"True", false}}) {
        // Starts from the opposite value, so a line that changed nothing would fail the check.
        r.state.Settings.SHOWUNSTABLEMESSAGES = !c.expected;
        EXPECT_EQ(r.settings(QByteArray("SHOWUNSTABLEMESSAGES=") + c.value + "\r\n").SHOWUNSTABLEMESSAGES, c.expected)
            << c.value;
    }
    // A reload without the key keeps the earlier value.
    r.state.Settings.SHOWUNSTABLEMESSAGES = false;
    EXPECT_FALSE(r.settings("POLLINGRATE=5\r\n").SHOWUNSTABLEMESSAGES);
}

TEST(ConfigReader, FailingSettingsLineKeepsLaterValues) {
    // The failures are a number above 32767, a check state of 3, a module line with six parts
    // instead of seven, a timeout out of range and a line without an equals sign.
    const char *failing[] = {
        "REMOTEACCESSPORT=40000",
        "ENABLELOGWINDOW=3",
        "USERDEFINEDMODULE=ZIP]~[/bin/zip]~[Hide]~[30]~[1]~[0",
        "USERDEFINEDMODULE=ZIP]~[/bin/zip]~[Hide]~[99999]~[1]~[0]~[1",
        "ENABLELOGGING",
    };
    for (const char *line : failing) {
        // A new Reader for each line, because settings carry over from one read to the next.
        // MONITORPORT starts at 1, so it can be seen that the 17001 after the failing line was not
        // applied.
        Reader r;
        r.state.Settings.MONITORPORT = 1;
        const DaemonSettings &st =
            r.settings(QByteArray("AUTOSTART=1\r\n") + line + "\r\nMONITORPORT=17001\r\nENABLELOGWINDOW=1\r\n");
        EXPECT_EQ(st.AUTOSTART, 1) << line;
        EXPECT_EQ(st.MONITORPORT, 1) << line;
        // A module line that fails in a later part must not leave a half-filled module counted.
        EXPECT_EQ(r.state.UserDefinedModuleCount, 0) << line;
        EXPECT_FALSE(r.window.calls.contains(s("check:1"))) << line;
    }

    Reader r;
    QByteArray globals;
    for (int i = 1; i <= 17; ++i) globals += "GLOBALCONSTANT=g" + QByteArray::number(i) + "\r\n";
    r.settings(globals + "POLLINGRATE=5\r\n");
    EXPECT_EQ(r.state.GlobalConstants[16], s("g16"));
    EXPECT_TRUE(r.state.Settings.POLLINGRATE.isEmpty());
}

TEST(ConfigReader, TrayHiddenDependsOnTheOrderOfAutostartKeys) {
    // The tray flag is worked out when AUTOSTARTSTATE is read, from AUTOSTART as it stands at that
    // moment. In the first read AUTOSTART=1 comes too late and does not set the flag. The third
    // read finds AUTOSTART still 1 from before, but state 2 clears the flag.
    Reader r;
    r.settings("AUTOSTARTSTATE=4\r\nAUTOSTART=1\r\n");
    EXPECT_FALSE(r.state.TrayHidden);
    r.settings("AUTOSTART=1\r\nAUTOSTARTSTATE=4\r\n");
    EXPECT_TRUE(r.state.TrayHidden);
    r.settings("AUTOSTARTSTATE=2\r\n");
    EXPECT_FALSE(r.state.TrayHidden);
}

TEST(ConfigReader, SectionsAndLineEnds) {
    Reader r;
    // Lines end at CR LF, LF or a lone CR, all in one file.
    r.write(";c\r\nENABLED=9\r\n[configuration]\nPOLLINGRATE=7\r[Dup]\r\nENABLED=1\n[Dup]\rENABLED=2\r\n"
            "[Spaced] \r\nENABLED=1\r\n[]\n[\r\n[Never]\r\n");
    ConfigReader reader(r.state, r.ports, r.scrambler, &r.log);
    reader.ListDirsifterSections(true);
    EXPECT_EQ(r.state.SectionNames, QStringList({s("Dup"), s("Dup"), s("Spaced]"), QString()}));
    EXPECT_EQ(r.state.SectionCount, 4);

    // The load lists the sections again over the same state. Four records, not eight, show that
    // the earlier list is replaced.
    r.load();
    EXPECT_EQ(r.state.Settings.POLLINGRATE, s("7"));
    ASSERT_EQ(r.state.DirsifterCount, 4);
    EXPECT_EQ(r.state.Dirsifters[0].ENABLED, 1);
    EXPECT_EQ(r.state.Dirsifters[1].ENABLED, 1) << "a repeated name reads the first section";
    EXPECT_EQ(r.state.Dirsifters[2].SectionName, s("Spaced]"));
    EXPECT_EQ(r.state.Dirsifters[2].ENABLED, 0) << "that header is never found";
    // The first section has neither RUNDAYS nor TRIGGER. A whole load still gives it all seven
    // days and ParentIndex 0, whereas reading a single section without TRIGGER leaves ParentIndex
    // at -2.
    EXPECT_EQ(r.state.Dirsifters[0].RUNDAYS, s("1111111"));
    EXPECT_EQ(r.state.Dirsifters[0].ParentIndex, 0);
    EXPECT_EQ(r.window.busy, 0);
    EXPECT_EQ(r.window.disabled, 0);

    // The first line decides. A missing or an empty file counts as plain, but a file that opens
    // with an empty line does not, even though a comment follows.
    EXPECT_TRUE(ConfigReader::IsPlainConfiguration(r.box.file(QStringLiteral("missing.ini"))));
    EXPECT_TRUE(ConfigReader::IsPlainConfiguration(r.box.write(QStringLiteral("empty.ini"), "")));
    EXPECT_FALSE(ConfigReader::IsPlainConfiguration(r.box.write(QStringLiteral("nl.ini"), "\n;x\n")));
    EXPECT_FALSE(ConfigReader::IsPlainConfiguration(r.box.write(QStringLiteral("hex.ini"), "5B43\r\n")));
}

TEST(ConfigReader, ReloadKeepsHigherGlobalConstants) {
    Reader r;
    r.write(";\n[CONFIGURATION]\nGLOBALCONSTANT=a\nGLOBALCONSTANT=b\nGLOBALCONSTANT=c\n");
    r.load();
    // The second load numbers its constants from 1 again and clears none, so x replaces a while b
    // and c keep slots 2 and 3.
    r.write(";\n[CONFIGURATION]\nGLOBALCONSTANT=x\n");
    r.load();
    EXPECT_EQ(r.state.GlobalConstants[1], s("x"));
    EXPECT_EQ(r.state.GlobalConstants[2], s("b"));
    EXPECT_EQ(r.state.GlobalConstants[3], s("c"));
}

TEST(ConfigReader, DispatchesEventsBetweenLinesAndStopsWhenALoadBegins) {
    Reader r;
    bool ran = false;
    // A zero timer fires only when events are dispatched, and nothing but the section read can do
    // that here.
    QTimer::singleShot(0, [&] { ran = true; });
    r.job("ENABLED=1\r\n");
    EXPECT_TRUE(ran);

    // An event handled mid-section that starts another load: the rest of the
    // section belongs to a table that is gone.
    QTimer::singleShot(0, [&] { ++r.state.Generation; });
    const Dirsifter &d = r.job("ENABLED=1\r\nINTERVAL=60\r\n");
    EXPECT_EQ(d.ENABLED, 1);
    EXPECT_TRUE(d.INTERVAL.isEmpty());
    EXPECT_EQ(r.window.busy, 0);
    EXPECT_EQ(r.window.disabled, 0);
}

namespace {

// Everything a load leaves behind, as one comparable text.
QString describe(const DaemonState &st, const FakeWindow &w) {
    QStringList out = w.calls;
    // Hides the text helper s() inside this function.
    const DaemonSettings &s = st.Settings;
    out << QStringList{s.LOGDIRECTORY, s.MAXLINESLOGFILE, s.INITIALGLOBALSVALUE, s.POLLINGRATE, s.AUTORESTART}.join('|');
    // Numbers go in one per line and in a fixed order, so a difference between two loads shows as
    // a differing line of the text.
    for (int v : {s.ENABLELOGGING, s.DAILYLOGGING, s.AUTOLOGINTERNALCOMMANDS, s.PROCESSREADONLYFILES, s.IDLETIMESTAMP,
                  s.IDLETIMESTAMPVALUE, s.AUTOSTART, s.AUTOSTARTSTATE, s.REMOTEACCESSPORT, s.MONITORPORT,
                  s.COMMUNICATIONTIMEOUT, int(s.SHOWUNSTABLEMESSAGES), int(s.ENCRYPTCONFIG), int(st.TrayHidden),
                  int(st.LogWindowEnabled)})
        out << QString::number(v);
    // Takes in unused slots as well, so a constant that landed in the wrong slot changes the text.
    for (const QString &g : st.GlobalConstants) out << g;
    for (int i = 0; i < st.UserDefinedModuleCount; ++i) {
        const UserDefinedModule &m = st.UserDefinedModules[i];
        out << QStringList{m.ModuleName, m.Program, m.StartWindowState, QString::number(m.TimeoutSeconds),
                           m.WaitForExit, m.ErrorOnTimeout, m.TerminateOnTimeout}
                   .join('|');
    }
    for (int i = 0; i < st.DirsifterCount; ++i) {
        const Dirsifter &d = st.Dirsifters[i];
        out << QStringList{d.SectionName, d.DESCRIPTION, d.SCANDIRECTORY, d.INPUTFILTER, d.REJECTFILTER,
                           d.MOVEREJECTEDDIRECTORY, d.INTERVAL, d.TRIGGER, d.INITIALLOCALSVALUE, d.RUNDAYS}
                   .join('|');
        // Everything is widened to double so that STABLETIMER, which may have a fraction, fits in
        // one list with the whole numbers and flags.
        for (double v : {double(d.INCLUDESUBDIR), double(d.SKIPREJECTED), double(d.REMOVEREJECTED),
                         double(d.MOVEREJECTED), d.STABLETIMER, double(d.ENABLED), double(d.SINGLEFILEHANDLING),
                         double(d.ParentIndex), double(d.Armed)})
            out << QString::number(v);
        for (const QString &c : d.Constants) out << c;
        for (int k = 1; k <= d.CommandCount; ++k)
            out << d.Commands[k].CommandName + '|' + QStringList(d.Commands[k].Args.begin(), d.Commands[k].Args.end()).join('|');
    }
    return out.join('\n');
}

QByteArray plainFixture() {
    // The path is built from a macro set by the build, so the current directory does not matter.
    // The file is not opened in text mode, so its CR LF line ends reach the tests unchanged.
    QFile f(QStringLiteral(BRIMVALE_SOURCE_DIR "/tests/core/fixtures/config_plain.ini"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

} // namespace

TEST(ConfigReader, ScrambledFileLoadsLikeItsPlainForm) {
    const QByteArray plain = plainFixture();
    Reader p;
    p.write(plain);
    p.load();
    const QString expected = describe(p.state, p.window);
    // The fixture itself, so an empty load cannot pass the comparison.
    ASSERT_EQ(p.state.DirsifterCount, 2);
    EXPECT_EQ(p.state.Dirsifters[0].Commands[2].Args[1], s(" done <FILENAME>"));
    EXPECT_EQ(p.state.Dirsifters[0].Commands[1].Args[3], QString());
    EXPECT_EQ(p.state.Dirsifters[1].ENABLED, 2);
    EXPECT_EQ(p.state.GlobalConstants[2], QStringLiteral(u"Caf\u00e9 cr\u00e8me"));
    EXPECT_EQ(p.state.Settings.REMOTEACCESSPORT, 32000);
    EXPECT_TRUE(p.state.TrayHidden);
    EXPECT_FALSE(p.state.LogWindowEnabled) << "2 is greyed, not checked";

    // The same lines scrambled with an installed key, written with Linux line
    // ends, plus a plain line of odd length, which reads as an empty line.
    Reader q;
    const QByteArray key = "Zq8mW2pL0vXc4Rt7Yb1N";
    QFile keyFile(qEnvironmentVariable("BRIMVALE_REGISTRY") + QStringLiteral("/scrambler.key"));
    ASSERT_TRUE(keyFile.open(QIODevice::WriteOnly));
    keyFile.write(key + "\n");
    keyFile.close();
    keyFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const Scrambler installed = Scrambler::FromRegistryRoot(RegistryStore::DefaultRoot());
    ASSERT_TRUE(installed.HasKey());
    QByteArray scrambled;
    for (const QByteArray &line : plain.split('\n')) {
        if (line.isEmpty()) continue;
        // Splitting at LF leaves the CR on each line, and chopped(1) removes it. The scrambled
        // form is hex text, so it cannot contain a line end of its own.
        scrambled += installed.ScrambleBytes(line.chopped(1)) + "\n";
        // "ENABLED=0" has nine characters, which cannot be pairs of hex digits. If it were obeyed,
        // the second record would end with ENABLED 0 instead of the 2 that came from 2.5, and the
        // comparison would fail.
        if (line.startsWith("ENABLED=2.5")) scrambled += "ENABLED=0\n";
    }
    q.write(scrambled);
    ASSERT_FALSE(ConfigReader::IsPlainConfiguration(q.state.ConfigurationPath));
    // Not q.load(), which would use the key built into the Reader and not the installed one.
    ConfigLoader(q.state, q.ports, q.log, installed).LoadConfiguration();
    EXPECT_EQ(describe(q.state, q.window), expected);

    // Without the key nothing of it can be read, and the log says so once
    // logging is on.
    Reader n;
    n.write(scrambled);
    const Scrambler none = Scrambler::FromRegistryRoot(n.box.file(QStringLiteral("nowhere")));
    // Logging is still off, so this load reports nothing. It does not use up the report either: of
    // the two loads made after logging is turned on, exactly one writes the line.
    ConfigLoader(n.state, n.ports, n.log, none).LoadConfiguration();
    EXPECT_EQ(n.state.DirsifterCount, 0);
    EXPECT_TRUE(n.bar.lines.isEmpty());
    n.state.DaemonInitialized = true;
    ConfigLoader(n.state, n.ports, n.log, none).LoadConfiguration();
    ConfigLoader(n.state, n.ports, n.log, none).LoadConfiguration();
    EXPECT_EQ(n.bar.lines.filter(QStringLiteral("scrambled text cannot be read")).size(), 1);
    EXPECT_EQ(n.state.Settings.POLLINGRATE, QString());
}

namespace {

// "name:INTERVAL" of every Dirsifter loaded.
QStringList jobs(const DaemonState &st) {
    QStringList out;
    for (int i = 0; i < st.DirsifterCount; ++i) out << st.Dirsifters[i].SectionName + ':' + st.Dirsifters[i].INTERVAL;
    return out;
}

// One byte over the limit, the shortest line that has to be skipped.
const QByteArray kOverlong = QByteArray(ConfigLineFile::kMaxLineBytes + 1, 'd');

// A byte array made from a C string ends at its first NUL, so the test text uses "|" and the NULs
// are put in afterwards.
QByteArray nul(const char *text) { return QByteArray(text).replace('|', '\0'); }

} // namespace

// However long a line is, however lines end, whatever bytes they hold: each
// line is one line, and the lines after it are read.
TEST(ConfigReader, EveryLineIsALineWhateverItsLengthEndsOrBytes) {
    QByteArray crOnlyComments;
    // 11000 comments of 101 bytes make 1,111,000 bytes, more than the 1,048,576 of 1 MiB, without
    // a single LF.
    for (int i = 0; i < 11000; ++i) crOnlyComments += ';' + QByteArray(99, 'c') + '\r';
    struct Case {
        const char *what;
        QByteArray file;
        QStringList jobs;
        QString pollingRate;
        int tooLong; // lines said to be skipped
    };
    // In the header case INTERVAL=9 follows a header that could not be read and so belongs to no
    // section. A keeps its 1, which shows that the value was not credited to the section before.
    const Case cases[] = {
        {"an overlong line in a body is skipped and the section goes on",
         "; x\n[CONFIGURATION]\nPOLLINGRATE=7\n[A]\nDESCRIPTION=" + kOverlong + "\nINTERVAL=1\n[B]\nINTERVAL=2\n",
         {"A:1", "B:2"}, "7", 1},
        {"an overlong line between CR-only line ends",
         "; x\r[CONFIGURATION]\r" + kOverlong + "\rPOLLINGRATE=7\r[A]\rINTERVAL=1\r[B]\rINTERVAL=2", {"A:1", "B:2"}, "7", 1},
        {"a CR-only file of more than 1 MiB",
         "; x\r[CONFIGURATION]\rPOLLINGRATE=7\r" + crOnlyComments + "[A]\rINTERVAL=1\r[B]\rINTERVAL=2\r", {"A:1", "B:2"},
         "7", 0},
        {"an overlong header ends the section before it and names none",
         "; x\n[A]\nINTERVAL=1\n[" + kOverlong + "]\nINTERVAL=9\n[B]\nINTERVAL=2\n", {"A:1", "B:2"}, "", 1},
        {"a NUL in a comment, a value and a section name",
         nul("; x|\n[CONFIGURATION]\n;|\nPOLLINGRATE=7|\n[A|]\nINTERVAL=1\n[B]\nINTERVAL=2\n"),
         {QString::fromLatin1("A\0:1", 4), "B:2"}, QString::fromLatin1("7\0", 2), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reader r;
        // Log lines reach the bar only once the daemon counts as initialized, and the warnings are
        // counted below.
        r.state.DaemonInitialized = true;
        r.write(c.file);
        r.load();
        EXPECT_EQ(jobs(r.state), c.jobs);
        EXPECT_EQ(r.state.Settings.POLLINGRATE, c.pollingRate);
        // The count also proves that one load warns once about a line, however often it comes
        // across it.
        const QStringList said = r.bar.lines.filter(QStringLiteral("is too long to read and was skipped"));
        EXPECT_EQ(said.size(), c.tooLong) << said.join('\n').toStdString();
        for (const QString &line : said)
            EXPECT_TRUE(line.startsWith(QStringLiteral("[SYS] WARNING: Configuration-file [") + r.state.ConfigurationPath +
                                        QStringLiteral("] line ")))
                << line.toStdString();
    }
}

// A scrambled line longer than the scrambler takes, or than the reader
// keeps, is skipped the same way.
TEST(ConfigReader, AScrambledLineTooLongToReadIsSkippedAsOneLine) {
    // The first length is too much for the scrambler, the second for the line reader, and both
    // must lead to the same warning.
    for (const qsizetype length : {qsizetype(70000), ConfigLineFile::kMaxLineBytes + 2}) {
        SCOPED_TRACE(length);
        Reader r;
        r.state.DaemonInitialized = true;
        QByteArray file;
        for (const QByteArray &line : {QByteArray("[A]"), QByteArray("INTERVAL=1")})
            file += r.scrambler.ScrambleBytes(line) + "\r\n";
        // Hex text that unscrambles to a line beginning with "[" if it
        // were read whole.
        file += r.scrambler.ScrambleBytes("[").left(2) + QByteArray(length - 2, 'A') + "\r\n";
        for (const QByteArray &line : {QByteArray("DESCRIPTION=x"), QByteArray("[B]"), QByteArray("INTERVAL=2")})
            file += r.scrambler.ScrambleBytes(line) + "\r\n";
        r.write(file);
        r.load();
        EXPECT_EQ(jobs(r.state), QStringList({"A:1", "B:2"}));
        EXPECT_EQ(r.state.Dirsifters[0].DESCRIPTION, QString()) << "the long line began a section: A ends there";
        EXPECT_EQ(r.bar.lines.filter(QStringLiteral("line 3 is too long to read and was skipped")).size(), 1);
    }
}

// UTF-8 where a line's bytes are valid UTF-8, Latin-1 otherwise; scrambled
// lines are unscrambled first. A byte-order mark does not hide the ";".
TEST(ConfigReader, TextIsUtf8WhereValidAndLatin1Otherwise) {
    // UTF-8 and Latin-1 stand side by side because the choice is made for each line. C3 A4 is
    // valid UTF-8 for ä, while a lone E4 is not and is read as Latin-1 ä. C0 80 is not valid UTF-8
    // either, so it becomes two characters. The literal is split after \x9F because the "e" would
    // otherwise be read as part of the hex escape.
    const QByteArray plain = "; x\n[CONFIGURATION]\nLOGDIRECTORY=/logs/Ausg\xC3\xA4nge\n"
                             "INITIALGLOBALSVALUE=Ausg\xE4nge\n[Gr\xC3\xBC\xC3\x9F" "e]\n"
                             "SCANDIRECTORY=/in/\xE2\x82\xACuro\nDESCRIPTION=\xC0\x80 stays Latin-1\n";
    Reader p, q, b;
    p.write(plain);
    p.load();
    QByteArray scrambled;
    for (const QByteArray &line : plain.split('\n'))
        if (!line.isEmpty()) scrambled += q.scrambler.ScrambleBytes(line) + "\r\n";
    q.write(scrambled);
    q.load();
    // If the mark counted as text, the file would not begin with ";" and would not be taken for a
    // plain one.
    b.write("\xEF\xBB\xBF" + plain);
    b.load();
    for (Reader *r : {&p, &q, &b}) {
        EXPECT_EQ(r->state.Settings.LOGDIRECTORY, QStringLiteral(u"/logs/Ausg\u00e4nge"));
        EXPECT_EQ(r->state.Settings.INITIALGLOBALSVALUE, QStringLiteral(u"Ausg\u00e4nge"));
        ASSERT_EQ(r->state.DirsifterCount, 1);
        EXPECT_EQ(r->state.Dirsifters[0].SectionName, QStringLiteral(u"Gr\u00fc\u00dfe"));
        EXPECT_EQ(r->state.Dirsifters[0].SCANDIRECTORY, QStringLiteral(u"/in/\u20acuro"));
        EXPECT_EQ(r->state.Dirsifters[0].DESCRIPTION, QStringLiteral(u"\u00c0\u0080 stays Latin-1"));
    }
}

// The line reader itself against a plain split of the same bytes, with a
// small limit so that long lines are cheap.
TEST(ConfigLineFile, SplitsAtEveryLineEndAndKeepsAnOverlongLineAsOne) {
    // Turns a file into one text per line for comparison. A line over the limit is shown as
    // "long", its full length and the start that was kept, and the numbers must run from 1 without
    // a gap.
    const auto lines = [](const QString &path, qsizetype max) {
        ConfigLineFile file(max);
        EXPECT_TRUE(file.open(path));
        QStringList out;
        ConfigLineFile::Line line;
        qint64 number = 0;
        while (file.next(line)) {
            EXPECT_EQ(line.Number, ++number);
            out << (line.TooLong ? QStringLiteral("long %1 ").arg(line.Length) : QString()) +
                       QString::fromLatin1(line.Text);
        }
        return out;
    };
    // With reads of 64 KiB, the CR after these 65535 bytes is the last byte of the first read and
    // its LF the first byte of the second. The two must still count as one line end.
    const QByteArray piece(64 * 1024 - 1, 'a');
    struct Case {
        const char *what;
        QByteArray bytes;
        QStringList lines;
    };
    // The limit is 64 bytes, and a line of exactly 64 is still whole. The line of 2 + 98 bytes
    // reports its length as 100 and keeps "ab" and 62 z. A last line without a line end counts,
    // but no empty line follows a final line end.
    const Case cases[] = {
        {"empty", "", {}},
        {"one line end", "\n", {""}},
        {"every kind of line end", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a CR at the end ends the last line", "x\r", {"x"}},
        {"two CRs are two line ends", "x\r\r", {"x", ""}},
        {"LF CR is two line ends", "x\n\ry", {"x", "", "y"}},
        {"NUL is a byte of its line", nul("a|b\n|"), {QString::fromLatin1("a\0b", 3), QString::fromLatin1("\0", 1)}},
        {"a byte-order mark at the start is no text", "\xEF\xBB\xBFx\n\xEF\xBB\xBFy", {"x", QString::fromLatin1("\xEF\xBB\xBFy")}},
        {"an overlong line is one line and keeps its start",
         "ab" + QByteArray(98, 'z') + "\r\nnext\r" + QByteArray(65, 'q') + "\r" + QByteArray(64, 'r'),
         {"long 100 ab" + QString(62, 'z'), "next", "long 65 " + QString(64, 'q'), QString(64, 'r')}},
        {"CR LF across two reads is one line end", piece + "\r\nb", {"long 65535 " + QString(64, 'a'), "b"}},
    };
    Sandbox box;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(lines(box.write(QStringLiteral("f"), c.bytes), 64), c.lines);
    }

    // A line reported at an offset is read again from there.
    const QString path = box.write(QStringLiteral("g"), "one\r\ntwo\rthree\nfour");
    ConfigLineFile file;
    ASSERT_TRUE(file.open(path));
    ConfigLineFile::Line line, again;
    QList<ConfigLineFile::Line> all;
    while (file.next(line)) all << line;
    ASSERT_EQ(all.size(), 4);
    for (const ConfigLineFile::Line &l : all) {
        // The line number is passed in because a byte offset alone does not tell it. The first
        // seek comes after the file has been read to its end, so going back from there must work
        // too.
        ASSERT_TRUE(file.seek(l.Offset, l.Number));
        ASSERT_TRUE(file.next(again));
        EXPECT_EQ(again.Text, l.Text);
        EXPECT_EQ(again.Number, l.Number);
    }
}
