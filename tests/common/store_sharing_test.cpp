// The settings store among other users of the machine: operators who share
// a store, users who may write a folder above it, users who opened or linked
// its lock file, and file systems that keep no modes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <optional>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "common/registry_store.h"
#include "store_notes.h"
#include "test_support.h"

using namespace brv;
using namespace brv::test;

namespace {

const QString kDaemonKey = QStringLiteral("Software\\Corvath\\Brimvale\\Daemon");
const QString kMonitorKey = QStringLiteral("Software\\Corvath\\Brimvale\\BrimvaleMon");
constexpr gid_t kOps = 4242;
const OtherUser kOperatorA{4243, kOps, {kOps}};
const OtherUser kOperatorB{4244, kOps, {kOps}};

QByteArray native(const QString &path) { return QFile::encodeName(path); }

using Notes = test::StoreNotes;

// A sandbox other users may walk into.
struct OpenSandbox : Sandbox {
    OpenSandbox() { ::chmod(native(path()).constData(), 0755); }
};

struct stat statOf(const QString &path) {
    struct stat st {};
    (void)::lstat(native(path).constData(), &st);
    return st;
}

// The second program of the tests, saving <prefix>0=0 into the store as
// `user` would; its exit code.
int saveAs(const OtherUser &user, const QString &root, const QString &key, const QString &prefix) {
    const QByteArray program = BRIMVALE_BIN_DIR "/brv_store_writer";
    const QByteArray r = native(root), k = key.toUtf8(), p = prefix.toUtf8();
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(r.constData()),
                    const_cast<char *>(k.constData()), const_cast<char *>(p.constData()), const_cast<char *>("1"),
                    nullptr};
    return RunAs(user, [&] {
        ::execv(argv[0], argv);
        return 127;
    });
}

// A child of another user holds the lock of the file it opened until the
// returned end of a pipe closes.
struct HeldElsewhere {
    pid_t pid = -1;
    int release = -1;
    bool holding = false;
    ~HeldElsewhere() {
        if (release >= 0) ::close(release);
        if (pid > 0) WaitForChild(pid);
    }
};

void holdAs(HeldElsewhere &held, const OtherUser &user, int fdOpenedBefore) {
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    held.pid = StartAs(user, [&] {
        ::close(ready[0]);
        ::close(release[1]);
        if (::flock(fdOpenedBefore, LOCK_EX) != 0) return 1;
        (void)!::write(ready[1], "x", 1);
        char c;
        (void)!::read(release[0], &c, 1);
        return 0;
    });
    ::close(ready[1]);
    ::close(release[0]);
    held.release = release[1];
    char c;
    held.holding = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
}

} // namespace

// A store folder root:ops 2775: root's daemon and two operators' programs
// each save after the others, into the same key file and their own.
TEST(StoreSharing, EveryOperatorOfAGroupSharedStoreSavesAfterTheOthers) {
    if (!CanActAsOtherUsers()) GTEST_SKIP() << "needs root and the right to act as other users";
    OpenSandbox box;
    const QString root = box.file(QStringLiteral("reg"));
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_EQ(::chown(native(root).constData(), 0, kOps), 0);
    ASSERT_EQ(::chmod(native(root).constData(), 02775), 0);
    RegistryStore store(root);
    Notes notes(store);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const QString n = QString::number(round);
        EXPECT_EQ(saveAs(kOperatorA, root, kMonitorKey, QStringLiteral("A") + n), 0);
        EXPECT_EQ(saveAs(kOperatorB, root, kMonitorKey, QStringLiteral("B") + n), 0);
        EXPECT_EQ(saveAs(kOperatorA, root, QStringLiteral("Software\\Operator A"), QStringLiteral("Own") + n), 0);
        EXPECT_TRUE(store.Write(kMonitorKey, QStringLiteral("Root") + n, n));
        EXPECT_TRUE(store.Write(kDaemonKey, QStringLiteral("Root") + n, n));
    }
    for (const char *name : {"A00", "B00", "A10", "B10", "Root0", "Root1"})
        EXPECT_TRUE(store.Read(kMonitorKey, QLatin1String(name)).has_value()) << name;
    // The lock file: openable by the folder's owner and group alone.
    const struct stat lock = statOf(root + QStringLiteral("/store.lock"));
    EXPECT_EQ(lock.st_mode & 0777, 0660u);
    EXPECT_EQ(lock.st_gid, kOps);
    EXPECT_EQ(lock.st_nlink, 1u);
    EXPECT_TRUE(notes.lines.isEmpty()) << notes.lines.join(QLatin1Char('\n')).toStdString();
}

// Before its mode was closed, another user opened the lock file (it was
// 0644) and took its lock, or linked a file of root's into the store as the
// lock file: neither holds a save up, and the file outside is not touched.
TEST(StoreSharing, ALockFileOpenedEarlierOrHardLinkedInDelaysNoSave) {
    if (!CanActAsOtherUsers()) GTEST_SKIP() << "needs root and the right to act as other users";
    const struct {
        const char *what;
        mode_t folderMode;
        bool hardLink;
    } cases[] = {{"opened while it was 0644", 0755, false}, {"hard link in a 1777 folder", 01777, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        OpenSandbox box;
        const QString root = box.file(QStringLiteral("reg"));
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_EQ(::chmod(native(root).constData(), c.folderMode), 0);
        const QString lock = root + QStringLiteral("/store.lock");
        const QString outside = box.write(QStringLiteral("outside"), "root's\n");
        ASSERT_EQ(::chmod(native(outside).constData(), 0666), 0);
        if (c.hardLink) {
            ASSERT_EQ(::link(native(outside).constData(), native(lock).constData()), 0);
        } else {
            box.write(QStringLiteral("reg/store.lock"), QByteArray());
            ASSERT_EQ(::chmod(native(lock).constData(), 0644), 0);
        }
        const struct stat planted = statOf(lock);
        HeldElsewhere held;
        {
            const Fd early(::open(native(lock).constData(), O_RDONLY | O_CLOEXEC));
            ASSERT_TRUE(early.ok());
            holdAs(held, kNobody, early.get());
        }
        ASSERT_TRUE(held.holding);
        RegistryStore store(root);
        Notes notes(store);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("80")));
        EXPECT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("81")));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("BufferSize")), QStringLiteral("81"));
        const struct stat now = statOf(lock);
        EXPECT_NE(now.st_ino, planted.st_ino);
        EXPECT_EQ(now.st_nlink, 1u);
        EXPECT_EQ(now.st_mode & 0777, 0600u);
        EXPECT_EQ(statOf(outside).st_mode & 0777, 0666u);
        EXPECT_EQ(readFile(outside), "root's\n");
        EXPECT_TRUE(notes.lines.isEmpty()) << notes.lines.join(QLatin1Char('\n')).toStdString();
    }
}

// The line a save gives up with names the file whose lock it waited for.
TEST(StoreSharing, TheStayedLockedLineNamesTheLockFile) {
    Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    Notes notes(store);
    ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("75")));
    const QString lock = store.Root() + QStringLiteral("/store.lock");
    const Fd other(::open(native(lock).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    EXPECT_FALSE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("80")));
    ASSERT_EQ(notes.lines.size(), 1);
    EXPECT_TRUE(notes.lines.first().contains(QLatin1Char('[') + lock + QLatin1Char(']'))) << notes.lines.first().toStdString();
    EXPECT_TRUE(notes.lines.first().contains(QLatin1String("stayed locked"))) << notes.lines.first().toStdString();
    ASSERT_EQ(::flock(other.get(), LOCK_UN), 0);
}

// Root makes a missing store root in a folder another user writes, while
// that user keeps swapping each new level for a link to a folder of root's:
// nothing outside the store changes.
TEST(StoreSharing, MakingAMissingRootFollowsNoLinkAnotherUserPlants) {
    if (!CanActAsOtherUsers()) GTEST_SKIP() << "needs root and the right to act as other users";
    OpenSandbox box;
    const QString parent = box.file(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkpath(parent));
    ASSERT_EQ(::chmod(native(parent).constData(), 0777), 0);
    const QString outside = box.file(QStringLiteral("outside"));
    box.write(QStringLiteral("outside/keep"), "kept\n");
    ASSERT_EQ(::chmod(native(outside).constData(), 0755), 0);
    const QByteArray level = native(parent + QStringLiteral("/a")), target = native(outside);
    const QByteArray junk = native(parent + QStringLiteral("/junk"));
    const pid_t racer = StartAs(kNobody, [&] {
        char name[4096];
        for (unsigned i = 0;; ++i) {
            std::snprintf(name, sizeof name, "%s%u", junk.constData(), i % 4096);
            if (::rename(level.constData(), name) != 0 && errno != ENOENT) ::unlink(name);
            (void)::symlink(target.constData(), level.constData());
        }
        return 0;
    });
    ASSERT_GT(racer, 0);
    const auto outsideUnchanged = [&] {
        return (statOf(outside).st_mode & 07777) == 0755 &&
               QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot) ==
                   QStringList{QStringLiteral("keep")};
    };
    int saved = 0;
    for (int i = 0; i < 300 && outsideUnchanged(); ++i) {
        RegistryStore store(parent + QStringLiteral("/a/b/reg"));
        Notes notes(store);
        if (store.Write(kDaemonKey, QStringLiteral("BufferSize"), QString::number(i))) ++saved;
    }
    ::kill(racer, SIGKILL);
    WaitForChild(racer);
    EXPECT_TRUE(outsideUnchanged()) << "mode " << std::oct << (statOf(outside).st_mode & 07777) << ": "
                                    << QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                                           .join(QLatin1Char(' '))
                                           .toStdString();
    // Without the racer the root is made as usual.
    RegistryStore calm(box.file(QStringLiteral("calm/a/b/reg")));
    EXPECT_TRUE(calm.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("1")));
    for (const char *made : {"calm", "calm/a", "calm/a/b", "calm/a/b/reg"})
        EXPECT_EQ(statOf(box.file(QLatin1String(made))).st_mode & 07777, 0700u) << made;
}

namespace {

// Installs a filter that makes every mode change fail as on a file system
// that keeps no modes (EPERM), and renameat2's flags as on one that knows
// none (EINVAL), for this process and what it runs.
bool actAsAFileSystemWithoutModes() {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args) + 4 * sizeof(__u64)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 4, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fchmod, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fchmodat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_chmod, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Runs the second program of the tests under that filter, its standard
// error into errorPath: its exit code, or nothing where no filter may be
// installed.
std::optional<int> saveWithoutModes(const QString &root, const QString &key, const char *prefix,
                                    const QString &errorPath) {
    const QByteArray program = BRIMVALE_BIN_DIR "/brv_store_writer", r = native(root), k = key.toUtf8();
    const QByteArray errors = native(errorPath);
    char *argv[] = {const_cast<char *>(program.constData()), const_cast<char *>(r.constData()),
                    const_cast<char *>(k.constData()), const_cast<char *>(prefix), const_cast<char *>("3"), nullptr};
    int probe[2];
    if (::pipe(probe) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(probe[0]);
        const bool filtered = actAsAFileSystemWithoutModes();
        (void)!::write(probe[1], filtered ? "1" : "0", 1);
        if (!filtered) ::_exit(126);
        const int err = ::open(errors.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    ::close(probe[1]);
    char filtered = '0';
    (void)!::read(probe[0], &filtered, 1);
    ::close(probe[0]);
    const int code = WaitForChild(pid);
    if (filtered != '1') return std::nullopt;
    return code;
}

} // namespace

// A store on a file system that refuses every mode change (FAT, many FUSE
// and network mounts): a lock file others could open and an operator's
// group-readable key file no longer stop every save, and the program says
// once, in one line, why the files keep the modes they have.
TEST(StoreSharing, AFileSystemThatKeepsNoModesStillSaves) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the mode-change filter is written for x86-64";
#endif
    Sandbox box;
    const QString root = box.file(QStringLiteral("reg"));
    RegistryStore store(root);
    ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("75")));
    ASSERT_EQ(::chmod(native(root + QStringLiteral("/store.lock")).constData(), 0644), 0);
    ASSERT_EQ(::chmod(native(store.KeyFile(kDaemonKey)).constData(), 0640), 0);
    const QString errors = box.file(QStringLiteral("errors.txt"));
    const std::optional<int> code = saveWithoutModes(root, kDaemonKey, "Saved", errors);
    if (!code) GTEST_SKIP() << "this machine allows no seccomp filter";
    EXPECT_EQ(*code, 0) << readFile(errors).constData();
    for (const char *name : {"Saved0", "Saved1", "Saved2"})
        EXPECT_TRUE(RegistryStore(root).Read(kDaemonKey, QLatin1String(name)).has_value()) << name;
    const QStringList lines = readLines(errors);
    ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.first().contains(QLatin1String("keeps no file modes"))) << lines.first().toStdString();
    EXPECT_TRUE(lines.first().contains(root)) << lines.first().toStdString();
    // A lock file made new where renameat2 knows no flags.
    ASSERT_EQ(::unlink(native(root + QStringLiteral("/store.lock")).constData()), 0);
    EXPECT_EQ(saveWithoutModes(root, kDaemonKey, "Again", errors), 0) << readFile(errors).constData();
    EXPECT_TRUE(RegistryStore(root).Read(kDaemonKey, QStringLiteral("Again2")).has_value());
    EXPECT_EQ(statOf(root + QStringLiteral("/store.lock")).st_nlink, 1u);
    EXPECT_EQ(QDir(root).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden), QStringList());
}
