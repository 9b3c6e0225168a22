#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <sys/stat.h>

#include "fat_volume.h"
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

// A FAT outbox keeps no permissions or owner: files with the setuid bit or
// an owner of their own arrive whole, in one round, and the log says no
// error.
TEST(FileRoad, AMoveOntoAFatVolumeArrivesWhole) {
    Sandbox box;
    FatVolume fat(box.file(QStringLiteral("fat")));
    if (!fat.mounted) GTEST_SKIP() << fat.why.toStdString();
    SCOPED_TRACE(fat.kind.toStdString());
    Daemon d(box, moverConfig(box, moveCommand(fat.dir + QStringLiteral("/outbox"))));
    ASSERT_TRUE(d.p.waitForStarted());
    ASSERT_TRUE(waitForLines(box.file(QStringLiteral("logs/System.log")), {QStringLiteral("Processing Started")}, 20000));
    const struct {
        const char *name;
        mode_t mode;
    } files[] = {{"plain.txt", 0644}, {"setuid.bin", 04755}, {"private.txt", 0600}};
    QStringList done;
    for (const auto &f : files) {
        // Made aside and renamed in whole, so the scan sees it only so.
        const QString aside = box.write(QStringLiteral("inbox/.") + QLatin1String(f.name), QByteArray(200000, 'f'));
        ASSERT_EQ(::chmod(QFile::encodeName(aside).constData(), f.mode), 0);
        if (::geteuid() == 0) ASSERT_EQ(::chown(QFile::encodeName(aside).constData(), 65534, 65534), 0);
        ASSERT_EQ(::rename(QFile::encodeName(aside).constData(),
                           QFile::encodeName(box.file(QStringLiteral("inbox/") + QLatin1String(f.name))).constData()),
                  0);
        done << QStringLiteral("Done.");
    }
    const QString log = box.file(QStringLiteral("logs/DS1_Mover.log"));
    ASSERT_TRUE(waitForLines(log, done, 30000)) << readLines(log).join(QLatin1Char('\n')).toStdString();
    Settle(2000);
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        EXPECT_FALSE(QFile::exists(box.file(QStringLiteral("inbox/") + QLatin1String(f.name))));
        EXPECT_EQ(readFile(fat.dir + QStringLiteral("/outbox/") + QLatin1String(f.name)), QByteArray(200000, 'f'));
    }
    EXPECT_EQ(QDir(box.file(QStringLiteral("inbox"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{});
    for (const QString &line : readLines(log)) EXPECT_FALSE(line.contains(QLatin1String("ERROR"))) << line.toStdString();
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

// A module that edits its file the way sed -i does (a new file renamed over
// the name), run before the file is moved or deleted: the job runs once per
// file, the edit is in the file once, and the file is gone from the inbox.
TEST(FileRoad, AModuleThatRewritesItsFileByRenameRunsOnce) {
    QTemporaryDir shm(QStringLiteral("/dev/shm/brv-road-XXXXXX"));
    const struct {
        const char *what;
        const char *action; // move, across (to another file system), delete
    } cases[] = {{"move", "move"}, {"move to another file system", "across"}, {"delete", "delete"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const QString action = QString::fromLatin1(c.action);
        QString outbox = box.file(QStringLiteral("outbox"));
        if (action == QLatin1String("across")) {
            struct stat a {}, b {};
            if (!shm.isValid() || ::stat(QFile::encodeName(box.path()).constData(), &a) != 0 ||
                ::stat(QFile::encodeName(shm.path()).constData(), &b) != 0 || a.st_dev == b.st_dev) {
                std::printf("skipped: no second file system at /dev/shm\n");
                continue;
            }
            outbox = shm.path() + QStringLiteral("/outbox");
        }
        const QString runs = box.file(QStringLiteral("runs.log"));
        const QString script = box.write(QStringLiteral("edit.sh"),
                                         "echo run >> \"$1\"\n"
                                         "{ echo header; cat \"$2\"; } > \"$2.new\" && mv \"$2.new\" \"$2\"\n");
        const QByteArray module = "USERDEFINEDMODULE=EDIT]~[/bin/sh \"" + script.toLocal8Bit() + "\" \"" +
                                  runs.toLocal8Bit() + "\"]~[Hide]~[30]~[1]~[0]~[1\n";
        const QByteArray finish =
            action == QLatin1String("delete")
                ? QByteArray("COMMAND=IfThenElse]~[1]~[Equals]~[1]~[False]~[]~[True]~[False]~[]~[False]~[False]~[False]~[]~["
                             "False]~[False]~[]~[False]~[False]~[0]~[0]~[1]~[]~[]\n")
                : moveCommand(outbox);
        QByteArray cfg = moverConfig(box, "COMMAND=EDIT]~[<SCANPATHFILENAME>\n" + finish);
        cfg.replace("[Mover]", module + "[Mover]");
        Daemon d(box, cfg);
        ASSERT_TRUE(d.p.waitForStarted());
        ASSERT_TRUE(
            waitForLines(box.file(QStringLiteral("logs/System.log")), {QStringLiteral("Processing Started")}, 20000));
        const QString inbox = box.write(QStringLiteral("inbox/a.txt"), "original\n");
        const QString log = box.file(QStringLiteral("logs/DS1_Mover.log"));
        ASSERT_TRUE(waitForLines(log, {QStringLiteral("Found file: [") + inbox + QLatin1Char(']'), QStringLiteral("Done.")},
                                 20000))
            << readLines(log).join(QLatin1Char('\n')).toStdString();
        // Three more rounds find nothing to do.
        Settle(3000);
        EXPECT_EQ(readLines(runs).size(), 1) << readLines(log).join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(QFile::exists(inbox));
        if (action != QLatin1String("delete")) {
            EXPECT_EQ(readFile(outbox + QStringLiteral("/a.txt")), QByteArray("header\noriginal\n"));
        }
        for (const QString &line : readLines(log)) EXPECT_FALSE(line.contains(QLatin1String("ERROR"))) << line.toStdString();
    }
}
