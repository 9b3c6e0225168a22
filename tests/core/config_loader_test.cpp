#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <functional>
#include <utility>

#include "core/config_loader.h"
#include "core/log_window.h"
#include "core/log_writer.h"
#include "core/null_ports.h"
#include "core/registry_settings.h"
#include "core/run_state.h"
#include "test_support.h"
#include "window_fakes.h"

using namespace brv;
using brv::test::FakeLogList;
using brv::test::FakeMainWindow;
using brv::test::FakeMessageBar;

namespace {

class FakeEngine : public NullEngine {
public:
    void StartProcessing() override { calls << QStringLiteral("start"); }
    void StopTimers() override { calls << QStringLiteral("stop"); }
    void EnableWakeupTimer(bool) override { calls << QStringLiteral("wakeup"); }
    bool EndBusyPause() override {
        if (busyPause) calls << QStringLiteral("end pause");
        return std::exchange(busyPause, false);
    }
    QStringList calls;
    bool busyPause = false; // a busy round's pause that would start processing
};

class FakeManager : public NullManagerLink {
public:
    void LoadAccessList() override { ++accessListLoads; }
    void SendManagerRunState(bool running) override {
        told << (running ? QStringLiteral("START") : QStringLiteral("STOP"));
        // What arrives while the link waits for the acknowledgement, once.
        if (const auto inWait = std::exchange(duringWait, nullptr)) inWait();
    }
    int accessListLoads = 0;
    QStringList told;
    std::function<void()> duringWait;
};

// Records every line and passes it on to the log window, so a test sees
// the lines a load clears from the window as well.
class Recorder : public LogBuffers {
public:
    explicit Recorder(LogWindow &w) : window(w) {}
    void AddLogLine(const QString &kind, const QString &message, int mType, const QString &ts, int ds) override {
        lines << message;
        window.AddLogLine(kind, message, mType, ts, ds);
    }
    LogWindow &window;
    QStringList lines;
};

class ConfigLoaderTest : public ::testing::Test {
protected:
    ConfigLoaderTest()
        : log(state, ports, clock), runState(state, ports, log), window(state, ports), registry(state, ports, log),
          recorder(window), loader(state, ports, log, scrambler, &runState, &window, &registry) {
        ports.MainWindow = &main;
        ports.LogList = &list;
        ports.MessageBar = &bar;
        ports.Engine = &engine;
        ports.Manager = &manager;
        log.SetLogBuffers(&recorder);
        state.DaemonInitialized = true;
        state.ConfigurationPath = sandbox.file(QStringLiteral("brv5.ini"));
    }
    void writeConfig(const QByteArray &text) { sandbox.write(QStringLiteral("brv5.ini"), text); }
    QStringList names() const {
        QStringList n;
        for (int i = 0; i < state.DirsifterCount; ++i) n << state.Dirsifters.at(i).SectionName;
        return n;
    }

    test::Sandbox sandbox;
    DaemonState state;
    DaemonPorts ports;
    SystemClock clock;
    Scrambler scrambler;
    LogWriter log;
    RunState runState;
    LogWindow window;
    RegistrySettings registry;
    Recorder recorder;
    ConfigLoader loader;
    FakeMainWindow main;
    FakeLogList list;
    FakeMessageBar bar;
    FakeEngine engine;
    FakeManager manager;
};

const QByteArray kFirst = "; plain\r\n"
                          "[CONFIGURATION]\r\n"
                          "LOGDIRECTORY=/tmp/brv-first\r\n"
                          "POLLINGRATE=5\r\n"
                          "AUTORESTART=06:00\r\n"
                          "GLOBALCONSTANT=a\r\n"
                          "GLOBALCONSTANT=b\r\n"
                          "GLOBALCONSTANT=c\r\n"
                          "[Inbox]\r\n"
                          "ENABLED=1\r\n"
                          "RUNDAYS=1000001\r\n"
                          "[Outbox]\r\n"
                          "ENABLED=0\r\n";

} // namespace

TEST_F(ConfigLoaderTest, AFirstLoadBuildsTheTableAndEverythingOnIt) {
    writeConfig(kFirst);
    EXPECT_EQ(loader.LoadConfiguration(), ConfigLoader::Outcome::Loaded);
    EXPECT_EQ(names(), QStringList({"Inbox", "Outbox"}));
    EXPECT_EQ(state.Dirsifters.at(0).RUNDAYS, QStringLiteral("1000001"));
    EXPECT_EQ(state.Dirsifters.at(1).RUNDAYS, QStringLiteral("1111111"));
    EXPECT_TRUE(state.Dirsifters.at(1).Armed);
    EXPECT_EQ(main.selector, QStringList({"All", "[DS1] Inbox", "[DS2] Outbox"}));
    EXPECT_EQ(main.selected, 0);
    EXPECT_EQ(state.SelectedLog, 0);
    EXPECT_EQ(recorder.lines, QStringList({"Reloading configuration .....", "2 Dirsifters loaded", "Reload complete"}));
    // The window was cleared in the middle: only the last two lines are in it.
    EXPECT_EQ(list.texts(), QStringList({"2 Dirsifters loaded", "Reload complete"}));
    EXPECT_EQ(list.caption, QStringLiteral("[Total Log]"));
    EXPECT_EQ(main.statusTexts, QStringList({"Reloading configuration.....", "Reload complete"}));
    EXPECT_EQ(main.busyDepth, 0);
    EXPECT_TRUE(main.inputEnabled);
    EXPECT_FALSE(state.Reloading);
    EXPECT_FALSE(state.PlainConfiguration);
    EXPECT_EQ(state.LaunchPadTarget, -1);
    EXPECT_EQ(manager.accessListLoads, 1);
    EXPECT_EQ(engine.calls, QStringList({"wakeup"}));
    EXPECT_EQ(window.DirsifterLogBuffers().SlotCount(), 4);
}

TEST_F(ConfigLoaderTest, ReloadTable) {
    struct Case {
        const char *name;
        QByteArray second;          // the file at the reload; empty = deleted
        QStringList jobs;
        QString logDirectory, pollingRate;
        QStringList constants;      // GlobalConstants 1..3
        QString countLine;
    };
    const Case cases[] = {
        {"sections added and removed",
         "; p\r\n[CONFIGURATION]\r\nPOLLINGRATE=9\r\n[Outbox]\r\n[New one]\r\n[Third]\r\n",
         {"Outbox", "New one", "Third"}, "/tmp/brv-first", "9", {"a", "b", "c"}, "3 Dirsifters loaded"},
        {"settings section missing",
         "; p\r\n[Only]\r\nENABLED=1\r\n",
         {"Only"}, "/tmp/brv-first", "5", {"a", "b", "c"}, "1 Dirsifters loaded"},
        {"fewer global constants",
         "; p\r\n[CONFIGURATION]\r\nGLOBALCONSTANT=z\r\n",
         {}, "/tmp/brv-first", "5", {"z", "b", "c"}, "0 Dirsifters loaded"},
        {"file deleted", QByteArray(),
         {"Inbox", "Outbox"}, "/tmp/brv-first", "5", {"a", "b", "c"}, "2 Dirsifters loaded"},
        {"a NUL is a character of its line, even in a comment", QByteArray("; p|\r\n[N|L]\r\n;|\r\n").replace('|', '\0'),
         {QString::fromLatin1("N\0L", 3)}, "/tmp/brv-first", "5", {"a", "b", "c"}, "1 Dirsifters loaded"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DaemonState fresh;
        fresh.ConfigurationPath = state.ConfigurationPath;
        fresh.DaemonInitialized = true;
        state = fresh;
        writeConfig(kFirst);
        loader.LoadConfiguration();
        ASSERT_EQ(state.DirsifterCount, 2);
        if (c.second.isEmpty()) QFile::remove(state.ConfigurationPath);
        else writeConfig(c.second);
        recorder.lines.clear();
        const quint64 generation = state.Generation;

        EXPECT_EQ(loader.Reload(), ConfigLoader::Outcome::Loaded);
        EXPECT_EQ(names(), c.jobs);
        EXPECT_EQ(state.Settings.LOGDIRECTORY, c.logDirectory);
        EXPECT_EQ(state.Settings.POLLINGRATE, c.pollingRate);
        EXPECT_EQ(QStringList({state.GlobalConstants[1], state.GlobalConstants[2], state.GlobalConstants[3]}), c.constants);
        EXPECT_TRUE(recorder.lines.contains(c.countLine)) << recorder.lines.join('|').toStdString();
        EXPECT_EQ(recorder.lines.last(), QStringLiteral("Reload complete"));
        EXPECT_GT(state.Generation, generation);
        QStringList selector{QStringLiteral("All")};
        for (int i = 0; i < c.jobs.size(); ++i) selector << QStringLiteral("[DS%1] ").arg(i + 1) + c.jobs.at(i);
        EXPECT_EQ(main.selector, selector);
    }
}

TEST_F(ConfigLoaderTest, AFileThatCannotBeReadIsKeptAndSaysSoInTheLog) {
    writeConfig(kFirst);
    loader.LoadConfiguration();
    // It opens, and then fails part-way; nothing may be thrown away for it.
    state.ConfigurationPath = test::UnreadableFile();
    recorder.lines.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(loader.Reload(), ConfigLoader::Outcome::Kept);
    const std::string err = testing::internal::GetCapturedStderr();
    const QString why = QString::fromLocal8Bit(std::strerror(EIO));
    EXPECT_EQ(loader.LastProblem(), why);
    ASSERT_GE(recorder.lines.size(), 2);
    EXPECT_EQ(recorder.lines.at(1), QStringLiteral("WARNING: Could not read configuration-file [") + test::UnreadableFile() +
                                        QStringLiteral("] [") + why + QStringLiteral("], configuration kept"));
    EXPECT_EQ(names(), QStringList({"Inbox", "Outbox"}));
    EXPECT_EQ(err, "") << "with a log there is nothing to say elsewhere";
    writeConfig(kFirst);
    state.ConfigurationPath = sandbox.file(QStringLiteral("brv5.ini"));
    EXPECT_EQ(loader.Reload(), ConfigLoader::Outcome::Loaded);
    EXPECT_EQ(loader.LastProblem(), QString());
}

// Before start-up has switched logging on, the note goes to standard error
// at once and into the log once there is one.
TEST_F(ConfigLoaderTest, AFileThatCannotBeReadAtStartUpIsSaidOnStandardError) {
    state.DaemonInitialized = false;
    state.ConfigurationPath = test::UnreadableFile();
    testing::internal::CaptureStderr();
    EXPECT_EQ(loader.LoadConfiguration(), ConfigLoader::Outcome::Kept);
    const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
    const QString note = QStringLiteral("WARNING: Could not read configuration-file [") + test::UnreadableFile() +
                         QStringLiteral("] [") + QString::fromLocal8Bit(std::strerror(EIO)) +
                         QStringLiteral("], configuration kept");
    EXPECT_EQ(err, note + QLatin1Char('\n'));
    EXPECT_TRUE(recorder.lines.isEmpty());
    state.DaemonInitialized = true;
    loader.ReportPendingNote();
    loader.ReportPendingNote();
    EXPECT_EQ(recorder.lines, QStringList{note});
}

TEST_F(ConfigLoaderTest, ReloadStopsAndStartsOnlyARunningDaemon) {
    writeConfig(kFirst);
    loader.Reload();
    EXPECT_FALSE(engine.calls.contains(QStringLiteral("stop")));
    EXPECT_FALSE(engine.calls.contains(QStringLiteral("start")));
    EXPECT_FALSE(state.Running);

    engine.calls.clear();
    runState.StartStop(QStringLiteral("Start"));
    engine.calls.clear();
    recorder.lines.clear();
    loader.Reload();
    EXPECT_EQ(engine.calls, QStringList({"stop", "wakeup", "start"}));
    EXPECT_TRUE(state.Running);
    EXPECT_EQ(recorder.lines.first(), QStringLiteral("Daemon stopped"));
}

TEST_F(ConfigLoaderTest, AReloadAskedForInsideALoadIsIgnored) {
    writeConfig(kFirst);
    QList<ConfigLoader::Outcome> nested;
    // The selector is refilled in the middle of the load; a click on
    // "Reload" at that moment must not rebuild the table under it.
    main.onSelector = [&] {
        nested << loader.Reload() << loader.LoadConfiguration();
        loader.RunPendingReload();
    };
    EXPECT_EQ(loader.Reload(), ConfigLoader::Outcome::Loaded);
    main.onSelector = nullptr;
    EXPECT_EQ(nested, QList<ConfigLoader::Outcome>({ConfigLoader::Outcome::Ignored, ConfigLoader::Outcome::Ignored}));
    EXPECT_EQ(recorder.lines.count(QStringLiteral("Reload complete")), 1);
    EXPECT_EQ(recorder.lines.count(QStringLiteral("Reloading configuration .....")), 1);
    EXPECT_EQ(names(), QStringList({"Inbox", "Outbox"}));
    EXPECT_FALSE(loader.ReloadPending());
    EXPECT_FALSE(state.Reloading);
}

TEST_F(ConfigLoaderTest, AReloadDuringARoundOrAScriptWaitsForItToUnwind) {
    struct Case { const char *name; bool pollBusy; int scriptDepth; };
    const Case cases[] = {{"polling round", true, 0}, {"script", false, 1}, {"nested script", false, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(kFirst);
        loader.LoadConfiguration();
        runState.StartStop(QStringLiteral("Start"));
        writeConfig("; p\r\n[Changed]\r\n");
        state.PollBusy = c.pollBusy;
        state.ScriptDepth = c.scriptDepth;
        const quint64 generation = state.Generation;
        engine.calls.clear();

        EXPECT_EQ(loader.Reload(), ConfigLoader::Outcome::Deferred);
        // Processing stops at once: a script's loop (an endless DOWHILE)
        // ends on a stop, and only then can the script unwind.
        EXPECT_FALSE(state.Running);
        EXPECT_EQ(engine.calls, QStringList({"stop"}));
        EXPECT_EQ(loader.LoadConfiguration(), ConfigLoader::Outcome::Deferred);
        EXPECT_EQ(state.Generation, generation);
        EXPECT_EQ(names(), QStringList({"Inbox", "Outbox"}));
        EXPECT_TRUE(loader.ReloadPending());

        if (c.scriptDepth > 1) {
            // The inner script returns; the outer one still walks the table.
            --state.ScriptDepth;
            loader.RunPendingReload();
            EXPECT_EQ(names(), QStringList({"Inbox", "Outbox"}));
        }
        state.PollBusy = false;
        state.ScriptDepth = 0;
        loader.RunPendingReload();
        EXPECT_EQ(names(), QStringList({"Changed"}));
        EXPECT_FALSE(loader.ReloadPending());
        EXPECT_TRUE(state.Running);
        EXPECT_EQ(engine.calls, QStringList({"stop", "wakeup", "start"}));
        loader.RunPendingReload(); // nothing left to run
        EXPECT_EQ(engine.calls.size(), 3);
        runState.StartStop(QStringLiteral("Stop"));
    }
}

// A reload that waits for a script keeps processing stopped until it has
// loaded, whoever would start it meanwhile (a click on Start, a busy round's
// pause that ends with a start), and then starts it once.
TEST_F(ConfigLoaderTest, AWaitingReloadKeepsProcessingStoppedUntilItHasLoaded) {
    struct Case {
        const char *name;
        bool runningAtRequest;
        bool busyPause;         // a busy round has stopped processing for its pause
        bool startedWhileWaiting;
        bool runningAtEnd;
    } cases[] = {
        {"asked while running", true, false, false, true},
        {"asked during a busy pause", false, true, false, true},
        {"started again while it waits", true, false, true, true},
        {"asked while stopped", false, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(kFirst);
        loader.LoadConfiguration();
        if (c.runningAtRequest) runState.StartStop(QStringLiteral("Start"));
        writeConfig("; p\r\n[Changed]\r\n");
        state.ScriptDepth = 1;
        engine.busyPause = c.busyPause;
        engine.calls.clear();
        EXPECT_EQ(loader.Reload(), ConfigLoader::Outcome::Deferred);
        EXPECT_FALSE(state.Running);
        EXPECT_EQ(engine.calls.contains(QStringLiteral("end pause")), c.busyPause);
        EXPECT_FALSE(engine.busyPause) << "the pause was ended, not left to start processing";
        if (c.startedWhileWaiting) {
            runState.StartStop(QStringLiteral("Start"));
            loader.RunPendingReload();
            EXPECT_FALSE(state.Running) << "stopped again while the script is under way";
        }
        loader.RunPendingReload();
        EXPECT_TRUE(loader.ReloadPending());
        EXPECT_EQ(names(), QStringList({"Inbox", "Outbox"}));
        engine.calls.clear();
        state.ScriptDepth = 0;
        loader.RunPendingReload();
        EXPECT_EQ(names(), QStringList({"Changed"}));
        EXPECT_FALSE(loader.ReloadPending());
        EXPECT_EQ(state.Running, c.runningAtEnd);
        EXPECT_EQ(engine.calls.count(QStringLiteral("start")), c.runningAtEnd ? 1 : 0);
        EXPECT_FALSE(engine.calls.contains(QStringLiteral("stop")));
        runState.StartStop(QStringLiteral("Stop"));
    }
}

// A shutdown while the reload waits drops it: nothing loads or starts.
TEST_F(ConfigLoaderTest, AShutdownDropsAWaitingReload) {
    writeConfig(kFirst);
    loader.LoadConfiguration();
    runState.StartStop(QStringLiteral("Start"));
    writeConfig("; p\r\n[Changed]\r\n");
    state.ScriptDepth = 1;
    EXPECT_EQ(loader.Reload(), ConfigLoader::Outcome::Deferred);
    state.ShuttingDown = true;
    state.ScriptDepth = 0;
    engine.calls.clear();
    loader.RunPendingReload();
    EXPECT_FALSE(loader.ReloadPending());
    EXPECT_EQ(names(), QStringList({"Inbox", "Outbox"}));
    EXPECT_FALSE(state.Running);
    EXPECT_TRUE(engine.calls.isEmpty());
}

TEST_F(ConfigLoaderTest, AReloadWhileStoppedIsNotHeldByAHaltedRound) {
    writeConfig(kFirst);
    loader.LoadConfiguration();
    // A round that noticed a stop between files leaves PollBusy set until
    // the next start; nothing walks the table any more.
    state.PollBusy = true;
    state.Running = false;
    writeConfig("; p\r\n[Changed]\r\n");
    EXPECT_EQ(loader.Reload(), ConfigLoader::Outcome::Loaded);
    EXPECT_EQ(names(), QStringList({"Changed"}));
    EXPECT_FALSE(loader.ReloadPending());
    EXPECT_FALSE(state.Running);
}

TEST_F(ConfigLoaderTest, APendingReloadAlsoRunsFromItsOwnTimer) {
    writeConfig("; p\r\n[Later]\r\n");
    state.ScriptDepth = 1;
    loader.Reload();
    state.ScriptDepth = 0;
    // Nobody reports the end of the round; the safety net picks it up.
    test::WaitUntil([&] { return !loader.ReloadPending(); }, 5000);
    EXPECT_EQ(names(), QStringList({"Later"}));
}

TEST_F(ConfigLoaderTest, AFailureStopsTheLoadWithABoxAndNothingLogged) {
    writeConfig(kFirst);
    main.onSelector = [] { throw std::runtime_error("boom"); };
    testing::internal::CaptureStderr();
    EXPECT_EQ(loader.Reload(), ConfigLoader::Outcome::Loaded);
    const std::string err = testing::internal::GetCapturedStderr();
    main.onSelector = nullptr;
    EXPECT_NE(err.find("RELOAD ERROR: ERROR DURING RELOAD [boom]"), std::string::npos) << err;
    EXPECT_FALSE(state.Reloading);
    EXPECT_FALSE(state.PlainConfiguration);
    EXPECT_EQ(main.busyDepth, 0);
    EXPECT_FALSE(recorder.lines.contains(QStringLiteral("Reload complete")));
    EXPECT_FALSE(main.statusTexts.contains(QStringLiteral("Reload complete")));
    // What was read before the failing step stays.
    EXPECT_EQ(names(), QStringList({"Inbox", "Outbox"}));
    EXPECT_EQ(manager.accessListLoads, 0);
    // And the next load works.
    EXPECT_EQ(loader.Reload(), ConfigLoader::Outcome::Loaded);
    EXPECT_TRUE(recorder.lines.contains(QStringLiteral("Reload complete")));
}

TEST_F(ConfigLoaderTest, EveryLoadReadsTheLayoutAgain) {
    writeConfig(kFirst);
    WriteRegistrySetting(kDaemonRegistryKey, QStringLiteral("BufferSize"), QStringLiteral("2"));
    loader.LoadConfiguration();
    EXPECT_EQ(state.LogBufferSize, 2);
    for (int i = 0; i < 5; ++i) log.WriteLog(QStringLiteral("S"), QStringLiteral("x%1").arg(i));
    EXPECT_EQ(list.texts(), QStringList({"x3", "x4"}));
    WriteRegistrySetting(kDaemonRegistryKey, QStringLiteral("BufferSize"), QStringLiteral("0"));
    loader.Reload();
    EXPECT_EQ(state.LogBufferSize, 75);
}

// Requests that arrive inside the reload's own steps: the daemon ends in
// the state it last reported. A start inside the reload's stop (the
// Configuration Manager's "save and start") leaves processing on, and the
// table just loaded is armed for it; a stop inside it is kept.
TEST_F(ConfigLoaderTest, ARequestInsideTheReloadsStopIsKept) {
    const struct Case {
        const char *name;
        QStringList inWait;
        bool runningAtEnd;
        QStringList engineCalls;
    } cases[] = {
        {"start", {"Start"}, true, {"stop", "start", "wakeup", "start"}},
        {"stop", {"Stop"}, false, {"stop", "wakeup"}},
        {"start and stop", {"Start", "Stop"}, false, {"stop", "start", "stop", "wakeup"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(kFirst);
        loader.LoadConfiguration();
        runState.StartStop(QStringLiteral("Start"));
        writeConfig("; p\r\n[Changed]\r\nENABLED=1\r\n");
        engine.calls.clear();
        manager.duringWait = [&] {
            for (const QString &a : c.inWait) runState.StartStop(a);
        };
        EXPECT_EQ(loader.Reload(), ConfigLoader::Outcome::Loaded);
        EXPECT_EQ(names(), QStringList({"Changed"}));
        EXPECT_EQ(state.Running, c.runningAtEnd);
        EXPECT_EQ(engine.calls, c.engineCalls);
        runState.StartStop(QStringLiteral("Stop"));
    }
}

// A stop asked for while a reload waits for a script (the reload has
// stopped processing already) is acknowledged and kept: the load does not
// start processing again, nor tell the Configuration Manager START. The wait
// and its end are each one log line.
TEST_F(ConfigLoaderTest, AStopAskedWhileAReloadWaitsKeepsTheDaemonStopped) {
    writeConfig(kFirst);
    loader.LoadConfiguration();
    runState.StartStop(QStringLiteral("Start"));
    writeConfig("; p\r\n[Changed]\r\n");
    state.ScriptDepth = 1;
    EXPECT_EQ(loader.Reload(), ConfigLoader::Outcome::Deferred);
    EXPECT_EQ(loader.Reload(), ConfigLoader::Outcome::Deferred);
    EXPECT_FALSE(state.Running);
    runState.StartStop(QStringLiteral("Stop"));
    loader.RunPendingReload();
    state.ScriptDepth = 0;
    manager.told.clear();
    engine.calls.clear();
    loader.RunPendingReload();
    EXPECT_EQ(names(), QStringList({"Changed"}));
    EXPECT_FALSE(state.Running);
    EXPECT_FALSE(engine.calls.contains(QStringLiteral("start")));
    EXPECT_TRUE(manager.told.isEmpty());
    EXPECT_EQ(recorder.lines.count(QStringLiteral("Reload waits for the running script to end")), 1);
    EXPECT_EQ(recorder.lines.count(QStringLiteral("Reload goes on: the running script has ended")), 1);
}

// The restart a waiting reload keeps for after its load is taken by the
// load that comes, whether or not it starts anything: left set, it would
// start the daemon at some later reload, over the operator's stop.
TEST_F(ConfigLoaderTest, ARestartIsTakenByTheLoadThatComes) {
    writeConfig(kFirst);
    loader.LoadConfiguration();
    runState.StartStop(QStringLiteral("Start"));
    state.ScriptDepth = 1;
    EXPECT_EQ(loader.Reload(), ConfigLoader::Outcome::Deferred);
    // Started again by hand while the script winds down; the reload then
    // loads with processing on.
    runState.StartStop(QStringLiteral("Start"));
    state.ScriptDepth = 0;
    loader.RunPendingReload();
    EXPECT_FALSE(loader.ReloadPending());
    EXPECT_TRUE(state.Running);
    runState.StartStop(QStringLiteral("Stop"));
    // A later reload while stopped only loads.
    engine.calls.clear();
    EXPECT_EQ(loader.Reload(), ConfigLoader::Outcome::Loaded);
    EXPECT_FALSE(state.Running);
    EXPECT_FALSE(engine.calls.contains(QStringLiteral("start")));
}
