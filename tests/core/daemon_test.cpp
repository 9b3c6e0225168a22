#include <gtest/gtest.h>

#include "core/daemon.h"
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
