/*
 * Starts real child processes through the module runner and checks argument splitting, waiting,
 * time-outs and failed starts. The recorder program writes its pid, open descriptors, stdin and
 * arguments to a file in the sandbox; Record waits for that file and notes the pid in started,
 * from which the destructor kills what still runs. The first test goes through the interpreter,
 * while the other process tests call Run.
 */
#include <QFile>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "engine/user_modules.h"
#include "script_test_support.h"
#include "test_support.h"

namespace brv::test {
namespace {

const QString kRecorder = QStringLiteral(BRIMVALE_BIN_DIR "/brv_argv_recorder");

bool Alive(qint64 pid) {
    // kill() takes 0 and negative numbers for process groups, so they are turned away first; a pid
    // that did not parse comes in as 0.
    if (pid <= 0 || ::kill(pid_t(pid), 0) != 0) return false;
    // A zombie still answers kill(0): look at its state.
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // The program name stands in brackets and may hold spaces or brackets itself, so the last one
    // counts: in 7 (a b) Z it is at 6 and the state at 8.
    const int close = stat.lastIndexOf(')');
    return close < 0 || stat.mid(close + 2, 1) != "Z";
}

class UserModuleTest : public ScriptFixture {
protected:
    ~UserModuleTest() override {
        for (qint64 pid : started)
            if (Alive(pid)) ::kill(pid_t(pid), SIGKILL);
        // Qt reaps what it started once the end is reported.
        test::WaitUntil([&] { return std::none_of(started.begin(), started.end(), Alive); }, 5000);
    }
    // The recorder as a module's program: it records into `name` and then sleeps.
    QString Program(const QString &name, int sleepMs) const {
        return '"' + kRecorder + "\" \"" + box.file(name) + "\" " + QString::number(sleepMs);
    }
    // pid, fd line, stdin line, then the arguments; waits for the record.
    QStringList Record(const QString &name) {
        const QString path = box.file(name);
        // On a time-out the list is empty, so callers must check it before they take r[0].
        if (!test::WaitUntil([&] { return QFile::exists(path); }, 5000)) return {};
        QStringList lines = QString::fromUtf8(readFile(path)).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        if (!lines.isEmpty()) started.push_back(lines.first().toLongLong());
        return lines;
    }
    void Run(const QString &program, int timeout, const QString &args, const QString &wait, const QString &error,
             const QString &terminate) {
        RunUserDefinedModule(ctx, "MOD", program, "Normal", timeout, args, wait, error, terminate,
                             [](QString t) { return t.replace("<FILENAME>", "it's a \"file\"; rm -rf x.txt"); });
    }
    Sandbox box;
    std::vector<qint64> started;
};

TEST_F(UserModuleTest, ArgumentsArriveWholeAndNothingOfTheDaemonLeaks) {
    // A descriptor this process opened without close-on-exec must not reach the program.
    const int leak = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leak, 0);
    state.UserDefinedModules.append(UserDefinedModule{"Record", Program("r", 0), "Hide", 0, "1", "1", "1"});
    state.UserDefinedModuleCount = 1;
    interp.SetExpander([](QString t, int) { return t.replace("<FILENAME>", "it's a \"file\"; rm -rf x.txt"); });
    // The text is split before it is expanded: the first <FILENAME> stands unquoted, yet its value
    // with spaces, quotes and a semicolon arrives as one argument, so four come in all.
    state.CurrentDirsifter =
        AddDirsifter("D", {{"record", R"(<FILENAME> "two words" plain "<FILENAME>.bak")"}});
    interp.ExecuteCommandScript();
    ::close(leak);

    const QStringList r = Record("r");
    ASSERT_EQ(r.size(), 3 + 4);
    EXPECT_EQ(r[1], "fds:");
    EXPECT_EQ(r[2], "stdin:0");
    EXPECT_EQ(r.mid(3), (QStringList{"it's a \"file\"; rm -rf x.txt", "two words", "plain",
                                     "it's a \"file\"; rm -rf x.txt.bak"}));
    EXPECT_TRUE(Has("Running User-Defined Module [RECORD]", 0));
    EXPECT_FALSE(state.CommandFailed);
    EXPECT_FALSE(Alive(r[0].toLongLong())) << "a waited-for program is reaped";
}

TEST_F(UserModuleTest, WithoutWaitingTheProgramRunsOnItsOwn) {
    // None of these three texts counts as a wish to wait: Run returns with the program still
    // asleep, and the time-out of 1 is not applied.
    for (const QString &wait : {QString("0"), QString(), QString("yes")}) {
        // An old record would satisfy Record at once and give the pid of the earlier program.
        QFile::remove(box.file("nw"));
        Run(Program("nw", 30000), 1, "a", wait, "1", "1");
        const QStringList r = Record("nw");
        ASSERT_EQ(r.size(), 4);
        EXPECT_TRUE(Alive(r[0].toLongLong()));
    }
    EXPECT_FALSE(state.CommandFailed);
    EXPECT_FALSE(Has("Module timed-out: terminating....."));
}

TEST_F(UserModuleTest, TimeOutWithTerminateEndsAndReapsTheProgram) {
    struct Case {
        QString error;
        bool failed;
    };
    for (const Case &c : {Case{"1", true}, Case{"0", false}}) {
        SCOPED_TRACE(c.error.toStdString());
        monitor.lines.clear();
        state.CommandFailed = false;
        QFile::remove(box.file("t"));
        // The program would sleep for 30 seconds, so the time-out comes first. The error setting
        // decides only whether that counts as a failure with an error line; the time-out line
        // comes both ways.
        Run(Program("t", 30000), 1, "x", "1", c.error, "1");
        const QStringList r = Record("t");
        ASSERT_FALSE(r.isEmpty());
        EXPECT_FALSE(Alive(r[0].toLongLong()));
        EXPECT_TRUE(Has("Module timed-out: terminating.....", 1));
        EXPECT_EQ(state.CommandFailed, c.failed);
        EXPECT_EQ(Has("ERROR-USER_DEFINED_MODULE: Error during execution of module [MOD] []", 2), c.failed);
    }
}

TEST_F(UserModuleTest, TimeOutWithoutTerminateLeavesTheProgramRunning) {
    // With terminate off, a time-out just ends the waiting and is no failure even with error on;
    // the destructor kills the program.
    Run(Program("k", 30000), 1, "x", "1", "1", "0");
    const QStringList r = Record("k");
    ASSERT_FALSE(r.isEmpty());
    EXPECT_TRUE(Alive(r[0].toLongLong()));
    EXPECT_FALSE(state.CommandFailed);
    EXPECT_FALSE(Has("Module timed-out: terminating....."));
}

TEST_F(UserModuleTest, AProgramThatCannotStartFails) {
    struct Case {
        int autoLog;
        int timeout;
        QString terminate;
        QStringList lines;
    };
    const QString fail = "ERROR-USER_DEFINED_MODULE: Error during execution of module [MOD] []";
    const QString start = "Running User-Defined Module [MOD]";
    const QString timedOut = "Module timed-out: terminating.....";
    // Of these lines, level 1 logs all, 2 only the time-out line and 0 none. The time-out line
    // needs a time-out above 0 and terminate on, but no program that ever started.
    const std::vector<Case> cases{
        {1, 0, "1", {start, fail}},
        {1, 5, "0", {start, fail}},
        {1, 5, "1", {start, timedOut, fail}},
        {2, 5, "1", {timedOut}},
        {0, 5, "1", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.autoLog * 100 + c.timeout);
        monitor.lines.clear();
        state.CommandFailed = false;
        state.Settings.AUTOLOGINTERNALCOMMANDS = c.autoLog;
        Run(box.file("no such program"), c.timeout, "", "1", "0", c.terminate);
        EXPECT_EQ(Messages(), c.lines);
        EXPECT_TRUE(state.CommandFailed);
    }
    state.CommandFailed = false;
    Run("", 0, "x", "0", "", "");
    EXPECT_TRUE(state.CommandFailed) << "an empty program";
}

// Other texts, such as hide in small letters, give the same 1 as Normal.
TEST(StartWindowState, MapsExactNamesOnly) {
    EXPECT_EQ(StartWindowShowCommand("Normal"), 1);
    EXPECT_EQ(StartWindowShowCommand("Hide"), 0);
    EXPECT_EQ(StartWindowShowCommand("Maximize"), 3);
    EXPECT_EQ(StartWindowShowCommand("Minimize"), 6);
    EXPECT_EQ(StartWindowShowCommand("hide"), 1);
    EXPECT_EQ(StartWindowShowCommand(""), 1);
}

} // namespace
} // namespace brv::test
