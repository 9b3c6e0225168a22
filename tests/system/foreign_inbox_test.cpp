// A daemon that is not root, moving files to another file system out of an
// inbox it may read but not take files out of: no copy is ever made, and
// each round says why once.
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "system_support.h"

using namespace brv::test;

TEST(ForeignInbox, AMoveAcrossFileSystemsThatCannotTakeTheFileMakesNoCopy) {
    if (!CanActAsOtherUsers()) GTEST_SKIP() << "needs root, to run the daemon as another user";
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty()) GTEST_SKIP() << "setpriv is not installed";
    for (const ForeignInbox &c : kForeignInboxes) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        QTemporaryDir shm(QStringLiteral("/dev/shm/brv-inbox-XXXXXX"));
        if (!shm.isValid()) GTEST_SKIP() << "/dev/shm is not writable here";
        struct stat boxStat, shmStat;
        ASSERT_EQ(::stat(QFile::encodeName(box.path()).constData(), &boxStat), 0);
        ASSERT_EQ(::stat(QFile::encodeName(shm.path()).constData(), &shmStat), 0);
        if (boxStat.st_dev == shmStat.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system as the sandbox";
        ASSERT_EQ(::chmod(QFile::encodeName(shm.path()).constData(), 0777), 0);
        const QString ini = box.write(QStringLiteral("brv5.ini"), moverConfig(box, moveCommand(shm.path())));
        // Written by this test, as root, and writable by anyone: only the
        // folder keeps the daemon from taking it.
        const QString upload = box.write(QStringLiteral("inbox/upload.dat"), QByteArray(64 * 1024, 'u'));
        ASSERT_EQ(::chmod(QFile::encodeName(upload).constData(), 0666), 0);
        QProcess daemon;
        startDaemonAs(daemon, box, setpriv, 65534, ini);
        ASSERT_EQ(::chmod(QFile::encodeName(box.file(QStringLiteral("inbox"))).constData(), c.mode), 0);
        ASSERT_TRUE(daemon.waitForStarted());
        const QString jobLog = box.file(QStringLiteral("logs/DS1_Mover.log"));
        const QString error = QStringLiteral("ERROR_MOVE-FILE: Could not move file [") + upload +
                              QStringLiteral("] to [") + shm.path() + QStringLiteral("/upload.dat] [") +
                              QLatin1String(c.why) + QLatin1Char(']');
        // Two rounds. worth.
        QElapsedTimer t;
        t.start();
        while (readLines(jobLog).filter(error).size() < 2 && t.elapsed() < 30000) QThread::msleep(100);
        ::kill(static_cast<pid_t>(daemon.processId()), SIGTERM);
        daemon.waitForFinished(10000);

        const QStringList lines = readLines(jobLog);
        EXPECT_GE(lines.filter(error).size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
        // One line for each move tried, and no other error.
        EXPECT_EQ(lines.filter(error).size(), lines.filter(QStringLiteral("Moving file [")).size());
        EXPECT_EQ(lines.filter(QStringLiteral("ERROR")).size(), lines.filter(error).size());
        EXPECT_EQ(QDir(shm.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList())
            << "a copy was left at the target";
        EXPECT_EQ(readFile(upload), QByteArray(64 * 1024, 'u'));
    }
}
