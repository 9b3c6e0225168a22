/*
 * Checks the script commands LoadConfig, StopDaemon and EndDaemon: which hooks they call and in
 * what order, what they log and how they leave the daemon state. The fixture's hooks and its
 * wake-up switch all write into one list, so a single comparison covers both the calls and their
 * order. Each test builds a script with Script(), runs it through the interpreter and looks at
 * that list, the log and the state. The fake command After forms the script's second line and
 * shows whether the script went on.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "engine/daemon_commands.h"
#include "script_test_support.h"
#include "test_support.h"

namespace brv::test {
namespace {

class DaemonCommandsTest : public ScriptFixture {
protected:
    DaemonCommandsTest() {
        ctx.hooks.StartStop = [this](const QString &a) {
            calls << a;
            if (a == "Stop") state.Running = false;
            if (a == "Start") state.Running = true;
        };
        // An empty loadProblem lets the load succeed; other text makes it fail with that text as
        // the reason. Generation goes up either way, so an unchanged value shows that no load was
        // tried.
        ctx.hooks.LoadConfiguration = [this](QString &why) {
            calls << "Load";
            ++state.Generation;
            why = loadProblem;
            return loadProblem.isEmpty();
        };
        ctx.hooks.ShutdownDaemon = [this] { calls << "Shutdown"; };
        RegisterDaemonCommands(interp, ctx, [this](bool on) { calls << (on ? "wake on" : "wake off"); });
        after = AddFake("after", {"After"});
    }
    void Script(const QStringList &line) { state.CurrentDirsifter = AddDirsifter("D", {line, {"After"}}); }
    QStringList calls;
    QString loadProblem; // what the load says when it keeps the configuration
    std::shared_ptr<FakePlugin> after;
    Sandbox box;
};

TEST_F(DaemonCommandsTest, LoadConfigSwitchesFilesAndEndsTheScript) {
    const QString ini = box.write("other.ini", "[CONFIGURATION]\n");
    Script({"LoadConfig", ini});
    interp.ExecuteCommandScript();
    // The wake-up goes off before the stop and comes back only after the start, so it is off for
    // the whole time the configuration is being replaced.
    EXPECT_EQ(calls, (QStringList{"wake off", "Stop", "Load", "Start", "wake on"}));
    EXPECT_EQ(state.ConfigurationPath, ini);
    EXPECT_TRUE(state.AbortRound);
    EXPECT_TRUE(Has("Loading configuration-file [" + ini + "]", 0));
    EXPECT_TRUE(after->executed.isEmpty());
}

TEST_F(DaemonCommandsTest, LoadConfigOfAMissingOrHiddenFileChangesNothing) {
    // Three ways of being no usable file: absent, hidden by a leading dot, and a folder. Each is
    // turned down before the first hook, so the daemon is not even stopped. The line has type 1,
    // whereas a file that is there but cannot be loaded gives type 2.
    for (const QString &path : {box.file("missing.ini"), box.write(".hidden.ini", "x"), box.path()}) {
        SCOPED_TRACE(path.toStdString());
        calls.clear();
        state.CommandFailed = false;
        state.ConfigurationPath = "/etc/brv5.ini";
        Script({"LOADCONFIG", path});
        interp.ExecuteCommandScript();
        EXPECT_TRUE(calls.isEmpty());
        EXPECT_EQ(state.ConfigurationPath, "/etc/brv5.ini");
        EXPECT_TRUE(Has("ERROR_LOADCONFIG: Configuration-file [" + path + "] not found!", 1));
        EXPECT_TRUE(state.CommandFailed);
        EXPECT_TRUE(after->executed.isEmpty()) << "LOADCONFIG always ends its script";
    }
}

// A file that exists but cannot be read would load nothing: the command
// fails with the reason and touches nothing, so a job that runs it again and
// again cannot make the daemon reload for ever.
TEST_F(DaemonCommandsTest, LoadConfigThatCannotReadTheFileFailsAndChangesNothing) {
    state.Running = true;
    state.ConfigurationPath = "/etc/brv5.ini";
    const quint64 generation = state.Generation;
    Script({"LOADCONFIG", test::UnreadableFile()});
    interp.ExecuteCommandScript();
    EXPECT_TRUE(calls.isEmpty()) << calls.join(',').toStdString();
    EXPECT_TRUE(state.Running);
    EXPECT_EQ(state.Generation, generation);
    // Unlike after a load, the round still works on the table it began with, so only this script
    // ends and not the round.
    EXPECT_FALSE(state.AbortRound);
    EXPECT_EQ(state.ConfigurationPath, "/etc/brv5.ini");
    // The reason is taken from strerror() because its wording depends on the C library and the
    // locale.
    EXPECT_TRUE(Has("ERROR_LOADCONFIG: Could not load configuration-file [" + test::UnreadableFile() + "] [" +
                        QString::fromLocal8Bit(std::strerror(EIO)) + "]",
                    2));
    EXPECT_TRUE(state.CommandFailed);
    EXPECT_TRUE(after->executed.isEmpty()) << "LOADCONFIG always ends its script";
}

// The file went bad between the look and the load: the load kept the
// configuration, and the command says so the same way.
TEST_F(DaemonCommandsTest, LoadConfigWhoseLoadKeptTheConfigurationFails) {
    const QString ini = box.write("other.ini", "[CONFIGURATION]\n");
    loadProblem = "Permission denied";
    state.ConfigurationPath = "/etc/brv5.ini";
    Script({"LOADCONFIG", ini});
    interp.ExecuteCommandScript();
    // The same five calls as for a good load: start and wake-up must follow a failed load too, or
    // the daemon would stay stopped.
    EXPECT_EQ(calls, (QStringList{"wake off", "Stop", "Load", "Start", "wake on"}));
    EXPECT_EQ(state.ConfigurationPath, "/etc/brv5.ini") << "later reloads read the file in force";
    EXPECT_TRUE(Has("ERROR_LOADCONFIG: Could not load configuration-file [" + ini + "] [Permission denied]", 2));
    EXPECT_TRUE(state.CommandFailed);
}

TEST_F(DaemonCommandsTest, StopAndEndDaemonStopProcessingAndTheScript) {
    // The setting governs only the announcements: the calls are the same for 1 and 0, but the two
    // lines appear only with 1.
    for (int autoLog : {1, 0}) {
        calls.clear();
        monitor.lines.clear();
        state.Running = true;
        state.Settings.AUTOLOGINTERNALCOMMANDS = autoLog;
        // Lower case here and mixed case below: command names are matched without regard to case.
        Script({"stopdaemon"});
        interp.ExecuteCommandScript();
        Script({"EndDaemon"});
        state.Running = true;
        interp.ExecuteCommandScript();
        // One Stop comes from each script, as EndDaemon stops processing before it shuts down.
        EXPECT_EQ(calls, (QStringList{"Stop", "Stop", "Shutdown"}));
        EXPECT_TRUE(after->executed.isEmpty());
        EXPECT_EQ(Has("Stopping daemon.....", 0), autoLog == 1);
        EXPECT_EQ(Has("Shutting down daemon.....", 0), autoLog == 1);
    }
}

TEST_F(DaemonCommandsTest, FailuresAreLoggedAndSetCommandFailed) {
    // ShutdownDaemon does not throw, so the error of EndDaemon also comes from the stop that
    // precedes the shutdown.
    ctx.hooks.StartStop = [](const QString &) { throw std::runtime_error("no way"); };
    const QString ini = box.write("x.ini", "x");
    struct Case {
        QStringList line;
        QString message;
    };
    for (const Case &c : {Case{{"StopDaemon"}, "ERROR: Could not stop daemon [no way]"},
                          Case{{"EndDaemon"}, "ERROR: Could not shutdown daemon [no way]"},
                          Case{{"LoadConfig", ini}, "ERROR_LOADCONFIG: Could not load configuration-file [" + ini + "] [no way]"}}) {
        state.CommandFailed = false;
        calls.clear();
        Script(c.line);
        state.Dirsifters[state.CurrentDirsifter].CommandCount = 1; // no later line to clear the flag
        interp.ExecuteCommandScript();
        EXPECT_TRUE(Has(c.message, 2)) << c.message.toStdString();
        EXPECT_TRUE(state.CommandFailed);
    }
    // This is the list of the last row, LoadConfig. The throwing hook records nothing and Load was
    // not reached, yet the wake-up is back on.
    EXPECT_EQ(calls, (QStringList{"wake off", "wake on"})) << "the wake-up timer is switched on again";
}

} // namespace
} // namespace brv::test
