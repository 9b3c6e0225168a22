#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/signal_watcher.h"
#include "test_support.h"

using namespace brv;
using brv::test::Sandbox;

// A termination signal that arrives while the program takes itself down
// (after the watcher that turned it into an orderly end is gone) must not
// end the process before its last lines are written.
TEST(SignalWatcher, LeavesTheSignalsItHandledIgnoredWhenItGoes) {
    const int handled[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved[3];
    for (int i = 0; i < 3; ++i) ::sigaction(handled[i], nullptr, &saved[i]);
    { SignalWatcher watcher; }
    for (const int sig : handled) {
        SCOPED_TRACE(sig);
        struct sigaction now {};
        ASSERT_EQ(::sigaction(sig, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
        // Only raised when ignored: a default action would end the test run.
        if (now.sa_handler == SIG_IGN) EXPECT_EQ(::raise(sig), 0);
    }
    for (int i = 0; i < 3; ++i) ::sigaction(handled[i], &saved[i], nullptr);
}
