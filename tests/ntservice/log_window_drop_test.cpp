/*
 * Checks what happens when files are dragged onto the main window's log list, by sending real Qt
 * drag events and then looking at the disk, the state and the recorded message lines. Each test
 * builds a fixture, picks a selector entry, makes source files outside the scan folders and drops
 * them. The entry must be picked before the drag, because it decides which Dirsifter receives the
 * files. The fixture holds the state, clock and message recorder that the window code under test
 * shares with the assertions, and keeps the answers of the latest drag.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QTreeWidget>
#include <QUrl>

#include "common/date_time.h"
#include "core/log_writer.h"
#include "desktop/log_window_drop.h"
#include "desktop/main_window.h"
#include "ntservice_support.h"

using namespace brv;
using namespace brv::test;

namespace {

// The main window over a table of Dirsifters whose ScanDirectories lie in
// the sandbox; drags are sent to the log list as the window system would.
struct DropFixture {
    // The drop handler is created last, once the recorder is connected and the first Dirsifter is
    // in the table. That Dirsifter, ONE, is enabled with the FILE trigger, so tests have a valid
    // target at index 0 without further setup.
    explicit DropFixture(bool ntBuild = true)
        : state(BuildInfo{ntBuild}), clock(QDateTime(QDate(2024, 3, 5), QTime(8, 30, 15))), log(state, ports, clock) {
        ports.MessageBar = &bar;
        state.MessageBarShown = true;
        state.DaemonInitialized = true;
        addDirsifter(QStringLiteral("ONE"), 1, QStringLiteral("FILE"));
        drop = std::make_unique<LogWindowDrop>(window, state, log, clock);
    }
    // Appends a Dirsifter, creates its scan folder and returns its table index. The selector is
    // refilled with "All" in front, so index i is shown by selector entry i + 1: ONE is index 0
    // and entry 1.
    int addDirsifter(const QString &name, int enabled, const QString &trigger) {
        const int i = state.DirsifterCount;
        if (state.Dirsifters.size() <= i) state.Dirsifters.resize(i + 1);
        // Taken after the resize, since growing the table may move its elements and leave an
        // earlier reference dangling.
        Dirsifter &d = state.Dirsifters[i];
        d.SectionName = name;
        d.ENABLED = enabled;
        d.TRIGGER = trigger;
        d.SCANDIRECTORY = box.file(QStringLiteral("scan_") + name);
        QDir().mkpath(d.SCANDIRECTORY);
        ++state.DirsifterCount;
        QStringList items{QStringLiteral("All")};
        for (int k = 0; k < state.DirsifterCount; ++k) items << state.Dirsifters[k].SectionName;
        window.SetSelectorItems(items);
        return i;
    }
    // The "outside" folder keeps a source apart from every scan folder, so a file of the same name
    // found in a scan folder got there through the drop or was put there by the test.
    QString source(const QString &name, const QByteArray &data = "payload") {
        return box.write(QStringLiteral("outside/") + name, data);
    }
    // The caller owns the returned object; the tests hand it straight to dragAndDrop, which
    // deletes it.
    static QMimeData *files(const QStringList &paths) {
        auto *m = new QMimeData;
        QList<QUrl> urls;
        for (const QString &p : paths) urls << QUrl::fromLocalFile(p);
        m->setUrls(urls);
        return m;
    }
    // Drag enter, one move, then the drop; the drop event's acceptance.
    bool dragAndDrop(QMimeData *data, bool shift, Qt::DropActions allowed = Qt::CopyAction | Qt::MoveAction) {
        // Drag events do not own their data, so this holds it until all three have been handled
        // and frees it on return. A caller must not use the pointer afterwards.
        std::unique_ptr<QMimeData> owner(data);
        QWidget *target = window.lvLogwindow->viewport();
        const Qt::KeyboardModifiers mods = shift ? Qt::ShiftModifier : Qt::NoModifier;
        QDragEnterEvent enter(QPoint(5, 5), allowed, data, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(target, &enter);
        enterAccepted = enter.isAccepted();
        enterAction = enter.dropAction();
        QDragMoveEvent move(QPoint(6, 6), allowed, data, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(target, &move);
        QDropEvent dropEvent(QPointF(6, 6), allowed, data, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(target, &dropEvent);
        dropAction = dropEvent.dropAction();
        return dropEvent.isAccepted();
    }

    // Order matters here: members are built from top to bottom, and the log takes the state, ports
    // and clock, so those come first. The drop handler comes after everything it is given and is
    // therefore destroyed before them.
    Sandbox box;
    DaemonState state;
    DaemonPorts ports;
    LineRecorder bar;
    FixedClock clock;
    LogWriter log;
    frmMain window;
    std::unique_ptr<LogWindowDrop> drop;
    bool enterAccepted = false;
    Qt::DropAction enterAction = Qt::IgnoreAction;
    Qt::DropAction dropAction = Qt::IgnoreAction;
};

} // namespace

TEST(LogWindowDrop, CopiesIntoTheShownDirsifterAndMakesItDue) {
    DropFixture f;
    f.window.SelectSelectorItem(1);
    const QString a = f.source(QStringLiteral("a.txt"), "A"), b = f.source(QStringLiteral("b.txt"), "B");
    EXPECT_TRUE(f.dragAndDrop(DropFixture::files({a, b}), false));
    EXPECT_TRUE(f.enterAccepted);
    EXPECT_EQ(f.enterAction, Qt::CopyAction);
    EXPECT_EQ(f.state.DropEffect, 1);
    const QString scan = f.state.Dirsifters[0].SCANDIRECTORY;
    EXPECT_EQ(readFile(scan + QStringLiteral("/a.txt")), QByteArray("A"));
    EXPECT_EQ(readFile(scan + QStringLiteral("/b.txt")), QByteArray("B"));
    EXPECT_TRUE(QFileInfo::exists(a));
    // The clock is set to 08:30:15, so the text expected here is that of 08:30:16, one second
    // ahead.
    EXPECT_EQ(f.state.Dirsifters[0].NextRun, FormatMomentText(f.clock.Now().addSecs(1)));
    // Two files still give two lines, one at the start and one at the end: the lines belong to the
    // drop, not to each file. The assertion also stops the test before a missing line is indexed.
    ASSERT_EQ(f.bar.lines.size(), 2);
    EXPECT_TRUE(f.bar.lines[0].endsWith(QStringLiteral("DropAction: Copying files to Dirsifter ScanDirectory.....")));
    EXPECT_TRUE(f.bar.lines[1].endsWith(QStringLiteral("DropAction: Copy complete")));
    // The source is never told to delete anything on its side.
    EXPECT_EQ(f.dropAction, Qt::CopyAction);
}

TEST(LogWindowDrop, ShiftMovesTheFiles) {
    DropFixture f;
    f.window.SelectSelectorItem(1);
    const QString a = f.source(QStringLiteral("a.txt"), "A");
    EXPECT_TRUE(f.dragAndDrop(DropFixture::files({a}), true));
    EXPECT_EQ(f.enterAction, Qt::MoveAction);
    EXPECT_EQ(f.state.DropEffect, 2);
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_EQ(readFile(f.state.Dirsifters[0].SCANDIRECTORY + QStringLiteral("/a.txt")), QByteArray("A"));
    ASSERT_EQ(f.bar.lines.size(), 2);
    EXPECT_TRUE(f.bar.lines[0].endsWith(QStringLiteral("DropAction: Moving files to Dirsifter ScanDirectory.....")));
    EXPECT_TRUE(f.bar.lines[1].endsWith(QStringLiteral("DropAction: Move complete")));
    // The files did move, yet the answer is still Copy. A source that is told Move may delete its
    // originals itself.
    EXPECT_EQ(f.dropAction, Qt::CopyAction);
}

// Runs once without and once with Shift, each on a fresh fixture. The clash on a.txt leaves both
// copies as they were and adds one line between start and completion, while b.txt still arrives,
// so one failure does not end the drop.
TEST(LogWindowDrop, AFileWaitingInTheScanDirectoryIsNeverReplaced) {
    for (bool shift : {false, true}) {
        DropFixture f;
        f.window.SelectSelectorItem(1);
        const QString waiting = f.box.write(QStringLiteral("scan_ONE/a.txt"), "waiting");
        const QString a = f.source(QStringLiteral("a.txt"), "new");
        const QString b = f.source(QStringLiteral("b.txt"), "B");
        EXPECT_TRUE(f.dragAndDrop(DropFixture::files({a, b}), shift));
        EXPECT_EQ(readFile(waiting), QByteArray("waiting"));
        EXPECT_EQ(readFile(a), QByteArray("new"));  // not moved away either
        EXPECT_TRUE(QFileInfo::exists(f.state.Dirsifters[0].SCANDIRECTORY + QStringLiteral("/b.txt")));
        ASSERT_EQ(f.bar.lines.size(), 3);
        EXPECT_TRUE(f.bar.lines[1].startsWith(QStringLiteral("2 "))) << f.bar.lines[1].toStdString();
        EXPECT_TRUE(f.bar.lines[1].contains(shift ? QStringLiteral("DropAction: Could not move [")
                                                  : QStringLiteral("DropAction: Could not copy [")));
        EXPECT_TRUE(f.bar.lines[2].contains(QStringLiteral("complete")));
    }
}

TEST(LogWindowDrop, AFileThatCannotArriveIsReported) {
    DropFixture f;
    f.window.SelectSelectorItem(1);
    // Points the Dirsifter at a folder the test never creates, so the copy has to fail. The drop
    // is still accepted, and the closing line still says complete after the failure line naming
    // the source path.
    f.state.Dirsifters[0].SCANDIRECTORY = f.box.file(QStringLiteral("missing"));
    const QString a = f.source(QStringLiteral("a.txt"));
    EXPECT_TRUE(f.dragAndDrop(DropFixture::files({a}), false));
    ASSERT_EQ(f.bar.lines.size(), 3);
    EXPECT_TRUE(f.bar.lines[1].contains(QStringLiteral("DropAction: Could not copy [") + a));
    EXPECT_TRUE(f.bar.lines[2].endsWith(QStringLiteral("DropAction: Copy complete")));
}

TEST(LogWindowDrop, OnlyAShownFileDirsifterThatIsNotDisabledAccepts) {
    // Any enabled value other than 0 in this table accepts, provided the trigger is exactly
    // "FILE"; the lower-case and empty rows show that the match is strict.
    const struct { int enabled; const char *trigger; bool accepts; } cases[] = {
        {1, "FILE", true}, {2, "FILE", true},  // standby takes drops here, unlike the launch pad
        {0, "FILE", false}, {1, "TIME", false}, {1, "file", false}, {1, "", false}};
    for (const auto &c : cases) {
        DropFixture f;
        // ONE already holds index 0, so TWO gets index 1 and is selected as entry 2.
        const int i = f.addDirsifter(QStringLiteral("TWO"), c.enabled, QString::fromLatin1(c.trigger));
        f.window.SelectSelectorItem(i + 1);
        const QString a = f.source(QStringLiteral("a.txt"));
        EXPECT_EQ(f.dragAndDrop(DropFixture::files({a}), false), c.accepts) << c.enabled << c.trigger;
        EXPECT_EQ(f.enterAccepted, c.accepts);
        EXPECT_EQ(QFileInfo::exists(f.state.Dirsifters[i].SCANDIRECTORY + QStringLiteral("/a.txt")), c.accepts);
        // A refused drag must also be silent: no line is written at all.
        EXPECT_EQ(f.bar.lines.isEmpty(), !c.accepts);
    }
}

// Three refusals in one fixture: no single Dirsifter chosen, a path carried as plain text rather
// than as a URL, and a URL that is not a local file. The last two run with ONE selected, so only
// the data can be the reason.
TEST(LogWindowDrop, AllAndDataWithoutFilesAreRefused) {
    DropFixture f;
    const QString a = f.source(QStringLiteral("a.txt"));
    f.window.SelectSelectorItem(0);  // "All"
    EXPECT_FALSE(f.dragAndDrop(DropFixture::files({a}), false));
    EXPECT_FALSE(f.enterAccepted);
    f.window.SelectSelectorItem(1);
    auto *text = new QMimeData;
    text->setText(a);
    EXPECT_FALSE(f.dragAndDrop(text, false));
    auto *remote = new QMimeData;
    remote->setUrls({QUrl(QStringLiteral("https://example.invalid/a.txt"))});
    EXPECT_FALSE(f.dragAndDrop(remote, false));
    EXPECT_TRUE(f.bar.lines.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(f.state.Dirsifters[0].SCANDIRECTORY + QStringLiteral("/a.txt")));
}

TEST(LogWindowDrop, TheOtherBuildsListTakesNoDrops) {
    DropFixture f(false);
    f.window.SelectSelectorItem(1);
    EXPECT_FALSE(f.window.lvLogwindow->viewport()->acceptDrops());
    const QString a = f.source(QStringLiteral("a.txt"));
    // The result is ignored on purpose; what counts is that no file arrives and no line is written
    // even when the events are sent directly to the list.
    f.dragAndDrop(DropFixture::files({a}), false);
    EXPECT_FALSE(QFileInfo::exists(f.state.Dirsifters[0].SCANDIRECTORY + QStringLiteral("/a.txt")));
    EXPECT_TRUE(f.bar.lines.isEmpty());
}
