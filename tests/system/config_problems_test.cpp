// Configuration files the daemon cannot use, met by the real program.
#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "system_support.h"

using namespace brv::test;

namespace {

// Runs the daemon on a configuration until its standard error holds the
// text (or the time is up), then stops it; what it wrote there.
QString standardErrorUntil(const Sandbox &box, const QString &ini, const QString &text) {
    QProcess p;
    p.setProcessEnvironment(daemonEnvironment(box));
    p.start(daemonBinary(), {ini});
    if (!p.waitForStarted()) return QString();
    QString err;
    QElapsedTimer t;
    t.start();
    while (!err.contains(text) && t.elapsed() < 20000) {
        p.waitForReadyRead(200);
        err += QString::fromLocal8Bit(p.readAllStandardError());
    }
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    if (!p.waitForFinished(10000)) p.kill(), p.waitForFinished(2000);
    return err + QString::fromLocal8Bit(p.readAllStandardError());
}

int count(const QString &file, const QString &text) { return readLines(file).filter(text).size(); }

} // namespace

// Before there is a log (its folder may be named in the very file that could
// not be read) the problem is said on standard error, once.
TEST(DaemonProcess, ProblemsBeforeThereIsALogAreSaidOnStandardError) {
    Sandbox box;
    const QString scrambled = box.write(QStringLiteral("scrambled.ini"), "5B434F4E46494755524154494F4E5D\r\n");
    const QString keyFile = box.file(QStringLiteral("registry/scrambler.key"));
    struct Case {
        QString ini;
        QString line;
        QByteArray key; // the key file's text; empty: no key file
    };
    const Case cases[] = {
        {UnreadableFile(), QStringLiteral("WARNING: Could not read configuration-file [") + UnreadableFile() +
                               QStringLiteral("] [") + QString::fromLocal8Bit(std::strerror(EIO)) +
                               QStringLiteral("], configuration kept")},
        {scrambled, QStringLiteral("SCRAMBLER: scrambled text cannot be read: there is no key file ") + keyFile},
        // The key is 20 letters and digits: this one cannot be it.
        {scrambled,
         QStringLiteral("SCRAMBLER: scrambled text cannot be read: the key file ") + keyFile +
             QStringLiteral(" is not used because its first line is not a key of 20 letters and digits"),
         "abc\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ini.toStdString());
        QFile::remove(keyFile);
        if (!c.key.isEmpty()) {
            box.write(QStringLiteral("registry/scrambler.key"), c.key);
            QFile::setPermissions(keyFile, QFile::ReadOwner | QFile::WriteOwner);
        }
        const QString err = standardErrorUntil(box, c.ini, c.line);
        EXPECT_EQ(err.count(c.line), 1) << err.toStdString();
    }
}

// A start-up job that switches to a file the daemon cannot read fails once;
// the jobs in force go on, and nothing is reloaded.
TEST(DaemonProcess, StartUpJobLoadingAnUnreadableFileRunsOnce) {
    Sandbox box;
    const QString logs = box.file(QStringLiteral("logs"));
    const QString ini = box.write(QStringLiteral("brv5.ini"),
                                  "; loop\r\n[CONFIGURATION]\r\nLOGDIRECTORY=" + logs.toUtf8() +
                                      "\r\nENABLELOGGING=1\r\nMAXLINESLOGFILE=0\r\nPOLLINGRATE=1\r\nAUTOSTART=1\r\n"
                                      "AUTOSTARTSTATE=2\r\nAUTOLOGINTERNALCOMMANDS=1\r\n"
                                      "[Tick]\r\nTRIGGER=TIME\r\nINTERVAL=1\r\nENABLED=1\r\n"
                                      "[Boot]\r\nTRIGGER=TIME\r\nINTERVAL=*ON-STARTUP*\r\nENABLED=1\r\n"
                                      "COMMAND=LOADCONFIG]~[" + UnreadableFile().toUtf8() + "\r\n");
    QProcess p;
    p.setProcessEnvironment(daemonEnvironment(box));
    p.start(daemonBinary(), {ini});
    ASSERT_TRUE(p.waitForStarted());
    const QString tick = logs + QStringLiteral("/DS1_Tick.log");
    const QString boot = logs + QStringLiteral("/DS2_Boot.log");
    const QString executing = QStringLiteral("Executing commands of Dirsifter [");
    // Five runs of the other job: rounds enough for a loop to show.
    QElapsedTimer t;
    t.start();
    while (count(tick, executing) < 5 && t.elapsed() < 30000) QThread::msleep(100);
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    if (!p.waitForFinished(10000)) p.kill(), p.waitForFinished(2000);
    const QString system = readLines(logs + QStringLiteral("/System.log")).join(QLatin1Char('\n'));
    EXPECT_GE(count(tick, executing), 5) << system.toStdString();
    EXPECT_EQ(count(boot, executing), 1);
    EXPECT_FALSE(system.contains(QStringLiteral("Reloading configuration"))) << system.toStdString();
}
