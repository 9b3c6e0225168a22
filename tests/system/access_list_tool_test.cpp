// The installed access-list tool run by root on stores other users can
// write: an operator's own store, whose every name the operator swaps for a
// link while the tool runs, and a store its operators share.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/registry_store.h"
#include "system_support.h"

using namespace brv::test;

namespace {

const QString kDaemonKey = QStringLiteral("Software\\Corvath\\Brimvale\\Daemon");
const QString kMonitorKey = QStringLiteral("Software\\Corvath\\Brimvale\\BrimvaleMon");

// The code stays -1 unless the tool ends by itself, so a failed start, a crash or a timeout never
// passes for exit 0.
struct ToolRun {
    int code = -1;
    QString output;
};

// Names the store to the tool through BRIMVALE_REGISTRY and blocks until it ends, killing it after
// 20 seconds.
ToolRun runTool(const QString &registry, const QStringList &args) {
    ToolRun r;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("BRIMVALE_REGISTRY"), registry);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(BRIMVALE_BIN_DIR "/brv-access-list"), args);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
    } else if (p.exitStatus() == QProcess::NormalExit) {
        r.code = p.exitCode();
    }
    r.output = QString::fromLocal8Bit(p.readAll());
    return r;
}

// Looks at the name itself, not through a link. A failed lstat leaves the fields zero: owner 0
// would still match root, but the mode, inode and link count checks would not.
struct stat statOf(const QString &path) {
    struct stat st {};
    (void)::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

} // namespace

TEST(AccessListTool, RunByRootChangesNothingOutsideAStoreWhoseOwnerSwapsEveryName) {
    if (!CanActAsOtherUsers()) GTEST_SKIP() << "needs root and the right to act as other users";
    Sandbox box;
    // Lets the other user pass through the sandbox to the store, but not add or rename anything
    // beside it.
    ASSERT_EQ(::chmod(QFile::encodeName(box.path()).constData(), 0755), 0);
    const QString root = box.file(QStringLiteral("registry"));
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_EQ(::chown(QFile::encodeName(root).constData(), kNobody.uid, kNobody.gid), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 0700), 0);
    // Root's own file, which the operator would like to own or overwrite.
    const QString secret = box.write(QStringLiteral("secret"), "root only\n");
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    const struct stat before = statOf(secret);
    // Taken before the first run and compared at the end, so a file the tool was led to make or
    // remove beside the store shows up, hidden names included.
    const QStringList around = QDir(box.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const ToolRun first = runTool(root, {QStringLiteral("deny"), QStringLiteral("127.0.0.1")});
    ASSERT_EQ(first.code, 0) << first.output.toStdString();

    // The operator: every name the tool writes (its temporaries, a new key)
    // becomes a link to root's file the moment it is seen.
    const QByteArray folder = QFile::encodeName(root), target = QFile::encodeName(secret);
    const pid_t racer = StartAs(kNobody, [&] {
        const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY);
        if (dir < 0) return 1;
        // The kernel writes records with 64-bit fields here, and they are read in place through a
        // cast, so the buffer must be aligned for them.
        alignas(8) char buffer[8192];
        char aside[512];
        for (unsigned turn = 0;; ++turn) {
            ::lseek(dir, 0, SEEK_SET);
            long n;
            while ((n = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer)) > 0) {
                for (long at = 0; at < n;) {
                    const auto *e = reinterpret_cast<const struct dirent64 *>(buffer + at);
                    // Records differ in length. Stepping on before the continue below keeps a
                    // skipped entry from being read forever.
                    at += e->d_reclen;
                    const size_t length = std::strlen(e->d_name);
                    // The length test keeps the pointer inside short names: for "a.tmp", 5
                    // letters, the comparison starts at offset 1.
                    const bool written = (length > 4 && std::strcmp(e->d_name + length - 4, ".tmp") == 0) ||
                                         std::strcmp(e->d_name, "scrambler.key") == 0;
                    // A name that is already a link has been swapped; without this the racer would
                    // go on moving its own links.
                    if (e->d_type == DT_LNK || !written) continue;
                    // Only 64 names are used in turn, so turn 65 reuses aside1 and the rename
                    // replaces what was there: the folder does not fill up.
                    std::snprintf(aside, sizeof aside, "aside%u", turn % 64);
                    // The rename frees the name for the link. If the tool has taken it again in
                    // between, symlinkat fails and a later turn can try again.
                    if (::renameat(dir, e->d_name, dir, aside) == 0) (void)::symlinkat(target.constData(), dir, e->d_name);
                }
            }
        }
        return 0;
    });
    ASSERT_GT(racer, 0);
    int written = 0;
    for (int i = 0; i < 30; ++i) {
        // A fresh key now and then, so that its making is raced too.
        if (i % 5 == 0) ::unlink(QFile::encodeName(root + QStringLiteral("/scrambler.key")).constData());
        if (runTool(root, {i % 2 ? QStringLiteral("grant") : QStringLiteral("deny"), QStringLiteral("10.")}).code == 0)
            ++written;
    }
    ::kill(racer, SIGKILL);
    WaitForChild(racer);
    const struct stat after = statOf(secret);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    // The same inode means the file was not replaced by another with the same text; one link means
    // no second name was left on it.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 1u);
    EXPECT_EQ(readFile(secret), "root only\n");
    EXPECT_EQ(QDir(box.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), around);
    // For the report only: the test passes however many raced runs got through, even none.
    RecordProperty("written", written);
}

// Operators of a root:ops 2775 store save their monitor's settings, root
// writes the access list with the tool, and each goes on saving after the
// others.
TEST(AccessListTool, SavesInAStoreItsOperatorsShare) {
    if (!CanActAsOtherUsers()) GTEST_SKIP() << "needs root and the right to act as other users";
    constexpr gid_t kOps = 4242;
    // Different users who share only the group, so each depends on group rights to save after the
    // other.
    const OtherUser operators[] = {{4243, kOps, {kOps}}, {4244, kOps, {kOps}}};
    Sandbox box;
    ASSERT_EQ(::chmod(QFile::encodeName(box.path()).constData(), 0755), 0);
    const QString root = box.file(QStringLiteral("registry"));
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_EQ(::chown(QFile::encodeName(root).constData(), 0, kOps), 0);
    // The setgid bit gives new files the folder's group whoever makes them, and group write lets
    // each operator replace files there.
    ASSERT_EQ(::chmod(QFile::encodeName(root).constData(), 02775), 0);
    const QByteArray program = BRIMVALE_BUILD_DIR "/bin/brv_store_writer", folder = QFile::encodeName(root);
    const QByteArray key = kMonitorKey.toUtf8();
    const auto saveAs = [&](const OtherUser &user, const char *prefix) {
        char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(folder.constData()),
                        const_cast<char *>(key.constData()), const_cast<char *>(prefix), const_cast<char *>("1"),
                        nullptr};
        return RunAs(user, [&] {
            ::execv(argv[0], argv);
            return 127;
        });
    };
    if (!QFileInfo(QString::fromLocal8Bit(program)).isExecutable()) GTEST_SKIP() << "brv_store_writer is not built";
    // The second round makes the first operator save over what root and the second operator left
    // behind.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(saveAs(operators[0], round ? "A1" : "A0"), 0);
        const ToolRun tool = runTool(root, {QStringLiteral("deny"), QStringLiteral("127.0.0.1")});
        EXPECT_EQ(tool.code, 0) << tool.output.toStdString();
        EXPECT_EQ(saveAs(operators[1], round ? "B1" : "B0"), 0);
    }
    // The key root made is the operators' to read, never anyone else's, and
    // each operator's own tool works with it.
    const struct stat keySt = statOf(root + QStringLiteral("/scrambler.key"));
    EXPECT_EQ(keySt.st_gid, kOps);
    EXPECT_EQ(keySt.st_mode & 0777, 0640u);
    const QByteArray tool = BRIMVALE_BIN_DIR "/brv-access-list";
    for (const OtherUser &op : operators) {
        const int code = RunAs(op, [&] {
            ::setenv("BRIMVALE_REGISTRY", folder.constData(), 1);
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, 1);
            ::dup2(devNull, 2);
            char *argv[] = {const_cast<char *>(tool.constData()), const_cast<char *>("grant"),
                            const_cast<char *>("10.9."), nullptr};
            ::execv(argv[0], argv);
            return 127;
        });
        EXPECT_EQ(code, 0) << "operator " << op.uid;
    }
    // Prefixes A0, A1, B0 and B1 come back as names with a 0 added. All four must be there, so no
    // save may drop what an earlier one wrote.
    brv::RegistryStore store(root);
    for (const char *name : {"A00", "A10", "B00", "B10"})
        EXPECT_TRUE(store.Read(kMonitorKey, QLatin1String(name)).has_value()) << name;
    EXPECT_FALSE(store.Read(kDaemonKey, QStringLiteral("AccessList")).value_or(QString()).isEmpty());
}
