/*
 * Checks when starting the configuration manager launches a program, when it raises a window that
 * is already open, and where the program is searched for. The fixture points PATH at a sandbox
 * folder of small scripts, and a test sets up programs, registry values and fake windows before it
 * calls StartConfigurationManager. The outcome is read from three traces: the record file the
 * scripts append to, the daemon's log lines and the calls made on the fake windows. PATH and the
 * current directory belong to the whole process, so both are put back afterwards.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include "common/registry_store.h"
#include "common/wait_dispatch.h"
#include "core/config_manager.h"
#include "core/daemon.h"
#include "core_fakes.h"
#include "test_support.h"

using namespace brv;
using brv::test::FakeWindows;
using brv::test::LoggingDaemon;
using brv::test::Sandbox;

namespace {

// PATH holding only the sandbox's bin folder; stand-in programs there append
// their name to a record file.
class ManagerStart : public ::testing::Test {
protected:
    void SetUp() override {
        oldPath_ = qgetenv("PATH");
        bin_ = box_.file(QStringLiteral("bin"));
        QDir().mkpath(bin_);
        // Only the path is set here. The first script to run creates the file, so its existence
        // later means that a program was started.
        record_ = box_.file(QStringLiteral("record"));
        qputenv("PATH", QFile::encodeName(bin_));
        // The version is part of the window title that is looked for, here "Corvath · Brimvale
        // v5.6 · Configuration Manager".
        d_.state.VersionText = QStringLiteral("5.6");
    }
    void TearDown() override { qputenv("PATH", oldPath_); }

    // Writes a shell script that appends its own name and its argument count, so "brv 0" means brv
    // ran with no arguments. The script needs only /bin/sh and the built-in echo, and so still
    // runs with a PATH that holds nothing else.
    QString installProgram(const QString &name, const QString &folder) {
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("#!/bin/sh\necho ") + name.toUtf8() + " $# >> '" + QFile::encodeName(record_) + "'\n");
        f.close();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // The program runs detached: wait (dispatching) until it has written.
    QStringList recorded() {
        // Stops at the first sight of the file and gives up after 100 waits, so a program that
        // does not start cannot hang the test.
        for (int i = 0; i < 100 && !QFile::exists(record_); ++i) WaitTenths(1);
        return test::readLines(record_);
    }
    QStringList logged() const {
        QStringList out;
        for (const auto &l : d_.bar.lines) out << l.text;
        return out;
    }

    Sandbox box_;
    LoggingDaemon d_;
    FakeWindows windows_;
    QByteArray oldPath_;
    QString bin_, record_;
};

} // namespace

TEST_F(ManagerStart, StartsTheDefaultProgramFromPathWhenNoWindowIsOpen) {
    installProgram(QStringLiteral("brv"), bin_);
    StartConfigurationManager(d_.state, d_.log, windows_, RegistryStore());
    EXPECT_EQ(recorded(), QStringList(QStringLiteral("brv 0")));
    EXPECT_EQ(logged(), QStringList(QStringLiteral("[SYS] Start Configuration Manager")));
    EXPECT_TRUE(windows_.calls.isEmpty());
}

TEST_F(ManagerStart, ProgramNameComesFromTheRegistry) {
    installProgram(QStringLiteral("brv"), bin_);
    // Both programs are installed, so a start that ignored the registry would be recorded as "brv
    // 0" and fail the comparison.
    installProgram(QStringLiteral("brv-manager"), bin_);
    RegistryStore registry;
    ASSERT_TRUE(registry.Write(QStringLiteral("Software\\Corvath\\Brimvale\\Daemon"),
                               QStringLiteral("ConfigurationManagerProgram"), QStringLiteral("brv-manager")));
    StartConfigurationManager(d_.state, d_.log, windows_, RegistryStore());
    EXPECT_EQ(recorded(), QStringList(QStringLiteral("brv-manager 0")));
}

TEST_F(ManagerStart, OpenWindowOfTheSameVersionIsBroughtUpInstead) {
    installProgram(QStringLiteral("brv"), bin_);
    // Window 3 differs in the version and window 9 only in letter case. Raising 9 shows that the
    // title is compared without regard to case and that the first manager window is not simply
    // taken.
    windows_.windows = {{3, QStringLiteral("Corvath \u00B7 Brimvale v5.5 \u00B7 Configuration Manager")},
                        {9, QStringLiteral("corvath \u00B7 brimvale v5.6 \u00B7 configuration manager")}};
    StartConfigurationManager(d_.state, d_.log, windows_, RegistryStore());
    EXPECT_EQ(windows_.calls, QStringList({QStringLiteral("show 9"), QStringLiteral("restore 9"),
                                           QStringLiteral("activate 9")}));
    EXPECT_TRUE(logged().isEmpty());
    // A program started by mistake would run detached. Without this pause the check for the record
    // file could pass before the program had written it.
    WaitTenths(2);
    EXPECT_FALSE(QFile::exists(record_));
}

TEST_F(ManagerStart, OnlyAnotherVersionOpenStartsASecondManager) {
    installProgram(QStringLiteral("brv"), bin_);
    windows_.windows = {{3, QStringLiteral("Corvath \u00B7 Brimvale v5.5 \u00B7 Configuration Manager")}};
    StartConfigurationManager(d_.state, d_.log, windows_, RegistryStore());
    EXPECT_EQ(recorded(), QStringList(QStringLiteral("brv 0")));
    EXPECT_TRUE(windows_.calls.isEmpty());
}

TEST_F(ManagerStart, MissingProgramIsNotReported) {
    // The bin folder is empty here. The start is logged all the same, and the failed launch leaves
    // CommandFailed unset, unlike a failed window look-up.
    StartConfigurationManager(d_.state, d_.log, windows_, RegistryStore());
    EXPECT_EQ(logged(), QStringList(QStringLiteral("[SYS] Start Configuration Manager")));
    EXPECT_FALSE(d_.state.CommandFailed);
}

// One look at the window system serves the decision; one that cannot be
// asked is reported as WindowExists reports it, and the manager is started.
TEST_F(ManagerStart, OneLookUpAndAFailedOneStartsTheManager) {
    installProgram(QStringLiteral("brv"), bin_);
    // The look-up fails with this text, which ends up in the error line after the title that was
    // sought. The error comes before the start line because the look-up is made first.
    windows_.failure = QStringLiteral("Cannot open the X display");
    StartConfigurationManager(d_.state, d_.log, windows_, RegistryStore());
    EXPECT_EQ(windows_.lookups, 1);
    EXPECT_EQ(recorded(), QStringList(QStringLiteral("brv 0")));
    EXPECT_EQ(logged(), QStringList({QStringLiteral("[DS1] ERROR: Error in WindowExists [Corvath \u00B7 Brimvale v5.6 "
                                                    "\u00B7 Configuration Manager] [Cannot open the X display]"),
                                     QStringLiteral("[SYS] Start Configuration Manager")}));
    EXPECT_TRUE(d_.state.CommandFailed);
}

// The daemon asks its one window system, the one the program made, every
// time: no connection of its own per click.
TEST(ManagerWindow, TheDaemonAsksTheProgramsOneWindowSystem) {
    Sandbox box;
    DaemonPorts ports;
    FakeWindows windows;
    windows.windows = {{4, QStringLiteral("Corvath \u00B7 Brimvale v5.6 \u00B7 Configuration Manager")}};
    ports.Windows = &windows;
    FixedClock clock(QDateTime(QDate(2024, 1, 1), QTime(12, 0)));
    Daemon::Options options;
    // Major 5 and minor 6 give the "v5.6" in the title of window 4, so both calls raise that
    // window.
    options.Build.Major = 5;
    options.Build.Minor = 6;
    Daemon daemon(options, ports, clock);
    daemon.ShowConfigurationManager();
    daemon.ShowConfigurationManager();
    EXPECT_EQ(windows.lookups, 2);
    EXPECT_EQ(windows.calls, QStringList({QStringLiteral("show 4"), QStringLiteral("restore 4"), QStringLiteral("activate 4"),
                                          QStringLiteral("show 4"), QStringLiteral("restore 4"), QStringLiteral("activate 4")}));
}

TEST_F(ManagerStart, NeverFoundThroughTheCurrentDirectory) {
    // A program of that name in the current directory, with "." and an empty
    // entry (both meaning the current directory) on PATH.
    // The current directory is a folder of the test's own for the while.
    const QString cwd = box_.file(QStringLiteral("cwd"));
    ASSERT_TRUE(QDir().mkpath(cwd));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwd));
    // Runs on an early exit from a failed ASSERT too, and before the sandbox that holds the folder
    // is destroyed.
    const auto back = qScopeGuard([&before] { QDir::setCurrent(before); });
    const QString name = QStringLiteral("brvcm-cwd");
    const QString inCwd = installProgram(name, QDir::currentPath());
    // The entries are ".", an empty one, a relative folder and an absolute folder that does not
    // exist. The script lies in the current directory alone, so finding it would mean that a
    // relative entry was followed.
    qputenv("PATH", QByteArray(".::relative/bin:") + QFile::encodeName(box_.file(QStringLiteral("none"))));
    EXPECT_EQ(FindProgram(name), QString());
    EXPECT_EQ(FindProgram(QStringLiteral("./") + name), QString());
    EXPECT_EQ(FindProgram(inCwd), inCwd); // an absolute path is taken as written
}
