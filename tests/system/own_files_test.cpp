// The daemon's own files, tried with the real daemon: its log files in a
// folder it scans, and plug-in libraries that kill whoever loads them.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <csignal>

#include "system_support.h"

using namespace brv::test;

namespace {

// Waits until path exists; false at the deadline.
bool waitForFile(const QString &path, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!QFileInfo::exists(path)) {
        if (t.elapsed() >= timeoutMs) return false;
        QThread::msleep(100);
    }
    return true;
}

struct RunningDaemon {
    QProcess p;
    RunningDaemon(const Sandbox &box, const QString &program, const QString &ini,
                  QProcessEnvironment env = QProcessEnvironment()) {
        p.setProcessEnvironment(env.isEmpty() ? daemonEnvironment(box) : env);
        p.start(program, {ini});
    }
    ~RunningDaemon() { endProcess(p); }
};

} // namespace

// Log files inside the folder a job scans are moved like any closed file,
// whether the log writer holds them open between lines (MAXLINESLOGFILE 0)
// or writes them into daily folders.
TEST(OwnLogFiles, LogsInAScannedFolderAreMovedLikeAnyClosedFile) {
    for (const bool daily : {false, true}) {
        SCOPED_TRACE(daily ? "daily folders" : "one folder, no limit");
        Sandbox box;
        const QByteArray root = box.path().toLocal8Bit();
        const QDate today = QDate::currentDate();
        const QByteArray scanned =
            daily ? root + "/logs/" + today.toString(QStringLiteral("yyyy/MM/dd")).toLatin1() : root + "/logs";
        QDir().mkpath(QString::fromLocal8Bit(scanned));
        const QString ini = box.write(
            QStringLiteral("brv5.ini"),
            "; logs in a scanned folder\n[CONFIGURATION]\nLOGDIRECTORY=" + root + "/logs\nENABLELOGGING=1\n"
            "MAXLINESLOGFILE=0\nDAILYLOGGING=" + QByteArray(daily ? "1" : "0") + "\nAUTOLOGINTERNALCOMMANDS=1\n"
            "SHOWUNSTABLEMESSAGES=1\nPOLLINGRATE=1\nAUTOSTART=1\nAUTOSTARTSTATE=2\n[Archive]\nTRIGGER=FILE\n"
            "SCANDIRECTORY=" + scanned + "\nINPUTFILTER=*.log\nINTERVAL=1\nSTABLETIMER=1\nENABLED=1\n" +
                moveCommand(box.file(QStringLiteral("archive"))));
        RunningDaemon daemon(box, daemonBinary(), ini);
        ASSERT_TRUE(daemon.p.waitForStarted(10000));
        const QString archived = box.file(QStringLiteral("archive/System.log"));
        EXPECT_TRUE(waitForFile(archived, 30000))
            << readLines(QString::fromLocal8Bit(scanned) + QStringLiteral("/System.log")).join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(readLines(archived).join(QLatin1Char('\n')).contains(QStringLiteral("Processing Started")));
    }
}

// A damaged library in Plugins (here one whose start-up code crashes, as two
// of six random byte changes of a real one made the dynamic loader do) is
// named in the log, and the daemon starts and runs with the others.
TEST(OwnPlugins, ADamagedLibraryIsNamedAndTheDaemonRuns) {
    Sandbox box;
    // A program folder of its own: the daemon takes Plugins beside itself.
    const QString programs = box.file(QStringLiteral("programs"));
    QDir().mkpath(programs + QStringLiteral("/Plugins"));
    for (const char *name : {"brvd-nont", "brv-plugin-probe"}) {
        const QString to = programs + QLatin1Char('/') + QString::fromLatin1(name);
        ASSERT_TRUE(QFile::copy(daemonBinary(name), to));
    }
    ASSERT_TRUE(QFile::copy(QStringLiteral(BRIMVALE_BIN_DIR "/Plugins/sample.so"), programs + QStringLiteral("/Plugins/sample.so")));
    const QString damaged = programs + QStringLiteral("/Plugins/damaged.so");
    ASSERT_TRUE(QFile::copy(QStringLiteral(BRIMVALE_BUILD_DIR "/test-libraries/odd.so"), damaged));
    const QString ini = writeInboxDaemonConfig(box, "damaged plug-in", "AUTOSTART=1\nAUTOSTARTSTATE=2\nPOLLINGRATE=1\n");
    QProcessEnvironment env = daemonEnvironment(box);
    env.insert(QStringLiteral("BRV_TEST_LIBRARY_DOES"), QStringLiteral("crash"));
    RunningDaemon daemon(box, programs + QStringLiteral("/brvd-nont"), ini, env);
    ASSERT_TRUE(daemon.p.waitForStarted(10000));
    const QString log = box.file(QStringLiteral("logs/System.log"));
    EXPECT_TRUE(waitForLines(log,
                             {QStringLiteral("2 Plugins loaded"), QStringLiteral("Daemon initialized"),
                              QStringLiteral("WARNING: Plugin [") + damaged +
                                  QStringLiteral("] killed the program that tried it first (signal 11)")},
                             30000))
        << readLines(log).join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(waitForLines(log, {QStringLiteral("Processing Started")}, 20000));
    // It runs on.
    EXPECT_FALSE(daemon.p.waitForFinished(2000));
    EXPECT_EQ(daemon.p.state(), QProcess::Running);
}
