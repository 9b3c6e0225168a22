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
    // Started, and processing: files written from now on are found.
    bool Processing() {
        return p.waitForStarted() &&
               waitForLines(box.file(QStringLiteral("logs/System.log")), {QStringLiteral("Processing Started")}, 20000);
    }
    ~Daemon() {
        if (p.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
            p.waitForFinished(10000);
        }
    }
};

// The IfThenElse line that deletes each file.
const QByteArray kDeleteCommand =
    "COMMAND=IfThenElse]~[1]~[Equals]~[1]~[False]~[]~[True]~[False]~[]~[False]~[False]~[False]~[]~["
    "False]~[False]~[]~[False]~[False]~[0]~[0]~[1]~[]~[]\n";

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
            action == QLatin1String("delete") ? kDeleteCommand : moveCommand(outbox);
        QByteArray cfg = moverConfig(box, "COMMAND=EDIT]~[<SCANPATHFILENAME>\n" + finish);
        cfg.replace("[Mover]", module + "[Mover]");
        Daemon d(box, cfg);
        ASSERT_TRUE(d.Processing());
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

namespace {

// A USERDEFINEDMODULE line that runs `script` (a shell script written into
// the sandbox) with `args`, its file appended; waited for or not.
QByteArray moduleLine(const Sandbox &box, const char *name, const QByteArray &script, const QString &args, bool wait) {
    const QString path = box.write(QString::fromLatin1(name).toLower() + QStringLiteral(".sh"), script);
    return "USERDEFINEDMODULE=" + QByteArray(name) + "]~[/bin/sh \"" + path.toLocal8Bit() + "\" " + args.toLocal8Bit() +
           "]~[Hide]~[30]~[" + (wait ? "1" : "0") + "]~[0]~[1\n";
}

// A second, disabled Dirsifter that only runs when forked to.
QByteArray forkedSection(const char *name, const QString &folder, const QByteArray &script) {
    return "[" + QByteArray(name) + "]\nDESCRIPTION=forked\nTRIGGER=FILE\nSCANDIRECTORY=" + folder.toLocal8Bit() +
           "\nINPUTFILTER=*\nINTERVAL=1\nSTABLETIMER=-1\nENABLED=0\n" + script;
}

QString logText(const QString &path) { return readLines(path).join(QLatin1Char('\n')); }

} // namespace

// Keep (waited), Mark (not waited: renames a version 2 onto the name), a
// fork to another folder that takes a moment, Note (waited, touches
// nothing), then delete or move: version 2 is no result of Note, so it is
// not taken with version 1's run; its own run keeps it, then deletes or
// moves it.
TEST(FileRoad, AFileRenamedOntoTheNameDuringAForkIsProcessedByItsOwnRun) {
    for (const char *action : {"delete", "move"}) {
        SCOPED_TRACE(action);
        Sandbox box;
        const QString kept = box.file(QStringLiteral("kept.log"));
        const QString next = box.write(QStringLiteral("next/a.txt"), "version 2\n");
        const QString marker = box.file(QStringLiteral("marker"));
        const QString outbox = box.file(QStringLiteral("outbox"));
        box.write(QStringLiteral("elsewhere/b.txt"), "other\n");
        const QByteArray modules =
            moduleLine(box, "KEEP", "cat \"$2\" >> \"$1\"\n", QLatin1Char('"') + kept + QLatin1Char('"'), true) +
            moduleLine(box, "MARK", "sleep 0.3; [ -e \"$1\" ] && mv \"$1\" \"$3\"; touch \"$2\"\n",
                       QStringLiteral("\"%1\" \"%2\"").arg(next, marker), false) +
            moduleLine(box, "AWAIT",
                       "i=0; while [ ! -e \"$1\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n",
                       QLatin1Char('"') + marker + QLatin1Char('"'), true) +
            "USERDEFINEDMODULE=NOTE]~[/bin/true]~[Hide]~[30]~[1]~[0]~[1\n";
        QByteArray cfg = moverConfig(box, "COMMAND=KEEP]~[<SCANPATHFILENAME>\nCOMMAND=MARK]~[<SCANPATHFILENAME>\n"
                                          "COMMAND=ForkDirsifter]~[Other]~[0\nCOMMAND=NOTE]~[<SCANPATHFILENAME>\n" +
                                              (QLatin1String(action) == QLatin1String("delete") ? kDeleteCommand
                                                                                                : moveCommand(outbox)));
        cfg.replace("[Mover]", modules + "[Mover]");
        cfg += forkedSection("Other", box.file(QStringLiteral("elsewhere")), "COMMAND=AWAIT]~[<SCANPATHFILENAME>\n");
        Daemon d(box, cfg);
        ASSERT_TRUE(d.Processing());
        const QString inbox = box.write(QStringLiteral("inbox/a.txt"), "version 1\n");
        const QString log = box.file(QStringLiteral("logs/DS1_Mover.log"));
        EXPECT_TRUE(WaitUntil([&] { return readLines(kept).size() >= 2 && !QFile::exists(inbox); }, 30000))
            << logText(log).toStdString();
        Settle(2000);
        EXPECT_EQ(readFile(kept), QByteArray("version 1\nversion 2\n"));
        EXPECT_FALSE(QFile::exists(inbox));
        if (QLatin1String(action) == QLatin1String("move")) {
            EXPECT_EQ(readFile(outbox + QStringLiteral("/a.txt")), QByteArray("version 2\n"));
        }
        EXPECT_FALSE(logText(log).contains(QLatin1String("replaced the file"))) << logText(log).toStdString();
    }
}

// FORKDIRSIFTER or DOWHILE in own-scan mode into a Dirsifter that scans the
// caller's folder and edits the file with sed -i: the caller's move takes
// the edited file, so the job runs once and the header is added once.
TEST(FileRoad, AnEditInANestedOwnScanRunRunsOnce) {
    if (!QFileInfo(QStringLiteral("/bin/sed")).isExecutable()) GTEST_SKIP() << "no /bin/sed";
    for (const char *how : {"ForkDirsifter", "DoWhile"}) {
        SCOPED_TRACE(how);
        Sandbox box;
        const QString runs = box.file(QStringLiteral("runs.log"));
        const QString flag = box.write(QStringLiteral("flag"), "");
        const QString outbox = box.file(QStringLiteral("outbox"));
        const QByteArray edit = moduleLine(box, "EDIT", "echo run >> \"$1\"; rm -f \"$2\"; sed -i '1i header' \"$3\"\n",
                                           QStringLiteral("\"%1\" \"%2\"").arg(runs, flag), true);
        const QByteArray nested =
            QLatin1String(how) == QLatin1String("DoWhile")
                ? "COMMAND=DoWhile]~[" + flag.toLocal8Bit() + "]~[FileExists]~[]~[]~[Editor]~[0]~[0\n"
                : QByteArray("COMMAND=ForkDirsifter]~[Editor]~[0\n");
        QByteArray cfg = moverConfig(box, nested + moveCommand(outbox));
        cfg.replace("[Mover]", edit + "[Mover]");
        cfg += forkedSection("Editor", box.file(QStringLiteral("inbox")), "COMMAND=EDIT]~[<SCANPATHFILENAME>\n");
        Daemon d(box, cfg);
        ASSERT_TRUE(d.Processing());
        const QString inbox = box.write(QStringLiteral("inbox/a.txt"), "original\n");
        const QString log = box.file(QStringLiteral("logs/DS1_Mover.log"));
        EXPECT_TRUE(WaitUntil([&] { return QFile::exists(outbox + QStringLiteral("/a.txt")); }, 20000))
            << logText(log).toStdString();
        // Three more rounds find nothing to do.
        Settle(3000);
        EXPECT_EQ(readLines(runs).size(), 1) << logText(log).toStdString();
        EXPECT_FALSE(QFile::exists(inbox));
        EXPECT_EQ(readFile(outbox + QStringLiteral("/a.txt")), QByteArray("header\noriginal\n"));
        EXPECT_FALSE(logText(log).contains(QLatin1String("ERROR"))) << logText(log).toStdString();
    }
}
