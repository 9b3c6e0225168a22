/*
 * Runs the built NT program as a child process, first with -install and then with -uninstall, and
 * checks the unit file, the systemctl calls and the messages it leaves. Everything the program
 * reads or writes is led into a sandbox through environment variables. The uninstall relies on the
 * unit that the install left.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "common/registry_store.h"
#include "ntservice/service_settings.h"
#include "ntservice_support.h"

using namespace brv;
using namespace brv::test;

// The NT build itself, run as an administrator would: -install leaves an
// enabled unit that starts this very program with the configuration, and
// -uninstall takes it away again. Neither run may touch the real system.
TEST(ServiceProgram, InstallThenUninstallWithTheRealProgram) {
    Sandbox box;
    const QString units = box.file(QStringLiteral("units"));
    const QString systemctl = writeStandInSystemctl(box);
    // Stored before the program starts, which finds the same file through BRIMVALE_REGISTRY. The
    // name decides the unit file, here BrimTest.service.
    RegistryStore(box.file(QStringLiteral("registry")))
        .Write(kServiceRegistryKey, QStringLiteral("ServiceName"), QStringLiteral("BrimTest"));
    // A marker password: it must not turn up in the unit file.
    RegistryStore(box.file(QStringLiteral("registry")))
        .Write(kServiceLogonRegistryKey, QStringLiteral("LogonPassword"), QStringLiteral("NeverWritten7"));

    // Starts from the caller's environment and then replaces what would lead to the user's own
    // folders.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRIMVALE_REGISTRY"), box.file(QStringLiteral("registry")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), box.file(QStringLiteral("runtime")));
    env.insert(QStringLiteral("HOME"), box.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), box.file(QStringLiteral("config")));
    // Lets Qt start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("BRIMVALE_SYSTEMD_UNIT_DIR"), units);
    env.insert(QStringLiteral("BRIMVALE_SYSTEMCTL"), systemctl);
    env.insert(QStringLiteral("windir"), box.file(QStringLiteral("win")));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // The test may itself run under systemd, and the child must not inherit that socket.
    env.remove(QStringLiteral("NOTIFY_SOCKET"));
    const QString program = QStringLiteral(BRIMVALE_BIN_DIR "/brvd-nt");

    // Gives the exit code, or -1 for a crash or a run longer than 30 seconds. A child that hangs
    // is killed and waited for, so none is left over.
    const auto run = [&](const QString &arg, QString *err) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, {arg});
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            return -1;
        }
        *err = QString::fromLocal8Bit(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };

    QString err;
    ASSERT_EQ(run(QStringLiteral("-install"), &err), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Brimvale Daemon Service Installed"))) << err.toStdString();
    const QString unitFile = units + QStringLiteral("/BrimTest.service");
    const QString unit = QString::fromUtf8(readFile(unitFile));
    // The program appears by its canonical path, with links resolved, and the configuration is
    // brv5.ini in the folder named by windir. Both are quoted.
    EXPECT_TRUE(unit.contains(QStringLiteral("ExecStart=\"") + QFileInfo(program).canonicalFilePath() +
                              QStringLiteral("\" \"") + box.file(QStringLiteral("win/brv5.ini")) + QStringLiteral("\"")))
        << unit.toStdString();
    EXPECT_FALSE(unit.contains(QStringLiteral("NeverWritten7")));
    EXPECT_TRUE(readFile(box.file(QStringLiteral("calls.txt"))).contains("[enable][BrimTest.service]"));

    ASSERT_EQ(run(QStringLiteral("-uninstall"), &err), 0) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("Brimvale Daemon Service Removed"))) << err.toStdString();
    // The uninstall must delete the file as well as disable the unit.
    EXPECT_FALSE(QFileInfo::exists(unitFile));
    EXPECT_TRUE(readFile(box.file(QStringLiteral("calls.txt"))).contains("[disable][BrimTest.service]"));
}
