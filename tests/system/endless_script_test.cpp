// Scripts that never end by themselves, met by the real daemon: a reload
// still gets through, and a variable that feeds itself stays bounded.
#include <QDirIterator>
#include <QNetworkDatagram>
#include <QUdpSocket>
#include <csignal>

#include "system_support.h"

using namespace brv::test;

namespace {

const QByteArray kKey = "L00perReloadKey20chr";

// Every line of every log file in <box>/logs holding text.
int countInLogs(const Sandbox &box, const QString &text) {
    int n = 0;
    QDirIterator it(box.file(QStringLiteral("logs")), {QStringLiteral("*.log")}, QDir::Files);
    while (it.hasNext()) n += readLines(it.next()).filter(text).size();
    return n;
}

QString allLogs(const Sandbox &box) {
    QString all;
    QDirIterator it(box.file(QStringLiteral("logs")), {QStringLiteral("*.log")}, QDir::Files);
    while (it.hasNext()) {
        const QString file = it.next();
        all += file + QLatin1Char('\n') + readLines(file).join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    return all;
}

// Resident memory of a process in kB, or -1.
qint64 residentKb(qint64 pid) {
    for (const QString &line : readLines(QStringLiteral("/proc/%1/status").arg(pid)))
        if (line.startsWith(QLatin1String("VmRSS:"))) return line.section(QLatin1Char(' '), 1, -1, QString::SectionSkipEmpty).section(QLatin1Char(' '), 0, 0).toLongLong();
    return -1;
}

// SIGTERM, and the orderly end: exit 0 with "Program Stopped." last.
::testing::AssertionResult endsInOrderOnSigterm(QProcess &daemon, const QString &systemLog) {
    ::kill(static_cast<pid_t>(daemon.processId()), SIGTERM);
    if (!daemon.waitForFinished(10000)) {
        daemon.kill();
        daemon.waitForFinished(2000);
        return ::testing::AssertionFailure() << "no end within 10 s of SIGTERM";
    }
    const QStringList lines = readLines(systemLog);
    if (daemon.exitStatus() != QProcess::NormalExit || daemon.exitCode() != 0 || lines.isEmpty() ||
        !lines.last().endsWith(QStringLiteral("] Program Stopped.")))
        return ::testing::AssertionFailure() << "exit " << daemon.exitCode() << ", last line "
                                             << (lines.isEmpty() ? std::string() : lines.last().toStdString());
    return ::testing::AssertionSuccess();
}

QByteArray settings(const Sandbox &box, const QByteArray &more) {
    return "[CONFIGURATION]\nLOGDIRECTORY=" + box.path().toLocal8Bit() +
           "/logs\nENABLELOGGING=1\nMAXLINESLOGFILE=0\nAUTOLOGINTERNALCOMMANDS=1\nPOLLINGRATE=1\n"
           "AUTOSTART=1\nAUTOSTARTSTATE=2\n" + more;
}

} // namespace

// A DOWHILE that waits for files in an empty folder as long as 1 equals 1
// never ends by itself; a Configuration Manager's RELOAD stops processing,
// which ends the loop, loads the new file once the script has unwound and
// starts processing again. The round that never ends makes the next polling
// tick busy, and the busy path pauses processing for a minute: a reload
// asked during that pause does not wait for it.
TEST(EndlessScript, AManagerReloadEndsAnEndlessDoWhileAndLoadsTheNewFile) {
    const struct {
        const char *name;
        int pollingRate;
        const char *askAfter; // a line in the logs
    } cases[] = {
        {"while the loop runs", 3, "Running Dirsifter <Waiter> while [1] <Equals> [1]"},
        {"during the busy pause", 1, "Busy!!!"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        ASSERT_TRUE(allowOnlyLoopback(box, kKey));
        const quint16 managerPort = freePort();
        ASSERT_NE(managerPort, 0);
        QDir().mkpath(box.file(QStringLiteral("empty")));
        const QByteArray more = "REMOTEACCESSPORT=" + QByteArray::number(managerPort) +
                                "\nCOMMUNICATIONTIMEOUT=3000\nPOLLINGRATE=" + QByteArray::number(c.pollingRate) + "\n";
        const QByteArray waiter = "[Waiter]\nTRIGGER=FILE\nSCANDIRECTORY=" +
                                  box.file(QStringLiteral("empty")).toLocal8Bit() + "\nINPUTFILTER=*\nINTERVAL=1\nENABLED=0\n";
        const QString ini = box.write(QStringLiteral("brv5.ini"),
                                      "; endless loop\n" + settings(box, more) +
                                          "[Looper]\nTRIGGER=TIME\nINTERVAL=1\nENABLED=1\n"
                                          "COMMAND=DoWhile]~[1]~[Equals]~[]~[1]~[Waiter]~[0\n" + waiter);
        QProcess daemon;
        ASSERT_TRUE(startDaemonUntilInitialized(daemon, box, ini));
        const QString log = box.file(QStringLiteral("logs/System.log"));
        const QString pass = QStringLiteral("Running Dirsifter <Waiter> while [1] <Equals> [1]");
        const QString askAfter = QString::fromLatin1(c.askAfter);
        QElapsedTimer looping;
        looping.start();
        while (countInLogs(box, askAfter) == 0 && looping.elapsed() < 20000) QThread::msleep(20);
        ASSERT_GE(countInLogs(box, askAfter), 1) << allLogs(box).toStdString();
        ASSERT_GE(countInLogs(box, pass), 1) << "the loop never ran:\n" << allLogs(box).toStdString();

        // The new file has three jobs and no loop.
        box.write(QStringLiteral("brv5.ini"), "; three jobs\n" + settings(box, more) +
                                                  "[One]\nENABLED=0\n[Two]\nENABLED=0\n[Three]\nENABLED=0\n");
        QUdpSocket manager;
        ASSERT_TRUE(manager.bind(QHostAddress::LocalHost, 0));
        const QByteArray reload = scrambleWith(kKey, "CONTROL]~[RELOAD>~<TE");
        QElapsedTimer asked;
        asked.start();
        ASSERT_EQ(manager.writeDatagram(reload, QHostAddress::LocalHost, managerPort), reload.size());
        // The manager acknowledges what the daemon sends it (the run state
        // around the load), as the Configuration Manager does.
        bool acknowledged = false;
        const auto serve = [&](int ms) {
            if (!manager.waitForReadyRead(ms)) return;
            while (manager.hasPendingDatagrams()) {
                const QNetworkDatagram d = manager.receiveDatagram();
                const QByteArray plain = unscrambleWith(kKey, d.data());
                if (plain == "-]~[->~<TR") acknowledged = true;
                else if (plain.endsWith(">~<TE"))
                    manager.writeDatagram(scrambleWith(kKey, "-]~[->~<TR"), d.senderAddress(), d.senderPort());
            }
        };
        while (readLines(log).filter(QStringLiteral("Reload complete")).isEmpty() && asked.elapsed() < 10000) serve(20);
        EXPECT_TRUE(acknowledged);
        const qint64 took = asked.elapsed();
        const QStringList lines = readLines(log);
        ASSERT_FALSE(lines.filter(QStringLiteral("Reload complete")).isEmpty())
            << "no reload within 10 s:\n" << allLogs(box).toStdString();
        EXPECT_LT(took, 5000) << "ms";
        EXPECT_TRUE(waitForLines(log,
                                 {QStringLiteral("Receiving RELOAD request"), QStringLiteral("Reloading configuration ....."),
                                  QStringLiteral("3 Dirsifters loaded"), QStringLiteral("Reload complete")},
                                 1000))
            << allLogs(box).toStdString();
        // Processing was stopped for the load and started again after it
        // (the new file's jobs are all disabled, so that start stops again).
        QElapsedTimer restarting;
        restarting.start();
        while (restarting.elapsed() < 3000 &&
               !waitForLines(log, {QStringLiteral("Reload complete"), QStringLiteral("There are no Dirsifters enabled!")}, 0))
            serve(20);
        EXPECT_TRUE(waitForLines(log, {QStringLiteral("Reload complete"), QStringLiteral("There are no Dirsifters enabled!")},
                                 0))
            << allLogs(box).toStdString();

        // The loop has ended: no pass after the reload.
        const int passes = countInLogs(box, pass);
        QThread::msleep(2500);
        EXPECT_EQ(countInLogs(box, pass), passes);
        EXPECT_TRUE(endsInOrderOnSigterm(daemon, log));
    }
}

// The sample plug-in's SetVariable putting eight copies of <LV1> into LV1,
// twelve times a run: the expansion stops at its bound with the
// interpreter's error, the daemon stays small and ends on SIGTERM in order.
TEST(EndlessScript, ASelfFeedingVariableStaysBounded) {
    Sandbox box;
    QByteArray script = "COMMAND=SetVariable]~[LV]~[1]~[seed of ten\n";
    for (int i = 0; i < 12; ++i) script += "COMMAND=SetVariable]~[LV]~[1]~[" + QByteArray("<LV1>").repeated(8) + "\n";
    const QString ini = box.write(QStringLiteral("brv5.ini"), "; self-feeding\n" + settings(box, QByteArray()) +
                                                                  "[Feeder]\nTRIGGER=TIME\nINTERVAL=1\nENABLED=1\n" +
                                                                  script);
    QProcess daemon;
    ASSERT_TRUE(startDaemonUntilInitialized(daemon, box, ini));
    const QString log = box.file(QStringLiteral("logs/System.log"));
    const QString error = QStringLiteral("ERROR: COMMAND-INTERPRETER [Overflow]");
    QElapsedTimer t;
    t.start();
    qint64 largest = 0;
    // Three runs at least.
    while (countInLogs(box, error) < 3 && t.elapsed() < 20000) {
        largest = std::max(largest, residentKb(daemon.processId()));
        QThread::msleep(50);
    }
    EXPECT_GE(countInLogs(box, error), 3);
    EXPECT_GT(largest, 0);
    EXPECT_LT(largest, 300 * 1024) << "kB resident";
    EXPECT_TRUE(endsInOrderOnSigterm(daemon, log));
}
