#include <QDir>
#include <QFile>
#include <csignal>

#include "system_support.h"

using namespace brv::test;

namespace {

QByteArray config(const Sandbox &box, const QByteArray &script) {
    const QByteArray root = box.path().toLatin1();
    return "; file road\n[CONFIGURATION]\nLOGDIRECTORY=" + root + "/logs\nENABLELOGGING=1\nMAXLINESLOGFILE=0\n"
           "AUTOLOGINTERNALCOMMANDS=1\nPOLLINGRATE=1\nAUTOSTART=1\nAUTOSTARTSTATE=2\n"
           "[Mover]\nDESCRIPTION=moves\nTRIGGER=FILE\nSCANDIRECTORY=" + root + "/inbox\nINPUTFILTER=*\n"
           "INTERVAL=1\nSTABLETIMER=-1\nENABLED=1\n" + script;
}

struct Daemon {
    Sandbox &box;
    QProcess p;
    explicit Daemon(Sandbox &b, const QByteArray &cfg) : box(b) {
        QDir(box.path()).mkpath(QStringLiteral("inbox"));
        const QString ini = box.write(QStringLiteral("brv5.ini"), cfg);
        p.setProcessEnvironment(daemonEnvironment(box));
        p.start(daemonBinary(), {ini});
    }
    ~Daemon() {
        if (p.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
            p.waitForFinished(10000);
        }
    }
};

} // namespace

TEST(FileRoad, ArrivingFileIsFoundAndMoved) {
    Sandbox box;
    const QByteArray move = "COMMAND=IfThenElse]~[1]~[Equals]~[1]~[False]~[]~[False]~[True]~[" +
                            box.file(QStringLiteral("outbox/<YYYY>")).toLatin1() +
                            "]~[False]~[False]~[False]~[]~[False]~[False]~[]~[False]~[False]~[0]~[0]~[1]~[]~[]\n";
    Daemon d(box, config(box, move));
    ASSERT_TRUE(d.p.waitForStarted());
    ASSERT_TRUE(waitForLines(box.file(QStringLiteral("logs/System.log")), {QStringLiteral("Processing Started")}, 20000));
    const QString name = QStringLiteral("with blank; and \"quotes\".txt");
    const QString inbox = box.write(QStringLiteral("inbox/") + name, "payload");
    const QString log = box.file(QStringLiteral("logs/DS1_Mover.log"));
    ASSERT_TRUE(waitForLines(log, {QStringLiteral("Found file: [") + inbox + QLatin1Char(']'), QStringLiteral("Done.")},
                             20000))
        << readLines(log).join(QLatin1Char('\n')).toStdString();
    const QString moved =
        box.file(QStringLiteral("outbox/%1/").arg(QDate::currentDate().year()) + name);
    EXPECT_TRUE(QFile::exists(moved));
    EXPECT_FALSE(QFile::exists(inbox));
    EXPECT_EQ(readFile(moved), QByteArray("payload"));
}

TEST(FileRoad, EndDaemonCommandEndsTheProcess) {
    Sandbox box;
    Daemon d(box, config(box, "COMMAND=EndDaemon\n"));
    ASSERT_TRUE(d.p.waitForStarted());
    box.write(QStringLiteral("inbox/trigger.txt"), "x");
    ASSERT_TRUE(d.p.waitForFinished(30000));
    EXPECT_EQ(d.p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(d.p.exitCode(), 0);
    const QStringList lines = readLines(box.file(QStringLiteral("logs/System.log")));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("] Program Stopped.")));
}
