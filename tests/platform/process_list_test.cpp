/*
 * Checks a process list searched by executable path, and a lock that lets one holder at a time run
 * under a given name. The list tests start copies of /bin/sleep from a sandbox and compare what a
 * ProcessList answers before, during and after their run. The lock tests create SingleInstance
 * objects under one shared name and watch the lock pass on, both when its holder goes and when its
 * file names a dead process.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSysInfo>
#include <memory>

#include "platform/process_list.h"
#include "platform/single_instance.h"
#include "test_support.h"

using namespace brv;
using brv::test::Sandbox;

namespace {

// A copy of sleep under a name no other process has, so the counts below are
// ours alone.
struct SleeperCopy {
    explicit SleeperCopy(const Sandbox &box)
        : name(QStringLiteral("brvsleeper_") + QString::number(QCoreApplication::applicationPid())),
          path(box.file(name)) {
        QFile::copy(QStringLiteral("/bin/sleep"), path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // waitForStarted returns once the child has executed the copy, so a scan right afterwards sees
    // the copy's path and not the forked test's.
    std::unique_ptr<QProcess> start() const {
        auto p = std::make_unique<QProcess>();
        p->start(path, {QStringLiteral("30")});
        p->waitForStarted();
        return p;
    }
    // Keep this order: path is initialised from name.
    QString name, path;
};

// Waiting after the kill reaps the child; otherwise the next query could still find it.
void stop(QProcess &p) {
    p.kill();
    p.waitForFinished();
}

} // namespace

TEST(ProcessList, FindsCountsAndLosesAProcessByName) {
    Sandbox box;
    SleeperCopy sleeper(box);
    ProcessList list;
    EXPECT_FALSE(list.IsProcessRunning(sleeper.name));

    auto first = sleeper.start();
    ASSERT_EQ(first->state(), QProcess::Running);
    // A substring of the full path, ignoring case, as the condition uses it.
    EXPECT_TRUE(list.IsProcessRunning(sleeper.name.toUpper()));
    EXPECT_TRUE(list.IsProcessRunning(box.path()));
    EXPECT_TRUE(list.ProcessNames().contains(sleeper.path));
    // One match is not enough here: a program asking about its own name is itself one match, so
    // the answer turns true with the second copy.
    EXPECT_FALSE(list.IsAlreadyRunning(sleeper.name));

    auto second = sleeper.start();
    EXPECT_TRUE(list.IsAlreadyRunning(sleeper.name));
    EXPECT_EQ(list.CountMatching(sleeper.name), 2);

    stop(*first);
    stop(*second);
    EXPECT_FALSE(list.IsProcessRunning(sleeper.name));
    EXPECT_FALSE(list.IsAlreadyRunning(sleeper.name));
}

TEST(ProcessList, ExecutableRemovedWhileRunningKeepsItsPath) {
    Sandbox box;
    SleeperCopy sleeper(box);
    auto p = sleeper.start();
    // Linux adds " (deleted)" to the /proc exe link of a removed executable; the listed name must
    // be the plain path without it.
    QFile::remove(sleeper.path);
    ProcessList list;
    list.RefreshProcessList();
    EXPECT_TRUE(list.ProcessNames().contains(sleeper.path));
    stop(*p);
}

TEST(ProcessList, EmptyTextIsInEveryPathAndOurselvesAreListed) {
    ProcessList list;
    EXPECT_TRUE(list.IsProcessRunning(QString()));
    EXPECT_GT(list.ProcessCount(), 0);
    EXPECT_TRUE(list.ProcessNames().contains(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath()));
    EXPECT_EQ(GetPlatformId(), 2);
}

TEST(SingleInstance, OneHolderAtATime) {
    Sandbox box; // its own runtime folder
    auto first = std::make_unique<SingleInstance>(QStringLiteral("brvd-test"));
    EXPECT_FALSE(first->AnotherInstanceRunning());
    EXPECT_TRUE(first->LockPath().startsWith(box.path()));
    {
        SingleInstance second(QStringLiteral("brvd-test"));
        EXPECT_TRUE(second.AnotherInstanceRunning());
    }
    // The refused one did not take the lock away from the holder.
    EXPECT_TRUE(SingleInstance(QStringLiteral("brvd-test")).AnotherInstanceRunning());
    first.reset();
    EXPECT_FALSE(SingleInstance(QStringLiteral("brvd-test")).AnotherInstanceRunning());
}

TEST(SingleInstance, LockOfAProcessThatDiedIsTakenOver) {
    Sandbox box;
    QString lockPath;
    {
        // The probe must be gone before the file is written by hand, or it would still be the
        // holder.
        SingleInstance probe(QStringLiteral("brvd-test"));
        lockPath = probe.LockPath();
    }
    // What a crashed daemon leaves behind: a lock naming a process that is gone.
    QProcess gone;
    gone.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(gone.waitForStarted());
    // Read before the kill, because QProcess reports 0 once the process has finished.
    const qint64 deadPid = gone.processId();
    gone.kill();
    gone.waitForFinished();
    QFile f(lockPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::number(deadPid) + "\nbrvd-test\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    f.close();
    EXPECT_FALSE(SingleInstance(QStringLiteral("brvd-test")).AnotherInstanceRunning());
}
