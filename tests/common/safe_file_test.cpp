#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/dir_entries.h"
#include "common/safe_file.h"
#include "test_support.h"

using namespace brv;
using brv::test::Sandbox;

namespace {

// O_DIRECTORY makes the open fail on anything but a folder. A failure is not reported here: the Fd
// is then built from -1, and the test fails at a later call.
Fd openFolder(const QString &path) {
    return Fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Hidden shows temporaries whose names begin with a dot, and System shows dangling links and
// fifos, which QDir would otherwise leave out. Sorting by name lets the result be compared with a
// literal list.
QStringList namesIn(const QString &path) {
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(SafeOpen, RefusesEveryEntryThatIsNotTheOrdinaryFileAskedFor) {
    Sandbox box;
    const QString plain = box.write(QStringLiteral("plain"), "text");
    const QString other = box.write(QStringLiteral("other"), "other");
    // Nobody opens the other end of this fifo. A blocking open would hang for reading and for
    // writing, and a non-blocking open for writing answers ENXIO, yet both fifo cases below want
    // NotOrdinary.
    ASSERT_EQ(::mkfifo(QFile::encodeName(box.file(QStringLiteral("fifo"))).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(box.file(QStringLiteral("folder"))));
    ASSERT_TRUE(QFile::link(plain, box.file(QStringLiteral("link"))));
    // This gives "other" a link count of 2. It is refused as ManyLinks only when the last check is
    // set; with default checks the same file opens.
    ASSERT_EQ(::link(QFile::encodeName(other).constData(), QFile::encodeName(box.file(QStringLiteral("second"))).constData()), 0);
    const Fd dir = openFolder(box.path());
    // The table below points into these two, so they must be filled before the loop and outlive
    // it. "plain" passes against plainSt and is OtherFile against otherSt.
    struct stat plainSt, otherSt;
    ASSERT_EQ(::stat(QFile::encodeName(plain).constData(), &plainSt), 0);
    ASSERT_EQ(::stat(QFile::encodeName(other).constData(), &otherSt), 0);

    struct Case { const char *name; OpenChecks checks; OpenRefusal want; };
    const Case cases[] = {
        {"plain", {}, OpenRefusal::None},
        {"plain", {O_RDONLY, true, &plainSt, true}, OpenRefusal::None},
        {"missing", {}, OpenRefusal::Missing},
        {"link", {}, OpenRefusal::Link},
        {"fifo", {}, OpenRefusal::NotOrdinary},       // never waits for a writer
        {"fifo", {O_WRONLY}, OpenRefusal::NotOrdinary},
        {"folder", {}, OpenRefusal::NotOrdinary},
        {"plain", {O_RDONLY, false, &otherSt}, OpenRefusal::OtherFile},
        {"other", {O_RDONLY, false, nullptr, true}, OpenRefusal::ManyLinks},
        {"other", {}, OpenRefusal::None},
    };
    for (const Case &c : cases) {
        const OpenedFile f = OpenOrdinaryAt(dir.get(), c.name, c.checks);
        EXPECT_EQ(f.refusal, c.want) << c.name << ": " << RefusalText(f).toStdString();
        EXPECT_EQ(f.ok(), c.want == OpenRefusal::None) << c.name;
        if (c.want != OpenRefusal::None) {
            EXPECT_FALSE(RefusalText(f).isEmpty()) << c.name;
        }
    }
    // What it opens reads and writes as any descriptor: no O_NONBLOCK left.
    const OpenedFile f = OpenOrdinaryAt(dir.get(), "plain", {O_RDWR | O_APPEND});
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(::fcntl(f.fd.get(), F_GETFL) & O_NONBLOCK, 0);
    // F_SETFL sets the status flags as a whole, so clearing O_NONBLOCK without starting from the
    // current flags would lose O_APPEND too.
    EXPECT_NE(::fcntl(f.fd.get(), F_GETFL) & O_APPEND, 0);
}

// A read lease in another process conflicts with an open for writing. A blocking open would wait
// for the holder to give way, so Busy shows that the call did not wait.
TEST(SafeOpen, AnotherProgramsLeaseIsAnsweredAtOnce) {
    Sandbox box;
    const QString path = box.write(QStringLiteral("leased"), "x");
    // The child's byte tells the parent that the lease is in place or was refused; without it the
    // open could run before the lease exists.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        // A read lease can only be set on a descriptor opened for reading alone, hence O_RDONLY
        // above.
        char ok = (fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    // Stays 'n' if the child dies before writing: the parent has closed its own write end, so the
    // read meets end of file instead of hanging.
    char ok = 'n';
    (void)!::read(ready[0], &ok, 1);
    ::close(ready[0]);
    if (ok == 'y') {
        const Fd dir = openFolder(box.path());
        // Breaking a lease sends SIGIO to its holder, which by default ends it. The kill below is
        // still valid, since the child has not been reaped yet.
        const OpenedFile f = OpenOrdinaryAt(dir.get(), "leased", {O_WRONLY});
        EXPECT_EQ(f.refusal, OpenRefusal::Busy);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // GTEST_SKIP returns from the test, so it has to come after the child is killed and reaped.
    if (ok != 'y') GTEST_SKIP() << "this file system gives no leases";
}

TEST(AtomicReplace, ReplacesThroughTheFolderItWasGivenAndKeepsOwnerAndMode) {
    Sandbox box;
    const QString folder = box.file(QStringLiteral("logs"));
    const QString elsewhere = box.file(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    box.write(QStringLiteral("logs/target"), "old\n");
    box.write(QStringLiteral("elsewhere/target"), "outside\n");
    // Opened before the rename: the descriptor stays with the folder itself, now logs.moved. Code
    // that resolved the old path again would reach elsewhere/target through the link.
    const Fd dir = openFolder(folder);
    // The folder's name now leads somewhere else: the replace must not care.
    ASSERT_TRUE(QDir().rename(folder, box.file(QStringLiteral("logs.moved"))));
    ASSERT_TRUE(QFile::link(elsewhere, folder));

    ReplaceRequest req;
    req.naming.fixed = "target_tmp";
    req.mode = 0640;
    // The process's own ids, which it may give to its own file without being root.
    req.owner = PendingReplace::Owner{::geteuid(), ::getegid()};
    ReplaceResult r = ReplaceFileAt(dir.get(), "target", QByteArray("new\n"), req, true);
    ASSERT_EQ(r.error, 0);
    EXPECT_TRUE(r.modeKept);
    ASSERT_TRUE(r.fd.ok());
    EXPECT_EQ(brv::test::readFile(box.file(QStringLiteral("logs.moved/target"))), QByteArray("new\n"));
    EXPECT_EQ(brv::test::readFile(box.file(QStringLiteral("elsewhere/target"))), QByteArray("outside\n"));
    EXPECT_EQ(namesIn(box.file(QStringLiteral("logs.moved"))), QStringList{QStringLiteral("target")});
    EXPECT_EQ(namesIn(elsewhere), QStringList{QStringLiteral("target")});
    struct stat st;
    ASSERT_EQ(::fstat(r.fd.get(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits in the comparison, so a stray one fails
    // the test as well.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(AtomicReplace, ALinkAtTheFixedTemporaryNameIsRemovedNotFollowed) {
    Sandbox box;
    const QString victim = box.write(QStringLiteral("victim"), "keep me\n");
    ASSERT_TRUE(QDir().mkpath(box.file(QStringLiteral("d"))));
    box.write(QStringLiteral("d/target"), "old\n");
    // Creating the temporary with a plain O_CREAT and O_TRUNC would follow this link and empty the
    // victim.
    ASSERT_TRUE(QFile::link(victim, box.file(QStringLiteral("d/target_tmp"))));
    const Fd dir = openFolder(box.file(QStringLiteral("d")));
    ReplaceRequest req;
    req.naming.fixed = "target_tmp";
    ASSERT_EQ(ReplaceFileAt(dir.get(), "target", QByteArray("new\n"), req).error, 0);
    EXPECT_EQ(brv::test::readFile(victim), QByteArray("keep me\n"));
    EXPECT_EQ(brv::test::readFile(box.file(QStringLiteral("d/target"))), QByteArray("new\n"));
    EXPECT_EQ(namesIn(box.file(QStringLiteral("d"))), QStringList{QStringLiteral("target")});
}

TEST(AtomicReplace, AFailedWriteLeavesTheTargetAndNoTemporary) {
    Sandbox box;
    ASSERT_TRUE(QDir().mkpath(box.file(QStringLiteral("d"))));
    box.write(QStringLiteral("d/target"), "old\n");
    const Fd dir = openFolder(box.file(QStringLiteral("d")));
    ReplaceRequest req;
    req.naming.prefix = ".target.";
    req.naming.suffix = ".tmp";
    // Writes two of the four bytes, "ne", before answering ENOSPC, so the temporary already has
    // content when the failure comes. The answer is the error number itself, not -1.
    req.write = [](int fd, const char *data, qsizetype) { (void)!::write(fd, data, 2); return ENOSPC; };
    EXPECT_EQ(ReplaceFileAt(dir.get(), "target", QByteArray("new\n"), req).error, ENOSPC);
    EXPECT_EQ(brv::test::readFile(box.file(QStringLiteral("d/target"))), QByteArray("old\n"));
    EXPECT_EQ(namesIn(box.file(QStringLiteral("d"))), QStringList{QStringLiteral("target")});
}

TEST(AtomicReplace, NoReplaceLeavesAFileThatTookTheName) {
    Sandbox box;
    ASSERT_TRUE(QDir().mkpath(box.file(QStringLiteral("d"))));
    box.write(QStringLiteral("d/target"), "theirs\n");
    const Fd dir = openFolder(box.file(QStringLiteral("d")));
    {
        // The block ends the life of temp before the folder is listed. After the refused commit
        // its file must be gone by then, leaving only "target".
        PendingReplace temp(dir.get(), TempName{{}, ".brvmove-", {}});
        ASSERT_TRUE(temp.ok());
        ASSERT_EQ(temp.Write("mine\n", 5), 0);
        ASSERT_EQ(temp.Keep(0644), 0);
        EXPECT_EQ(temp.Commit("target", CommitMode::NoReplace), EEXIST);
    }
    EXPECT_EQ(brv::test::readFile(box.file(QStringLiteral("d/target"))), QByteArray("theirs\n"));
    EXPECT_EQ(namesIn(box.file(QStringLiteral("d"))), QStringList{QStringLiteral("target")});
}

namespace {

// The mode changes a Keep asked for, in order, and stand-ins for what file
// systems without modes or owners answer.
std::vector<mode_t> chmodsAsked;
int chmodNoSuch(int, mode_t mode) {
    chmodsAsked.push_back(mode);
    errno = ENOSYS;
    return -1;
}
// Refuses only modes with one of the top three bits. For 04750 the list becomes 04750, then 0750,
// and the second reaches the real fchmod.
int chmodVfat(int fd, mode_t mode) {
    chmodsAsked.push_back(mode);
    if (mode & 07000) {
        errno = EPERM;
        return -1;
    }
    return ::fchmod(fd, mode);
}
// Claims success and changes nothing, so only reading the mode back from the file can show that it
// was not kept.
int chmodSilent(int, mode_t mode) {
    chmodsAsked.push_back(mode);
    return 0;
}
int chmodFails(int, mode_t mode) {
    chmodsAsked.push_back(mode);
    errno = EIO;
    return -1;
}
int chownNoSuch(int, uid_t, gid_t) {
    errno = ENOSYS;
    return -1;
}
// The owner given (as root gives it), without needing root here.
int chownTaken(int, uid_t, gid_t) { return 0; }
int timesNotSupported(int, const struct timespec *) {
    errno = EOPNOTSUPP;
    return -1;
}

} // namespace

// A file system that keeps no modes or owners keeps what it can, as mv
// does: no failure, and modeKept and keptMode say what the file has. Only
// a real failure of the call is one.
TEST(AtomicReplace, KeepTakesWhatTheFileSystemCanKeep) {
    // The field asked holds the modes chmod should see, in order. It is compared only in rows
    // whose chmod is not the default, so an empty list elsewhere proves nothing.
    struct Case {
        const char *what;
        KeepCalls calls;
        mode_t mode;
        int error;
        bool modeKept;
        std::vector<mode_t> asked;
    };
    const Case cases[] = {
        {"an ordinary file system", {}, 0640, 0, true, {}},
        // The owner could not be given, so the setuid bit is not even asked.
        {"FUSE FAT: ENOSYS to all", {chmodNoSuch, chownNoSuch, timesNotSupported}, 04750, 0, false, {0750}},
        {"vfat: setuid refused, the rest taken", {chmodVfat, chownTaken, ::futimens}, 04750, 0, false, {04750, 0750}},
        // A setuid copy that stays ours would run as us.
        {"an owner that cannot be given", {::fchmod, chownNoSuch, ::futimens}, 06755, 0, true, {}},
        {"a mode taken without a word and not kept", {chmodSilent, ::fchown, ::futimens}, 0640, 0, false, {0640}},
        {"a failing disk", {chmodFails, ::fchown, ::futimens}, 0640, EIO, false, {0640}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        const Fd dir = openFolder(box.path());
        FileCalls calls;
        calls.Keep = c.calls;
        PendingReplace temp(dir.get(), TempName{{}, ".t.", ".tmp"}, calls);
        ASSERT_TRUE(temp.ok());
        // Cleared after temp is made, so that neither an earlier case nor the making of the
        // temporary adds to the list.
        chmodsAsked.clear();
        const struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
        // An ordinary user may not give a file to this owner, so the real fchown fails there. The
        // first row still wants 0, so that refusal must not count as a failure.
        const int e = temp.Keep(c.mode, PendingReplace::Owner{65534, 65534}, times);
        EXPECT_EQ(e, c.error);
        if (e != 0) continue;
        EXPECT_EQ(temp.modeKept(), c.modeKept);
        struct stat st;
        ASSERT_EQ(::fstat(temp.fd(), &st), 0);
        // Compared with the file itself, not with the mode asked for: in the vfat row that is
        // 0750, not 04750.
        EXPECT_EQ(temp.keptMode(), st.st_mode & 07777);
        // Whatever else it keeps, a file whose owner could not be given
        // never keeps a setuid or setgid bit.
        if (c.calls.chown == chownNoSuch) EXPECT_EQ(st.st_mode & 06000, 0u);
        if (c.calls.chmod != KeepCalls{}.chmod) {
            EXPECT_EQ(chmodsAsked, c.asked);
        }
    }
}

// The one test of a temporary's name that every sweep of leftovers asks:
// exactly the prefix, six letters or digits and the suffix.
TEST(AtomicReplace, TemporaryNamesAreKnownExactly) {
    const TempName move{{}, ".brvmove-", {}};
    const TempName key{{}, ".a.reg.", ".tmp"};
    // The near misses each break one rule: Ab12C has five characters, Ab12Cde seven, Ab-2Cd a
    // hyphen, and .tmpx goes on past the suffix.
    const struct {
        const char *name;
        bool move;
        bool key;
    } cases[] = {
        {".brvmove-Ab12Cd", true, false},   {".brvmove-Ab12C", false, false}, {".brvmove-Ab12Cde", false, false},
        {".brvmove-Ab-2Cd", false, false},  {"brvmove-Ab12Cd", false, false}, {".a.reg.Xy12Ab.tmp", false, true},
        {".a.reg.Xy12Ab.tmpx", false, false}, {".a.reg.tmp", false, false},   {".a.reg.Xy12A.tmp", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsTempName(c.name, move), c.move);
        EXPECT_EQ(IsTempName(c.name, key), c.key);
    }
    // Works the other way round: taking ".tmp" and the six characters "Xy12Ab" off the end leaves
    // ".x.reg.".
    EXPECT_EQ(TempNamePrefix(".x.reg.Xy12Ab.tmp", ".tmp"), QByteArray(".x.reg."));
    // With nothing in front of the six characters the prefix is empty, the same answer a caller
    // would read as no prefix found.
    EXPECT_TRUE(TempNamePrefix("Xy12Ab.tmp", ".tmp").isEmpty());
    // A fixed name is matched whole, without six letters or digits.
    EXPECT_TRUE(IsTempName("fixed", TempName{"fixed", {}, {}}));
}

namespace {

// What file systems without renameat2's flags, or without hard links too,
// answer, and a folder that refuses the removal of a name (a sticky folder
// whose file is somebody else's): the system's calls but for those.
struct Lacks {
    bool flags = false;  // RENAME_NOREPLACE and RENAME_EXCHANGE: EINVAL
    bool links = false;  // linkat: EPERM
    bool unlink = false; // unlinkat of the name "from": EPERM
};

// The lambdas copy lacks because the returned FileCalls outlives this parameter.
FileCalls lacking(const Lacks lacks) {
    FileCalls calls;
    const FileCalls &sys = FileCalls::System();
    calls.Rename = [lacks, &sys](int fromDir, const char *from, int toDir, const char *to, unsigned flags) {
        // Only a rename with flags is refused. A plain rename still goes through, which the
        // fallback that looks first depends on.
        return lacks.flags && flags != 0 ? EINVAL : sys.Rename(fromDir, from, toDir, to, flags);
    };
    calls.Link = [lacks, &sys](int fromDir, const char *from, int toDir, const char *to) {
        return lacks.links ? EPERM : sys.Link(fromDir, from, toDir, to);
    };
    calls.Unlink = [lacks, &sys](int dir, const char *name) {
        // Only "from" is protected; "to" can still be removed, so a link just made under that name
        // can be taken back.
        return lacks.unlink && QByteArray(name) == "from" ? EPERM : sys.Unlink(dir, name);
    };
    return calls;
}

} // namespace

// The one rename that replaces nothing, on every kind of file system: it
// says how it went about it, never replaces a file that has the name, and
// never leaves the file under two names.
TEST(NoReplaceRename, TakesTheBestWayTheFileSystemHasAndNeverLeavesTwoNames) {
    struct Case {
        const char *what;
        Lacks lacks;
        bool mayLook;
        bool targetThere;
        int error;
        NoReplaceWay way;
        QStringList after;
    };
    const QStringList moved{QStringLiteral("to")}, stayed{QStringLiteral("from")},
        both{QStringLiteral("from"), QStringLiteral("to")};
    // The rows step down from the rename flag to link and unlink, then to a look followed by a
    // plain rename. Another file can take the name between look and rename, so that way needs
    // mayLook; without it the answer is EOPNOTSUPP. In the row {true, false, true} the link "to"
    // is made, removing "from" answers EPERM, and "to" is removed again.
    const Case cases[] = {
        {"the flag", {}, true, false, 0, NoReplaceWay::Refusing, moved},
        {"the flag, name taken", {}, true, true, EEXIST, NoReplaceWay::None, both},
        {"a link", {true}, true, false, 0, NoReplaceWay::Linked, moved},
        {"a link, name taken", {true}, true, true, EEXIST, NoReplaceWay::None, both},
        // The second name is taken back: the file keeps its first.
        {"a link whose old name cannot go", {true, false, true}, true, false, EPERM, NoReplaceWay::None, stayed},
        {"a look (FUSE FAT)", {true, true}, true, false, 0, NoReplaceWay::Looked, moved},
        {"a look, name taken", {true, true}, true, true, EEXIST, NoReplaceWay::None, both},
        {"no look allowed", {true, true}, false, false, EOPNOTSUPP, NoReplaceWay::None, stayed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        box.write(QStringLiteral("d/from"), "mine");
        if (c.targetThere) box.write(QStringLiteral("d/to"), "theirs");
        const Fd dir = openFolder(box.file(QStringLiteral("d")));
        const FileCalls calls = lacking(c.lacks);
        const NoReplaceResult r = RenameNoReplaceAt(dir.get(), "from", dir.get(), "to", c.mayLook, calls);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.way, c.way);
        EXPECT_EQ(namesIn(box.file(QStringLiteral("d"))), c.after);
        if (c.targetThere) {
            EXPECT_EQ(brv::test::readFile(box.file(QStringLiteral("d/to"))), QByteArray("theirs"));
        }
        struct stat st;
        // Our file is still at "from" whenever that name is expected to remain; otherwise it has
        // moved to "to".
        const QString mine = box.file(c.after.contains(QStringLiteral("from")) ? QStringLiteral("d/from") : QStringLiteral("d/to"));
        ASSERT_EQ(::stat(QFile::encodeName(mine).constData(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u);
    }
}

// A temporary whose write or Keep failed is never put in place, whatever
// its holder does next: the commit answers the first error.
TEST(AtomicReplace, TheFirstErrorIsKeptUntilTheCommit) {
    for (const bool inWrite : {true, false}) {
        SCOPED_TRACE(inWrite ? "a write" : "a Keep");
        Sandbox box;
        box.write(QStringLiteral("d/target"), "old\n");
        const Fd dir = openFolder(box.file(QStringLiteral("d")));
        FileCalls calls;
        calls.Keep.chmod = chmodFails;
        PendingReplace temp(dir.get(), TempName{{}, ".t.", ".tmp"}, inWrite ? FileCalls::System() : calls);
        ASSERT_TRUE(temp.ok());
        if (inWrite) {
            // The disk is full from here on.
            const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            ASSERT_GE(full, 0);
            // dup2 puts /dev/full behind the same descriptor number, so temp goes on using it
            // unawares and its next write answers ENOSPC.
            ASSERT_GE(::dup2(full, temp.fd()), 0);
            ::close(full);
            EXPECT_EQ(temp.Write("new\n", 4), ENOSPC);
            // Nothing in this Keep is made to fail; it has to repeat the error of the write before
            // it.
            EXPECT_EQ(temp.Keep(0600), ENOSPC);
            EXPECT_EQ(temp.Commit("target"), ENOSPC);
        } else {
            EXPECT_EQ(temp.Write("new\n", 4), 0);
            EXPECT_EQ(temp.Keep(0600), EIO);
            // Only chmod is replaced in this half, so the EIO here is the one remembered from
            // Keep, not an error of syncing.
            EXPECT_EQ(temp.Sync(), EIO);
            EXPECT_EQ(temp.Commit("target"), EIO);
        }
        // temp is still alive here, so its file may still be in the folder; only the target's
        // content is checked.
        EXPECT_EQ(brv::test::readFile(box.file(QStringLiteral("d/target"))), QByteArray("old\n"));
    }
}

// An exchange replaces the very file judged and no other: a file put at the
// name since is put back, on a file system with an exchange and on one
// without.
TEST(AtomicReplace, AnExchangeReplacesOnlyTheFileJudged) {
    for (const bool exchange : {true, false}) {
        for (const bool swapped : {false, true}) {
            SCOPED_TRACE(std::string(exchange ? "exchange" : "look and rename") + (swapped ? ", swapped" : ""));
            Sandbox box;
            box.write(QStringLiteral("d/target"), "judged\n");
            const Fd dir = openFolder(box.file(QStringLiteral("d")));
            struct stat judged;
            // Taken before the swap, and without following a link, so it identifies the entry that
            // was at the name when it was judged.
            ASSERT_EQ(::fstatat(dir.get(), "target", &judged, AT_SYMLINK_NOFOLLOW), 0);
            if (swapped) {
                // Written while "target" still exists, so the two files have different inode
                // numbers and the swap can be told from the judged file.
                box.write(QStringLiteral("d/other"), "another's\n");
                ASSERT_EQ(::renameat(dir.get(), "other", dir.get(), "target"), 0);
            }
            // Sets only the flags field: renames with flags answer EINVAL, while plain renames,
            // links and removals work.
            const FileCalls calls = lacking(Lacks{!exchange});
            {
                PendingReplace temp(dir.get(), TempName{{}, ".t.", ".tmp"}, calls);
                ASSERT_EQ(temp.Write("new\n", 4), 0);
                CommitOptions options;
                options.judged = &judged;
                // EAGAIN tells the caller that the name now holds another file than the one
                // judged.
                EXPECT_EQ(temp.Commit("target", CommitMode::Exchange, options), swapped ? EAGAIN : 0);
            }
            EXPECT_EQ(brv::test::readFile(box.file(QStringLiteral("d/target"))),
                      QByteArray(swapped ? "another's\n" : "new\n"));
            // An exchange leaves the replaced file under the temporary's name, so a single name
            // here shows that this one was removed too.
            EXPECT_EQ(namesIn(box.file(QStringLiteral("d"))), QStringList{QStringLiteral("target")});
        }
    }
}
