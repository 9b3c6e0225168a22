// The access-list script run on a store other users can reach: it takes the
// store's own lock, follows no link at any store name and takes no other
// user's key.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/registry_store.h"
#include "system_support.h"

using namespace brv::test;

namespace {

// The tests compare this file to tell whether a run wrote anything, and plant links or foreign
// files under its name.
const QString kDaemonKeyFile = QStringLiteral("software#corvath#brimvale#daemon.reg");

// code stays -1 when the script ran out of time or was ended by a signal, so such a run matches
// neither the 0 nor the 1 the tests expect.
struct ScriptRun {
    int code = -1;
    QString output;
    qint64 ms = 0;
};

// Runs the script with the sandbox's store; gives up after 20 seconds.
ScriptRun runScript(const Sandbox &box, const QStringList &args) {
    ScriptRun r;
    QProcess p;
    p.setProcessEnvironment(daemonEnvironment(box));
    // Error messages land in output too, so the one-line checks cover both channels.
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    p.start(QStringLiteral("bash"), QStringList{QStringLiteral(BRIMVALE_SOURCE_DIR "/scripts/access-list.sh")} + args);
    // A script stuck on a FIFO without a writer would otherwise hang the test. The bound must stay
    // above the store's lock wait, or the run against a held lock would be killed before it gives
    // up by itself.
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
    } else if (p.exitStatus() == QProcess::NormalExit) {
        r.code = p.exitCode();
    }
    r.ms = clock.elapsed();
    r.output = QString::fromLocal8Bit(p.readAll());
    return r;
}

const QStringList kDenyAllButLoopback{QStringLiteral("deny"), QStringLiteral("127.0.0.1")};

bool existsNoFollow(const QString &path) { return brv::PathExistsNoFollow(path); }

} // namespace

TEST(AccessListScript, TakesTheStoresLockWithTheSameBoundAndNotTheFolders) {
    Sandbox box;
    const QString root = box.file(QStringLiteral("registry"));
    // This first run also leaves behind the lock file that the rest of the test examines and
    // locks.
    ASSERT_EQ(runScript(box, kDenyAllButLoopback).code, 0);
    const QString lockFile = root + QLatin1Char('/') + QLatin1String(brv::RegistryStore::kLockFileName);
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(lockFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Anyone who may list the folder may lock it: that holds nothing up.
    {
        // flock needs only an open descriptor, so read access to the folder is enough to take this
        // lock.
        const brv::Fd folder(::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_EQ(::flock(folder.get(), LOCK_EX), 0);
        const ScriptRun r = runScript(box, {QStringLiteral("grant")});
        EXPECT_EQ(r.code, 0) << r.output.toStdString();
    }
    // A save of the store's under way: the script waits as long as a save
    // would, then gives up with one line and writes nothing.
    const QByteArray before = readFile(root + QLatin1Char('/') + kDaemonKeyFile);
    // The lock belongs to this open file description, so it shuts out the script's process for as
    // long as the descriptor stays open.
    const brv::Fd save(::open(QFile::encodeName(lockFile).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(save.get(), LOCK_EX), 0);
    const ScriptRun r = runScript(box, kDenyAllButLoopback);
    EXPECT_EQ(r.code, 1) << r.output.toStdString();
    // The lower bound shows that the script really waited, the upper one that it stopped in time.
    // If the wait were 10 seconds, anything from 9000 ms to just under 15000 ms would pass.
    EXPECT_GE(r.ms, (brv::RegistryStore::kLockWaitSeconds - 1) * 1000);
    EXPECT_LT(r.ms, (brv::RegistryStore::kLockWaitSeconds + 5) * 1000);
    EXPECT_TRUE(r.output.contains(QLatin1String("stayed locked"))) << r.output.toStdString();
    // No line break left after trimming means a single line at most; the check above rules out an
    // empty one.
    EXPECT_EQ(r.output.trimmed().count(QLatin1Char('\n')), 0) << r.output.toStdString();
    EXPECT_EQ(readFile(root + QLatin1Char('/') + kDaemonKeyFile), before);
}

TEST(AccessListScript, FollowsNoLinkAtAStoreNameAndTakesNoOtherUsersFile) {
    // What another user may plant in a store folder open to them.
    struct Case {
        const char *what;
        QString name;
        // path is the store name to occupy, outside a file beyond the store folder for links to
        // aim at. It returns void because the ASSERT macros need that.
        std::function<void(const QString &path, const QString &outside)> plant;
        bool rootOnly;
    } cases[] = {
        {"dangling scrambler.key link", QStringLiteral("scrambler.key"),
         [](const QString &p, const QString &o) {
             // With its target removed the link dangles, so a script that wrote through it would
             // create the target; the check after the run looks for that.
             ASSERT_TRUE(QFile::remove(o));
             ASSERT_TRUE(QFile::link(o, p));
         },
         false},
        {"scrambler.key link to an owner-only key", QStringLiteral("scrambler.key"),
         [](const QString &p, const QString &o) { ASSERT_TRUE(QFile::link(o, p)); }, false},
        {"dangling lock file link", QStringLiteral("store.lock"),
         [](const QString &p, const QString &o) {
             ASSERT_TRUE(QFile::remove(o));
             ASSERT_TRUE(QFile::link(o, p));
         },
         false},
        {"key file link", kDaemonKeyFile, [](const QString &p, const QString &o) { ASSERT_TRUE(QFile::link(o, p)); },
         false},
        {"FIFO as scrambler.key", QStringLiteral("scrambler.key"),
         [](const QString &p, const QString &) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
         false},
        {"another user's scrambler.key", QStringLiteral("scrambler.key"),
         [](const QString &p, const QString &o) {
             // The content is the same as in the link cases; what sets this file apart is its
             // owner.
             ASSERT_TRUE(QFile::copy(o, p));
             ASSERT_EQ(::chown(QFile::encodeName(p).constData(), 65534, 65534), 0);
         },
         true},
        {"another user's key file", kDaemonKeyFile,
         [](const QString &p, const QString &) {
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write("AccessList=theirs\n");
             f.close();
             ASSERT_EQ(::chown(QFile::encodeName(p).constData(), 65534, 65534), 0);
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rootOnly && ::geteuid() != 0) continue; // only root may give a file away
        Sandbox box;
        const QString root = box.file(QStringLiteral("registry"));
        const QString outside = box.write(QStringLiteral("elsewhere/target"), "0123456789abcdefghij\n");
        // Owner-only access, so that loose permissions give the script no other ground for
        // refusing.
        QFile::setPermissions(outside, QFile::ReadOwner | QFile::WriteOwner);
        const QString path = root + QLatin1Char('/') + c.name;
        // Cases about another name get a regular owner-only key first, so that the refusal
        // concerns the planted file and not a missing key.
        if (c.name != QLatin1String("scrambler.key")) {
            box.write(QStringLiteral("registry/scrambler.key"), "0perator0wnKey123456\n");
            QFile::setPermissions(root + QStringLiteral("/scrambler.key"), QFile::ReadOwner | QFile::WriteOwner);
        }
        c.plant(path, outside);
        // QDir leaves out dangling links and FIFOs without the System flag, and dot files without
        // Hidden, so a planted entry or a leftover temporary file could go unnoticed.
        const QStringList before = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        const ScriptRun r = runScript(box, kDenyAllButLoopback);
        EXPECT_EQ(r.code, 1) << r.output.toStdString();
        // The message has to name the planted path, which shows that the run failed over that file
        // and not for some other reason.
        EXPECT_TRUE(r.output.contains(path)) << r.output.toStdString();
        EXPECT_EQ(r.output.trimmed().count(QLatin1Char('\n')), 0) << r.output.toStdString();
        // QFileInfo::exists follows links and is false in the dangling cases, whose target was
        // removed. There the target must still be absent, checked without following, so that even
        // a link in its place would count.
        if (QFileInfo::exists(outside)) EXPECT_EQ(readFile(outside), "0123456789abcdefghij\n");
        else EXPECT_FALSE(existsNoFollow(outside)) << "the script made a dangling link's target";
        // Nothing written but, at most, the store's lock file.
        QStringList after = QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        // Dropped from both lists: the script may have made the lock file before it refused, and
        // in one case the lock file is the planted link itself.
        after.removeAll(QStringLiteral("store.lock"));
        QStringList expected = before;
        expected.removeAll(QStringLiteral("store.lock"));
        EXPECT_EQ(after, expected);
    }
}

TEST(AccessListScript, RunByRootOnAnOperatorsStoreLeavesTheOperatorsFiles) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    constexpr uid_t kOperator = 65534;
    Sandbox box;
    const QString root = box.file(QStringLiteral("registry"));
    // Only the folder changes hands here, so the script run by root has to take the files' owner
    // from it.
    ASSERT_EQ(::chown(QFile::encodeName(root).constData(), kOperator, kOperator), 0);
    // The first run creates the files and the second writes over them. Both matter, since a file
    // replaced by a new one would belong to root unless it were handed over again.
    const ScriptRun first = runScript(box, kDenyAllButLoopback);
    ASSERT_EQ(first.code, 0) << first.output.toStdString();
    // Written again over the operator's files, which stay theirs.
    const ScriptRun again = runScript(box, {QStringLiteral("grant")});
    ASSERT_EQ(again.code, 0) << again.output.toStdString();
    for (const QString &name : {QStringLiteral("scrambler.key"), QStringLiteral("store.lock"), kDaemonKeyFile}) {
        SCOPED_TRACE(name.toStdString());
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(root + QLatin1Char('/') + name).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, kOperator);
        // Masks the group and other bits: 0600 gives 0 and passes, 0640 gives 040 and fails.
        EXPECT_EQ(st.st_mode & 077, 0u);
    }
}
