/*
 * Sends synthetic Qt drag events to a widget and then checks what happened to the files on disk,
 * to the message bar and to the Dirsifter's NextRun. Each test builds a rig, aims it at one
 * Dirsifter, writes source files in the sandbox and calls dragAndDrop(), which keeps the enter
 * event's result for later checks. The parameterised tests run once on the log list and once on
 * the launch pad, while the plain tests at the end cover the rules for which selections the log
 * list accepts. Aiming has to come before dropping, since the target decides by the current
 * selection.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTreeWidget>
#include <QUrl>

#include "common/date_time.h"
#include "common/registry_store.h"
#include "core/log_writer.h"
#include "desktop/launch_pad.h"
#include "desktop/log_window_drop.h"
#include "desktop/main_window.h"
#include "desktop_fixtures.h"
#include "test_support.h"

using namespace brv;
using namespace brv::test;

namespace {

// Both drop targets, the NT build's log list and the launch pad, hand their
// files to the same copy-or-move code. A rig holds one of them over a table
// of Dirsifters whose ScanDirectories lie in the sandbox; drags are sent to
// the target widget as the window system would.
struct DropRig {
    // The clock stands still at 08:30:15, so the NextRun a drop sets can be computed exactly.
    explicit DropRig(bool ntBuild)
        : state(BuildInfo{ntBuild}), clock(QDateTime(QDate(2024, 3, 5), QTime(8, 30, 15))), log(state, ports, clock) {
        ports.MessageBar = &bar;
        state.MessageBarShown = true;
        state.DaemonInitialized = true;
    }
    // MakeRig() hands out rigs as DropRig pointers, so deleting one has to reach the derived
    // destructor.
    virtual ~DropRig() = default;
    virtual int add(const QString &name, int enabled, const QString &trigger) {
        return AddScanDirsifter(state, box, name, enabled, trigger);
    }
    // Makes Dirsifter dsIndex the one drops go to.
    virtual void aim(int dsIndex) = 0;
    virtual QWidget *target() = 0;

    QString source(const QString &name, const QByteArray &data = "payload") {
        return box.write(QStringLiteral("outside/") + name, data);
    }
    // Reads SCANDIRECTORY from the state at each call, so the path follows a test that changes the
    // directory.
    QString scanFile(int dsIndex, const QString &name) const {
        return state.Dirsifters[dsIndex].SCANDIRECTORY + QLatin1Char('/') + name;
    }
    static QMimeData *files(const QStringList &paths) {
        auto *m = new QMimeData;
        QList<QUrl> urls;
        for (const QString &p : paths) urls << QUrl::fromLocalFile(p);
        m->setUrls(urls);
        return m;
    }
    // Drag enter, one move, then the drop; the drop event's acceptance.
    bool dragAndDrop(QMimeData *data, bool shift, Qt::DropActions allowed = Qt::CopyAction | Qt::MoveAction) {
        // Takes ownership of the data. The events hold only a bare pointer to it, so it has to
        // live until the drop has been handled.
        std::unique_ptr<QMimeData> owner(data);
        QWidget *to = target();
        const Qt::KeyboardModifiers mods = shift ? Qt::ShiftModifier : Qt::NoModifier;
        // The order matters: Qt passes the move and the drop on to the widget that accepted the
        // enter, so without this event the drop would reach nobody.
        QDragEnterEvent enter(QPoint(5, 5), allowed, data, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(to, &enter);
        enterAccepted = enter.isAccepted();
        enterAction = enter.dropAction();
        QDragMoveEvent move(QPoint(6, 6), allowed, data, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(to, &move);
        QDropEvent dropEvent(QPointF(6, 6), allowed, data, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(to, &dropEvent);
        dropAction = dropEvent.dropAction();
        return dropEvent.isAccepted();
    }
    bool dragAndDrop(const QStringList &paths, bool shift) { return dragAndDrop(files(paths), shift); }

    // Declared first and therefore destroyed last, after everything in the rig that may still use
    // its files.
    Sandbox box;
    DaemonState state;
    DaemonPorts ports;
    Lines bar;
    FixedClock clock;
    LogWriter log;
    // This and the two fields below hold results of the latest dragAndDrop() and are overwritten
    // by the next one.
    bool enterAccepted = false;
    Qt::DropAction enterAction = Qt::IgnoreAction;
    Qt::DropAction dropAction = Qt::IgnoreAction;
};

// The main window's log list; the selector shows "All" and then each
// Dirsifter.
struct LogListRig : DropRig {
    explicit LogListRig(bool ntBuild = true) : DropRig(ntBuild) {
        // The base part is complete by now, so this call reaches the override below and fills the
        // selector as well as the table.
        add(QStringLiteral("ONE"), 1, QStringLiteral("FILE"));
        drop = std::make_unique<LogWindowDrop>(window, state, log, clock);
    }
    int add(const QString &name, int enabled, const QString &trigger) override {
        const int i = DropRig::add(name, enabled, trigger);
        // The selector is rebuilt from the whole table at each add, so its entries stay in table
        // order behind "All".
        QStringList items{QStringLiteral("All")};
        for (int k = 0; k < state.DirsifterCount; ++k) items << state.Dirsifters[k].SectionName;
        window.SetSelectorItems(items);
        return i;
    }
    // "All" takes entry 0, so Dirsifter 1, for example, is entry 2.
    void aim(int dsIndex) override { window.SelectSelectorItem(dsIndex + 1); }
    // An item view gets its drag events on its viewport, not on the view widget itself.
    QWidget *target() override { return window.lvLogwindow->viewport(); }

    frmMain window;
    std::unique_ptr<LogWindowDrop> drop;
};

// The launch pad, its Dirsifter chosen from its own menu.
struct LaunchPadRig : DropRig {
    LaunchPadRig() : DropRig(false) {
        state.LaunchPadShown = true;
        add(QStringLiteral("ONE"), 1, QStringLiteral("FILE"));
        pad = std::make_unique<frmLaunchPad>(state, log, clock, RegistryStore());
        // Answers the menu in the user's place, so no popup waits for input. It reads choice when
        // the menu asks, not when it is installed.
        pad->SetMenuChooser([this](QMenu &, const QPoint &) { return choice; });
        pad->ShowLaunchPad();
    }
    void aim(int dsIndex) override {
        // Has to be set before the menu is shown, because the chooser returns it from within that
        // call. Dirsifter 1 gives 0x600B.
        choice = 0x600A + dsIndex;
        pad->ShowLaunchPadMenu(5, 5, pad.get());
    }
    QWidget *target() override { return pad->picLP; }

    std::unique_ptr<frmLaunchPad> pad;
    int choice = 0;
};

enum class Target { LogList, LaunchPad };

// Also forms the test name's suffix, where GoogleTest takes only letters, digits and underscores.
const char *Name(Target t) { return t == Target::LogList ? "LogList" : "LaunchPad"; }
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Target.
void PrintTo(Target t, std::ostream *os) { *os << Name(t); }

std::unique_ptr<DropRig> MakeRig(Target t) {
    if (t == Target::LogList) return std::make_unique<LogListRig>();
    return std::make_unique<LaunchPadRig>();
}

class DropTarget : public ::testing::TestWithParam<Target> {};

} // namespace

// Two files go to the second of two Dirsifters, which shows that the aim is followed and the first
// one is left alone. Each pass builds a new rig, because the files and bar lines of the plain pass
// would spoil the shift pass.
TEST_P(DropTarget, CopiesOrWithShiftMovesIntoTheAimedScanDirectoryAndMakesItDue) {
    for (bool shift : {false, true}) {
        SCOPED_TRACE(shift ? "shift" : "plain");
        auto rig = MakeRig(GetParam());
        DropRig &f = *rig;
        const int two = f.add(QStringLiteral("TWO"), 1, QStringLiteral("FILE"));
        f.aim(two);
        const QString a = f.source(QStringLiteral("a.txt"), "A"), b = f.source(QStringLiteral("b.txt"), "B");
        EXPECT_TRUE(f.dragAndDrop({a, b}, shift));
        EXPECT_TRUE(f.enterAccepted);
        EXPECT_EQ(f.enterAction, shift ? Qt::MoveAction : Qt::CopyAction);
        EXPECT_EQ(f.state.DropEffect, shift ? 2 : 1);
        EXPECT_EQ(readFile(f.scanFile(two, QStringLiteral("a.txt"))), QByteArray("A"));
        EXPECT_EQ(readFile(f.scanFile(two, QStringLiteral("b.txt"))), QByteArray("B"));
        // A copy leaves the source in place, a move removes it.
        EXPECT_EQ(QFileInfo::exists(a), !shift);
        EXPECT_FALSE(QFileInfo::exists(f.scanFile(0, QStringLiteral("a.txt"))));
        // Due one second after the fixed clock, at 08:30:16. The Dirsifter that got nothing keeps
        // an empty NextRun.
        EXPECT_EQ(f.state.Dirsifters[two].NextRun, FormatMomentText(f.clock.Now().addSecs(1)));
        EXPECT_TRUE(f.state.Dirsifters[0].NextRun.isEmpty());
        ASSERT_EQ(f.bar.lines.size(), 2);
        EXPECT_TRUE(f.bar.lines[0].endsWith(shift ? QStringLiteral("DropAction: Moving files to Dirsifter ScanDirectory.....")
                                                  : QStringLiteral("DropAction: Copying files to Dirsifter ScanDirectory.....")));
        EXPECT_TRUE(f.bar.lines[1].endsWith(shift ? QStringLiteral("DropAction: Move complete")
                                                  : QStringLiteral("DropAction: Copy complete")));
        // The source never deletes on its side: the move was done here.
        EXPECT_EQ(f.dropAction, Qt::CopyAction);
        // Only the launch pad has a picture to check; for the log list the cast gives null.
        if (auto *pad = dynamic_cast<LaunchPadRig *>(rig.get())) {
            EXPECT_EQ(pad->pad->Picture(), 2);
        }
    }
}

// One of the two names is taken. That file fails with a line of its own between the opening and
// the closing line, and the other file still arrives, so a collision does not end the batch.
TEST_P(DropTarget, AFileOfTheSameNameInTheScanDirectoryIsNeverReplaced) {
    for (bool shift : {false, true}) {
        SCOPED_TRACE(shift ? "shift" : "plain");
        auto rig = MakeRig(GetParam());
        DropRig &f = *rig;
        f.aim(0);
        const QString waiting = f.box.write(QStringLiteral("scan_ONE/a.txt"), "waiting");
        const QString a = f.source(QStringLiteral("a.txt"), "new");
        const QString b = f.source(QStringLiteral("b.txt"), "B");
        EXPECT_TRUE(f.dragAndDrop({a, b}, shift));
        EXPECT_EQ(readFile(waiting), QByteArray("waiting"));
        EXPECT_EQ(readFile(a), QByteArray("new")); // not moved away either
        EXPECT_TRUE(QFileInfo::exists(f.scanFile(0, QStringLiteral("b.txt"))));
        ASSERT_EQ(f.bar.lines.size(), 3);
        EXPECT_TRUE(f.bar.lines[1].startsWith(QStringLiteral("2 "))) << f.bar.lines[1].toStdString();
        EXPECT_TRUE(f.bar.lines[1].contains(shift ? QStringLiteral("DropAction: Could not move [")
                                                  : QStringLiteral("DropAction: Could not copy [")));
        EXPECT_TRUE(f.bar.lines[2].contains(QStringLiteral("complete")));
    }
}

TEST_P(DropTarget, AFileThatCannotArriveIsReported) {
    auto rig = MakeRig(GetParam());
    DropRig &f = *rig;
    f.aim(0);
    // Points the aimed Dirsifter at a directory that does not exist. The drop is still accepted,
    // and the closing line still follows the failure line.
    f.state.Dirsifters[0].SCANDIRECTORY = f.box.file(QStringLiteral("missing"));
    const QString a = f.source(QStringLiteral("a.txt"));
    EXPECT_TRUE(f.dragAndDrop({a}, false));
    ASSERT_EQ(f.bar.lines.size(), 3);
    EXPECT_TRUE(f.bar.lines[1].contains(QStringLiteral("DropAction: Could not copy [") + a));
    EXPECT_TRUE(f.bar.lines[2].endsWith(QStringLiteral("DropAction: Copy complete")));
    EXPECT_TRUE(QFileInfo::exists(a));
}

TEST_P(DropTarget, DataWithoutLocalFilesIsRefused) {
    auto rig = MakeRig(GetParam());
    DropRig &f = *rig;
    f.aim(0);
    const QString a = f.source(QStringLiteral("a.txt"));
    auto *text = new QMimeData;
    // The text is the path of a real local file, so the refusal shows that only URLs count as
    // files.
    text->setText(a);
    EXPECT_FALSE(f.dragAndDrop(text, false));
    EXPECT_FALSE(f.enterAccepted);
    auto *remote = new QMimeData;
    remote->setUrls({QUrl(QStringLiteral("https://example.invalid/a.txt"))});
    EXPECT_FALSE(f.dragAndDrop(remote, false));
    EXPECT_FALSE(f.enterAccepted);
    EXPECT_TRUE(f.bar.lines.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(f.scanFile(0, QStringLiteral("a.txt"))));
}

INSTANTIATE_TEST_SUITE_P(Both, DropTarget, ::testing::Values(Target::LogList, Target::LaunchPad),
                         [](const ::testing::TestParamInfo<Target> &i) { return std::string(Name(i.param)); });

// ---- the log list alone ----

TEST(LogWindowDrop, OnlyAShownFileDirsifterThatIsNotDisabledAccepts) {
    // The trigger is compared exactly: "file" in lower case is refused just like "TIME" or an
    // empty one.
    const struct { int enabled; const char *trigger; bool accepts; } cases[] = {
        {1, "FILE", true}, {2, "FILE", true},  // standby takes drops here, unlike the launch pad
        {0, "FILE", false}, {1, "TIME", false}, {1, "file", false}, {1, "", false}};
    for (const auto &c : cases) {
        LogListRig f;
        const int i = f.add(QStringLiteral("TWO"), c.enabled, QString::fromLatin1(c.trigger));
        f.aim(i);
        const QString a = f.source(QStringLiteral("a.txt"));
        EXPECT_EQ(f.dragAndDrop({a}, false), c.accepts) << c.enabled << c.trigger;
        EXPECT_EQ(f.enterAccepted, c.accepts);
        EXPECT_EQ(QFileInfo::exists(f.scanFile(i, QStringLiteral("a.txt"))), c.accepts);
        EXPECT_EQ(f.bar.lines.isEmpty(), !c.accepts);
    }
}

TEST(LogWindowDrop, AllIsRefused) {
    LogListRig f;
    const QString a = f.source(QStringLiteral("a.txt"));
    // Entry 0 stands for no single Dirsifter, so there is no directory to drop into.
    f.window.SelectSelectorItem(0); // "All"
    EXPECT_FALSE(f.dragAndDrop({a}, false));
    EXPECT_FALSE(f.enterAccepted);
    EXPECT_TRUE(f.bar.lines.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(f.scanFile(0, QStringLiteral("a.txt"))));
}

TEST(LogWindowDrop, TheOtherBuildsListTakesNoDrops) {
    LogListRig f(false);
    f.aim(0);
    EXPECT_FALSE(f.window.lvLogwindow->viewport()->acceptDrops());
    const QString a = f.source(QStringLiteral("a.txt"));
    // The result is not checked here; what counts is that no file arrives and the bar stays
    // silent.
    f.dragAndDrop({a}, false);
    EXPECT_FALSE(QFileInfo::exists(f.scanFile(0, QStringLiteral("a.txt"))));
    EXPECT_TRUE(f.bar.lines.isEmpty());
}
