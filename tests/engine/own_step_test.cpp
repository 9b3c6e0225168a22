#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/file_helpers.h"
#include "daemon_round.h"
#include "engine/own_step.h"
#include "test_support.h"

using namespace brv;
using namespace brv::test;

namespace {

// A module's program: appends a line to the runs file, then acts on its file
// the way the mode says.
//  edit:  puts a header line on top by writing a new file and renaming it
//         over the name, as sed -i does;
//  other: the same, and also renames a newer file onto every other .txt
//         file of the folder;
//  swap:  the edit, then swaps the file's folder for a link to another
//         folder that holds a file of the same name.
// Ends by leaving a marker beside the runs file.
const char kEditScript[] = R"(runs=$1; mode=$2; other=$3; f=$4
echo run >> "$runs"
d=$(dirname "$f"); n=$(basename "$f")
{ echo header; cat "$f"; } > "$f.new" && mv "$f.new" "$f"
case "$mode" in
other) for g in "$d"/*.txt; do
         [ "$g" = "$f" ] || { printf newer > "$d/.next"; mv "$d/.next" "$g"; }
       done ;;
swap) mv "$d" "$d.old"; mkdir -p "$other"; printf 'not yours' > "$other/$n"; ln -s "$other" "$d" ;;
esac
echo done > "$runs.done"
)";

// The same edit from inside the daemon, as a plug-in command does it.
void rewriteInPlace(const QString &path) {
    const QByteArray old = readFile(path);
    QFile next(path + QStringLiteral(".new"));
    ASSERT_TRUE(next.open(QIODevice::WriteOnly));
    next.write("header\n" + old);
    next.close();
    ASSERT_EQ(::rename(QFile::encodeName(next.fileName()).constData(), QFile::encodeName(path).constData()), 0);
}

QList<QStringList> scriptFor(const QString &step, const QString &action, const QString &folder) {
    QStringList branch = {QStringLiteral("IfThenElse"), QStringLiteral("1"), QStringLiteral("Equals"),
                          QStringLiteral("1"), QString(), QString(), QString(), QString(), QString()};
    if (action == QLatin1String("delete")) branch[6] = QStringLiteral("True");
    else {
        branch[7] = QStringLiteral("True");
        branch[8] = folder;
    }
    return {{step, QStringLiteral("<SCANPATHFILENAME>")}, branch};
}

struct EditRig {
    explicit EditRig(const QString &mode, const QString &wait = QStringLiteral("1")) {
        in = box.file(QStringLiteral("in"));
        file = box.write(QStringLiteral("in/sub/a.txt"), "original\n");
        runs = box.file(QStringLiteral("runs.log"));
        const QString script = box.write(QStringLiteral("edit.sh"), kEditScript);
        r.addModule(QStringLiteral("EDIT"),
                    QStringLiteral("/bin/sh \"%1\" \"%2\" %3 \"%4\"")
                        .arg(script, runs, mode, box.file(QStringLiteral("other"))),
                    wait);
        auto rewrite = std::make_shared<FakePlugin>();
        rewrite->modules = {QStringLiteral("Rewrite")};
        rewrite->execute = [this](const QString &, const QStringList &args, FakeResult &) {
            pluginRuns << args.value(1);
            rewriteInPlace(args.value(1));
        };
        r.engine.Table().AddPluginFactory(QStringLiteral("rewrite"), std::make_shared<FakeFactory>(rewrite));
    }
    int job(const QList<QStringList> &script) {
        const int i = r.add(QStringLiteral("Job"), QStringLiteral("FILE"), script);
        r.state.Dirsifters[i].SCANDIRECTORY = in;
        r.state.Dirsifters[i].INCLUDESUBDIR = 1;
        return i;
    }
    void round() {
        if (!r.state.Running) r.run.StartStop(QStringLiteral("Start"));
        r.engine.poller().PollDirsifters();
    }
    int moduleRuns() const { return static_cast<int>(readLines(runs).size()); }

    Sandbox box;
    DaemonRound r;
    QString in, file, runs;
    QStringList pluginRuns;
};

QString replacedLine(const QString &step, const QString &path) {
    return QStringLiteral("WARNING: ") + step + QStringLiteral(" replaced the file [") + path +
           QStringLiteral("]; the script goes on with the new file");
}

QString moveError(const QString &src, const QString &tgt, const QString &why) {
    return QStringLiteral("ERROR_MOVE-FILE: Could not move file [") + src + QStringLiteral("] to [") + tgt +
           QStringLiteral("] [") + why + QStringLiteral("]");
}

} // namespace

// A module the script waits for, or a plug-in command, that edits the file
// by writing a new one and renaming it over the name: the script's own
// delete or move then acts on the edited file, once, and the next round
// finds nothing to do.
TEST(UserModuleEdits, AFileItsOwnWaitedStepReplacedIsDeletedOrMovedOnce) {
    QTemporaryDir shm(QStringLiteral("/dev/shm/brv-own-step-XXXXXX"));
    const struct {
        const char *what;
        const char *step;   // EDIT (module) or Rewrite (plug-in)
        const char *action; // delete, move, across (move to another file system)
        bool handOver;      // the step runs in a Dirsifter the file is handed over to
    } cases[] = {
        {"module, then delete", "EDIT", "delete", false},
        {"module, then move", "EDIT", "move", false},
        {"module, then move to another file system", "EDIT", "across", false},
        {"plug-in, then delete", "Rewrite", "delete", false},
        {"plug-in, then move", "Rewrite", "move", false},
        {"module in the receiver of a hand-over, then move", "EDIT", "move", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EditRig rig(QStringLiteral("edit"));
        const QString action = QString::fromLatin1(c.action);
        QString out = rig.box.file(QStringLiteral("out"));
        if (action == QLatin1String("across")) {
            struct stat a {}, b {};
            if (!shm.isValid() || ::stat(QFile::encodeName(rig.box.path()).constData(), &a) != 0 ||
                ::stat(QFile::encodeName(shm.path()).constData(), &b) != 0 || a.st_dev == b.st_dev) {
                std::printf("skipped: no second file system at /dev/shm\n");
                continue;
            }
            out = shm.path() + QStringLiteral("/out");
        }
        const QString step = QString::fromLatin1(c.step);
        const bool module = step == QLatin1String("EDIT");
        QList<QStringList> script = scriptFor(step, action == QLatin1String("delete") ? action : QStringLiteral("move"), out);
        if (c.handOver) {
            const int child = rig.r.add(QStringLiteral("Child"), QStringLiteral("FILE"), {script.first()});
            rig.r.state.Dirsifters[child].ENABLED = 0;
            script.first() = QStringList{QStringLiteral("ForkDirsifter"), QStringLiteral("Child"), QString()};
        }
        rig.job(script);

        rig.round();
        EXPECT_EQ(rig.r.monitor.ofType(2), QStringList{}) << rig.r.monitor.lines.join('\n').toStdString();
        EXPECT_EQ(rig.r.monitor.ofType(1),
                  QStringList{replacedLine(module ? QStringLiteral("User-Defined Module [EDIT]")
                                                  : QStringLiteral("Command [Rewrite]"),
                                           rig.file)});
        EXPECT_FALSE(QFileInfo::exists(rig.file));
        if (action != QLatin1String("delete")) {
            EXPECT_EQ(readFile(out + QStringLiteral("/a.txt")), QByteArray("header\noriginal\n"));
        }
        EXPECT_EQ(QDir(rig.in + QStringLiteral("/sub")).entryList(QDir::Files | QDir::Hidden), QStringList{});

        rig.round();
        EXPECT_EQ(module ? rig.moduleRuns() : int(rig.pluginRuns.size()), 1);
        EXPECT_FALSE(rig.r.state.CommandFailed);
        QDir(out).removeRecursively();
    }
}

// The file's identity still guards every other way a file can come under
// its name while the steps run.
TEST(UserModuleEdits, ReplacementsOutsideTheFilesOwnWaitedStepAreStillRefused) {
    const QString changed = QStringLiteral("The file changed since it was checked");

    {
        SCOPED_TRACE("a module the script does not wait for");
        EditRig rig(QStringLiteral("edit"), QStringLiteral("0"));
        const QString out = rig.box.file(QStringLiteral("out"));
        rig.job(scriptFor(QStringLiteral("EDIT"), QStringLiteral("move"), out));
        // Its edit is done before the move is made.
        rig.r.monitor.onLine = [&](const QString &line) {
            if (!line.startsWith(QLatin1String("IfThenElse result is"))) return;
            for (int i = 0; i < 500 && !QFile::exists(rig.runs + QStringLiteral(".done")); ++i) ::usleep(10000);
        };
        rig.round();
        EXPECT_EQ(rig.r.monitor.ofType(2),
                  QStringList{moveError(rig.file, out + QStringLiteral("/a.txt"), changed)});
        EXPECT_EQ(readFile(rig.file), QByteArray("header\noriginal\n"));
        EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/a.txt")));
        EXPECT_EQ(rig.r.monitor.ofType(1), QStringList{});
    }
    {
        SCOPED_TRACE("another queued file, replaced while one file's steps run");
        EditRig rig(QStringLiteral("other"));
        const QString second = rig.box.write(QStringLiteral("in/sub/b.txt"), "original\n");
        const QString out = rig.box.file(QStringLiteral("out"));
        rig.job(scriptFor(QStringLiteral("EDIT"), QStringLiteral("move"), out));
        rig.round();
        // Whichever came first was edited and moved; the other was never run for.
        EXPECT_EQ(rig.moduleRuns(), 1);
        const QStringList moved = QDir(out).entryList(QDir::Files);
        ASSERT_EQ(moved.size(), 1);
        EXPECT_EQ(readFile(out + QLatin1Char('/') + moved.first()), QByteArray("header\noriginal\n"));
        const QString stayed = moved.first() == QLatin1String("a.txt") ? second : rig.file;
        EXPECT_EQ(readFile(stayed), QByteArray("newer"));
        EXPECT_TRUE(rig.r.monitor.lines.contains(QStringLiteral("File [") + stayed + QStringLiteral("] is not stable")));
        EXPECT_EQ(rig.r.monitor.ofType(2), QStringList{});
    }
    {
        SCOPED_TRACE("the file's folder swapped for a link during the waited step");
        EditRig rig(QStringLiteral("swap"));
        const QString out = rig.box.file(QStringLiteral("out"));
        rig.job(scriptFor(QStringLiteral("EDIT"), QStringLiteral("move"), out));
        rig.round();
        // The round acts in the folder its scan listed, wherever that went:
        // the link is not followed, and the edit there came outside a step
        // the file's own script waited for.
        EXPECT_EQ(rig.r.monitor.ofType(2), QStringList{moveError(rig.file, out + QStringLiteral("/a.txt"), changed)});
        EXPECT_EQ(readFile(rig.box.file(QStringLiteral("other/a.txt"))), QByteArray("not yours"));
        EXPECT_EQ(readFile(rig.in + QStringLiteral("/sub.old/a.txt")), QByteArray("header\noriginal\n"));
        EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/a.txt")));
        EXPECT_EQ(rig.r.monitor.ofType(1), QStringList{});
    }
}

// A queue walk keeps its own share of the queue; a step that left the file
// as it was must not copy the whole queue, and one that replaced it changes
// the table's record only, not what the walk queued.
TEST(UserModuleEdits, ARecordIsWrittenOnlyWhenTheStepReplacedTheFile) {
    Sandbox box;
    const QString path = box.write(QStringLiteral("in/a.txt"), "original\n");
    struct stat fs {}, st {};
    ASSERT_EQ(::stat(QFile::encodeName(box.file(QStringLiteral("in"))).constData(), &fs), 0);
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    DaemonState state;
    DaemonPorts ports;
    FixedClock clock{QDateTime(QDate(2024, 3, 6), QTime(8, 0))};
    LogWriter log{state, ports, clock};
    FileGuard files{clock};
    EngineContext ctx{state, ports, log, clock, {}, files};
    state.Dirsifters.resize(1);
    state.DirsifterCount = 1;
    state.CurrentDirsifter = 0;
    Dirsifter &d = state.Dirsifters[0];
    FoundFile f;
    f.FullPath = path;
    f.Folder = FileKey::Of(fs);
    f.File = FileKey::Of(st);
    d.FoundFiles = {f, FoundFile{box.file(QStringLiteral("in/b.txt"))}};
    d.FoundFileCount = 2;
    d.CurrentFile = 0;
    const QList<FoundFile> walked = d.FoundFiles;

    OwnStepResult untouched(ctx);
    untouched.Take(QStringLiteral("Step"));
    EXPECT_TRUE(walked.isSharedWith(state.Dirsifters[0].FoundFiles));

    OwnStepResult replaced(ctx);
    rewriteInPlace(path);
    replaced.Take(QStringLiteral("Step"));
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(state.Dirsifters[0].FoundFiles.at(0).File.ino, st.st_ino);
    EXPECT_EQ(walked.at(0).File.ino, f.File.ino);

    // A file renamed onto the name before the step began is no result of
    // it, nor is what the step then makes of that file.
    const FileKey recorded = state.Dirsifters[0].FoundFiles.at(0).File;
    // Held open, so no later file can get its inode number.
    const Fd keep(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(keep.ok());
    rewriteInPlace(path);
    OwnStepResult late(ctx);
    rewriteInPlace(path);
    late.Take(QStringLiteral("Step"));
    EXPECT_EQ(state.Dirsifters[0].FoundFiles.at(0).File, recorded);
    EXPECT_EQ(state.OwnStepReplacements.size(), 0);
}

namespace {

// The programs of the scripts below; each takes its file last.
//  keep:  appends the file's content to the kept file;
//  mark:  not waited for: renames the prepared version 2 onto the name (once),
//         then leaves the marker;
//  await: waits (a short while at most) for the marker;
//  note:  waited for, touches nothing.
const char kKeepScript[] = "cat \"$2\" >> \"$1\"\n";
const char kMarkScript[] = R"(next=$1; marker=$2; f=$3
[ -e "$next" ] && mv "$next" "$f"
touch "$marker"
)";
const char kAwaitScript[] = R"(marker=$1
i=0; while [ ! -e "$marker" ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done
)";

} // namespace

// A file renamed onto the name before a waited step began (here by a
// module not waited for, while a nested run worked in another folder) is no
// result of that step, even when the step leaves the name alone: it is not
// adopted, the action refuses it, and the next round runs its own script.
TEST(UserModuleEdits, AFileRenamedOntoTheNameBeforeAWaitedStepIsLeftForItsOwnRun) {
    for (const char *action : {"delete", "move"}) {
        SCOPED_TRACE(action);
        Sandbox box;
        DaemonRound r;
        const QString in = box.file(QStringLiteral("in"));
        const QString file = box.write(QStringLiteral("in/a.txt"), "version 1\n");
        const QString next = box.write(QStringLiteral("next/a.txt"), "version 2\n");
        box.write(QStringLiteral("elsewhere/b.txt"), "other\n");
        const QString kept = box.file(QStringLiteral("kept.log"));
        const QString marker = box.file(QStringLiteral("marker"));
        const QString out = box.file(QStringLiteral("out"));
        const auto sh = [&](const char *name, const char *text, const QString &args) {
            return QStringLiteral("/bin/sh \"%1\" %2").arg(box.write(QString::fromLatin1(name), text), args);
        };
        r.addModule(QStringLiteral("KEEP"), sh("keep.sh", kKeepScript, QLatin1Char('"') + kept + QLatin1Char('"')),
                    QStringLiteral("1"));
        r.addModule(QStringLiteral("MARK"),
                    sh("mark.sh", kMarkScript, QStringLiteral("\"%1\" \"%2\"").arg(next, marker)), QStringLiteral("0"));
        r.addModule(QStringLiteral("AWAIT"), sh("await.sh", kAwaitScript, QLatin1Char('"') + marker + QLatin1Char('"')),
                    QStringLiteral("1"));
        r.addModule(QStringLiteral("NOTE"), QStringLiteral("/bin/true"), QStringLiteral("1"));

        QList<QStringList> script = scriptFor(QStringLiteral("NOTE"), QString::fromLatin1(action), out);
        script.prepend({QStringLiteral("ForkDirsifter"), QStringLiteral("Other"), QStringLiteral("0")});
        script.prepend({QStringLiteral("MARK"), QStringLiteral("<SCANPATHFILENAME>")});
        script.prepend({QStringLiteral("KEEP"), QStringLiteral("<SCANPATHFILENAME>")});
        const int job = r.add(QStringLiteral("Job"), QStringLiteral("FILE"), script);
        r.state.Dirsifters[job].SCANDIRECTORY = in;
        const int other =
            r.add(QStringLiteral("Other"), QStringLiteral("FILE"), {{QStringLiteral("AWAIT"), QStringLiteral("<SCANPATHFILENAME>")}});
        r.state.Dirsifters[other].SCANDIRECTORY = box.file(QStringLiteral("elsewhere"));
        r.state.Dirsifters[other].ENABLED = 0;

        r.run.StartStop(QStringLiteral("Start"));
        r.engine.poller().PollDirsifters();
        // Version 1 was kept; version 2 came during the fork and stays.
        EXPECT_EQ(readFile(kept), QByteArray("version 1\n"));
        EXPECT_EQ(readFile(file), QByteArray("version 2\n"));
        EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/a.txt")));

        r.engine.poller().PollDirsifters();
        EXPECT_EQ(readFile(kept), QByteArray("version 1\nversion 2\n"));
        EXPECT_FALSE(QFileInfo::exists(file));
        if (QLatin1String(action) == QLatin1String("move")) {
            EXPECT_EQ(readFile(out + QStringLiteral("/a.txt")), QByteArray("version 2\n"));
        }
        EXPECT_EQ(r.monitor.ofType(1), QStringList{}) << r.monitor.lines.join('\n').toStdString();
        for (const QString &line : r.monitor.ofType(2))
            EXPECT_TRUE(line.endsWith(QLatin1String("[The file changed since it was checked]"))) << line.toStdString();
    }
}

// A nested run in own-scan mode into a Dirsifter that scans the caller's
// folder and edits the file the way sed -i does: the caller's delete or
// move takes the edited file, once. Only that file's own waited step
// counts: a file that came under the name during the nested run, before the
// nested run's step, is still refused, even when that step then edited it.
TEST(UserModuleEdits, AnEditInANestedOwnScanRunIsTheCallersFileToo) {
    const QString changed = QStringLiteral("The file changed since it was checked");
    const struct {
        const char *what;
        const char *how;  // ForkDirsifter or DoWhile
        int edits;        // edits in a row in the nested run's script
        bool renameFirst; // a newer file is renamed onto the name as the nested run begins
    } cases[] = {
        {"FORKDIRSIFTER", "ForkDirsifter", 1, false},
        {"DOWHILE", "DoWhile", 1, false},
        {"FORKDIRSIFTER, two edits in a row", "ForkDirsifter", 2, false},
        {"FORKDIRSIFTER, a newer file renamed on before the nested step", "ForkDirsifter", 1, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox box;
        DaemonRound r;
        const QString in = box.file(QStringLiteral("in"));
        const QString file = box.write(QStringLiteral("in/a.txt"), "original\n");
        const QString runs = box.file(QStringLiteral("runs.log"));
        const QString flag = box.write(QStringLiteral("flag"), "");
        const QString out = box.file(QStringLiteral("out"));
        // The edit, and the end of a DOWHILE loop: the flag goes with it.
        r.addModule(QStringLiteral("EDIT"),
                    QStringLiteral("/bin/sh \"%1\" \"%2\" edit -")
                        .arg(box.write(QStringLiteral("edit.sh"), QByteArray(kEditScript) + "rm -f \"" +
                                                                      flag.toLocal8Bit() + "\"\n"),
                             runs),
                    QStringLiteral("1"));
        const QStringList nested =
            QLatin1String(c.how) == QLatin1String("DoWhile")
                ? QStringList{QStringLiteral("DoWhile"), flag, QStringLiteral("FileExists"), QString(), QString(),
                              QStringLiteral("Editor"), QStringLiteral("0")}
                : QStringList{QStringLiteral("ForkDirsifter"), QStringLiteral("Editor"), QStringLiteral("0")};
        QList<QStringList> script = scriptFor(QStringLiteral("EDIT"), QStringLiteral("move"), out);
        script.first() = nested;
        const int job = r.add(QStringLiteral("Job"), QStringLiteral("FILE"), script);
        r.state.Dirsifters[job].SCANDIRECTORY = in;
        const QList<QStringList> edits(c.edits, QStringList{QStringLiteral("EDIT"), QStringLiteral("<SCANPATHFILENAME>")});
        const int editor = r.add(QStringLiteral("Editor"), QStringLiteral("FILE"), edits);
        r.state.Dirsifters[editor].SCANDIRECTORY = in;
        r.state.Dirsifters[editor].ENABLED = 0;
        if (c.renameFirst) {
            r.monitor.onLine = [&](const QString &line) {
                if (line != QStringLiteral("Forking to Dirsifter [Editor]")) return;
                // The original keeps a second name, so its inode stays taken:
                // freed, the edit's new file could get that very number and
                // look like the original to anything that knows a file by
                // device and inode.
                ASSERT_EQ(::link(QFile::encodeName(file).constData(),
                                 QFile::encodeName(box.file(QStringLiteral("original.kept"))).constData()),
                          0);
                const QString newer = box.write(QStringLiteral("newer.txt"), "newer\n");
                ASSERT_EQ(::rename(QFile::encodeName(newer).constData(), QFile::encodeName(file).constData()), 0);
            };
        }

        r.run.StartStop(QStringLiteral("Start"));
        r.engine.poller().PollDirsifters();
        EXPECT_EQ(readLines(runs).size(), c.edits);
        if (c.renameFirst) {
            // The edited newer file stays for a round of its own.
            EXPECT_EQ(r.monitor.ofType(2), QStringList{moveError(file, out + QStringLiteral("/a.txt"), changed)});
            EXPECT_EQ(readFile(file), QByteArray("header\nnewer\n"));
            EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/a.txt")));
            continue;
        }
        EXPECT_EQ(r.monitor.ofType(2), QStringList{}) << r.monitor.lines.join('\n').toStdString();
        EXPECT_EQ(r.monitor.ofType(1),
                  QStringList(c.edits, replacedLine(QStringLiteral("User-Defined Module [EDIT]"), file)))
            << r.monitor.lines.join('\n').toStdString();
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_EQ(readFile(out + QStringLiteral("/a.txt")), QByteArray("header\n").repeated(c.edits) + "original\n");

        r.engine.poller().PollDirsifters();
        EXPECT_EQ(readLines(runs).size(), c.edits);
        EXPECT_EQ(r.monitor.ofType(2), QStringList{});
        EXPECT_EQ(r.state.OwnStepReplacements.size(), 0);
    }
}

// A nested run that goes on and on (an endless DOWHILE in a forked
// Dirsifter) keeps noting replacements; the journal stays bounded, and the
// newest chain is still followed.
TEST(UserModuleEdits, TheJournalOfANestedRunStaysBounded) {
    DaemonState state;
    state.NestedRunDepth = 1;
    FoundFile mine;
    mine.FullPath = QStringLiteral("/in/a.txt");
    mine.Folder = FileKey{1, 2};
    mine.File = FileKey{1, 10};
    for (qsizetype i = 0; i < kMaxOwnStepReplacements; ++i)
        state.OwnStepReplacements.append(OwnStepReplacement{7, QStringLiteral("/elsewhere"), FileKey{1, 3},
                                                            FileKey{1, static_cast<ino_t>(100 + i)},
                                                            FileKey{1, static_cast<ino_t>(101 + i)}});
    const qsizetype mark = state.OwnStepReplacements.size();
    state.OwnStepReplacements.append(OwnStepReplacement{5, mine.FullPath, FileKey{1, 2}, FileKey{1, 10}, FileKey{1, 11}});
    ASSERT_TRUE(FollowNestedRun(state, 5, mark, 4, mine));
    EXPECT_EQ(mine.File.ino, 11u);
    EXPECT_LE(state.OwnStepReplacements.size(), kMaxOwnStepReplacements);
    // The caller's own move is noted for whoever started the outer run.
    EXPECT_EQ(state.OwnStepReplacements.last().Dirsifter, 4);
}
