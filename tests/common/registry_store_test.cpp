/*
 * Runs RegistryStore against real folders and files: values go in through Write and come back
 * through Read, and in between the tests edit, replace, lock or plant files as an operator,
 * another program or another user could. Each key is one text file directly under the store's
 * root, and a save writes a temporary and renames it into place while it holds a lock on the
 * store's lock file. What the store refuses, it reports as a note, which the tests collect and
 * count. Test::Sandbox gives each case a folder of its own, and some cases need root and are
 * skipped without it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/file_helpers.h"
#include "common/registry_store.h"
#include "store_notes.h"
#include "test_support.h"

using namespace brv;

TEST(RegistryStore, RoundTripIgnoresNameCaseAndKeepsValuesWhole) {
    test::Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    const QString key = QStringLiteral("Software\\Corvath\\Brimvale\\Daemon");
    // Long enough to show a value cut to some fixed length.
    const QString long_(5000, QLatin1Char('A'));
    // Holds the characters that mean something in a key file: the separator, the backslash, a line
    // feed, and a carriage return at the very end, where stripping a line end would eat it.
    const QString tricky = QStringLiteral("a=b\\c\nsecond line\r");
    ASSERT_TRUE(store.Write(key, QStringLiteral("BufferSize"), QStringLiteral("75")));
    ASSERT_TRUE(store.Write(key, QStringLiteral("Long"), long_));
    ASSERT_TRUE(store.Write(key, QStringLiteral("Tricky"), tricky));
    EXPECT_EQ(store.Read(key, QStringLiteral("buffersize")), QStringLiteral("75"));
    // The key's name ignores case as well as the value's, so both spellings lead to the same file.
    EXPECT_EQ(store.Read(key.toUpper(), QStringLiteral("BUFFERSIZE")), QStringLiteral("75"));
    EXPECT_EQ(store.Read(key, QStringLiteral("Long")), long_);
    EXPECT_EQ(store.Read(key, QStringLiteral("Tricky")), tricky);
    // A missing value is an empty optional and not an empty text, so callers can tell "not set"
    // from "set to nothing".
    EXPECT_FALSE(store.Read(key, QStringLiteral("Missing")).has_value());
    EXPECT_FALSE(store.Read(QStringLiteral("Software\\Other"), QStringLiteral("BufferSize")).has_value());
    // Overwrite keeps one entry.
    ASSERT_TRUE(store.Write(key, QStringLiteral("BUFFERSIZE"), QStringLiteral("80")));
    // Read under the first spelling again: had the write added a second entry, the old 75 could
    // still answer here.
    EXPECT_EQ(store.Read(key, QStringLiteral("BufferSize")), QStringLiteral("80"));
    // Only the owner may read or write the store.
    const auto perms = QFileInfo(store.KeyFile(key)).permissions();
    EXPECT_FALSE(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther));
}

TEST(RegistryStore, KeyPathsCannotLeaveTheRoot) {
    test::Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    ASSERT_TRUE(store.Write(QStringLiteral("..\\..\\etc"), QStringLiteral("x"), QStringLiteral("1")));
    // The file must sit directly in the root, however many ".." parts the key has. The key as a
    // whole becomes one file name, and none of its parts becomes a folder.
    EXPECT_TRUE(QFileInfo(store.KeyFile(QStringLiteral("..\\..\\etc"))).absolutePath() ==
                QFileInfo(box.file(QStringLiteral("reg"))).absoluteFilePath());
}

TEST(RegistryStore, KeyFileWithCrLfLinesReadsClean) {
    test::Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    const QString key = QStringLiteral("Software\\Corvath\\Brimvale\\Daemon");
    // This save makes the folder and the file, which the next lines then empty and fill by hand.
    ASSERT_TRUE(store.Write(key, QStringLiteral("ShowLP"), QStringLiteral("x")));
    QFile f(store.KeyFile(key));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("# key\r\nShowLP=True\r\nBufferSize=75\r\n");
    f.close();
    // With the carriage return left on, the value would be "True" plus one unseen character and
    // would compare unequal.
    EXPECT_EQ(store.Read(key, QStringLiteral("ShowLP")), QStringLiteral("True"));
    EXPECT_EQ(store.Read(key, QStringLiteral("BufferSize")), QStringLiteral("75"));
}

namespace {

// The key that most tests below share, and the one handWrite writes to.
const QString kDaemonKey = QStringLiteral("Software\\Corvath\\Brimvale\\Daemon");

// A key file written by hand, as an operator would.
void handWrite(const RegistryStore &store, const QByteArray &text) {
    // The root folder must already exist, as opening a file does not make its folder. A failed
    // ASSERT here ends only this helper and not the test that called it. The file is closed, and
    // so written out, when f goes out of scope.
    QFile f(store.KeyFile(kDaemonKey));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

} // namespace

TEST(RegistryStore, HandWrittenEntriesReadAsTheOperatorMeantThem) {
    // A line as it stands in the file, the name asked for, and the answer, where nullopt means no
    // such entry. Blanks around the name and the "=" do not count. A single backslash is plain
    // text, so C:\temp\logs is not read as having a tab in it, while a doubled one reads as one. A
    // name with nothing after the "=" gives an empty value. Lines starting with "#" or ";" are
    // comments even after blanks, and a line without a name gives no entry, not even under the
    // empty name.
    struct Case {
        const char *line;
        const char *name;
        std::optional<QString> value;
    } cases[] = {
        {"BufferSize = 9", "BufferSize", QStringLiteral("9")},
        {"  BufferSize\t=\t9", "buffersize", QStringLiteral("9")},
        {"BufferSize=9", "BufferSize", QStringLiteral("9")},
        {"LogPath=C:\\temp\\logs", "LogPath", QStringLiteral("C:\\temp\\logs")},
        {"Trail=ends in \\", "Trail", QStringLiteral("ends in \\")},
        {"Lone=\\", "Lone", QStringLiteral("\\")},
        {"Doubled=a\\\\b", "Doubled", QStringLiteral("a\\b")},
        {"Empty =", "Empty", QString()},
        {"# BufferSize=9", "BufferSize", std::nullopt},
        {"  ; BufferSize=9", "BufferSize", std::nullopt},
        {"= 9", "", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        test::Sandbox box;
        RegistryStore store(box.file(QStringLiteral("reg")));
        // Nothing has been saved yet, so the folder has to be made before a file can be written
        // into it by hand.
        ASSERT_TRUE(QDir().mkpath(store.Root()));
        handWrite(store, QByteArray(c.line) + "\n");
        EXPECT_EQ(store.Read(kDaemonKey, QString::fromLatin1(c.name)), c.value);
    }
}

TEST(RegistryStore, WritingKeepsTheOperatorsCommentsOrderAndSpelling) {
    test::Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    ASSERT_TRUE(QDir().mkpath(store.Root()));
    // BufferSize stands here twice, in two spellings, so that the save has to settle on one of
    // them.
    handWrite(store, "# Brimvale daemon layout, edited by hand\n"
                     "\n"
                     "; the log list keeps this many lines\n"
                     "BufferSize = 9\n"
                     "ShowLP=True\n"
                     "LogPath=C:\\temp\n"
                     "bufferSIZE=12\n"
                     "# end\n");
    // The first entry is changed where it stands, with its spelling and the blanks around "="
    // kept, and the later "bufferSIZE=12" goes. Were it left, the file would hold two answers for
    // one name.
    ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("80")));
    // A name the file does not have yet goes to the end, even after the closing comment. ShowLP is
    // a shorter name with the same beginning and must not be taken for it.
    ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("ShowLPinfo"), QStringLiteral("False")));
    EXPECT_EQ(test::readFile(store.KeyFile(kDaemonKey)),
              QByteArray("# Brimvale daemon layout, edited by hand\n"
                         "\n"
                         "; the log list keeps this many lines\n"
                         "BufferSize = 80\n"
                         "ShowLP=True\n"
                         "LogPath=C:\\temp\n"
                         "# end\n"
                         "ShowLPinfo=False\n"));
    EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("BufferSize")), QStringLiteral("80"));
    EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("LogPath")), QStringLiteral("C:\\temp"));
    // The name is given in lower case and still finds "ShowLP". The comments and the other entries
    // stay where they are.
    ASSERT_TRUE(store.DeleteValue(kDaemonKey, QStringLiteral("showlp")));
    const QStringList lines = test::readLines(store.KeyFile(kDaemonKey));
    EXPECT_FALSE(lines.contains(QStringLiteral("ShowLP=True")));
    EXPECT_TRUE(lines.contains(QStringLiteral("# end")));
    EXPECT_TRUE(lines.contains(QStringLiteral("; the log list keeps this many lines")));
}

TEST(RegistryStore, ValuesWithBackslashesAndLineEndsComeBackWhole) {
    test::Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    // Pairs that are easily mixed up: "a\nb" here is a backslash followed by the letter n, and
    // must not come back as the line feed that "two\nlines" holds. Backslashes at the end, doubled
    // or in threes would lose one if writing and reading did not undo each other exactly.
    const QString values[] = {
        QStringLiteral("\\"),         QStringLiteral("a\\"),          QStringLiteral("C:\\temp\\new"),
        QStringLiteral("\\\\server"), QStringLiteral("a\\nb"),        QStringLiteral("x\\\ny"),
        QStringLiteral("two\nlines"), QStringLiteral("cr\r\nlf\\r"), QStringLiteral("\\\\\\"),
    };
    for (const QString &v : values) {
        SCOPED_TRACE(v.toStdString());
        ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("Value"), v));
        EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("Value")), v);
        // Line ends inside a value must be written as escapes. A raw one would split the entry,
        // and its second half would be read as a line of its own.
        EXPECT_EQ(test::readLines(store.KeyFile(kDaemonKey)).size(), 2); // header and one entry
    }
    // A plain path stays as typed in the file.
    ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("Value"), QStringLiteral("C:\\temp\\logs")));
    EXPECT_TRUE(test::readLines(store.KeyFile(kDaemonKey)).contains(QStringLiteral("Value=C:\\temp\\logs")));
}

TEST(RegistryStore, PermissionsOnlyOnWhatTheStoreCreates) {
    test::Sandbox box;
    // Modes 0700 and 0750, written as Qt's flags.
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    const auto shared = ownerOnly | QFileDevice::ReadGroup | QFileDevice::ExeGroup;
    // A root the operator made and opened to a group stays as it is.
    const QString chosen = box.file(QStringLiteral("chosen"));
    ASSERT_TRUE(QDir().mkpath(chosen));
    ASSERT_TRUE(QFile::setPermissions(chosen, shared));
    RegistryStore mine(chosen);
    ASSERT_TRUE(mine.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("75")));
    // WriteGroup is in the mask although it is not expected, so a right that was added fails the
    // check just as one that was taken away.
    EXPECT_EQ(QFileInfo(chosen).permissions() & (shared | QFileDevice::WriteGroup), shared);
    // So does a key file the operator opened up.
    const auto groupReadable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    ASSERT_TRUE(QFile::setPermissions(mine.KeyFile(kDaemonKey), groupReadable));
    ASSERT_TRUE(mine.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("80")));
    // A save puts a new file in the old one's place, so the group's right survives only if the
    // save carries the mode over.
    EXPECT_TRUE(QFileInfo(mine.KeyFile(kDaemonKey)).permissions() & QFileDevice::ReadGroup);
    // One made read-only is not replaced.
    ASSERT_TRUE(QFile::setPermissions(mine.KeyFile(kDaemonKey), QFileDevice::ReadOwner));
    // The rename needs write access to the folder and not to the file, so nothing in the system
    // would stop this save. The store has to look at the file's mode itself and turn the save
    // down.
    EXPECT_FALSE(mine.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("90")));
    EXPECT_EQ(mine.Read(kDaemonKey, QStringLiteral("BufferSize")), QStringLiteral("80"));
    ASSERT_TRUE(QFile::setPermissions(mine.KeyFile(kDaemonKey), groupReadable));
    // Folders and files the store makes for itself are the owner's alone.
    const QString made = box.file(QStringLiteral("new/levels/registry"));
    RegistryStore fresh(made);
    ASSERT_TRUE(fresh.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("75")));
    // Each folder level that the one save made is checked, not just the last.
    for (const QString &dir : {box.file(QStringLiteral("new")), box.file(QStringLiteral("new/levels")), made}) {
        SCOPED_TRACE(dir.toStdString());
        // Nobody but the owner gets anything on the folders; the mask names every right of group
        // and others.
        EXPECT_EQ(QFileInfo(dir).permissions() & (shared | QFileDevice::WriteGroup | QFileDevice::ReadOther |
                                                  QFileDevice::ExeOther | QFileDevice::WriteOther),
                  ownerOnly);
    }
    EXPECT_FALSE(QFileInfo(fresh.KeyFile(kDaemonKey)).permissions() &
                 (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteOther));
}

namespace {

using Notes = test::StoreNotes;

// Runs work with the store on a thread of its own (handed over there and
// back); when it has not ended within seconds, unblock() is called until it
// has, and the answer is false.
bool EndsWithin(RegistryStore &store, int seconds, const std::function<void()> &work,
                const std::function<void()> &unblock) {
    // Set by the worker and polled here, hence atomic.
    std::atomic<bool> done{false};
    // The store has to be handed over before the other thread touches it, and back again as that
    // thread's last use of it. Only then does done become true, so whoever sees it may use the
    // store here again.
    store.HandOverToNextThread();
    std::thread t([&] {
        work();
        store.HandOverToNextThread();
        done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Taken before unblock() is first called. Work that ends only because it was helped still
    // counts as not having ended in time.
    const bool ended = done;
    // The thread refers to locals of this function and of the caller, so it cannot be left
    // running. unblock() is repeated because a single call may come before the worker is stuck.
    while (!done) {
        unblock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    t.join();
    return ended;
}

QByteArray nativePath(const QString &path) { return QFile::encodeName(path); }

QString lockFileOf(const RegistryStore &store) {
    return store.Root() + QLatin1Char('/') + QLatin1String(RegistryStore::kLockFileName);
}

// Links whose target is not a path, as descriptors of pipes and sockets show up, are listed only
// with QDir::System.
int entriesOf(const char *folder) { return QDir(QString::fromLatin1(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(); }
// Relies on Linux's /proc. Listing the folder opens a descriptor too, which is counted each time,
// so compare two results with each other and do not take one as the exact number.
int openDescriptors() { return entriesOf("/proc/self/fd"); }
int runningThreads() { return entriesOf("/proc/self/task"); }

// A waiter a save gave up on lets go of its descriptor soon after the lock
// comes free.
bool waitForFdCount(int count) {
    // Five seconds is the limit and not the usual wait, as the loop ends once the count is down.
    // Fewer descriptors than asked for are fine too.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (openDescriptors() > count && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return openDescriptors() <= count;
}

// Polls every 5 ms for up to five seconds. The condition is asked once more at the end, also after
// it has come true, so it must bear being called again.
bool WaitUntil(const std::function<bool()> &done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
}

// The command prefix that runs a program as nobody; empty when there is no
// way to.
QStringList asAnotherUser() {
    // Looked up in fixed folders, with setpriv tried first. --clear-groups drops the supplementary
    // groups, which would otherwise stay root's and could still open files to the program.
    for (const char *dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
        const QString setpriv = QLatin1String(dir) + QStringLiteral("setpriv");
        if (QFileInfo(setpriv).isExecutable())
            return {setpriv, QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                    QStringLiteral("--clear-groups")};
    }
    for (const char *dir : {"/usr/sbin/", "/sbin/"}) {
        const QString runuser = QLatin1String(dir) + QStringLiteral("runuser");
        if (QFileInfo(runuser).isExecutable()) return {runuser, QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--")};
    }
    return {};
}

// The kind of whatever stands at the path, such as S_IFLNK or S_IFIFO. lstat does not follow a
// link, so a link counts as itself; 0 means that nothing is there.
mode_t kindAt(const QString &path) {
    struct stat st;
    return ::lstat(nativePath(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

} // namespace

TEST(RegistryStore, OnlyOrdinaryFilesAtAKeyFilesNameAreReadOrWritten) {
    // What others may plant in a store folder they can write.
    struct Case {
        const char *what;
        // Gets the path of the key file and that of an ordinary file outside the store, and puts
        // something at the first. An ASSERT that fails in here ends only the lambda.
        std::function<void(const QString &keyFile, const QString &outside)> plant;
    } cases[] = {
        {"link to a file outside the store",
         [](const QString &k, const QString &o) {
             ASSERT_TRUE(QFile::link(o, k));
         }},
        {"dangling link",
         [](const QString &k, const QString &o) {
             // The target goes first, so the link names a file that does not exist. Writing
             // through it would create that file, which is checked for below.
             ASSERT_TRUE(QFile::remove(o));
             ASSERT_TRUE(QFile::link(o, k));
         }},
        {"link to /dev/zero", [](const QString &k, const QString &) { ASSERT_TRUE(QFile::link("/dev/zero", k)); }},
        {"FIFO", [](const QString &k, const QString &) { ASSERT_EQ(::mkfifo(nativePath(k).constData(), 0600), 0); }},
        {"folder", [](const QString &k, const QString &) { ASSERT_TRUE(QDir().mkdir(k)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::Sandbox box;
        RegistryStore store(box.file(QStringLiteral("reg")));
        Notes notes(store);
        ASSERT_TRUE(QDir().mkpath(store.Root()));
        // Has an entry for the very name asked for, so following the link would give 9 instead of
        // no value.
        const QByteArray outsideText = "# not the store's\nBufferSize=9\n";
        const QString outside = box.write(QStringLiteral("elsewhere/root-owned.conf"), outsideText);
        const QString keyFile = store.KeyFile(kDaemonKey);
        c.plant(keyFile, outside);
        const mode_t planted = kindAt(keyFile);
        std::optional<QString> first, second;
        // Starts as true, so that work which never got to the save cannot pass for a refused one.
        bool written = true;
        // Opening a FIFO for reading blocks until a writer comes, and /dev/zero has no end. A
        // store that simply opened the file could hang, hence the time limit.
        const bool ended = EndsWithin(
            store, 5,
            [&] {
                // The store reads, saves, and is then read through a copy of itself. All of them
                // must turn the planted thing down.
                first = store.Read(kDaemonKey, QStringLiteral("BufferSize"));
                written = store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("80"));
                second = RegistryStore(store).Read(kDaemonKey, QStringLiteral("BufferSize"));
            },
            // A reader stuck in opening the FIFO goes on once a writer comes.
            [&] { ::close(::open(nativePath(keyFile).constData(), O_WRONLY | O_NONBLOCK)); });
        ASSERT_TRUE(ended) << "the store waited on what stands at the key file's name";
        EXPECT_FALSE(first.has_value());
        EXPECT_FALSE(written);
        EXPECT_FALSE(second.has_value());
        // The planted thing must still be there, too: a rename would have replaced a link or FIFO
        // without a word.
        EXPECT_EQ(kindAt(keyFile), planted);
        // In the dangling case the target was missing from the start and must not have been made.
        if (QFileInfo::exists(outside)) {
            EXPECT_EQ(test::readFile(outside), outsideText);
        } else {
            EXPECT_FALSE(PathExistsNoFollow(outside));
        }
        // Two reads and a save met the same obstacle, yet one note is expected, and it names the
        // path so that the operator can find it.
        ASSERT_EQ(notes.lines.size(), 1) << notes.lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(notes.lines.first().contains(keyFile)) << notes.lines.first().toStdString();
        // Once the operator has put an ordinary file there, it is used.
        ASSERT_EQ(::unlink(nativePath(keyFile).constData()) == 0 || ::rmdir(nativePath(keyFile).constData()) == 0,
                  true);
        // The refusal is not remembered: with the name free, the same store object saves and
        // reads, and adds no further note.
        ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("80")));
        EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("BufferSize")), QStringLiteral("80"));
        EXPECT_EQ(notes.lines.size(), 1);
    }
}

TEST(RegistryStore, SavesLeaveNothingButKeyFilesAndClearWhatAKilledSaveLeft) {
    test::Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    ASSERT_TRUE(QDir().mkpath(store.Root()));
    const QString root = store.Root() + QLatin1Char('/');
    // A save killed between writing its temporary and the rename.
    const QString leftover = box.write(QStringLiteral("reg/.software#corvath#brimvale#daemon.reg.Xy12Ab.tmp"),
                                       "BufferSize=1\n");
    // A leftover of another key's file. Saves of the daemon's key must clear it as well, or it
    // would stay until someone saved that other key.
    const QString otherKeysLeftover =
        box.write(QStringLiteral("reg/.software#corvath#brimvale#brimvalemon.reg.aaaaaa.tmp"), "x=1\n");
    // Names that only look like one are somebody else's.
    const QStringList kept = {
        box.write(QStringLiteral("reg/notes.tmp"), "mine"),
        box.write(QStringLiteral("reg/.software#corvath#brimvale#daemon.reg.tmp"), "mine"),
        box.write(QStringLiteral("reg/.software#corvath#brimvale#daemon.reg.Xy12A.tmp"), "mine"),
        box.write(QStringLiteral("reg/.software#corvath#brimvale#daemon.reg.Xy-2Ab.tmp"), "mine"),
    };
    // The name fits in full, but it is a link and not an ordinary file, so it has to stay.
    const QString linkLike = root + QStringLiteral(".software#corvath#brimvale#daemon.reg.Zz99Yy.tmp");
    ASSERT_TRUE(QFile::link(box.file(QStringLiteral("reg/notes.tmp")), linkLike));

    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QString::number(70 + i)));
    // Deleting a value rewrites the file just as a save does, so it must not leave a temporary
    // either.
    ASSERT_TRUE(store.DeleteValue(kDaemonKey, QStringLiteral("BufferSize")));
    ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("ShowLP"), QStringLiteral("True")));

    EXPECT_FALSE(PathExistsNoFollow(leftover));
    EXPECT_FALSE(PathExistsNoFollow(otherKeysLeftover));
    for (const QString &k : kept) EXPECT_TRUE(QFileInfo::exists(k)) << k.toStdString();
    EXPECT_EQ(kindAt(linkLike), mode_t(S_IFLNK));
    // Temporaries start with a dot and would be missing from the list without QDir::Hidden. Once
    // the names that were put there on purpose are taken out, only the key file and the lock file
    // may remain.
    QStringList names = QDir(store.Root()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &k : kept) names.removeAll(QFileInfo(k).fileName());
    names.removeAll(QFileInfo(linkLike).fileName());
    EXPECT_EQ(names, (QStringList{QFileInfo(store.KeyFile(kDaemonKey)).fileName(), QStringLiteral("store.lock")}));
    EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("ShowLP")), QStringLiteral("True"));
}

TEST(RegistryStore, AKeyFileIsReadUpToASizeBound) {
    struct Case {
        // Size of the filler between the two entries. They add 13 bytes each, so the file is 26
        // bytes larger than this: 4070 below the bound in the first case and 27 above it in the
        // second.
        qint64 commentBytes;
        bool read;
    } cases[] = {
        {RegistryStore::kMaxKeyFileBytes - 4096, true},
        {RegistryStore::kMaxKeyFileBytes + 1, false},
        {8 * RegistryStore::kMaxKeyFileBytes, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.commentBytes);
        test::Sandbox box;
        RegistryStore store(box.file(QStringLiteral("reg")));
        Notes notes(store);
        ASSERT_TRUE(QDir().mkpath(store.Root()));
        const QByteArray comment = "# " + QByteArray(77, 'c') + "\n";
        // One line more than needed is repeated, then cut to a byte less than asked for, and the
        // line feed brings it to the exact size. The last comment line may therefore be shorter
        // than the others.
        QByteArray text = comment.repeated(int(c.commentBytes / comment.size()) + 1).left(c.commentBytes - 1) + "\n";
        // One entry stands before the filler and one after it. Reading only the first part of a
        // file that is too large would find BufferSize and miss ShowLP, so both are asked for
        // below.
        text = "BufferSize=9\n" + text + "ShowLP=False\n";
        handWrite(store, text);
        // Repeated, so that the count of notes below shows one note per file and not one per read.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("BufferSize")).has_value(), c.read);
            EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("ShowLP")).has_value(), c.read);
        }
        // A file too large to read is not rewritten either.
        EXPECT_EQ(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("80")), c.read);
        if (!c.read) {
            // Rewriting from a partial read would drop everything behind the bound, so the file
            // has to stay byte for byte.
            EXPECT_EQ(test::readFile(store.KeyFile(kDaemonKey)), text);
        }
        EXPECT_EQ(notes.lines.size(), c.read ? 0 : 1) << notes.lines.join(QLatin1Char('\n')).toStdString();
    }
}

TEST(RegistryStore, AChangedKeyFileIsReadAgain) {
    // However the file changes after a read, the next read sees the change.
    struct Case {
        const char *how;
        // Turns 75 into 42 in the key file behind the store's back.
        std::function<void(RegistryStore &, const QString &file)> change;
    } cases[] = {
        {"saved by another program's store",
         [](RegistryStore &s, const QString &) {
             // A separate store object on the same folder, as another program would have. It
             // shares nothing with the first one but the files.
             RegistryStore other(s.Root());
             ASSERT_TRUE(other.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("42")));
         }},
        {"edited in place, same size",
         [](RegistryStore &, const QString &f) {
             QFile file(f);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // Both texts are equally long and the file itself stays the same one, so neither its
             // size nor its inode gives the change away.
             const QByteArray text = file.readAll().replace("BufferSize=75", "BufferSize=42");
             // Reading moved the position to the end; without going back, the new text would be
             // added after the old.
             file.seek(0);
             file.write(text);
         }},
        {"replaced by an editor's rename",
         [](RegistryStore &, const QString &f) {
             QByteArray text = test::readFile(f).replace("BufferSize=75", "BufferSize=42");
             QFile n(f + QStringLiteral(".new"));
             ASSERT_TRUE(n.open(QIODevice::WriteOnly));
             n.write(text);
             n.close();
             // The name now stands for a different file, so a store holding on to the one it read
             // before would still answer 75.
             ASSERT_EQ(::rename(nativePath(n.fileName()).constData(), nativePath(f).constData()), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        test::Sandbox box;
        RegistryStore store(box.file(QStringLiteral("reg")));
        ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("75")));
        // This first read matters: it gives the store the chance to remember the old value,
        // without which the last check would prove nothing.
        ASSERT_EQ(store.Read(kDaemonKey, QStringLiteral("BufferSize")), QStringLiteral("75"));
        c.change(store, store.KeyFile(kDaemonKey));
        EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("BufferSize")), QStringLiteral("42"));
    }
}

TEST(RegistryStore, WritersOfOneKeyFileLoseNothing) {
    // Two other programs on the store and this one, each with its own store
    // object, saving at once: from no lock file, and from one that each of
    // them replaces on sight, so that their replacements race.
    for (const bool openLockFile : {false, true}) {
        SCOPED_TRACE(openLockFile ? "a lock file others may open" : "no lock file yet");
        test::Sandbox box;
        const QString root = box.file(QStringLiteral("reg"));
        if (openLockFile) {
            // Empty, and made before any store exists, so that all three writers find it at their
            // first save.
            box.write(QStringLiteral("reg/store.lock"), QByteArray());
            ASSERT_EQ(::chmod(nativePath(root + QStringLiteral("/store.lock")).constData(), 0644), 0);
        }
        // 100 values from each of three writers make 300 entries in one file, each written by a
        // save that rewrites the whole file.
        constexpr int kValues = 100;
        const QStringList prefixes{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
        std::vector<std::unique_ptr<QProcess>> others;
        // A and B go to two other processes, which start() does not wait for. C is written by this
        // one in the loop below, so the three overlap.
        for (const QString &prefix : prefixes.mid(0, 2)) {
            others.push_back(std::make_unique<QProcess>());
            others.back()->start(QStringLiteral(BRIMVALE_BIN_DIR "/brv_store_writer"),
                                 {root, kDaemonKey, prefix, QString::number(kValues)});
        }
        int failed = 0;
        RegistryStore mine(root);
        for (int i = 0; i < kValues; ++i)
            if (!mine.Write(kDaemonKey, prefixes.last() + QString::number(i), QString::number(i))) ++failed;
        // Waiting for the lock is allowed, but giving up is not: a save that failed would leave a
        // gap that looks like a lost value further down.
        EXPECT_EQ(failed, 0);
        for (auto &p : others) {
            ASSERT_TRUE(p->waitForFinished(60000));
            EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p->exitCode(), 0);
        }
        // A fresh object, so the answers come from the file and not from anything this process
        // wrote earlier. A save that read the file before another one's rename and wrote it back
        // afterwards would have dropped that one's entry, which shows up here by name.
        RegistryStore store(root);
        QStringList lost;
        for (const QString &prefix : prefixes)
            for (int i = 0; i < kValues; ++i)
                if (store.Read(kDaemonKey, prefix + QString::number(i)) != QString::number(i))
                    lost << prefix + QString::number(i);
        EXPECT_TRUE(lost.isEmpty()) << lost.size() << " lost: " << lost.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(RegistryStore, KeyFilesKeepTheirFormAndValuesTheirBlanks) {
    // A hand-made file, one save of BufferSize and one of a new value.
    struct Case {
        // The byte-order mark stays in front and does not become part of the first name. Text that
        // is not valid UTF-8 is read as Latin-1 and saved as UTF-8, so the byte FC becomes C3 BC.
        // A changed line keeps its own line end, a last line without one gets it before anything
        // is added, and the new entry takes CR LF in files that use it throughout.
        const char *what;
        // The literal with the mark is split in two because a hexadecimal escape takes all
        // hexadecimal digits that follow, and the B of BufferSize would be one of them.
        QByteArray before;
        QByteArray after;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF" "BufferSize=9\nShowLP=True\n",
         "\xEF\xBB\xBF" "BufferSize=80\nShowLP=True\nAdded=x\n"},
        {"Latin-1 with CR LF", "# Einstellungen f\xFCr den Daemon\r\nBufferSize = 9\r\nShowLP=True\r\n",
         "# Einstellungen f\xC3\xBCr den Daemon\r\nBufferSize = 80\r\nShowLP=True\r\nAdded=x\r\n"},
        {"UTF-8 with CR LF, last line open", "BufferSize=9\r\nShowLP=\xC3\xA9t\xC3\xA9",
         "BufferSize=80\r\nShowLP=\xC3\xA9t\xC3\xA9\r\nAdded=x\r\n"},
        {"mixed line ends", "BufferSize=9\nShowLP=True\r\n", "BufferSize=80\nShowLP=True\r\nAdded=x\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::Sandbox box;
        RegistryStore store(box.file(QStringLiteral("reg")));
        ASSERT_TRUE(QDir().mkpath(store.Root()));
        handWrite(store, c.before);
        // Read before the first save, so it is the hand-made form that is understood and not one
        // the store has already tidied.
        EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("BufferSize")), QStringLiteral("9"));
        ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("80")));
        ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("Added"), QStringLiteral("x")));
        EXPECT_EQ(test::readFile(store.KeyFile(kDaemonKey)), c.after);
        EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("BufferSize")), QStringLiteral("80"));
    }

    // Values come back with the blanks they were written with.
    test::Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    // Blanks after the "=" are dropped when a file is read, so leading ones must be marked in some
    // way when they are written. The values with backslashes make sure that such a mark is not
    // confused with a backslash that belongs to the value.
    const QString values[] = {
        QStringLiteral("  two ahead"), QStringLiteral("\tTab ahead"), QStringLiteral(" "),
        QStringLiteral("two behind  "), QStringLiteral("\\ backslash and blank"),
        QStringLiteral(" \\ both"), QStringLiteral("\\\\ \\n"),
    };
    for (const QString &v : values) {
        SCOPED_TRACE(v.toStdString());
        ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("Value"), v));
        EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("Value")), v);
        // A new object has to take the value from the file, so the form in the file is tested and
        // not just what the writer may remember.
        EXPECT_EQ(RegistryStore(store.Root()).Read(kDaemonKey, QStringLiteral("Value")), v);
    }
    // Files written before read as they always did.
    handWrite(store, "Plain=  x\nOld=C:\\ dir\n");
    // Unmarked blanks after "=" are still dropped.
    EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("Plain")), QStringLiteral("x"));
    // A backslash before a blank in the middle of a value is plain text, so both characters stay.
    EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("Old")), QStringLiteral("C:\\ dir"));
}

TEST(RegistryStore, ASaveWaitsForAnotherSaveButNotForever) {
    test::Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    Notes notes(store);
    ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("75")));
    // Another program in the middle of its save, then one that never ends it.
    const Fd other(::open(nativePath(lockFileOf(store)).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(other.ok());
    // flock belongs to the open file description and not to the process. This descriptor therefore
    // shuts out the store's own one, although both are in the same program.
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    // Lets go after 200 ms, while the save below is already waiting. The thread uses the
    // descriptor by reference, so it is joined before the test goes on.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::flock(other.get(), LOCK_UN);
    });
    EXPECT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("80")));
    release.join();
    // A short wait that ends well is nothing to report.
    EXPECT_TRUE(notes.lines.isEmpty());
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    // Nobody lets go this time, so the save has to give up by itself and leave the old value in
    // place.
    EXPECT_FALSE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("90")));
    EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("BufferSize")), QStringLiteral("80"));
    ASSERT_EQ(notes.lines.size(), 1);
    EXPECT_TRUE(notes.lines.first().contains(store.Root()));
    // The save that gave up holds nothing once the other program lets go.
    const int withWaiter = openDescriptors();
    ASSERT_EQ(::flock(other.get(), LOCK_UN), 0);
    // One descriptor belonged to the waiter, so the count must fall by one. It is awaited before
    // the next save, which would otherwise meet the old waiter.
    ASSERT_TRUE(waitForFdCount(withWaiter - 1));
    EXPECT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("95")));
    EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("BufferSize")), QStringLiteral("95"));
    // LOCK_NB fails at once if anything still holds the lock, so this shows that neither the
    // waiter nor the finished save kept it.
    EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
}

TEST(RegistryStore, ALockOnTheRootFolderDelaysNoSave) {
    // Anyone who may list the root folder may lock it.
    test::Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    Notes notes(store);
    ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("75")));
    const Fd folder(::open(nativePath(store.Root()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.ok());
    // Held until the test ends. A store that locked its folder instead of a file of its own would
    // have to wait here.
    ASSERT_EQ(::flock(folder.get(), LOCK_EX), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("80")));
    // Bounded in time as well, because a save that first waited and then went ahead would still
    // return true.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("BufferSize")), QStringLiteral("80"));
    EXPECT_TRUE(notes.lines.isEmpty()) << notes.lines.join(QLatin1Char('\n')).toStdString();
    // The lock file is the store owner's alone.
    struct stat st;
    ASSERT_EQ(::lstat(nativePath(lockFileOf(store)).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Taking a flock needs an open descriptor, so a file that only its owner can open is one that
    // other users cannot lock.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST(RegistryStore, AnotherUserCanNeitherHoldTheLockNorDelayASave) {
    // An operator's store made with sudo mkdir -p: root's, open to all for
    // reading, and another user on the machine who tries to hold it up.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const QStringList asNobody = asAnotherUser();
    if (asNobody.isEmpty()) GTEST_SKIP() << "neither setpriv nor runuser";
    test::Sandbox box;
    // The other user has to get through the sandbox folder to reach the store at all. Without
    // this, their attempts would fail for a reason that has nothing to do with the store.
    ASSERT_EQ(::chmod(nativePath(box.path()).constData(), 0755), 0);
    const QString root = box.file(QStringLiteral("reg"));
    ASSERT_TRUE(QDir().mkpath(root));
    // Open for listing, so the other user can open the folder and lock it, which the second half
    // of the test depends on.
    ASSERT_EQ(::chmod(nativePath(root).constData(), 0755), 0);
    RegistryStore store(root);
    Notes notes(store);
    ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("75")));
    // The lock file is no business of another user's.
    QProcess tryLock;
    // With -n, flock gives up instead of waiting, so the exit code tells at once whether it got
    // the lock.
    tryLock.start(asNobody.first(), asNobody.mid(1) + QStringList{QStringLiteral("flock"), QStringLiteral("-n"),
                                                                   lockFileOf(store), QStringLiteral("true")});
    ASSERT_TRUE(tryLock.waitForFinished(10000));
    EXPECT_NE(tryLock.exitCode(), 0);
    // Nor is the folder's own lock any of the store's.
    QProcess holder;
    // Holds the lock on the folder for as long as sleep runs, far longer than the save below may
    // take.
    holder.start(asNobody.first(), asNobody.mid(1) + QStringList{QStringLiteral("flock"), root,
                                                                  QStringLiteral("sleep"), QStringLiteral("30")});
    ASSERT_TRUE(holder.waitForStarted());
    const Fd probe(::open(nativePath(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(WaitUntil([&] {
        // started() only says that the process runs and not that it has the lock. The lock is
        // there once a shared one is refused; when it is granted, it is given back at once so as
        // not to keep the holder out.
        if (::flock(probe.get(), LOCK_SH | LOCK_NB) != 0) return true;
        ::flock(probe.get(), LOCK_UN);
        return false;
    }))
        << holder.readAllStandardError().toStdString();
    const auto start = std::chrono::steady_clock::now();
    // Saved while the other user holds the folder's lock, which must make no difference.
    EXPECT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("80")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    holder.kill();
    holder.waitForFinished();
    EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("BufferSize")), QStringLiteral("80"));
    EXPECT_TRUE(notes.lines.isEmpty()) << notes.lines.join(QLatin1Char('\n')).toStdString();
}

TEST(RegistryStore, OnlyTheStoreOwnersOwnerOnlyFileIsLocked) {
    // What another user may plant at the lock file's name in a folder open
    // to them.
    struct Case {
        const char *what;
        // Gets the path of the lock file and that of an ordinary file outside the store, and puts
        // something at the first.
        std::function<void(const QString &lock, const QString &outside)> plant;
        // Set for the case that needs root to set up; it is passed over otherwise while the rest
        // still run.
        bool rootOnly;
    } cases[] = {
        {"link to a file", [](const QString &l, const QString &o) { ASSERT_TRUE(QFile::link(o, l)); }, false},
        {"dangling link",
         [](const QString &l, const QString &o) {
             ASSERT_TRUE(QFile::remove(o));
             ASSERT_TRUE(QFile::link(o, l));
         },
         false},
        {"FIFO", [](const QString &l, const QString &) { ASSERT_EQ(::mkfifo(nativePath(l).constData(), 0666), 0); },
         false},
        {"folder", [](const QString &l, const QString &) { ASSERT_TRUE(QDir().mkdir(l)); }, false},
        {"another user's file",
         [](const QString &l, const QString &) {
             // O_EXCL makes sure the file is new. It is even owner-only, so the owner is the one
             // thing wrong with it.
             const Fd f(::open(nativePath(l).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600));
             ASSERT_TRUE(f.ok());
             ASSERT_EQ(::fchown(f.get(), 65534, 65534), 0);
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rootOnly && ::geteuid() != 0) continue; // only root may give a file away
        test::Sandbox box;
        RegistryStore store(box.file(QStringLiteral("reg")));
        Notes notes(store);
        ASSERT_TRUE(QDir().mkpath(store.Root()));
        const QString outside = box.write(QStringLiteral("elsewhere/target"), "kept\n");
        const QString lock = lockFileOf(store);
        c.plant(lock, outside);
        const mode_t planted = kindAt(lock);
        // True at first, so a save that never ran does not count as refused.
        bool written = true;
        // A FIFO can block whoever opens it, so the save runs under a time limit, and a writer's
        // open sets it going again if it got stuck.
        const bool ended = EndsWithin(
            store, 5, [&] { written = store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("80")); },
            [&] { ::close(::open(nativePath(lock).constData(), O_WRONLY | O_NONBLOCK)); });
        ASSERT_TRUE(ended) << "the store waited on what stands at the lock file's name";
        EXPECT_FALSE(written);
        // No lock means no save: the key file must not have been made by going on without one.
        EXPECT_FALSE(store.Read(kDaemonKey, QStringLiteral("BufferSize")).has_value());
        // The store must not clear the name by itself, either by deleting what is there or by
        // replacing it.
        EXPECT_EQ(kindAt(lock), planted);
        if (QFileInfo::exists(outside)) EXPECT_EQ(test::readFile(outside), "kept\n");
        else EXPECT_FALSE(PathExistsNoFollow(outside)) << "a dangling link's target was made";
        ASSERT_EQ(notes.lines.size(), 1) << notes.lines.join(QLatin1Char('\n')).toStdString();
        // The note names the lock file, since that is what the operator has to remove; the key
        // file is not at fault.
        EXPECT_TRUE(notes.lines.first().contains(lock)) << notes.lines.first().toStdString();
        // Said once, not at every save.
        EXPECT_FALSE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("81")));
        EXPECT_EQ(notes.lines.size(), 1);
        // Once the name is clear, the store makes its own.
        ASSERT_EQ(::unlink(nativePath(lock).constData()) == 0 || ::rmdir(nativePath(lock).constData()) == 0, true);
        EXPECT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("82")));
    }

    // A lock file of the owner's that others could open is made owner-only.
    test::Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    Notes notes(store);
    const QString lock = box.write(QStringLiteral("reg/store.lock"), QByteArray());
    // Unlike the planted things above, this file belongs to the owner, so the save goes ahead and
    // puts the mode right. Narrowing the mode would not take back a descriptor someone opened
    // earlier, which is why a lock file like this one is replaced.
    ASSERT_EQ(::chmod(nativePath(lock).constData(), 0644), 0);
    EXPECT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("80")));
    EXPECT_EQ(QFileInfo(lock).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions());
    EXPECT_TRUE(notes.lines.isEmpty());
}

TEST(RegistryStore, ALockHeldForEverCostsOneWaiterNotOnePerSave) {
    test::Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    Notes notes(store);
    ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("75")));
    // A stopped program in the middle of its save.
    const Fd other(::open(nativePath(lockFileOf(store)).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(other.ok());
    // Stays locked through all the saves below, as if its holder had been stopped and not ended. A
    // program that ended would have lost its lock with its descriptor.
    ASSERT_EQ(::flock(other.get(), LOCK_EX), 0);
    // The one save that waits the full time. It leaves a waiter behind, which the counts taken
    // next include.
    EXPECT_FALSE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("80")));
    ASSERT_EQ(notes.lines.size(), 1);
    // Taken after the first failure on purpose: from here on, not one descriptor or thread may be
    // added.
    const int descriptors = openDescriptors();
    const int threads = runningThreads();
    constexpr int kSaves = 40;
    // The parts of a program save through copies of its store: they share
    // its waiter.
    RegistryStore copy(store);
    const auto start = std::chrono::steady_clock::now();
    // Even rounds save through the store and odd ones through the copy. If each object had a
    // waiter of its own, the copy's first save would add one and wait the full time.
    for (int i = 0; i < kSaves; ++i)
        EXPECT_FALSE((i % 2 ? copy : store).Write(kDaemonKey, QStringLiteral("BufferSize"), QString::number(81 + i)));
    // Each of them says so at once, as the first did after its wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(RegistryStore::kLockWaitSeconds));
    // A waiter for each save would have added 40 descriptors here.
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(runningThreads(), threads);
    // The first failure and the 40 after it make 41. A lock that stays held is reported for every
    // save that was lost, whereas a planted file is reported once.
    ASSERT_EQ(notes.lines.size(), kSaves + 1);
    for (const QString &line : std::as_const(notes.lines)) EXPECT_EQ(line, notes.lines.first());
    // Once the other program lets go, the waiter goes and saves go on.
    ASSERT_EQ(::flock(other.get(), LOCK_UN), 0);
    // One less than the earlier count, which included the waiter. Waiting for this keeps the next
    // save from finding the old waiter still in place.
    ASSERT_TRUE(waitForFdCount(descriptors - 1));
    EXPECT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("99")));
    EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("BufferSize")), QStringLiteral("99"));
}

TEST(RegistryStore, KeyFilesOfOtherUsersAreNotUsedButTheStoreOwnersKeepTheirOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
    constexpr uid_t kOther = 65534;
    // A store of root's in which another user planted a key file.
    {
        // The block ends this sandbox and its store before the second half sets up one with
        // another owner.
        test::Sandbox box;
        RegistryStore store(box.file(QStringLiteral("reg")));
        Notes notes(store);
        ASSERT_TRUE(QDir().mkpath(store.Root()));
        // A value that names a program, so reading it from somebody else's file would let that
        // user choose what gets used.
        handWrite(store, "ConfigurationManagerProgram=/tmp/theirs\n");
        ASSERT_EQ(::chown(nativePath(store.KeyFile(kDaemonKey)).constData(), kOther, kOther), 0);
        EXPECT_FALSE(store.Read(kDaemonKey, QStringLiteral("ConfigurationManagerProgram")).has_value());
        // Refused even though root could write the file: the save would have carried the other
        // user's entries along into a file of the store.
        EXPECT_FALSE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("80")));
        EXPECT_EQ(test::readFile(store.KeyFile(kDaemonKey)), "ConfigurationManagerProgram=/tmp/theirs\n");
        ASSERT_EQ(notes.lines.size(), 1) << notes.lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(notes.lines.first().contains(store.KeyFile(kDaemonKey)));
        EXPECT_TRUE(notes.lines.first().contains(QLatin1String("another user"))) << notes.lines.first().toStdString();
    }
    // An operator's own store, saved by root: the operator's key file stays
    // theirs, with the mode they gave it, and so does the lock file root made.
    test::Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    Notes notes(store);
    ASSERT_TRUE(QDir().mkpath(store.Root()));
    // Whoever owns the root folder is the store's owner, so from here on files of this user are
    // the right ones, even though root is running the program.
    ASSERT_EQ(::chown(nativePath(store.Root()).constData(), kOther, kOther), 0);
    handWrite(store, "BufferSize=9\n");
    const QByteArray keyFile = nativePath(store.KeyFile(kDaemonKey));
    ASSERT_EQ(::chown(keyFile.constData(), kOther, kOther), 0);
    ASSERT_EQ(::chmod(keyFile.constData(), 0640), 0);
    // The same foreign user as in the first half, and this time the file is read, because the
    // folder is theirs as well.
    EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("BufferSize")), QStringLiteral("9"));
    ASSERT_TRUE(store.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("80")));
    struct stat st;
    // The save ran as root and put a new file in place, which would be root's unless owner, group
    // and mode were set on it. The operator could then no longer use their own file.
    ASSERT_EQ(::lstat(keyFile.constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kOther);
    EXPECT_EQ(st.st_gid, kOther);
    // The mask 07777 takes in the set-user, set-group and sticky bits too, so none of them may
    // turn up either.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(store.Read(kDaemonKey, QStringLiteral("BufferSize")), QStringLiteral("80"));
    // The lock file as well: were it root's and owner-only, the operator's own programs could not
    // open it, and none of their saves would get the lock.
    ASSERT_EQ(::lstat(nativePath(lockFileOf(store)).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kOther);
    // A key file root makes there is the operator's, so their programs use it.
    const QString monitorKey = QStringLiteral("Software\\Corvath\\Brimvale\\BrimvaleMon");
    ASSERT_TRUE(store.Write(monitorKey, QStringLiteral("AutoConnect"), QStringLiteral("True")));
    ASSERT_EQ(::lstat(nativePath(store.KeyFile(monitorKey)).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kOther);
    // There is no earlier file to take the mode from, so the new one is owner-only, unlike the
    // 0640 of the file above.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(notes.lines.isEmpty()) << notes.lines.join(QLatin1Char('\n')).toStdString();
}

TEST(RegistryStore, CopiesShareTheirStoresNotesAndAFreshStoreHasItsOwn) {
    test::Sandbox box;
    RegistryStore store(box.file(QStringLiteral("reg")));
    ASSERT_TRUE(QDir().mkpath(store.Root()));
    // A folder at the key file's name is something that reads and saves both refuse, which makes
    // it an easy cause for a note.
    ASSERT_EQ(::mkdir(nativePath(store.KeyFile(kDaemonKey)).constData(), 0700), 0);
    Notes notes(store);
    // Made after the notes were attached and before anything was refused, so whatever the copy
    // reports has to reach the same list.
    RegistryStore copy(store);
    EXPECT_FALSE(store.Read(kDaemonKey, QStringLiteral("BufferSize")).has_value());
    EXPECT_FALSE(copy.Read(kDaemonKey, QStringLiteral("BufferSize")).has_value());
    EXPECT_FALSE(copy.Write(kDaemonKey, QStringLiteral("BufferSize"), QStringLiteral("80")));
    // One note for the program, whichever part met the folder first.
    EXPECT_EQ(notes.lines.size(), 1) << notes.lines.join(QLatin1Char('\n')).toStdString();
    // Another program, or a test's own store, keeps its notes to itself.
    RegistryStore fresh(store.Root());
    Notes freshNotes(fresh);
    EXPECT_FALSE(fresh.Read(kDaemonKey, QStringLiteral("BufferSize")).has_value());
    // The obstacle is the same one, but this object has not reported it yet, so it does so once.
    EXPECT_EQ(freshNotes.lines.size(), 1);
    // Still one: the fresh store's note did not end up in the first store's list.
    EXPECT_EQ(notes.lines.size(), 1);
}
