#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <unistd.h>

#include "daemon_round.h"
#include "engine/round_folders.h"
#include "test_support.h"

using namespace brv;
using namespace brv::test;
using brv::test::DaemonRound;

namespace {

QStringList namesIn(const QString &folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QStringList contentsIn(const QString &folder) {
    QStringList out;
    for (const QString &name : namesIn(folder)) out << QString::fromUtf8(readFile(folder + QLatin1Char('/') + name));
    out.sort();
    return out;
}

} // namespace

// A round resolves its inbox (by the scan) and its target folder (by the
// first move) once: one swapped for a link between two files of the round
// leads no file elsewhere, and the round's moves go on where they began.
TEST(RoundFolders, AFolderSwappedForALinkBetweenTwoFilesIsNotFollowed) {
    for (const bool inbox : {false, true}) {
        SCOPED_TRACE(inbox ? "the inbox" : "the target folder");
        Sandbox box;
        DaemonRound r;
        box.write(QStringLiteral("in/a.txt"), "a");
        box.write(QStringLiteral("in/b.txt"), "b");
        const QString in = box.file(QStringLiteral("in"));
        const QString out = box.file(QStringLiteral("out"));
        ASSERT_TRUE(QDir().mkpath(out));
        // What a link would lead to: an empty folder, and an inbox with a
        // file of the same name as one still queued.
        ASSERT_TRUE(QDir().mkpath(box.file(QStringLiteral("decoy"))));
        box.write(QStringLiteral("decoy-in/a.txt"), "decoy");
        box.write(QStringLiteral("decoy-in/b.txt"), "decoy");

        QStringList move = {QStringLiteral("IfThenElse"), QStringLiteral("1"), QStringLiteral("Equals"),
                            QStringLiteral("1"), QString(), QString(), QString(), QStringLiteral("True"), out};
        const int job = r.add(QStringLiteral("Job"), QStringLiteral("FILE"), {move});
        r.state.Dirsifters[job].SCANDIRECTORY = in;
        const QString swapped = inbox ? in : out;
        const QString decoy = box.file(inbox ? QStringLiteral("decoy-in") : QStringLiteral("decoy"));
        bool done = false;
        r.monitor.onLine = [&](const QString &line) {
            if (done || line != QStringLiteral("Done.")) return;
            done = true;
            ASSERT_EQ(::rename(QFile::encodeName(swapped).constData(),
                               QFile::encodeName(swapped + QStringLiteral(".moved")).constData()),
                      0);
            ASSERT_EQ(::symlink(QFile::encodeName(decoy).constData(), QFile::encodeName(swapped).constData()), 0);
        };
        r.run.StartStop(QStringLiteral("Start"));
        ASSERT_TRUE(r.state.Running);
        r.engine.poller().PollDirsifters();
        ASSERT_TRUE(done);

        // Nothing came from or went to where the link leads.
        if (inbox) {
            EXPECT_EQ(contentsIn(decoy), QStringList({QStringLiteral("decoy"), QStringLiteral("decoy")}));
            EXPECT_EQ(contentsIn(out), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
            EXPECT_EQ(namesIn(in + QStringLiteral(".moved")), QStringList());
        } else {
            EXPECT_EQ(namesIn(decoy), QStringList());
            EXPECT_EQ(contentsIn(out + QStringLiteral(".moved")), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
            EXPECT_EQ(namesIn(in), QStringList());
        }
        EXPECT_EQ(r.monitor.ofType(2), QStringList()) << r.monitor.lines.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(r.state.Dirsifters[job].ProcessedCount, 2.0);
        // The round let go of what it held.
        EXPECT_FALSE(r.engine.Context().Folders.InRound());
    }
}

// Outside a round nothing is kept: a lone action resolves its folders
// itself, every time.
TEST(RoundFolders, KeepNothingOutsideARound) {
    Sandbox box;
    const QString out = box.file(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    RoundFolders folders;
    EXPECT_EQ(folders.Target(QFile::encodeName(out)), -1);
    folders.SetRound(true);
    const int fd = folders.Target(QFile::encodeName(out));
    EXPECT_GE(fd, 0);
    EXPECT_EQ(folders.Target(QFile::encodeName(out)), fd);
    folders.ForgetTarget(QFile::encodeName(out));
    folders.SetRound(false);
    EXPECT_EQ(folders.Target(QFile::encodeName(out)), -1);
}
