#include <csignal>

#include "system_support.h"

using namespace brv::test;

namespace {
QByteArray plainConfig(const Sandbox &box) {
    return "; test configuration\r\n[CONFIGURATION]\r\nLOGDIRECTORY=" + box.file(QStringLiteral("logs")).toLatin1() +
           "\nENABLELOGGING=1\nMAXLINESLOGFILE=0\n[Alpha]\nDESCRIPTION=a\n[Beta]\nDESCRIPTION=b\n";
}
} // namespace

TEST(DaemonProcess, StartsLogsInOrderAndStopsOnSigterm) {
    Sandbox box;
    const QString ini = box.write(QStringLiteral("brv5.ini"), plainConfig(box));
    QProcess p;
    p.setProcessEnvironment(daemonEnvironment(box));
    p.start(daemonBinary(), {ini});
    ASSERT_TRUE(p.waitForStarted());
    const QString sys = box.file(QStringLiteral("logs/System.log"));
    ASSERT_TRUE(waitForLines(sys,
                             {QStringLiteral("Program Started, version 5.6.1"), QStringLiteral(" Plugins loaded"),
                              QStringLiteral("2 Dirsifters loaded"), QStringLiteral("Daemon initialized")},
                             20000))
        << readLines(sys).join(QLatin1Char('\n')).toStdString();
    // The configuration load's own lines never appear at start-up.
    EXPECT_FALSE(readLines(sys).join(QLatin1Char('\n')).contains(QStringLiteral("Reloading configuration")));
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    const QStringList lines = readLines(sys);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("] Program Stopped.")));
}

TEST(DaemonProcess, UsageTextForEachHelpSwitch) {
    for (const char *sw : {"-H", "-h", "/H", "/h", "/?", "?"}) {
        Sandbox box;
        QProcess p;
        p.setProcessEnvironment(daemonEnvironment(box));
        p.start(daemonBinary(), {QString::fromLatin1(sw)});
        ASSERT_TRUE(p.waitForFinished(15000)) << sw;
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_TRUE(err.contains(QStringLiteral("Usage: BRVD {inifile}"))) << sw << err.toStdString();
        EXPECT_EQ(p.exitCode(), 0);
    }
}

TEST(DaemonProcess, NonNtBuildEndsAtOnceOnServiceSwitches) {
    Sandbox box;
    QProcess p;
    p.setProcessEnvironment(daemonEnvironment(box));
    p.start(daemonBinary(), {QStringLiteral("-install")});
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_FALSE(QString::fromLocal8Bit(p.readAllStandardError()).contains(QStringLiteral("Usage")));
}
