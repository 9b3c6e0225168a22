/*
 * Checks how the command table takes in plug-in libraries and how the interpreter runs the
 * commands they announce. Tests on real libraries put them in a sandboxed Plugins folder, call
 * LoadCommandTable and read the resulting rows and pending warnings. Tests on fake ones register
 * them with AddFake, build a script with AddDirsifter and run it with ExecuteCommandScript.
 * Results are read back from the fixture's shared state: variables, the CommandFailed flag and the
 * lines the monitor collected. The plug-in folder has to be set before the table is loaded, and
 * CurrentDirsifter before a script is run.
 */
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/plugins.h"
#include "script_test_support.h"
#include "test_support.h"

namespace brv::test {
namespace {

// The macro has to expand to a string literal, because the compiler joins it with the path that
// follows.
const QString kSamplePlugin = QStringLiteral(BRIMVALE_BIN_DIR "/Plugins/sample.so");

TEST_F(ScriptFixture, CommandTableStartsWithTheBuiltinRowsAsWritten) {
    // Nine rows for eight commands: the built-in commands sit in rows 1 to 8, so the loop below
    // leaves out row 0.
    ASSERT_EQ(table.Rows().size(), 9);
    QStringList names;
    for (int r = 1; r <= 8; ++r) {
        names << table.Row(r).CommandName;
        EXPECT_TRUE(table.Row(r).ProgID.isEmpty());
    }
    EXPECT_EQ(names, (QStringList{"ErrorAction", "IfThenElse", "ForkDirsifter", "DoWhile", "EndDaemon", "StopDaemon",
                                  "Comment", "LoadCOnfig"}));
    // This is the index of the next free row, so the first plug-in command goes into row 9.
    EXPECT_EQ(table.CommandTableNext(), 9);
    EXPECT_EQ(table.PluginCount(), 0) << "a missing Plugins folder";
    // 0 stands for "no match", which cannot be mistaken for a hit because plug-in rows start at 9.
    EXPECT_EQ(table.FindPluginRow(QStringLiteral("IFTHENELSE")), 0) << "built-in rows never match";
}

// Works on a private copy of the built sample library, so a test can change its permissions or put
// other files beside it without touching the build output. The constructor only prepares the
// folder; each test calls LoadCommandTable itself once its files are in place.
class SamplePluginTest : public ScriptFixture {
protected:
    SamplePluginTest() {
        QDir().mkpath(plugins());
        // A fatal ASSERT cannot be used in a constructor, so after a failed copy the test body
        // still runs and fails as well; this message names the cause.
        EXPECT_TRUE(QFile::copy(kSamplePlugin, plugins() + "/sample.so")) << "build brv_sample_plugin first";
        table.SetPluginFolder(plugins() + "/");
    }
    QString plugins() const { return box.file("Plugins"); }
    Sandbox box;
};

TEST_F(SamplePluginTest, DiscoveryCountsEveryLibraryAndAddsTheRowsOfThoseThatLoad) {
    box.write("Plugins/broken.so", "not a library");
    QDir().mkpath(plugins() + "/folder.so");
    box.write("Plugins/readme.txt", "x");
    table.LoadCommandTable();
    // broken.so and sample.so are counted; the directory folder.so and readme.txt are not. The
    // count is of libraries found, not of those that loaded.
    EXPECT_EQ(table.PluginCount(), 2);
    EXPECT_EQ(table.PluginNames(), (QStringList{"broken", "sample"}));
    // 9 plus the sample's two commands; broken.so adds none. The check is fatal because rows 9 and
    // 10 are read next.
    ASSERT_EQ(table.CommandTableNext(), 11);
    EXPECT_EQ(table.Row(9).CommandName, "FileLength");
    EXPECT_EQ(table.Row(9).ProgID, "sample.toolbox");
    EXPECT_EQ(table.Row(10).CommandName, "SetVariable");
    // A file that is no library at all is passed over without a warning, unlike one refused for
    // its permissions.
    EXPECT_TRUE(table.PendingWarnings().isEmpty());
}

TEST_F(SamplePluginTest, SampleCommandsSetVariablesAndReportTheirMessages) {
    table.LoadCommandTable();
    const QString data = box.write("data.bin", "12345");
    const QString empty = box.write("empty.bin", "");
    // Command names match in whatever letter case the script has them. Variable numbers count from
    // 1 while the arrays count from 0: "3" ends up in LocalVariables[2], "15" in
    // LocalVariables[14] and global "2" in GlobalVariables[1].
    state.CurrentDirsifter = AddDirsifter(QStringLiteral("S"), {{"filelength", data, "3"},
                                                                {"FILELENGTH", empty, "4"},
                                                                {"setVARIABLE", "gv", "2", "two words"},
                                                                {"SetVariable", "LV", "15", "last"}});
    interp.ExecuteCommandScript();
    const Dirsifter &d = state.Dirsifters.at(0);
    EXPECT_EQ(d.LocalVariables[2], "5");
    EXPECT_EQ(d.LocalVariables[3], "0");
    EXPECT_EQ(d.LocalVariables[14], "last");
    EXPECT_EQ(state.GlobalVariables[1], "two words");
    EXPECT_TRUE(Has("File [" + data + "] has 5 bytes", 0, "M"));
    // An empty file is reported with type 1 instead of 0, but it is no failure: its length 0 is
    // still stored and CommandFailed stays false.
    EXPECT_TRUE(Has("FILELENGTH: File [" + empty + "] is empty", 1, "M"));
    EXPECT_FALSE(state.CommandFailed);

    // Without internal logging the plug-in is told so, and says less.
    monitor.lines.clear();
    state.Settings.AUTOLOGINTERNALCOMMANDS = 0;
    interp.ExecuteCommandScript();
    // The byte count, a type 0 message, is gone on this second run of the same script, while the
    // type 1 message about the empty file is still sent.
    EXPECT_EQ(Messages(), QStringList{"FILELENGTH: File [" + empty + "] is empty"});
}

TEST_F(SamplePluginTest, ErrorFromThePluginRunsTheFailurePath) {
    table.LoadCommandTable();
    QStringList handled;
    // Records the path instead of deleting anything, so /in/x need not exist.
    interp.ErrorActions().KillFileCommand = [&](const QString &p) { handled << p; };
    const QString missing = box.file("missing.bin");
    state.CurrentDirsifter = AddDirsifter(QStringLiteral("F"), {{"ErrorAction", "", "", "True"}, {"FileLength", missing}});
    Dirsifter &d = state.Dirsifters[0];
    // The failure path acts on the Dirsifter's queued file, not on the file the command complained
    // about, so the queue needs an entry.
    d.FoundFiles.append(FoundFile{QStringLiteral("/in/x"), -1, 1});
    d.FoundFileCount = 1;
    interp.ExecuteCommandScript();
    EXPECT_TRUE(Has("FILELENGTH: File [" + missing + "] not found!", 2, "M"));
    EXPECT_EQ(handled, QStringList{"/in/x"});
    // Once the error action has dealt with the failure the flag is clear again. After a plug-in
    // that throws it stays set.
    EXPECT_FALSE(state.CommandFailed);
}

TEST_F(SamplePluginTest, PluginsOthersCanChangeAreNotLoaded) {
    QFile::setPermissions(plugins() + "/sample.so", QFile::permissions(plugins() + "/sample.so") | QFile::WriteOther);
    table.LoadCommandTable();
    // A refused library still counts as found; only its rows are missing, so the next free row
    // stays at 9.
    EXPECT_EQ(table.PluginCount(), 1);
    EXPECT_EQ(table.CommandTableNext(), 9);
    ASSERT_EQ(table.PendingWarnings().size(), 1);

    // The warning is logged once, when the log writer can write it.
    table.LogPluginWarnings();
    table.LogPluginWarnings();
    ASSERT_EQ(monitor.lines.size(), 1u);
    EXPECT_EQ(monitor.lines[0].kind, "S");
    EXPECT_EQ(monitor.lines[0].mType, 1);
    EXPECT_TRUE(monitor.lines[0].message.contains(plugins() + "/sample.so"));

    // The same for a Plugins folder that others can write to.
    QFile::setPermissions(plugins() + "/sample.so", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The library is back to owner-only rights by now, so the folder alone causes this refusal.
    // Write access for the group is enough.
    QFile::setPermissions(plugins(), QFile::permissions(plugins()) | QFile::WriteGroup);
    table.LoadCommandTable();
    EXPECT_EQ(table.CommandTableNext(), 9);
    EXPECT_EQ(table.PendingWarnings().size(), 1);
}

TEST_F(ScriptFixture, CopyBackFollowsTheFixedOrderAndRules) {
    auto p = AddFake("vars", {"Vars"}, [](const QString &, const QStringList &, FakeResult &r) {
        // The first member of each pair says whether the value is to be copied back. Item 1 is
        // false, so that variable keeps its text; item 15 is true but lies beyond the 15 local
        // items that are copied, so "kept16" survives too.
        r.local[0] = {true, "lv1"};
        r.local[1] = {false, "ignored"};
        r.local[14] = {true, "lv15"};
        r.local[15] = {true, "lv16"};
        r.global[4] = {true, "gv5"};
        r.error = false;
        r.messages = {{"first", 2, ""}, {"second", 1, "01-02-2023 04:05:06"}, {"third", 0, ""}};
    });
    // Two lines call the same command, so each message is expected twice and the counts below are
    // for two calls.
    state.CurrentDirsifter = AddDirsifter("V", {{"vars", "a"}, {"VARS"}});
    state.Dirsifters[0].LocalVariables[1] = "kept";
    state.Dirsifters[0].LocalVariables[15] = "kept16";
    state.CommandFailed = true; // a pending failure is cleared by a successful plug-in line
    interp.ExecuteCommandScript();

    const Dirsifter &d = state.Dirsifters.at(0);
    EXPECT_EQ(d.LocalVariables[0], "lv1");
    EXPECT_EQ(d.LocalVariables[1], "kept");
    EXPECT_EQ(d.LocalVariables[14], "lv15");
    EXPECT_EQ(d.LocalVariables[15], "kept16");
    EXPECT_EQ(state.GlobalVariables[4], "gv5");
    EXPECT_FALSE(state.CommandFailed);
    EXPECT_EQ(p->created, 3) << "discovery, then a fresh instance per line";
    // Two calls times 15 items makes 30 reads.
    EXPECT_EQ(p->localReads.size(), 30) << "items 0..14 on every call, never 15";
    // The plug-in gets 32 arguments however few the script line has, and the line's first argument
    // is at index 1.
    EXPECT_EQ(p->arguments.value(0).size(), 32);
    EXPECT_EQ(p->arguments.value(0).value(1), "a");
    EXPECT_TRUE(p->autoLog);

    QList<int> types;
    QStringList texts;
    for (const auto &l : monitor.lines)
        if (l.kind == "M" && !l.message.startsWith("Processing")) {
            texts << l.message;
            types << l.mType;
        }
    EXPECT_EQ(texts, (QStringList{"first", "second", "third", "first", "second", "third"}));
    EXPECT_EQ(types, (QList<int>{2, 1, 0, 2, 1, 0}));
    // Index 2 is "second", which follows one earlier line and "first". The stamp is rewritten in
    // the log's own form, with a dot before the seconds: 04:05:06 becomes 04:05.06.
    EXPECT_EQ(monitor.lines[2].stamp, "01-02-2023 04:05.06") << "the plug-in's own timestamp";
}

TEST_F(ScriptFixture, AThrowingPluginEndsTheScriptWithTheErrorLine) {
    int handlerRuns = 0;
    interp.ErrorActions().KillFileCommand = [&](const QString &) { ++handlerRuns; };
    AddFake("boom", {"Boom"}, [](const QString &, const QStringList &, FakeResult &r) {
        // Set before the throw to show that nothing is copied back from a call that throws:
        // LocalVariables[0] is still empty at the end.
        r.local[0] = {true, "never"};
        throw std::runtime_error("kaboom");
    });
    auto after = AddFake("after", {"After"});
    state.CurrentDirsifter = AddDirsifter("T", {{"ErrorAction", "", "", "True"}, {"boom"}, {"After"}});
    // With ErrorAction set and a file queued, the handler would have something to act on, so zero
    // runs shows that it was really skipped.
    state.Dirsifters[0].FoundFiles.append(FoundFile{QStringLiteral("/in/x"), -1, 1});
    state.Dirsifters[0].FoundFileCount = 1;
    interp.ExecuteCommandScript();
    EXPECT_TRUE(Has("ERROR-EXECUTE_COMMAND: Could not execute command [BOOM] [kaboom]", 2, "M"));
    EXPECT_TRUE(state.CommandFailed);
    EXPECT_EQ(handlerRuns, 0) << "the error exit skips the handler";
    EXPECT_TRUE(after->executed.isEmpty());
    EXPECT_TRUE(state.Dirsifters[0].LocalVariables[0].isEmpty());
}

TEST_F(ScriptFixture, FirstPluginToAnnounceANameWinsAndBuiltinNamesNeverReachPlugins) {
    auto first = AddFake("first", {"Twin", "IfThenElse"});
    auto second = AddFake("second", {"twin"});
    state.CurrentDirsifter = AddDirsifter("W", {{"TWIN"}, {"twin"}, {"IfThenElse"}});
    interp.ExecuteCommandScript();
    // The plug-in is called with the name as it announced it, not as the script line spells it.
    EXPECT_EQ(first->executed, (QStringList{"Twin", "Twin"}));
    EXPECT_TRUE(second->executed.isEmpty());
    // The first plug-in's two names take rows 9 and 10.
    EXPECT_EQ(table.Row(10).CommandName, "IfThenElse") << "listed in the table all the same";
    // The plug-in's own IfThenElse row is passed over, so the line ends as an unknown module
    // instead of reaching the plug-in.
    EXPECT_TRUE(Has("ATTENTION: Module <IFTHENELSE> is unknown or not registered!", 2, "S"));
}

TEST_F(ScriptFixture, PluginCommandsWinOverUserDefinedModules) {
    auto p = AddFake("p", {"Shared"});
    // The names differ only in case, so both could claim the script line. If the module won, its
    // "Running" line would show up in the log.
    state.UserDefinedModules.append(UserDefinedModule{"shared", "/nonexistent/program", "Normal", 0, "1", "", ""});
    state.UserDefinedModuleCount = 1;
    state.CurrentDirsifter = AddDirsifter("M", {{"Shared"}});
    interp.ExecuteCommandScript();
    EXPECT_EQ(p->executed, QStringList{"Shared"});
    EXPECT_FALSE(Has("Running User-Defined Module [SHARED]"));
}

// A plug-in's messages and time stamps come from outside: each message is
// one line, and a time that is no date is the moment of logging.
TEST_F(ScriptFixture, PluginMessagesCannotForgeLines) {
    AddFake("forger", {"Forge"}, [](const QString &, const QStringList &, FakeResult &r) {
        r.messages = {{"evil\r\n[01-01-2000 00:00.00] forged.txt", 0, ""},
                      {"back-dated", 0, "01-01-2000 00:00:00"},
                      {"free text stamp", 0, "yesterday\r\nor so"}};
    });
    state.CurrentDirsifter = AddDirsifter("P", {{"Forge"}});
    interp.ExecuteCommandScript();
    QStringList lines;
    for (const auto &l : monitor.lines)
        if (!l.message.startsWith("Processing")) lines << l.stamp + "|" + l.message;
    // The two question marks are the carriage return and the line feed, replaced one for one. A
    // stamp that reads as a date is kept, even an old one; free text gives way to the fixture's
    // clock.
    EXPECT_EQ(lines, (QStringList{"05-03-2024 10:00.00|evil??[01-01-2000 00:00.00] forged.txt",
                                  "01-01-2000 00:00.00|back-dated", "05-03-2024 10:00.00|free text stamp"}));
}

// A plug-in reporting a huge MessageCount cannot flood the log: the first
// messages are logged, then one warning says how many were dropped.
TEST_F(ScriptFixture, APluginCannotFloodTheLog) {
    AddFake("flood", {"Flood"}, [](const QString &, const QStringList &, FakeResult &r) {
        for (int i = 0; i < 5000; ++i) r.messages.append({QStringLiteral("message %1").arg(i), 0, ""});
    });
    auto after = AddFake("after", {"After"});
    state.CurrentDirsifter = AddDirsifter("F", {{"Flood"}, {"After"}});
    interp.ExecuteCommandScript();
    QStringList fromPlugin;
    for (const auto &l : monitor.lines)
        if (l.message.startsWith("message ")) fromPlugin << l.message;
    // The limit is 1000 messages for the call, and the earliest are kept: 0 to 999 of 5000, which
    // leaves 4000 for the warning to report.
    ASSERT_EQ(fromPlugin.size(), 1000);
    EXPECT_EQ(fromPlugin.first(), "message 0");
    EXPECT_EQ(fromPlugin.last(), "message 999");
    EXPECT_TRUE(Has("WARNING-PLUGIN_MESSAGES: Command [Flood] reported 5000 messages; 4000 of them were dropped", 1, "M"));
    EXPECT_EQ(after->executed, QStringList{"After"}) << "the script goes on";
}

} // namespace
} // namespace brv::test

namespace brv::test {
namespace {

const QString kOddLibrary = QStringLiteral(BRIMVALE_BUILD_DIR "/test-libraries/odd.so");

// What the odd library is asked to do while it is loaded; unset afterwards.
struct LibraryDoes {
    // Child processes inherit the environment, so the request also reaches the program that tries
    // a library before the daemon loads it.
    explicit LibraryDoes(const QByteArray &what) { qputenv("BRV_TEST_LIBRARY_DOES", what); }
    // Runs on an early return from a failed ASSERT too, so the request cannot leak into a later
    // test.
    ~LibraryDoes() { qunsetenv("BRV_TEST_LIBRARY_DOES"); }
};

bool anyWarning(const QStringList &warnings, const QString &part) {
    return std::any_of(warnings.cbegin(), warnings.cend(), [&](const QString &w) { return w.contains(part); });
}

} // namespace

// A plug-in is loaded from the very file that was judged. A link in Plugins
// is followed once, to a file whose folder is judged too: a root-owned
// library in a folder anyone can write could be swapped for another user's
// between the look and the load, and her start-up code would run inside the
// daemon. The same holds for a folder above Plugins.
TEST_F(SamplePluginTest, APluginIsLoadedOnlyFromAFileNobodyElseCanSwap) {
    // The odd library is told to leave this file when its start-up code runs. Its absence shows
    // that a refused library was not even tried.
    const QString mark = box.file(QStringLiteral("her-code-ran"));
    const LibraryDoes leaveMark("mark:" + QFile::encodeName(mark));
    const auto makeFolder = [&](const QString &name, QFile::Permissions extra, bool sticky = false) {
        const QString folder = box.file(name);
        QDir().mkpath(folder);
        // Sets the mode outright, 0755 plus the extra bits, so the umask has no say in the
        // outcome.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                          QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther | extra);
        // QFile's permissions have no sticky bit, so chmod replaces the whole mode set above.
        if (sticky) ::chmod(QFile::encodeName(folder).constData(), 01777);
        return folder;
    };
    const QString open = makeFolder(QStringLiteral("anyone-writes"), QFile::WriteOther | QFile::WriteGroup);
    const QString sticky = makeFolder(QStringLiteral("sticky"), QFile::WriteOther, true);
    // In a sticky folder only an entry's owner, the folder's owner or root can rename or remove
    // it. Others may write to the parent, yet they cannot swap this folder for another.
    const QString own = makeFolder(QStringLiteral("sticky/own"), {});
    const QString kept = makeFolder(QStringLiteral("kept"), {});
    QFile::copy(kOddLibrary, open + QStringLiteral("/hers.so"));
    QFile::copy(kOddLibrary, kept + QStringLiteral("/odd.so"));
    QFile::copy(kSamplePlugin, kept + QStringLiteral("/tool.so"));
    QFile::copy(kSamplePlugin, own + QStringLiteral("/tool.so"));
    // A relative target counts from the folder that holds the link, so "../anyone-writes" seen
    // from Plugins is the same folder as in the absolute case.
    const struct {
        const char *what;
        QString target;  // what Plugins/linked.so points at
        QString refusal; // part of the warning; empty: loaded
    } cases[] = {
        {"a link into a folder anyone can write", open + QStringLiteral("/hers.so"),
         QStringLiteral("is a link to a file whose folder can be changed by other users")},
        {"a relative link into that folder", QStringLiteral("../anyone-writes/hers.so"),
         QStringLiteral("is a link to a file whose folder can be changed by other users")},
        {"a link to a link", plugins() + QStringLiteral("/sample.so.link"), QStringLiteral("is a link to a link")},
        {"a link into a folder only root writes", kept + QStringLiteral("/tool.so"), QString()},
        {"a link into a folder of its own inside a sticky one", own + QStringLiteral("/tool.so"), QString()},
    };
    // This name does not end in .so, so discovery passes it over and it serves only as the middle
    // of the link-to-a-link case. It points at an acceptable file, so the chain itself is the
    // reason for that refusal.
    ASSERT_EQ(::symlink(QFile::encodeName(kept + QStringLiteral("/tool.so")).constData(),
                        QFile::encodeName(plugins() + QStringLiteral("/sample.so.link")).constData()),
              0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // symlink fails when the name already exists, so the last pass's link goes first. This
        // removes the link, not the file it points at.
        QFile::remove(plugins() + QStringLiteral("/linked.so"));
        ASSERT_EQ(::symlink(QFile::encodeName(c.target).constData(),
                            QFile::encodeName(plugins() + QStringLiteral("/linked.so")).constData()),
                  0);
        table.LoadCommandTable();
        const QStringList warnings = table.PendingWarnings();
        EXPECT_FALSE(QFileInfo::exists(mark)) << "her start-up code ran inside the daemon";
        if (c.refusal.isEmpty()) {
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
            // 9 plus two rows each for sample.so and the linked copy: repeated command names still
            // get rows of their own.
            EXPECT_EQ(table.CommandTableNext(), 13) << "the sample's two rows, and the linked copy's";
        } else {
            EXPECT_TRUE(anyWarning(warnings, plugins() + QStringLiteral("/linked.so] ") + c.refusal))
                << warnings.join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(table.CommandTableNext(), 11) << "the sample's rows stay";
        }
        table.LogPluginWarnings();
    }

    // A folder above Plugins that anyone can write: the whole folder could be
    // swapped for hers.
    QFile::remove(plugins() + QStringLiteral("/linked.so"));
    // The folder "daemon" is closed to others, but its parent is open and not sticky, so anyone
    // could rename it and put another in its place. Looking at Plugins and its direct parent alone
    // would not show this.
    const QString above = makeFolder(QStringLiteral("anyone-writes/daemon"), {});
    const QString outerPlugins = above + QStringLiteral("/Plugins");
    QDir().mkpath(outerPlugins);
    QFile::copy(kOddLibrary, outerPlugins + QStringLiteral("/odd.so"));
    table.SetPluginFolder(outerPlugins);
    table.LoadCommandTable();
    // The folder is refused as a whole with a single warning, so odd.so inside it is not named.
    EXPECT_EQ(table.PendingWarnings(),
              QStringList{QStringLiteral("WARNING: Plugins folder [") + outerPlugins +
                          QStringLiteral("] can be changed by other users (a folder above it); no plugin was loaded")});
    EXPECT_FALSE(QFileInfo::exists(mark)) << "her start-up code ran inside the daemon";
}

// A library that kills or hangs whoever loads it (a damaged file the
// dynamic loader asserts on, a crash in its start-up code) is tried first in
// a program of its own, named in a line and never loaded: the daemon starts
// with every other plug-in.
TEST_F(SamplePluginTest, ALibraryThatKillsWhoeverLoadsItIsNamedAndSkipped) {
    QFile::copy(kOddLibrary, plugins() + QStringLiteral("/damaged.so"));
    // The "hang" case waits this long before the trial is given up, so a short limit keeps the
    // test quick. Too short a limit would make a slow but sound library look hung.
    table.SetProbeMillisecondsForTesting(1500);
    // 127 is also the usual exit code when a program could not be started at all; here it still
    // has to be reported as the end of the program that tried the library.
    const struct {
        const char *does;
        QString said; // the start of what the line says of it; empty: nothing
    } cases[] = {
        {"crash", QStringLiteral("killed the program that tried it first (signal 11)")},
        {"exit127", QStringLiteral("ended the program that tried it first (exit code 127)")},
        {"hang", QStringLiteral("hung the program that tried it first")},
        {"", QString()}, // loads, but is no plug-in: skipped without a line, as ever
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.does);
        // Needs a name: an unnamed temporary would be destroyed at the end of this statement,
        // before LoadCommandTable tries the library.
        const LibraryDoes does(c.does);
        table.LoadCommandTable();
        // damaged.so counts in every case, whether it was refused or simply turned out to be no
        // plug-in.
        EXPECT_EQ(table.PluginCount(), 2);
        EXPECT_EQ(table.CommandTableNext(), 11) << "the sample's rows";
        const QStringList warnings = table.PendingWarnings();
        if (c.said.isEmpty()) {
            EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
        } else {
            ASSERT_EQ(warnings.size(), 1);
            EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("WARNING: Plugin [") + plugins() +
                                                    QStringLiteral("/damaged.so] ") + c.said))
                << warnings.first().toStdString();
            EXPECT_TRUE(warnings.first().endsWith(QStringLiteral("; it was not loaded")));
        }
        table.LogPluginWarnings();
    }
}

} // namespace brv::test
