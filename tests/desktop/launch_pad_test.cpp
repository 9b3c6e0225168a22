/*
 * Tests the launch pad window, its info tip, its menu and the dragging of files onto it. Each test
 * builds its own fixture, which owns the daemon state, a pad working on that state and a sandboxed
 * registry, and replaces the two steps that would need a user or a desktop: picking from the menu
 * and opening a folder. Input goes in as a menu id, as Qt events sent to the pad's picture or as a
 * direct call, and the results are read back from the state, the registry and the two windows.
 * State and registry values have to be set before ShowLaunchPad, which restores the window from
 * them. Menu ids from 0x600A upward carry the index of a Dirsifter, and stored positions are in
 * twips, 15 to the pixel.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QUrl>

#include "common/date_time.h"
#include "common/registry_store.h"
#include "core/log_writer.h"
#include "core/registry_settings.h"
#include "desktop/launch_pad.h"
#include "desktop_fixtures.h"
#include "test_support.h"

using namespace brv;
using namespace brv::test;

namespace {

// A pad over a table of Dirsifters whose ScanDirectories lie in the
// sandbox, with the registry there too.
struct PadFixture {
    PadFixture() : clock(QDateTime(QDate(2024, 3, 5), QTime(8, 30, 15))), log(state, ports, clock) {
        ports.MessageBar = &bar;
        state.MessageBarShown = true;
        state.DaemonInitialized = true;
        state.LaunchPadShown = true;
        // ONE gets index 0, so 0x600A + 0 chooses it in the tests below.
        add(QStringLiteral("ONE"), 1, QStringLiteral("FILE"));
        pad = std::make_unique<frmLaunchPad>(state, log, clock, RegistryStore());
        // Stands in for the popup, which would block until a user clicked. It notes the position
        // and the captions as they were when the menu opened, then answers with the id in choice.
        pad->SetMenuChooser([this](QMenu &menu, const QPoint &pos) {
            menuPos = pos;
            shownMenu.clear();
            for (const QAction *a : menu.actions()) shownMenu << (a->isSeparator() ? QStringLiteral("-") : a->text());
            // Runs after the menu has been built and before the id is returned, the moment at
            // which a reload could slip in.
            if (duringMenu) duringMenu();
            return choice;
        });
        pad->SetOpenFolder([this](const QString &p) { opened << p; });
    }
    // Returns the index of the new entry in state.Dirsifters, which tests add to 0x600A to get its
    // menu id and compare with LaunchPadTarget.
    int add(const QString &name, int enabled, const QString &trigger) {
        return AddScanDirsifter(state, box, name, enabled, trigger);
    }
    // Writes the file under outside/, apart from the ScanDirectories, so a copy found in one of
    // those must have come from a drop.
    QString source(const QString &name, const QByteArray &data = "payload") {
        return box.write(QStringLiteral("outside/") + name, data);
    }
    // The id stays in choice afterwards, so a later menu opened by a mouse event would get the
    // same answer.
    void choose(int id) {
        choice = id;
        pad->ShowLaunchPadMenu(5, 5, pad.get());
    }
    QString stored(const QString &name) const { return ReadRegistrySetting(RegistryStore(), kDaemonRegistryKey, name); }
    void store(const QString &name, const QString &value) {
        RegistryStore s;
        WriteRegistrySetting(s, kDaemonRegistryKey, name, value);
    }
    // Drag enter, one move and the drop on the picture, as the window
    // system sends them.
    bool dragAndDrop(const QStringList &paths, bool shift) {
        // The drag events keep a pointer to this object and not a copy, so it has to outlive the
        // three of them.
        QMimeData data;
        QList<QUrl> urls;
        for (const QString &p : paths) urls << QUrl::fromLocalFile(p);
        data.setUrls(urls);
        const Qt::DropActions allowed = Qt::CopyAction | Qt::MoveAction;
        const Qt::KeyboardModifiers mods = shift ? Qt::ShiftModifier : Qt::NoModifier;
        QDragEnterEvent enter(QPoint(5, 5), allowed, &data, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(pad->picLP, &enter);
        enterAccepted = enter.isAccepted();
        enterAction = enter.dropAction();
        // Move and drop are sent even if the enter was refused. The drop handler must therefore
        // refuse by itself and can't lean on the earlier answer.
        QDragMoveEvent move(QPoint(6, 6), allowed, &data, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(pad->picLP, &move);
        QDropEvent drop(QPointF(6, 6), allowed, &data, Qt::LeftButton, mods);
        QCoreApplication::sendEvent(pad->picLP, &drop);
        dropAction = drop.dropAction();
        return drop.isAccepted();
    }
    // As in Qt, button is the one that changed and buttons are those still held: a move has
    // NoButton with the held one in buttons, and a release no longer lists the released one. The
    // global position is worked out from where the pad is at the time of the call.
    void mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, QPoint at) {
        QMouseEvent e(type, QPointF(at), pad->picLP->mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(pad->picLP, &e);
    }

    Sandbox box;
    DaemonState state;
    DaemonPorts ports;
    Lines bar;
    FixedClock clock;
    // Members are built in the order of declaration, whatever the initializer list says, so log
    // must stay below state, ports and clock, which it is given. The pad comes after them and so
    // is destroyed before them.
    LogWriter log;
    std::unique_ptr<frmLaunchPad> pad;
    // 0 means the menu was closed without a choice.
    int choice = 0;
    std::function<void()> duringMenu;
    QPoint menuPos;
    QStringList shownMenu;
    QStringList opened;
    bool enterAccepted = false;
    Qt::DropAction enterAction = Qt::IgnoreAction;
    Qt::DropAction dropAction = Qt::IgnoreAction;
};

QString scanFile(const PadFixture &f, int i, const QString &name) {
    return f.state.Dirsifters[i].SCANDIRECTORY + QLatin1Char('/') + name;
}

} // namespace

TEST(LaunchPadMenu, OffersOnlyEnabledFileDirsiftersAndFollowsTheState) {
    PadFixture f;
    // Of these only R&D joins ONE in the menu: an enabled value of 2 or 0, a lower-case trigger,
    // an empty one and TIME each keep an entry out.
    f.add(QStringLiteral("STANDBY"), 2, QStringLiteral("FILE"));
    f.add(QStringLiteral("LOWER"), 1, QStringLiteral("file"));
    f.add(QStringLiteral("EMPTY"), 1, QString());
    f.add(QStringLiteral("OFF"), 0, QStringLiteral("FILE"));
    f.add(QStringLiteral("TIMED"), 1, QStringLiteral("TIME"));
    const int six = f.add(QStringLiteral("R&D"), 1, QStringLiteral("FILE"));

    f.state.LaunchPadInfoShown = true;
    f.state.LaunchPadTopmost = false;
    QMenu menu;
    f.pad->BuildLaunchPadMenu(menu);
    QStringList captions;
    QList<int> ids;
    for (const QAction *a : menu.actions()) {
        captions << (a->isSeparator() ? QStringLiteral("-") : a->text());
        if (!a->isSeparator()) ids << a->data().toInt();
    }
    // The ampersand is doubled because a single one in a menu caption marks the shortcut letter
    // and would not be shown.
    EXPECT_EQ(captions, (QStringList{"Hide Info", "Always On Top", "-", "ONE", "R&&D"}));
    // The ids keep the index in the whole table, not the place in the menu: R&D is the second name
    // offered but has index 6, so its id is 0x6010.
    EXPECT_EQ(ids, (QList<int>{0x6001, 0x6002, 0x600A, 0x600A + six}));
    EXPECT_TRUE(menu.actions()[1]->isCheckable());
    EXPECT_FALSE(menu.actions()[1]->isChecked());

    // With the tip hidden, the pad on top and a Dirsifter chosen.
    f.state.LaunchPadInfoShown = false;
    f.state.LaunchPadTopmost = true;
    f.state.LaunchPadTarget = 0;
    const QList<LaunchPadMenuItem> items = LaunchPadMenuItems(f.state);
    QList<int> itemIds;
    for (const auto &i : items) itemIds << i.Id;
    // Having a target adds 0x6004 between two entries with the id 0x6003, which stand where the
    // built menu has its separators.
    EXPECT_EQ(itemIds, (QList<int>{0x6000, 0x6002, 0x6003, 0x6004, 0x6003, 0x600A, 0x600A + six}));
    EXPECT_EQ(items[0].Caption, QStringLiteral("Show Info"));
    EXPECT_TRUE(items[1].Checked);
    EXPECT_EQ(items[3].Caption, QStringLiteral("Open ScanDirectory"));
}

TEST(LaunchPadMenu, ChoosingADirsifterMakesItTheTarget) {
    PadFixture f;
    const int two = f.add(QStringLiteral("TWO"), 1, QStringLiteral("FILE"));
    f.pad->ShowLaunchPad();
    // Picture 1 goes with no chosen Dirsifter and picture 2 with a chosen one.
    EXPECT_EQ(f.pad->Picture(), 1);
    EXPECT_EQ(f.pad->InfoText(), QStringLiteral(" right-click LaunchPad & select Dirsifter "));

    f.choose(0x600A + two);
    EXPECT_EQ(f.state.LaunchPadTarget, two);
    EXPECT_EQ(f.pad->Picture(), 2);
    EXPECT_EQ(f.pad->InfoText(), QStringLiteral(" TWO "));
    // The tip stays just above the pad, sized to the new text.
    EXPECT_EQ(f.pad->info().x(), f.pad->x());
    EXPECT_EQ(f.pad->info().y() + f.pad->info().height(), f.pad->y() - 1);
    EXPECT_EQ(f.pad->info().width(), f.pad->info().lblLPinfo->width());

    // Closing the menu without a choice keeps it.
    f.choose(0);
    EXPECT_EQ(f.state.LaunchPadTarget, two);
    // An id that names no offered Dirsifter changes nothing.
    f.choose(0x600A + 40);
    // The id stands for index 40, while the table holds just indexes 0 and 1.
    EXPECT_EQ(f.state.LaunchPadTarget, two);
}

TEST(LaunchPadMenu, AReloadWhileTheMenuIsOpenDropsTheStaleChoice) {
    PadFixture f;
    f.pad->ShowLaunchPad();
    // A new Generation means that the indexes in the open menu may name other entries by now. The
    // id 0x600A would otherwise make index 0 the target.
    f.duringMenu = [&f] { ++f.state.Generation; };
    f.choose(0x600A);
    EXPECT_EQ(f.state.LaunchPadTarget, -1);
    EXPECT_EQ(f.pad->Picture(), 1);
}

TEST(LaunchPadMenu, InfoItemsShowAndHideTheTipAndAreStored) {
    PadFixture f;
    f.pad->ShowLaunchPad();
    EXPECT_TRUE(f.pad->info().isVisible());
    // Choosing ONE first gives the test a target to watch: hiding the tip keeps it, showing the
    // tip again clears it.
    f.choose(0x600A);

    f.choose(0x6001);  // Hide Info
    EXPECT_FALSE(f.state.LaunchPadInfoShown);
    EXPECT_FALSE(f.pad->info().isVisible());
    EXPECT_EQ(f.stored(QStringLiteral("ShowLPinfo")), QStringLiteral("False"));
    EXPECT_EQ(f.state.LaunchPadTarget, 0);

    // Shown again, the tip is made anew: the hint, no Dirsifter chosen.
    f.choose(0x6000);
    EXPECT_TRUE(f.state.LaunchPadInfoShown);
    EXPECT_TRUE(f.pad->info().isVisible());
    EXPECT_EQ(f.stored(QStringLiteral("ShowLPinfo")), QStringLiteral("True"));
    EXPECT_EQ(f.state.LaunchPadTarget, -1);
    EXPECT_EQ(f.pad->Picture(), 1);
    EXPECT_EQ(f.pad->InfoText(), QStringLiteral(" right-click LaunchPad & select Dirsifter "));
    EXPECT_EQ(f.pad->info().x(), f.pad->x());
}

TEST(LaunchPadMenu, AlwaysOnTopTogglesBothWindowsAndIsStoredOnClose) {
    PadFixture f;
    f.pad->ShowLaunchPad();
    f.choose(0x6002);
    EXPECT_TRUE(f.state.LaunchPadTopmost);
    EXPECT_TRUE(f.pad->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(f.pad->info().windowFlags() & Qt::WindowStaysOnTopHint);
    // Qt hides a widget when its window flags change, so these two checks prove that pad and tip
    // were shown again after the toggle.
    EXPECT_TRUE(f.pad->isVisible());
    EXPECT_TRUE(f.pad->info().isVisible());
    // The toggle changes the state and the windows but writes nothing yet; the value reaches the
    // registry in UnloadLaunchPad.
    EXPECT_TRUE(f.stored(QStringLiteral("LaunchPadOnTop")).isEmpty());
    f.pad->UnloadLaunchPad();
    EXPECT_EQ(f.stored(QStringLiteral("LaunchPadOnTop")), QStringLiteral("True"));
    EXPECT_FALSE(f.pad->isVisible());
    EXPECT_FALSE(f.pad->info().isVisible());
}

TEST(LaunchPadMenu, OpenScanDirectoryOnlyWhenTheFolderExists) {
    PadFixture f;
    f.pad->ShowLaunchPad();
    f.choose(0x600A);
    f.choose(0x6004);
    EXPECT_EQ(f.opened, QStringList{f.state.Dirsifters[0].SCANDIRECTORY});
    f.state.Dirsifters[0].SCANDIRECTORY = f.box.file(QStringLiteral("missing"));
    f.choose(0x6004);
    // Still the one entry from before, so the missing folder was not passed on to be opened.
    EXPECT_EQ(f.opened.size(), 1);
}

TEST(LaunchPadDrop, WithoutAChosenDirsifterEveryDragIsRefused) {
    PadFixture f;
    f.pad->ShowLaunchPad();
    const QString a = f.source(QStringLiteral("a.txt"));
    EXPECT_FALSE(f.dragAndDrop({a}, false));
    EXPECT_FALSE(f.enterAccepted);
    // Calls the drop with the paths directly, without a drag before it, and must get the same
    // refusal.
    EXPECT_FALSE(f.pad->LaunchPadDragDrop(QStringList{a}));
    EXPECT_FALSE(QFileInfo::exists(scanFile(f, 0, QStringLiteral("a.txt"))));
    // A refusal is silent: no line goes to the message bar.
    EXPECT_TRUE(f.bar.lines.isEmpty());
    EXPECT_EQ(f.pad->Picture(), 1);

    // After a reload the picture and name stay, but drags are refused until
    // a Dirsifter is chosen again.
    f.choose(0x600A);
    // Sets by hand what a reload leaves behind. Picture and text are not redrawn by this, which is
    // why they still show ONE below.
    f.state.LaunchPadTarget = -1;
    EXPECT_FALSE(f.dragAndDrop({a}, false));
    EXPECT_EQ(f.pad->Picture(), 2);
    EXPECT_EQ(f.pad->InfoText(), QStringLiteral(" ONE "));
    // Data without local files is refused too.
    f.choose(0x600A);
    QMimeData text;
    text.setText(a);
    // 0 is the answer for no possible drop, the same value as Qt::IgnoreAction.
    EXPECT_EQ(f.pad->LaunchPadDragOver(&text, Qt::CopyAction, false), 0);
    EXPECT_FALSE(f.pad->LaunchPadDragDrop(&text));
    EXPECT_TRUE(f.bar.lines.isEmpty());
}

TEST(LaunchPadWindow, RestoresAndStoresItsPlace) {
    // Positions are divided by 15: 1500 gives 100, 3000 gives 200, 750 gives 50 and 600 gives 40.
    // Zero, a negative number, an empty value and text that is no number leave that coordinate at
    // its default, independently of the other one. For onTop, "True" sets the state, "False" and
    // "no" clear it, and an empty value keeps what was there.
    const struct { const char *left, *top, *onTop; bool topmostBefore; int x, y; bool topmost; } cases[] = {
        {"1500", "3000", "True", false, 100, 200, true},
        {"0", "-45", "False", true, -1, -1, false},   // -1: the default place
        {"750", "", "", true, 50, -1, true},            // empty: no change
        {"abc", "600", "no", true, -1, 40, false},
    };
    for (const auto &c : cases) {
        PadFixture f;
        // Taken before ShowLaunchPad moves the window, as this is the default place that the -1
        // rows are compared with.
        const QPoint initial = f.pad->pos();
        f.store(QStringLiteral("LaunchPadLeft"), QString::fromLatin1(c.left));
        f.store(QStringLiteral("LaunchPadTop"), QString::fromLatin1(c.top));
        f.store(QStringLiteral("LaunchPadOnTop"), QString::fromLatin1(c.onTop));
        f.state.LaunchPadTopmost = c.topmostBefore;
        f.pad->ShowLaunchPad();
        EXPECT_EQ(f.pad->x(), c.x < 0 ? initial.x() : c.x) << c.left;
        EXPECT_EQ(f.pad->y(), c.y < 0 ? initial.y() : c.y) << c.top;
        EXPECT_EQ(f.state.LaunchPadTopmost, c.topmost) << c.onTop;
        // An empty onTop makes *c.onTop the terminating zero, so that row expects no window flag
        // although the state stays true.
        EXPECT_EQ(bool(f.pad->windowFlags() & Qt::WindowStaysOnTopHint), c.topmost && *c.onTop) << c.onTop;
    }

    PadFixture f;
    f.pad->ShowLaunchPad();
    f.pad->move(120, 80);
    f.pad->UnloadLaunchPad();
    // The way back multiplies by 15: 120 becomes 1800 and 80 becomes 1200.
    EXPECT_EQ(f.stored(QStringLiteral("LaunchPadLeft")), QStringLiteral("1800"));
    EXPECT_EQ(f.stored(QStringLiteral("LaunchPadTop")), QStringLiteral("1200"));
    EXPECT_EQ(f.stored(QStringLiteral("LaunchPadOnTop")), QStringLiteral("False"));
    EXPECT_FALSE(f.pad->Loaded());
}

TEST(LaunchPadWindow, TheWindowSettingsLoadShowsThePad) {
    for (const char *showLP : {"", "True", "true"}) {
        PadFixture f;
        // The settings reach the pad through this port, so it must be set before
        // LoadWindowSettings.
        f.ports.LaunchPad = f.pad.get();
        f.store(QStringLiteral("ShowLP"), QString::fromLatin1(showLP));
        f.store(QStringLiteral("ShowLPinfo"), QStringLiteral("False"));
        RegistrySettings settings(f.state, f.ports, f.log);
        settings.LoadWindowSettings();
        // The stored value is compared with its case: an empty value and "True" show the pad,
        // "true" does not. The QByteArray makes this a comparison of text and not of pointers.
        const bool shown = QByteArray(showLP) != "true";
        EXPECT_EQ(f.pad->isVisible(), shown) << showLP;
        EXPECT_FALSE(f.pad->info().isVisible());
    }
}

TEST(LaunchPadWindow, DraggingMovesPadAndTipAndTheRightButtonOpensTheMenu) {
    PadFixture f;
    f.pad->ShowLaunchPad();
    f.pad->move(300, 300);
    f.mouse(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, QPoint(10, 10));
    f.mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(30, 25));
    // The pointer went from (10, 10) to (30, 25) within the picture, so the pad moves by (20, 15)
    // from (300, 300).
    EXPECT_EQ(f.pad->pos(), QPoint(320, 315));
    EXPECT_EQ(f.pad->info().x(), 320);
    // The tip follows with its one pixel gap: 315 - 1 = 314.
    EXPECT_EQ(f.pad->info().y() + f.pad->info().height(), 314);
    f.mouse(QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, QPoint(30, 25));
    // Released: moving no longer drags.
    f.mouse(QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, QPoint(40, 40));
    EXPECT_EQ(f.pad->pos(), QPoint(320, 315));

    // Set before the click, because the menu opens and is answered while the release event is
    // being handled.
    f.choice = 0x600A;
    f.mouse(QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, QPoint(12, 14));
    // The captions were noted before the choice took effect, so the entry for opening the
    // ScanDirectory is not among them.
    EXPECT_EQ(f.shownMenu, (QStringList{"Hide Info", "Always On Top", "-", "ONE"}));
    EXPECT_EQ(f.menuPos, f.pad->picLP->mapToGlobal(QPoint(12, 14)));
    EXPECT_EQ(f.state.LaunchPadTarget, 0);
}

TEST(LaunchPadWindow, PadAndHintStayWholeOnTheScreen) {
    // The default place, a stored place at the right edge, one above the
    // screen's top and one off every screen: the pad and its whole hint
    // show inside the screen's free area.
    struct Case {
        const char *name;
        const char *left, *top; // twips; empty: the default place
    } cases[] = {
        {"default place", "", ""},
        {"at the right edge", "11250", "1500"},
        {"at the top", "3000", "15"},
        {"off every screen", "150000", "150000"},
    };
    // In pixels the stored places are (750, 100), (200, 1) and (10000, 10000). The first leaves
    // little room to the right, the second none above the pad for the tip, and the third has to be
    // brought back onto a screen.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PadFixture f;
        f.store(QStringLiteral("LaunchPadLeft"), QString::fromLatin1(c.left));
        f.store(QStringLiteral("LaunchPadTop"), QString::fromLatin1(c.top));
        f.pad->ShowLaunchPad();
        // Lets pending window events run, so that the geometry read below is the settled one.
        QCoreApplication::processEvents();
        // Ends the test here if the tip is hidden, since its geometry would then prove nothing.
        ASSERT_TRUE(f.pad->info().isVisible());
        EXPECT_EQ(f.pad->InfoText(), frmLPinfo::kHintText);
        const QRect area = f.pad->screen()->availableGeometry();
        const QRect pad = f.pad->frameGeometry();
        const QRect tip = f.pad->info().frameGeometry();
        EXPECT_TRUE(area.contains(pad)) << pad.x() << "," << pad.y();
        EXPECT_TRUE(area.contains(tip)) << tip.x() << "," << tip.y() << " " << tip.width();
        // The label shows its whole text.
        const QLabel *label = f.pad->info().lblLPinfo;
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(frmLPinfo::kHintText));
        // The tip stays beside the pad: above or below it, never over it.
        EXPECT_FALSE(tip.intersects(pad));
        // QRect::bottom() is the last row inside the rectangle, so a strict comparison also
        // accepts a tip that touches the pad without a gap.
        EXPECT_TRUE(tip.bottom() < pad.top() || tip.top() > pad.bottom());
        // Left edges are compared for the default place alone; elsewhere the tip may have to shift
        // sideways to fit its whole text on the screen.
        if (!*c.left) {
            EXPECT_EQ(tip.left(), pad.left()); // room enough by default
        }
    }
}
