/*
 * Checks the message bar from both ends: what log lines, menus and the registry do to it, and what
 * mouse drags on it do to the stored layout. The fixture wires a LogWriter, a RegistrySettings and
 * a DaemonMessageBar port around one frmMessage, all on a shared DaemonState. Log lines travel
 * from the writer through the port to the bar, while drags travel from the bar to state.Layout,
 * from where a save takes them to the registry. Positions are in twips, 15 to a pixel, which
 * explains most of the arithmetic.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>

#include "common/date_time.h"
#include "core/log_window.h"
#include "core/log_writer.h"
#include "core/registry_settings.h"
#include "common_ui/message_bar.h"
#include "desktop/message_bar_daemon.h"
#include "test_support.h"

using namespace brv;

namespace {

const QColor kInfo(0, 128, 0), kWarning(128, 128, 0), kError(128, 0, 0), kRoundEnd(0, 100, 100);

// The background is read from the palette's Window role, so the tests compare the colour that was
// set and not painted pixels.
QColor backOf(const QWidget *w) { return w->palette().color(QPalette::Window); }

// One mouse event at a point of the screen, delivered to `target` with the
// local position it has there, as the window system would.
void mouse(QWidget *target, QEvent::Type type, QPoint global, Qt::MouseButton button = Qt::LeftButton) {
    // Qt reports the buttons still down after the event, so a release holds none. A move passed
    // with Qt::NoButton likewise stands for a pointer that moves with nothing pressed.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    // A move names no button of its own; the pressed one appears only among the held buttons.
    QMouseEvent e(type, target->mapFromGlobal(QPointF(global)), QPointF(global),
                  type == QEvent::MouseMove ? Qt::NoButton : button, held, Qt::NoModifier);
    // Delivered at once and straight to the target, so the effect can be checked on the next line
    // without an event loop.
    QApplication::sendEvent(target, &e);
}

// A daemon with one Dirsifter whose log writer fills a real message bar.
class MessageBarTest : public ::testing::Test {
protected:
    MessageBarTest()
        : clock(QDateTime(QDate(2024, 3, 5), QTime(8, 30, 15))), log(state, ports, clock), port(state, bar),
          settings(state, ports, log) {
        // Set after the log writer was constructed with ports. The writer still reaches the bar,
        // because it looks the port up when it writes.
        ports.MessageBar = &port;
        state.DaemonInitialized = true;
        state.MessageBarShown = true;
        state.DirsifterCount = 1;
        state.Dirsifters[0].SectionName = QStringLiteral("Inbox");
        // Loading the window settings fills state.Layout and then runs this hook, which brings the
        // bar to the loaded placement.
        settings.SetLayoutApplied([this] { port.ApplyLayout(); });
    }
    void put(const char *name, const char *value) {
        ASSERT_EQ(WriteRegistrySetting(kDaemonRegistryKey, QLatin1String(name), QLatin1String(value)), 0);
    }
    QString stored(const char *name) { return ReadRegistrySetting(kDaemonRegistryKey, QLatin1String(name)); }

    // The order counts: the port needs state and bar, and the settings need the log, so each is
    // declared after what it uses.
    test::Sandbox sandbox;
    DaemonState state;
    DaemonPorts ports;
    FixedClock clock;
    LogWriter log;
    frmMessage bar;
    DaemonMessageBar port;
    RegistrySettings settings;
};

} // namespace

TEST_F(MessageBarTest, StartsAsDesigned) {
    EXPECT_EQ(bar.MessageText(), QStringLiteral("message"));
    EXPECT_EQ(bar.ErrorText(), QStringLiteral("0"));
    EXPECT_EQ(backOf(&bar), QColor(0, 0, 128));
    EXPECT_EQ(bar.picError->toolTip(), QStringLiteral("error counter"));
    EXPECT_EQ(bar.lblError->toolTip(), QStringLiteral("error counter"));
    EXPECT_EQ(bar.picResize->toolTip(), QStringLiteral("click & drag to resize"));
    EXPECT_EQ(bar.picResize->cursor().shape(), Qt::SizeHorCursor);
    // The monitor's bar starts empty.
    frmMessage monitorBar{QString()};
    EXPECT_TRUE(monitorBar.MessageText().isEmpty());
}

TEST_F(MessageBarTest, EachLogLineShowsItsPrefixColourAndTheErrorCount) {
    // One log line and the bar expected after it. Kind "S" gives the prefix [SYS]; kind "M" with
    // index 0 gives [DS1], as the shown number counts from one.
    struct Step {
        const char *kind;
        int type;
        const char *message;
        const char *shown;
        QColor colour;
        const char *errors;
    };
    // A type outside 0..2 keeps the colour of the line before it.
    const Step steps[] = {
        {"S", 1, "Processing stopped", "[SYS] Processing stopped", kWarning, "0"},
        {"M", 0, "File a.txt done", "[DS1] File a.txt done", kInfo, "0"},
        {"M", 3, "Unusual", "[DS1] Unusual", kInfo, "0"},
        {"S", 2, "Broken", "[SYS] Broken", kError, "1"},
        {"M", 2, "Broken again", "[DS1] Broken again", kError, "2"},
        {"S", 0, "Fine", "[SYS] Fine", kInfo, "2"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.message);
        log.WriteLog(QLatin1String(s.kind), QLatin1String(s.message), s.type, QString(), 0);
        EXPECT_EQ(bar.MessageText(), QLatin1String(s.shown));
        EXPECT_EQ(backOf(&bar), s.colour);
        // The text label has a background of its own and must follow the bar, or it would stand
        // out as a patch in the old colour.
        EXPECT_EQ(backOf(bar.lblMessage), s.colour);
        // Only type 2 raises the count: it goes to 1 and 2 on the two errors and stays at 2 for
        // the information line after them.
        EXPECT_EQ(bar.ErrorText(), QLatin1String(s.errors));
    }
    // The end of a polling round tints the bar and leaves the text.
    port.SetBackColour(0, 100, 100);
    EXPECT_EQ(backOf(&bar), kRoundEnd);
    EXPECT_EQ(backOf(bar.lblMessage), kRoundEnd);
    EXPECT_EQ(bar.MessageText(), QStringLiteral("[SYS] Fine"));
}

TEST_F(MessageBarTest, AHiddenBarKeepsItsLineButClearingStillZeroesTheErrorField) {
    log.WriteLog(QStringLiteral("S"), QStringLiteral("first"), 2);
    ASSERT_EQ(bar.ErrorText(), QStringLiteral("1"));
    // From here on log lines no longer reach the bar: text, colour and error field stay as "first"
    // left them.
    port.SetShown(false);
    EXPECT_FALSE(state.MessageBarShown);
    log.WriteLog(QStringLiteral("S"), QStringLiteral("second"), 1);
    EXPECT_EQ(bar.MessageText(), QStringLiteral("[SYS] first"));
    EXPECT_EQ(backOf(&bar), kError);
    EXPECT_EQ(bar.ErrorText(), QStringLiteral("1"));
    EXPECT_EQ(state.ErrorCount, 1);

    LogWindow window(state, ports);
    // Clearing the log goes to the error field through the port although the bar is hidden, so the
    // field can't come back with an old count.
    window.ClearLogWindow();
    EXPECT_EQ(bar.ErrorText(), QStringLiteral("0"));
    EXPECT_EQ(state.ErrorCount, 0);

    port.SetShown(true);
    // The count starts again from zero, so the first error after the clearing shows 1 and not 2.
    log.WriteLog(QStringLiteral("S"), QStringLiteral("third"), 2);
    EXPECT_EQ(bar.ErrorText(), QStringLiteral("1"));
    port.ClearErrorCounter();
    EXPECT_EQ(bar.ErrorText(), QStringLiteral("0"));
    EXPECT_EQ(state.ErrorCount, 0);
}

TEST_F(MessageBarTest, DraggingTheBodyOrTheTextMovesTheBar) {
    // Both buttons drag, on the body as well as on the text. The right one also asks for the menu,
    // once, when it is released.
    struct Case {
        const char *what;
        bool onText;
        Qt::MouseButton button;
    };
    const Case cases[] = {{"body, left", false, Qt::LeftButton},
                          {"text, left", true, Qt::LeftButton},
                          {"text, right", true, Qt::RightButton},
                          {"body, right", false, Qt::RightButton}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // 1500 twips are exactly 100 pixels, so rounding can't disturb the sums below.
        bar.SetPlacement(1500, 1500, 3000);
        QList<QPoint> menu;
        const auto hook = QObject::connect(&bar, &frmMessage::MenuRequested, [&menu](const QPoint &p) { menu << p; });
        QWidget *target = c.onText ? static_cast<QWidget *>(bar.lblMessage) : &bar;
        const QPoint start = target->mapToGlobal(QPoint(4, 3));
        mouse(target, QEvent::MouseButtonPress, start, c.button);
        mouse(target, QEvent::MouseMove, start + QPoint(10, 4), c.button);
        // Offsets count from the press, not from the last move: 30 pixels give 1500 + 450 = 1950,
        // where adding up both moves would give 2100.
        mouse(target, QEvent::MouseMove, start + QPoint(30, 20), c.button);
        // The bar followed: the pointer keeps its spot on it.
        EXPECT_EQ(target->mapToGlobal(QPoint(4, 3)), start + QPoint(30, 20));
        EXPECT_EQ(bar.LeftTwips(), 1500 + 30 * 15);
        EXPECT_EQ(bar.TopTwips(), 1500 + 20 * 15);
        // The layout is updated during the drag, before the button is released.
        EXPECT_EQ(state.Layout.MessageWindowLeft, 1950);
        EXPECT_EQ(state.Layout.MessageWindowTop, 1800);
        mouse(target, QEvent::MouseButtonRelease, start + QPoint(30, 20), c.button);
        // The lambda refers to the list of this round, so the connection must end before the list
        // does.
        QObject::disconnect(hook);
        ASSERT_EQ(menu.size(), c.button == Qt::RightButton ? 1 : 0);
        if (c.button == Qt::RightButton) {
            EXPECT_EQ(menu.at(0), start + QPoint(30, 20));
        }
        // Released: moving the pointer no longer moves the bar.
        mouse(target, QEvent::MouseMove, start + QPoint(60, 60), Qt::NoButton);
        EXPECT_EQ(bar.LeftTwips(), 1950);
    }
    // The error field is no handle for the bar.
    const int left = bar.LeftTwips();
    // The error field takes the same press, move and release, and the bar has to stay where it is.
    const QPoint onError = bar.picError->mapToGlobal(QPoint(3, 3));
    mouse(bar.picError, QEvent::MouseButtonPress, onError);
    mouse(bar.picError, QEvent::MouseMove, onError + QPoint(20, 0));
    mouse(bar.picError, QEvent::MouseButtonRelease, onError + QPoint(20, 0));
    EXPECT_EQ(bar.LeftTwips(), left);
}

TEST_F(MessageBarTest, TheHandleResizesButNeverBelowTheMinimum) {
    bar.SetPlacement(0, 0, 2300);
    const QPoint grip = bar.picResize->mapToGlobal(QPoint(2, 5));
    // The width at the press is the base for the whole drag: 2300 + 40 * 15 = 2900, then 2300 - 10
    // * 15 = 2150, whatever came between.
    mouse(bar.picResize, QEvent::MouseButtonPress, grip);
    mouse(bar.picResize, QEvent::MouseMove, grip + QPoint(40, 0));
    EXPECT_EQ(bar.WidthTwips(), 2900);
    mouse(bar.picResize, QEvent::MouseMove, grip - QPoint(10, 0));
    EXPECT_EQ(bar.WidthTwips(), 2150);
    EXPECT_EQ(state.Layout.MessageWindowWidth, 2150);
    // Narrower than 2000 is refused, not clamped: the last width stays.
    mouse(bar.picResize, QEvent::MouseMove, grip - QPoint(30, 0));
    EXPECT_EQ(bar.WidthTwips(), 2150);
    mouse(bar.picResize, QEvent::MouseButtonRelease, grip - QPoint(30, 0));
    mouse(bar.picResize, QEvent::MouseMove, grip + QPoint(80, 0), Qt::NoButton);
    EXPECT_EQ(bar.WidthTwips(), 2150);

    // The handle and the error field stay at the right end.
    EXPECT_EQ(bar.ResizeHandleLeftTwips(), 2150 - 185);
    EXPECT_EQ(bar.ErrorFieldLeftTwips(), 2150 - 590);
    const QRect handle = bar.picResize->geometry(), error = bar.picError->geometry();
    // QRect::right() is the last pixel inside the rectangle, hence the 1 taken off the width here
    // and added to the error field's edge below.
    EXPECT_EQ(handle.right(), bar.width() - 1 - bar.lineWidth());
    EXPECT_EQ(error.right() + 1, handle.left());
    EXPECT_LE(bar.lblMessage->geometry().right(), error.left());
    // lblError lies inside picError, so its geometry is in that field's coordinates and starts at
    // 0, 0.
    EXPECT_EQ(bar.lblError->geometry(), QRect(QPoint(0, 0), error.size()));
}

TEST_F(MessageBarTest, PlacementGoesThroughTheRegistryUnchanged) {
    put("MessageWindowLeft", "1000");
    put("MessageWindowTop", "2010");
    put("MessageWindowWidth", "1500");
    put("MessageWindowOnTop", "1");
    put("MessageWindowStatus", "1");
    // Gives the bar a text, so that the empty one after the load is known to come from the load.
    bar.SetMessageText(QStringLiteral("old"));
    settings.LoadWindowSettings();
    EXPECT_EQ(bar.LeftTwips(), 1000);
    EXPECT_EQ(bar.TopTwips(), 2010);
    // A stored width below the minimum is raised to it, whereas a drag below it is refused.
    EXPECT_EQ(bar.WidthTwips(), 2000); // raised to the minimum
    // 1000 / 15 is 66.67 and is rounded to 67; 2010 / 15 is exactly 134.
    EXPECT_EQ(bar.pos(), QPoint(67, 134));
    EXPECT_TRUE(bar.OnTop());
    EXPECT_TRUE(bar.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(bar.isVisible());
    EXPECT_TRUE(bar.MessageText().isEmpty());

    // Saved untouched: the same texts, not the pixels' rounding of them.
    settings.SaveWindowSettings(true);
    // Going by the pixels would store 67 * 15 = 1005, and the bar could creep a little with each
    // load and save.
    EXPECT_EQ(stored("MessageWindowLeft"), QStringLiteral("1000"));
    EXPECT_EQ(stored("MessageWindowTop"), QStringLiteral("2010"));
    EXPECT_EQ(stored("MessageWindowWidth"), QStringLiteral("2000"));
    EXPECT_EQ(stored("MessageWindowOnTop"), QStringLiteral("1"));
    EXPECT_EQ(stored("MessageWindowStatus"), QStringLiteral("1"));

    // Moved, made a normal window and hidden from the menus: a save keeps that.
    const QPoint start = bar.mapToGlobal(QPoint(3, 3));
    mouse(&bar, QEvent::MouseButtonPress, start);
    // The drag adds to the exact twips: 1000 + 2 * 15 = 1030 and 2010 + 15 = 2025. Starting from
    // the rounded pixel would give 1035.
    mouse(&bar, QEvent::MouseMove, start + QPoint(2, 1));
    mouse(&bar, QEvent::MouseButtonRelease, start + QPoint(2, 1));
    // Qt hides a window when its flags change, so the port or the bar has to show it again
    // afterwards.
    port.SetOnTop(false);
    EXPECT_FALSE(bar.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(bar.isVisible()); // a change of the on-top state keeps it shown
    port.SetShown(false);
    settings.SaveWindowSettings(true);
    EXPECT_EQ(stored("MessageWindowLeft"), QStringLiteral("1030"));
    EXPECT_EQ(stored("MessageWindowTop"), QStringLiteral("2025"));
    EXPECT_EQ(stored("MessageWindowOnTop"), QStringLiteral("0"));
    EXPECT_EQ(stored("MessageWindowStatus"), QStringLiteral("0"));

    // And the next load brings it back just so: hidden, normal, in place.
    bar.SetPlacement(0, 0, 5000);
    // The bar was just put elsewhere, so the values below can only come from the registry.
    settings.LoadWindowSettings();
    EXPECT_EQ(bar.LeftTwips(), 1030);
    EXPECT_EQ(bar.TopTwips(), 2025);
    EXPECT_EQ(bar.WidthTwips(), 2000);
    EXPECT_FALSE(bar.isVisible());
    EXPECT_FALSE(bar.OnTop());
}
