// An operator's requests to the real daemon, in both builds, through a
// stand-in Configuration Manager and monitor: each one that is acknowledged
// is done, whatever it came in the middle of, and the daemon is in the
// state it reports. Stopped means no scan and IDLE; running means a new
// file is processed.
#include "link_stand_ins.h"

using namespace brv::test;

namespace {

const QByteArray kKey = "RunStateRequests20ch";

struct Linked {
    Sandbox box;
    quint16 managerPort = 0;
    quint16 monitorPort = 0;
    QProcess daemon;
    QString systemLog;
    QString jobLog;

    ~Linked() { endProcess(daemon); }

    // One job moving what lands in <box>/inbox to <box>/outbox; `script`
    // goes before the move, `modules` before the job.
    ::testing::AssertionResult Start(const char *binary, bool autostart, const QByteArray &modules = {},
                                     const QByteArray &script = {}) {
        if (auto r = allowOnlyLoopback(box, kKey); !r) return r;
        managerPort = freePort();
        monitorPort = freePort();
        if (managerPort == 0 || monitorPort == 0 || managerPort == monitorPort)
            return ::testing::AssertionFailure() << "no free ports";
        QDir().mkpath(box.file(QStringLiteral("inbox")));
        const QByteArray root = box.path().toLocal8Bit();
        const QString ini = box.write(
            QStringLiteral("brv5.ini"),
            "; requests\n[CONFIGURATION]\nLOGDIRECTORY=" + root + "/logs\nENABLELOGGING=1\nMAXLINESLOGFILE=0\n"
            "AUTOLOGINTERNALCOMMANDS=1\nPOLLINGRATE=1\nCOMMUNICATIONTIMEOUT=3000\nREMOTEACCESSPORT=" +
                QByteArray::number(managerPort) + "\nMONITORPORT=" + QByteArray::number(monitorPort) +
                "\nAUTOSTART=" + (autostart ? "1" : "0") + "\nAUTOSTARTSTATE=2\n" + modules +
                "[Mover]\nDESCRIPTION=moves\nTRIGGER=FILE\nSCANDIRECTORY=" + root +
                "/inbox\nINPUTFILTER=*\nINTERVAL=1\nSTABLETIMER=-1\nENABLED=1\n" + script +
                moveCommand(box.file(QStringLiteral("outbox"))));
        systemLog = box.file(QStringLiteral("logs/System.log"));
        jobLog = box.file(QStringLiteral("logs/DS1_Mover.log"));
        daemon.setProcessEnvironment(daemonEnvironment(box));
        daemon.start(daemonBinary(binary), {ini});
        if (!daemon.waitForStarted(10000)) return ::testing::AssertionFailure() << "the daemon did not start";
        const QString ready = autostart ? QStringLiteral("Processing Started") : QStringLiteral("Daemon initialized");
        if (!waitForLines(systemLog, {ready}, 20000)) return ::testing::AssertionFailure() << Logs().toStdString();
        return ::testing::AssertionSuccess();
    }

    QString Logs() const {
        return readLines(systemLog).join(QLatin1Char('\n')) + QStringLiteral("\n--\n") +
               readLines(jobLog).join(QLatin1Char('\n'));
    }

    // Stopped as reported: IDLE to both peers, and a file put in the inbox
    // stays there, unseen, for three polling rounds.
    void ExpectStopped(StandInManager &manager) {
        StandInMonitor monitor(monitorPort);
        EXPECT_EQ(manager.Status(), QStringLiteral("IDLE"));
        EXPECT_EQ(monitor.Connect(), QStringLiteral("IDLE"));
        const int seen = int(readLines(jobLog).filter(QStringLiteral("Found file")).size());
        const QString file = box.write(QStringLiteral("inbox/while-stopped.txt"), "s");
        manager.Serve(3500);
        EXPECT_TRUE(QFile::exists(file)) << Logs().toStdString();
        EXPECT_EQ(readLines(jobLog).filter(QStringLiteral("Found file")).size(), seen) << Logs().toStdString();
    }

    // Running as reported: ACTIVE and RUNNING, and a new file is moved.
    void ExpectRunning(StandInManager &manager) {
        StandInMonitor monitor(monitorPort);
        EXPECT_EQ(manager.Status(), QStringLiteral("ACTIVE"));
        EXPECT_EQ(monitor.Connect(), QStringLiteral("RUNNING"));
        box.write(QStringLiteral("inbox/while-running.txt"), "r");
        const QString moved = box.file(QStringLiteral("outbox/while-running.txt"));
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(moved) && t.elapsed() < 10000) manager.Serve(50);
        EXPECT_TRUE(QFile::exists(moved)) << Logs().toStdString();
    }
};

class RunStateRequests : public ::testing::TestWithParam<const char *> {};

} // namespace

// START, and STOP 50 ms later, while the start still waits for the
// manager's acknowledgement: stopped, and a further start and stop work.
TEST_P(RunStateRequests, AStopInsideAStartsWaitLeavesTheDaemonStopped) {
    Linked d;
    ASSERT_TRUE(d.Start(GetParam(), false));
    StandInManager manager(kKey, d.managerPort);
    manager.ackDelayMs = 400;
    manager.SendApart("START", "STOP", 50);
    manager.Serve(1500);
    ASSERT_TRUE(waitForLines(d.systemLog, {QStringLiteral("Daemon stopped")}, 5000)) << d.Logs().toStdString();
    manager.ackDelayMs = 0;
    d.ExpectStopped(manager);
    manager.Send("START");
    manager.Serve(500);
    d.ExpectRunning(manager);
}

// RELOAD, and START 50 ms later, while the reload's stop waits: running,
// with the table just loaded armed.
TEST_P(RunStateRequests, AStartInsideAReloadsStopRunsTheNewTable) {
    Linked d;
    ASSERT_TRUE(d.Start(GetParam(), true));
    StandInManager manager(kKey, d.managerPort);
    manager.ackDelayMs = 400;
    manager.SendApart("RELOAD", "START", 50);
    ASSERT_TRUE(manager.ServeUntil(d.systemLog, QStringLiteral("Reload complete"), 10000)) << d.Logs().toStdString();
    manager.ackDelayMs = 0;
    manager.Serve(500);
    d.ExpectRunning(manager);
}

// A reload asked while a script waits for a 6-second module stops
// processing and waits; a STOP sent meanwhile is kept after the load, and
// the manager is not told START.
TEST_P(RunStateRequests, AStopWhileAReloadWaitsForAModuleIsKept) {
    Linked d;
    ASSERT_TRUE(d.Start(GetParam(), true, "USERDEFINEDMODULE=SLEEPER]~[/bin/sleep 6]~[Hide]~[30]~[1]~[0]~[1\n",
                        "COMMAND=SLEEPER\n"));
    StandInManager manager(kKey, d.managerPort);
    d.box.write(QStringLiteral("inbox/slow.txt"), "s");
    ASSERT_TRUE(manager.ServeUntil(d.jobLog, QStringLiteral("Running User-Defined Module [SLEEPER]"), 10000))
        << d.Logs().toStdString();
    manager.Send("RELOAD");
    manager.Serve(300);
    EXPECT_TRUE(waitForLines(d.systemLog, {QStringLiteral("Reload waits for the running script to end")}, 3000))
        << d.Logs().toStdString();
    manager.Send("STOP");
    manager.Serve(300);
    manager.told.clear();
    ASSERT_TRUE(manager.ServeUntil(d.systemLog, QStringLiteral("Reload complete"), 15000)) << d.Logs().toStdString();
    EXPECT_TRUE(waitForLines(d.systemLog,
                             {QStringLiteral("Reload waits for the running script to end"),
                              QStringLiteral("Reload goes on: the running script has ended"),
                              QStringLiteral("Reload complete")},
                             0))
        << d.Logs().toStdString();
    manager.Serve(1000);
    EXPECT_FALSE(manager.told.contains(QStringLiteral("CONTROL]~[START")));
    const QStringList lines = readLines(d.systemLog);
    qsizetype complete = lines.size();
    while (complete > 0 && !lines.at(complete - 1).contains(QLatin1String("Reload complete"))) --complete;
    EXPECT_TRUE(lines.mid(complete).filter(QStringLiteral("Processing Started")).isEmpty()) << d.Logs().toStdString();
    d.ExpectStopped(manager);
}

// A hundred CONNECTs a second from one address bring back at most one
// Dirsifter list a second; a monitor that reconnects still gets its list.
TEST_P(RunStateRequests, ConnectsFromOneAddressBringBackOneListASecond) {
    Linked d;
    ASSERT_TRUE(d.Start(GetParam(), false));
    StandInMonitor flood(d.monitorPort);
    QElapsedTimer t;
    t.start();
    int sent = 0;
    while (t.elapsed() < 2000) {
        flood.Send("CONNECT>~<UDP");
        ++sent;
        flood.Receive(10);
    }
    flood.Receive(1500);
    EXPECT_GE(sent, 100);
    EXPECT_GE(flood.frames.count(QStringLiteral("CONNECT>~<DUMMY")), sent / 2);
    // One entry a list (one job): a list at the start, and at most one for
    // each second after.
    EXPECT_GE(flood.ListEntries(), 1);
    EXPECT_LE(flood.ListEntries(), 4) << "lists for " << sent << " CONNECTs";

    StandInMonitor again(d.monitorPort);
    EXPECT_EQ(again.Connect(), QStringLiteral("IDLE"));
    again.Receive(1500);
    EXPECT_EQ(again.ListEntries(), 1);
}

INSTANTIATE_TEST_SUITE_P(BothBuilds, RunStateRequests, ::testing::Values("brvd-nont", "brvd-nt"),
                         [](const auto &info) { return std::string(info.param).substr(5); });
