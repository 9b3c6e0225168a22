#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>

#include "system_support.h"

using namespace brv::test;

namespace {

// Runs a program to its end; its exit code, or -1 when it did not end.
int runToEnd(const QString &program, const QStringList &args, const QProcessEnvironment &env, QString *output) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

// Installed the way a Linux user installs it, into a prefix of its own: the
// programs with their Plugins folder, links in bin, the example
// configuration; then the installed daemon runs a configuration that needs
// its plug-in, and -install names the installed program in its unit.
TEST(Install, TheInstalledDaemonRunsWithItsPlugInsAndInstallsItsOwnUnit) {
    const QString cmake = QStringLiteral(BRIMVALE_CMAKE_COMMAND);
    if (!QFileInfo(cmake).isExecutable()) GTEST_SKIP() << "cmake is not at " << cmake.toStdString();
    Sandbox box;
    const QString prefix = box.file(QStringLiteral("prefix"));
    QString out;
    ASSERT_EQ(runToEnd(cmake, {QStringLiteral("--install"), QStringLiteral(BRIMVALE_BUILD_DIR), QStringLiteral("--prefix"), prefix},
                       QProcessEnvironment::systemEnvironment(), &out),
              0)
        << out.toStdString();

    // Programs and plug-ins together, links to the programs in bin.
    for (const char *name : {"brvd-nt", "brvd-nont", "BrimvaleMon"}) {
        SCOPED_TRACE(name);
        const QFileInfo link(prefix + QStringLiteral("/bin/") + QLatin1String(name));
        EXPECT_TRUE(link.isSymLink());
        EXPECT_EQ(link.canonicalFilePath(),
                  QFileInfo(prefix + QStringLiteral("/lib/brimvale/") + QLatin1String(name)).canonicalFilePath());
        EXPECT_TRUE(QFileInfo(link.canonicalFilePath()).isExecutable());
    }
    EXPECT_TRUE(QFileInfo::exists(prefix + QStringLiteral("/lib/brimvale/Plugins/sample.so")));
    EXPECT_TRUE(QFileInfo::exists(prefix + QStringLiteral("/share/brimvale/examples/brv5.ini")));

    // The installed daemon, started through its link, finds its plug-in and
    // runs a script that uses it.
    const QByteArray root = box.path().toLatin1();
    QDir(box.path()).mkpath(QStringLiteral("inbox"));
    const QString ini = box.write(
        QStringLiteral("brv5.ini"),
        "; installed\n[CONFIGURATION]\nLOGDIRECTORY=" + root + "/logs\nENABLELOGGING=1\nMAXLINESLOGFILE=0\n"
        "AUTOLOGINTERNALCOMMANDS=1\nPOLLINGRATE=1\nAUTOSTART=1\nAUTOSTARTSTATE=2\n"
        "[Inbox]\nTRIGGER=FILE\nSCANDIRECTORY=" + root + "/inbox\nINPUTFILTER=*\nINTERVAL=1\nSTABLETIMER=-1\nENABLED=1\n"
        "COMMAND=FileLength]~[<SCANPATHFILENAME>]~[1\n"
        "COMMAND=IfThenElse]~[<LV1>]~[Equals]~[7]~[False]~[]~[False]~[True]~[" + root +
        "/outbox]~[False]~[False]~[False]~[]~[False]~[False]~[]~[False]~[False]~[0]~[0]~[1]~[]~[]\n");
    QProcess daemon;
    daemon.setProcessEnvironment(daemonEnvironment(box));
    daemon.start(prefix + QStringLiteral("/bin/brvd-nont"), {ini});
    ASSERT_TRUE(daemon.waitForStarted());
    const QString systemLog = box.file(QStringLiteral("logs/System.log"));
    EXPECT_TRUE(waitForLines(systemLog, {QStringLiteral("1 Plugins loaded"), QStringLiteral("Processing Started")}, 30000))
        << readLines(systemLog).join(QLatin1Char('\n')).toStdString();
    box.write(QStringLiteral("inbox/seven.txt"), "7 bytes");
    const QString moved = box.file(QStringLiteral("outbox/seven.txt"));
    for (int i = 0; i < 300 && !QFile::exists(moved); ++i) QThread::msleep(100);
    EXPECT_TRUE(QFile::exists(moved)) << readLines(box.file(QStringLiteral("logs/DS1_Inbox.log"))).join(QLatin1Char('\n')).toStdString();
    ::kill(static_cast<pid_t>(daemon.processId()), SIGTERM);
    EXPECT_TRUE(daemon.waitForFinished(20000));

    // -install from the installed copy, through its link: the unit runs the
    // installed program itself. A stand-in systemctl records its calls.
    const QString calls = box.file(QStringLiteral("calls.txt"));
    const QString systemctl = box.write(
        QStringLiteral("tools/systemctl"),
        QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> '%1'; done\necho >> '%1'\nexit 0\n")
            .arg(calls)
            .toLocal8Bit());
    QFile::setPermissions(systemctl, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = daemonEnvironment(box);
    env.insert(QStringLiteral("BRIMVALE_SYSTEMD_UNIT_DIR"), box.file(QStringLiteral("units")));
    env.insert(QStringLiteral("BRIMVALE_SYSTEMCTL"), systemctl);
    env.insert(QStringLiteral("windir"), box.path());
    env.remove(QStringLiteral("NOTIFY_SOCKET"));
    ASSERT_EQ(runToEnd(prefix + QStringLiteral("/bin/brvd-nt"), {QStringLiteral("-install")}, env, &out), 0)
        << out.toStdString();
    const QStringList units = QDir(box.file(QStringLiteral("units"))).entryList({QStringLiteral("*.service")});
    ASSERT_EQ(units.size(), 1) << out.toStdString();
    const QString unit = QString::fromUtf8(readFile(box.file(QStringLiteral("units/")) + units.first()));
    const QString installed = QFileInfo(prefix + QStringLiteral("/lib/brimvale/brvd-nt")).canonicalFilePath();
    EXPECT_TRUE(unit.contains(QStringLiteral("ExecStart=\"") + installed + QLatin1Char('"'))) << unit.toStdString();
    EXPECT_FALSE(unit.contains(QStringLiteral(BRIMVALE_BIN_DIR))) << unit.toStdString();
    EXPECT_TRUE(readFile(calls).contains("[enable]"));
}
