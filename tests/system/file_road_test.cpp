#include <QDir>
#include <QFile>
#include <csignal>

#include "system_support.h"

using namespace brv::test;

namespace {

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
    Daemon d(box, moverConfig(box, moveCommand(box.file(QStringLiteral("outbox/<YYYY>")))));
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
    Daemon d(box, moverConfig(box, "COMMAND=EndDaemon\n"));
    ASSERT_TRUE(d.p.waitForStarted());
    box.write(QStringLiteral("inbox/trigger.txt"), "x");
    ASSERT_TRUE(d.p.waitForFinished(30000));
    EXPECT_EQ(d.p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(d.p.exitCode(), 0);
    const QStringList lines = readLines(box.file(QStringLiteral("logs/System.log")));
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("] Program Stopped.")));
}
