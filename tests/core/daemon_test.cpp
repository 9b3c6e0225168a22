#include <gtest/gtest.h>

#include <QTimer>
#include <memory>

#include "core/daemon.h"
#include "core/null_ports.h"
#include "link_fakes.h"
#include "test_support.h"

using namespace brv;
using brv::test::Sandbox;

// Whatever the command line, start-up either goes on or leaves with the stop
// timer armed; ending it without the timer leaves a program that never ends.
TEST(DaemonStartup, ServiceSwitchesOfTheNtBuildNeverStrandTheProgram) {
    for (const char *sw : {"-install", "-uninstall"}) {
        Sandbox box;
        DaemonPorts ports;
        FixedClock clock(QDateTime(QDate(2024, 1, 1), QTime(12, 0)));
        Daemon::Options options;
        options.Build.NtBuild = true;
        options.Arguments = {QString::fromLatin1(sw)};
        options.StartupWaitMs = 0;
        options.EndProcessOnStop = false;
        Daemon daemon(options, ports, clock);
        testing::internal::CaptureStderr();
        const bool started = daemon.DaemonMain();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(started || daemon.StopTimerArmed()) << sw;
        // The switch failed like a failing service control: a box, and the
        // default configuration path, since the command line was not taken.
        EXPECT_NE(err.find("BRVD-ERROR: ERROR: ["), std::string::npos) << sw << err;
        EXPECT_EQ(daemon.state().ConfigurationPath, DefaultConfigurationPath()) << sw;
    }
}

namespace {

// An engine with plug-ins, one of which was refused before logging was on.
struct EngineWithWarning : NullEngine {
    LogWriter *log = nullptr;
    int PluginCount() const override { return 2; }
    void LogPendingWarnings() override {
        if (log) log->WriteLog(QStringLiteral("S"), QStringLiteral("WARNING-PLUGIN: refused"), 1);
    }
};

struct StartedDaemon {
    Sandbox box;
    DaemonPorts ports;
    EngineWithWarning engine;
    FixedClock clock{QDateTime(QDate(2024, 1, 1), QTime(12, 0))};
    std::unique_ptr<Daemon> daemon;

    explicit StartedDaemon(int startupWaitMs) {
        const QString ini = box.write(QStringLiteral("brv5.ini"),
                                      "; test\r\n[CONFIGURATION]\r\nLOGDIRECTORY=" +
                                          box.file(QStringLiteral("logs")).toLocal8Bit() +
                                          "\r\nENABLELOGGING=1\r\nMAXLINESLOGFILE=0\r\n[Alpha]\r\nDESCRIPTION=a\r\n");
        ports.Engine = &engine;
        Daemon::Options options;
        options.Build.Major = 5;
        options.Build.Minor = 6;
        options.Build.Revision = 1;
        options.Arguments = {ini};
        options.StartupWaitMs = startupWaitMs;
        options.EndProcessOnStop = false;
        daemon = std::make_unique<Daemon>(options, ports, clock);
        engine.log = &daemon->log();
    }
    QStringList messages() const {
        QStringList out;
        for (const QString &l : brv::test::readLines(box.file(QStringLiteral("logs/System.log"))))
            out << l.mid(l.indexOf(QLatin1String("] ")) + 2);
        return out;
    }
};

const QStringList kStartLines{QStringLiteral("Program Started, version 5.6.1"), QStringLiteral("2 Plugins loaded"),
                              QStringLiteral("1 Dirsifters loaded"), QStringLiteral("Daemon initialized")};

} // namespace

TEST(DaemonStartup, StartLinesStayTogetherAndWarningsFollowThem) {
    StartedDaemon d(0);
    ASSERT_TRUE(d.daemon->DaemonMain());
    EXPECT_EQ(d.messages(), kStartLines + QStringList{QStringLiteral("WARNING-PLUGIN: refused")});
}

// An end asked for while the start-up still waits (SIGTERM, a menu) ends in
// order: the start lines, then "Program Stopped." last, and nothing starts.
TEST(DaemonStartup, EndDuringTheStartupWaitIsLoggedLast) {
    StartedDaemon d(400);
    QTimer::singleShot(50, d.daemon.get(), [&d] { d.daemon->EndDaemon(); });
    EXPECT_FALSE(d.daemon->DaemonMain());
    EXPECT_TRUE(d.daemon->StopTimerArmed());
    EXPECT_FALSE(d.daemon->state().Running);
    EXPECT_EQ(d.messages(),
              kStartLines + (QStringList{QStringLiteral("WARNING-PLUGIN: refused"), QStringLiteral("Program Stopped.")}));
}

namespace {

// The Configuration Manager's link as the run-state switch meets it: the
// stop's message waits for an acknowledgement, and events (a second signal,
// a script's ENDDAEMON) run meanwhile.
struct WaitingManager : NullManagerLink {
    std::function<void()> duringStopWait;
    void SendManagerRunState(bool running) override {
        if (!running && duringStopWait) duringStopWait();
    }
};

} // namespace

TEST(DaemonShutdown, AnEndUnderWayIsNotCutShortAndProgramStoppedIsTheLastLine) {
    struct Case {
        const char *name;
        std::function<void(Daemon &)> duringStopWait;
    };
    const Case cases[] = {
        {"a second termination signal", [](Daemon &d) { d.EndDaemon(); }},
        {"a shutdown from elsewhere", [](Daemon &d) { d.ShutdownDaemon(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StartedDaemon d(0);
        WaitingManager manager;
        d.ports.Manager = &manager;
        ASSERT_TRUE(d.daemon->DaemonMain());
        d.daemon->runState().StartStop(QStringLiteral("Start"));
        int calls = 0;
        manager.duringStopWait = [&] {
            ++calls;
            c.duringStopWait(*d.daemon);
        };
        d.daemon->EndDaemon();
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(d.daemon->StopTimerArmed());
        // Whatever still runs before the stop timer's tick writes nothing.
        d.daemon->log().WriteLog(QStringLiteral("S"), QStringLiteral("a reload's last line"));
        d.daemon->EndDaemon();
        d.daemon->ShutdownDaemon();
        EXPECT_EQ(d.messages(), kStartLines + (QStringList{QStringLiteral("WARNING-PLUGIN: refused"),
                                                           QStringLiteral("Daemon stopped"),
                                                           QStringLiteral("Program Stopped.")}));
    }
}

namespace {

struct RecordingMonitor : brv::test::FrameRecordingMonitor {
    bool pending = false;
    bool MonitorConnectPending() const override { return pending; }
};

} // namespace

// The monitor hears of the end when it gets lines, and also when it was
// answered just before the shutdown began and its request for lines comes
// too late to be heard: it counts itself connected either way.
TEST(DaemonShutdown, EveryMonitorThatCountsItselfConnectedHearsTheEnd) {
    struct Case {
        bool linkOn, pending, told;
    };
    const Case cases[] = {{false, false, false}, {true, false, true}, {false, true, true}, {true, true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "forwarding " << c.linkOn << ", connect answered " << c.pending);
        StartedDaemon d(0);
        RecordingMonitor monitor;
        d.ports.Monitor = &monitor;
        ASSERT_TRUE(d.daemon->DaemonMain());
        d.daemon->state().MonitorLinkOn = c.linkOn;
        monitor.pending = c.pending;
        d.daemon->EndDaemon();
        EXPECT_EQ(monitor.frames.contains(QStringLiteral("END>~<DUMMY")), c.told);
    }
}
