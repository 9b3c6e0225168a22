/*
 * Checks how NtService drives a service control by using one that only writes down each call and,
 * on request, throws. Most tests build a ServiceFixture, set stored values or a failure, call one
 * entry point and compare control.calls, the single list that the host callbacks write to as well.
 * Tests of the daemon's command-line step wire the layer into a whole Daemon and go through
 * DaemonMain instead. Results that are not calls are read from the daemon state, the recorded
 * message bar or captured standard error.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <functional>
#include <memory>

#include "common/registry_store.h"
#include "core/daemon.h"
#include "core/log_writer.h"
#include "core/run_state.h"
#include "ntservice/nt_service.h"
#include "ntservice/service_settings.h"
#include "ntservice_support.h"

using namespace brv;
using namespace brv::test;

namespace {

// A daemon's state, log and run state with the service layer on a
// recording control; waits, the tray and the program's end are recorded in
// the same list as the control's calls, so their order shows.
struct ServiceFixture {
    // Builds for the NT build unless told otherwise. No Daemon object runs its start-up here, so
    // the state flags it would leave are set by hand.
    explicit ServiceFixture(bool ntBuild = true)
        : state(BuildInfo{ntBuild}), clock(QDateTime(QDate(2024, 1, 1), QTime(12, 0))), log(state, ports, clock),
          runState(state, ports, log) {
        // Attached after log was built from ports, so the tests that read bar.lines rely on log
        // seeing this later change.
        ports.MessageBar = &bar;
        state.MessageBarShown = true;
        state.DaemonInitialized = true;
    }
    // The host callbacks capture the fixture, so it must outlive the returned service. Each call
    // opens the same registry file in the sandbox, so values a test writes there first are the
    // ones the service reads.
    std::unique_ptr<NtService> make(const QString &commandLine = QString()) {
        ServiceHost h;
        h.CommandLine = [commandLine] { return commandLine; };
        // The call is recorded first, then the real run state changes, and only then does the hook
        // run. A test hook therefore acts while the service layer is still inside its StartStop
        // call.
        h.StartStop = [this](const QString &a) {
            control.calls << QStringLiteral("StartStop ") + a;
            runState.StartStop(a);
            if (onStartStop) onStartStop(a);
        };
        // Only raises the flag and tears nothing down, so a test can still look at the state after
        // a shutdown.
        h.ShutdownDaemon = [this] {
            control.calls << QStringLiteral("shutdown");
            state.ShuttingDown = true;
        };
        h.RemoveSystemTray = [this] { control.calls << QStringLiteral("tray removed"); };
        // Returns at once, so a "wait 5" costs no time. The hook stands for whatever may happen
        // during the real wait.
        h.WaitSeconds = [this](int s) {
            control.calls << QStringLiteral("wait %1").arg(s);
            if (onWait) onWait();
        };
        h.EndProgram = [this] { control.calls << QStringLiteral("end"); };
        // Read at the time of the call, so a test may change windowsNT after make.
        h.IsWindowsNT = [this] { return windowsNT; };
        return std::make_unique<NtService>(state, log, control, h, RegistryStore(box.file(QStringLiteral("registry"))));
    }
    // Both values are needed for the service run: auto-start switched on, and state 3 to choose
    // the service.
    void autoStartState(int state3) {
        state.Settings.AUTOSTART = 1;
        state.Settings.AUTOSTARTSTATE = state3;
    }

    // The order of these members matters: they are built from top to bottom, and log needs state,
    // ports and clock, while runState needs log as well. The sandbox comes first so that its
    // folder outlives everything that uses it.
    Sandbox box;
    DaemonState state;
    DaemonPorts ports;
    LineRecorder bar;
    FixedClock clock;
    LogWriter log;
    RunState runState;
    RecordingControl control;
    bool windowsNT = true;
    std::function<void()> onWait;
    std::function<void(const QString &)> onStartStop;
};

// What applying the settings records when the registry is empty. There is no password and no group
// entry, because those are passed on only when stored. Other tests put this list in front of their
// own calls or skip its length.
const QStringList kDefaultSettings = {
    QStringLiteral("name=Brimvale"),   QStringLiteral("display=Brimvale"), QStringLiteral("account=LocalSystem"),
    QStringLiteral("depends=RPCSS"),   QStringLiteral("mode=manual")};

} // namespace

TEST(ServiceSettings, StartupModeConversion) {
    // The match is by exact spelling: "Automatic" and "AUTO" become "auto", but "automatic" comes
    // back unchanged. An empty value counts as manual.
    const struct { const char *stored, *mode; } cases[] = {
        {"", "manual"}, {"Automatic", "auto"}, {"AUTO", "auto"}, {"Disabled", "disabled"},
        {"automatic", "automatic"}, {"Manual", "manual"}};
    for (const auto &c : cases)
        EXPECT_EQ(ConvertStartupMode(QString::fromLatin1(c.stored)), QString::fromLatin1(c.mode)) << c.stored;
}

TEST(ServiceSettings, AppliedInOrderWithOptionalValuesOnlyWhenSet) {
    ServiceFixture f;
    RegistryStore store(f.box.file(QStringLiteral("registry")));
    // Logon values live under the key without the maker level; the same
    // names under the service key are not read.
    store.Write(QStringLiteral("Software\\Brimvale\\Daemon\\Service"), QStringLiteral("LogonAccount"), QStringLiteral("brvuser"));
    // The key is spelled out rather than taken from a constant, so a change of the path that is
    // read makes this test fail.
    store.Write(QStringLiteral("Software\\Brimvale\\Daemon\\Service"), QStringLiteral("LogonPassword"), QStringLiteral("pw"));
    store.Write(kServiceRegistryKey, QStringLiteral("LogonAccount"), QStringLiteral("wrong"));
    store.Write(kServiceRegistryKey, QStringLiteral("ServiceName"), QStringLiteral("Svc"));
    store.Write(kServiceRegistryKey, QStringLiteral("DisplayName"), QStringLiteral("Shown"));
    store.Write(kServiceRegistryKey, QStringLiteral("DependOnService"), QStringLiteral("net"));
    store.Write(kServiceRegistryKey, QStringLiteral("DependOnGroup"), QStringLiteral("grp"));
    store.Write(kServiceRegistryKey, QStringLiteral("StartupMode"), QStringLiteral("Automatic"));
    f.make()->ApplyServiceSettings();
    // Comparing the whole list fixes the order too: the password follows the account, and the
    // group follows the dependencies. The mode arrives converted, "Automatic" as "auto".
    EXPECT_EQ(f.control.calls, (QStringList{QStringLiteral("name=Svc"), QStringLiteral("display=Shown"),
                                           QStringLiteral("account=brvuser"), QStringLiteral("password=pw"),
                                           QStringLiteral("depends=net"), QStringLiteral("group=grp"),
                                           QStringLiteral("mode=auto")}));

    // An empty registry must give the defaults and leave out the optional calls altogether, rather
    // than make them with empty text.
    ServiceFixture empty;
    empty.make()->ApplyServiceSettings();
    EXPECT_EQ(empty.control.calls, kDefaultSettings);
}

// With installed at 0 the calls after the settings are "installed?", "install", "wait 2", "tray
// removed", "end". With 1, "uninstall" comes between the question and the install, with no wait
// between the two.
TEST(ServiceCommandLine, InstallRemovesAnInstalledServiceFirstThenEnds) {
    for (qint32 installed : {0, 1}) {
        ServiceFixture f;
        f.control.installed = installed;
        // The capture has to be closed by GetCapturedStderr before the next one starts, since
        // GoogleTest allows one at a time.
        testing::internal::CaptureStderr();
        EXPECT_TRUE(f.make()->HandleServiceCommand(QStringLiteral("-install")));
        const std::string err = testing::internal::GetCapturedStderr();
        QStringList expected = kDefaultSettings;
        expected << QStringLiteral("installed?");
        if (installed) expected << QStringLiteral("uninstall");
        expected << QStringLiteral("install") << QStringLiteral("wait 2") << QStringLiteral("tray removed")
                 << QStringLiteral("end");
        EXPECT_EQ(f.control.calls, expected);
        EXPECT_NE(err.find("Brimvale Daemon: Brimvale Daemon Service Installed"), std::string::npos) << err;
    }
}

// The control answers 0 to IsInstalled here, yet the uninstall is still called. The expected list
// has no "installed?" entry, so this switch does not even ask.
TEST(ServiceCommandLine, UninstallRunsWhetherInstalledOrNot) {
    ServiceFixture f;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(f.make()->HandleServiceCommand(QStringLiteral("-uninstall")));
    const std::string err = testing::internal::GetCapturedStderr();
    QStringList expected = kDefaultSettings;
    expected << QStringLiteral("uninstall") << QStringLiteral("wait 2") << QStringLiteral("tray removed")
             << QStringLiteral("end");
    EXPECT_EQ(f.control.calls, expected);
    EXPECT_NE(err.find("Brimvale Daemon Service Removed"), std::string::npos) << err;
}

// A refused call makes the handler return false, which tells the daemon that the switch was not
// carried out. "name" fails in the settings, before any install is tried. "install" does not trip
// on the "installed?" question, because the control compares the whole word.
TEST(ServiceCommandLine, FailingControlShowsTheErrorAndStartUpGoesOn) {
    for (const char *member : {"install", "uninstall", "name"}) {
        ServiceFixture f;
        f.control.failOn = QString::fromLatin1(member);
        const QString cmd = f.control.failOn == QLatin1String("uninstall") ? QStringLiteral("-uninstall")
                                                                             : QStringLiteral("-install");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(f.make()->HandleServiceCommand(cmd)) << member;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("BRVD-ERROR: ERROR: [control refused ") + member + "]"), std::string::npos) << err;
        // The end must not be reached after a failure, or the daemon would stop instead of going
        // on with its start-up.
        EXPECT_FALSE(f.control.calls.contains(QStringLiteral("end"))) << member;
        EXPECT_EQ(err.find("Service Installed"), std::string::npos);
    }
}

// Through the daemon's own command-line step: the switches are the service
// layer's only in the NT build and only written exactly so.
TEST(ServiceCommandLine, DaemonHandsOnlyTheExactSwitchesToTheServiceLayer) {
    // Other letter case or a trailing blank is enough to make the argument an ordinary one, which
    // is then taken as the configuration path.
    const struct { const char *arg; bool nt; bool handed; } cases[] = {
        {"-install", true, true}, {"-uninstall", true, true}, {"-INSTALL", true, false}, {"-install ", true, false}};
    for (const auto &c : cases) {
        Sandbox box;
        DaemonPorts ports;
        FixedClock clock(QDateTime(QDate(2024, 1, 1), QTime(12, 0)));
        Daemon::Options options;
        options.Build.NtBuild = c.nt;
        options.Arguments = {QString::fromLatin1(c.arg)};
        options.StartupWaitMs = 0;
        // The daemon lives inside the test process here, so a stop must not end that process.
        options.EndProcessOnStop = false;
        Daemon daemon(options, ports, clock);
        RecordingControl control;
        // Starts from the daemon's own host and replaces two callbacks: the wait, so that the test
        // does not sleep, and the program's end, so that it becomes an entry in the list.
        ServiceHost host = DaemonServiceHost(daemon, ports);
        host.WaitSeconds = [](int) {};
        host.EndProgram = [&control] { control.calls << QStringLiteral("end"); };
        NtService service(daemon.state(), daemon.log(), control, host, RegistryStore(box.file(QStringLiteral("registry"))));
        // Must be set before DaemonMain, which works through the arguments and asks this handler.
        daemon.SetServiceCommandHandler([&service](const QString &t) { return service.HandleServiceCommand(t); });
        testing::internal::CaptureStderr();
        const bool started = daemon.DaemonMain();
        testing::internal::GetCapturedStderr();
        // A switch that was handled makes DaemonMain return false, as there is nothing left to
        // start.
        EXPECT_EQ(started, !c.handed) << c.arg;
        EXPECT_EQ(control.calls.contains(QStringLiteral("end")), c.handed) << c.arg;
        // The argument is kept exactly as written, so "-install " keeps its trailing blank in the
        // path.
        if (!c.handed) {
            EXPECT_EQ(daemon.state().ConfigurationPath, QString::fromLatin1(c.arg));
        }
    }
}

// Unlike "-INSTALL", a proper switch that failed is not reused as a file name: the daemon starts
// and reads its default configuration.
TEST(ServiceCommandLine, FailedSwitchKeepsTheDefaultConfiguration) {
    Sandbox box;
    DaemonPorts ports;
    FixedClock clock(QDateTime(QDate(2024, 1, 1), QTime(12, 0)));
    Daemon::Options options;
    options.Build.NtBuild = true;
    options.Arguments = {QStringLiteral("-install")};
    options.StartupWaitMs = 0;
    options.EndProcessOnStop = false;
    Daemon daemon(options, ports, clock);
    RecordingControl control;
    control.failOn = QStringLiteral("install");
    ServiceHost host = DaemonServiceHost(daemon, ports);
    host.WaitSeconds = [](int) {};
    NtService service(daemon.state(), daemon.log(), control, host, RegistryStore(box.file(QStringLiteral("registry"))));
    daemon.SetServiceCommandHandler([&service](const QString &t) { return service.HandleServiceCommand(t); });
    testing::internal::CaptureStderr();
    EXPECT_TRUE(daemon.DaemonMain());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("BRVD-ERROR: ERROR: [control refused install]"), std::string::npos) << err;
    EXPECT_EQ(daemon.state().ConfigurationPath, DefaultConfigurationPath());
}

// The settings are applied first, then come the wait, the start call and the running call. The run
// state changes only after the control has answered the running call, here with 1.
TEST(ServiceAutoStart, RunsAsServiceWhenTheControlSaysRunning) {
    ServiceFixture f;
    f.autoStartState(3);
    f.make()->AutoStartService();
    QStringList expected = kDefaultSettings;
    expected << QStringLiteral("wait 5") << QStringLiteral("start")
             << QStringLiteral("running 0 Brimvale - Service Started") << QStringLiteral("StartStop Start");
    EXPECT_EQ(f.control.calls, expected);
    EXPECT_TRUE(f.state.ServiceMode);
    EXPECT_TRUE(f.state.Running);
    // The hidden start/stop button is off while the service runs.
    EXPECT_FALSE(f.runState.View().StartStopButtonEnabled);
    // An assertion that stops the test, because the next line reads the first entry.
    ASSERT_EQ(f.bar.lines.size(), 1);
    EXPECT_TRUE(f.bar.lines[0].endsWith(QStringLiteral("AutoStarting - Service"))) << f.bar.lines[0].toStdString();
}

// Each row breaks one condition of the service run. The call list must stay empty, so not even the
// settings may be applied.
TEST(ServiceAutoStart, OnlyTheNtBuildOnAServicePlatformWithStateThree) {
    const struct { bool nt; bool windowsNT; int autostart; int stateValue; bool logs; } cases[] = {
        {true, false, 1, 3, false},  // no service platform: nothing at all
        {false, true, 1, 3, false},  // the other build ignores state 3
        {true, true, 0, 3, false},   // auto-start off
        {true, true, 1, 2, false},   // another state is the shared auto-start's
    };
    for (const auto &c : cases) {
        ServiceFixture f(c.nt);
        f.windowsNT = c.windowsNT;
        f.state.Settings.AUTOSTART = c.autostart;
        f.state.Settings.AUTOSTARTSTATE = c.stateValue;
        f.make()->AutoStartService();
        EXPECT_TRUE(f.control.calls.isEmpty()) << f.control.calls.join(QLatin1Char(',')).toStdString();
        EXPECT_TRUE(f.bar.lines.isEmpty());
        EXPECT_FALSE(f.state.Running);
    }
}

// An answer of 0 means the program is not running as a service. The line about the auto-start is
// already logged by then, but the daemon neither starts nor shuts down, and the start button stays
// usable.
TEST(ServiceAutoStart, RunningCallAnsweringZeroLeavesTheDaemonIdle) {
    ServiceFixture f;
    f.autoStartState(3);
    f.control.runningAnswer = 0;
    f.make()->AutoStartService();
    EXPECT_FALSE(f.state.ServiceMode);
    EXPECT_FALSE(f.state.Running);
    EXPECT_FALSE(f.control.calls.contains(QStringLiteral("shutdown")));
    EXPECT_EQ(f.bar.lines.size(), 1);
    EXPECT_TRUE(f.runState.View().StartStopButtonEnabled);
}

// A switch still on the command line when the service run begins takes another path than
// HandleServiceCommand: it waits 1 instead of 2, shuts the daemon down before the end, and asks
// before an uninstall too. With "-uninstall" and nothing installed, only the question, the
// shutdown and the end remain.
TEST(ServiceAutoStart, InstallAndUninstallLeftOverFromAFailedCommandLine) {
    const struct { const char *cmd; qint32 installed; QStringList tail; } cases[] = {
        {"-install", 1, {"installed?", "uninstall", "wait 1", "install", "wait 1", "shutdown", "end"}},
        {"-install", 0, {"installed?", "install", "wait 1", "shutdown", "end"}},
        {"-uninstall", 1, {"installed?", "uninstall", "wait 1", "shutdown", "end"}},
        {"-uninstall", 0, {"installed?", "shutdown", "end"}},
    };
    for (const auto &c : cases) {
        ServiceFixture f;
        f.control.installed = c.installed;
        // Calls RunAsService directly, so the auto-start settings need not be set.
        f.make(QString::fromLatin1(c.cmd))->RunAsService();
        // Skips the settings calls at the front of the list, which are the same in every row.
        EXPECT_EQ(f.control.calls.mid(kDefaultSettings.size()), c.tail) << c.cmd;
        EXPECT_FALSE(f.state.Running);
    }
}

// The control throws from the running call, before the run state is touched, so StartStop is never
// reached.
TEST(ServiceAutoStart, ControlErrorShowsServiceErrorAndShutsDown) {
    ServiceFixture f;
    f.autoStartState(3);
    f.control.failOn = QStringLiteral("running");
    testing::internal::CaptureStderr();
    f.make()->AutoStartService();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("SERVICE ERROR: ERROR-SERVICE: Brimvale Service Error: control refused running"),
              std::string::npos)
        << err;
    // The shutdown has to be asked for before the wait, not after it.
    EXPECT_EQ(f.control.calls.mid(f.control.calls.size() - 2),
              (QStringList{QStringLiteral("shutdown"), QStringLiteral("wait 5")}));
    EXPECT_FALSE(f.state.ServiceMode);
    EXPECT_FALSE(f.state.Running);
}

// The service run has to look at ShuttingDown again after its wait. Otherwise it would report
// itself running and start a daemon that is already ending.
TEST(ServiceAutoStart, AnEndDuringTheWaitStandsAndNothingStarts) {
    ServiceFixture f;
    f.autoStartState(3);
    // The wait is where a signal or a menu may end the daemon.
    f.onWait = [&f] { f.state.ShuttingDown = true; };
    f.make()->AutoStartService();
    EXPECT_FALSE(f.control.calls.contains(QStringLiteral("running 0 Brimvale - Service Started")));
    EXPECT_FALSE(f.state.ServiceMode);
    EXPECT_FALSE(f.state.Running);
}

TEST(ServiceStop, StopEventLeavesServiceModeStopsReportsAndShutsDown) {
    ServiceFixture f;
    f.autoStartState(3);
    // Kept in a variable because the service must still exist when the control raises its stop
    // event.
    const auto service = f.make();
    service->AutoStartService();
    ASSERT_TRUE(f.state.Running);
    // Drops the calls of the start, so that the comparison below covers the stop alone.
    f.control.calls.clear();
    f.control.RaiseStop();
    // The run state is stopped before the control is told "stopped", and the shutdown comes last.
    // The list is complete as soon as RaiseStop returns, so the event is handled within that call.
    EXPECT_EQ(f.control.calls,
              (QStringList{QStringLiteral("StartStop Stop"), QStringLiteral("stopped"), QStringLiteral("shutdown")}));
    EXPECT_FALSE(f.state.ServiceMode);
    EXPECT_FALSE(f.state.Running);
}

// A second stop request while the first one waits (its run-state change
// waits on the Configuration Manager and runs events) changes nothing.
TEST(ServiceStop, ASecondStopRequestDuringTheStopChangesNothing) {
    ServiceFixture f;
    f.autoStartState(3);
    const auto service = f.make();
    service->AutoStartService();
    ASSERT_TRUE(f.state.Running);
    f.control.calls.clear();
    bool raised = false;
    // Set only after the start, so that it meets the stop's StartStop call. The flag lets it raise
    // one more stop; without it, a second request that got through would call the hook again
    // without end.
    f.onStartStop = [&](const QString &) {
        if (raised) return;
        raised = true;
        f.control.RaiseStop();
    };
    f.control.RaiseStop();
    // The same list as for a single stop: each step appears once although two stops were raised.
    EXPECT_EQ(f.control.calls,
              (QStringList{QStringLiteral("StartStop Stop"), QStringLiteral("stopped"), QStringLiteral("shutdown")}));
    EXPECT_TRUE(f.state.ShuttingDown);
}

TEST(ServiceStop, AFailingStepStillEndsTheDaemon) {
    ServiceFixture f;
    f.autoStartState(3);
    const auto service = f.make();
    service->AutoStartService();
    // Set after the start, so that only the stop runs into it. The control writes the call down
    // and then throws.
    f.control.failOn = QStringLiteral("stopped");
    f.control.calls.clear();
    f.control.RaiseStop();
    // The shutdown must follow even though the step before it threw, or the process would stay
    // behind with its work stopped.
    EXPECT_EQ(f.control.calls.last(), QStringLiteral("shutdown"));
    EXPECT_TRUE(f.bar.lines.last().contains(QStringLiteral("ERROR-SERVICE: Brimvale Service Error: control refused stopped")));
}
