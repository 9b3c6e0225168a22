#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QToolBar>
#include <QTreeWidget>

#include "common/twips.h"
#include "common_ui/toolbar_picture.h"
#include "monitor/monitor_window.h"
#include "monitor/startup_shortcut.h"
#include "test_support.h"

using namespace brv;

namespace {

QRect shownFrame(QWidget &w) {
    w.show();
    QCoreApplication::processEvents();
    return w.frameGeometry();
}

// What Qt says on its message channel while it is installed.
class QtMessages {
public:
    QtMessages() {
        said().clear();
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            said() << text;
        });
    }
    ~QtMessages() { qInstallMessageHandler(previous_); }
    static QStringList &said() {
        static QStringList messages;
        return messages;
    }

private:
    QtMessageHandler previous_;
};

} // namespace

TEST(MonitorWindow, EveryToolbarPictureIsThereAndNothingIsMissing) {
    QStringList said;
    {
        QtMessages messages;
        frmLogwindow w;
        w.show();
        QCoreApplication::processEvents();
        said = QtMessages::said();
    }
    EXPECT_TRUE(said.filter(QStringLiteral(".svg")).isEmpty()) << said.join(QLatin1Char('\n')).toStdString();
    // The connect button starts with the picture of a link that is down.
    frmLogwindow w;
    const QImage down = ToolbarPicture(QStringLiteral("disconnected")).pixmap(20, 20).toImage();
    EXPECT_EQ(w.ToolbarButton(QStringLiteral("connect"))->icon().pixmap(20, 20).toImage(), down);
    w.SetConnectPicture(9);
    EXPECT_NE(w.ToolbarButton(QStringLiteral("connect"))->icon().pixmap(20, 20).toImage(), down);
}

TEST(MonitorWindow, HeightComesDownToTheLeastAndNoFurther) {
    frmLogwindow w;
    struct Case {
        int heightTwips, wantTwips;
    } cases[] = {{2175, 2175}, {2505, 2505}, {2160, 2745}, {0, 2745}, {6000, 6000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.heightTwips);
        w.SetPlacement(1500, 1500, 9000, c.heightTwips);
        const QRect frame = shownFrame(w);
        // The height is the frame's, title bar included.
        EXPECT_EQ(frame.height(), c.wantTwips / 15);
        int top, left, width, height;
        w.GetPlacement(top, left, width, height);
        EXPECT_EQ(height, c.wantTwips);
        EXPECT_EQ(width, 9000);
    }
    // Dragged by the user, it stops at the least height too.
    w.resize(w.width(), 10);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.frameGeometry().height(), 2175 / 15);
}

TEST(MonitorWindow, OpensWithItsTitleBarOnScreen) {
    frmLogwindow w;
    w.show();
    QCoreApplication::processEvents();
    const QRect screen = w.screen()->availableGeometry();
    struct Case {
        const char *name;
        int top, left;
        QPoint at; // (-1, -1): anywhere whole on the screen
    } cases[] = {
        {"a fresh machine", 0, 0, QPoint(0, 0)},
        {"stored", 1500, 3000, QPoint(200, 100)},
        {"below and right of every screen", 150000, 150000, QPoint(-1, -1)},
        {"above and left of every screen", -30000, -30000, QPoint(-1, -1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        w.SetPlacement(c.top, c.left, 8070, 2745);
        const QRect frame = shownFrame(w);
        EXPECT_GT(w.geometry().top(), frame.top()); // the title bar above the inside
        if (c.at.x() >= 0)
            EXPECT_EQ(frame.topLeft(), c.at);
        else
            EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y();
    }
}

TEST(MonitorWindow, FrameAndListFollowTheWindowsSize) {
    frmLogwindow w;
    w.lvLogwindow->setHeaderLabels({QStringLiteral("Timestamp"), QStringLiteral("Message")});
    struct Case {
        int width, height;     // the window's frame, twips
        QSize frame, list;     // twips
    } cases[] = {
        {8070, 2745, QSize(7815, 1020), QSize(7575, 660)},
        {9000, 2500, QSize(8745, 775), QSize(8505, 415)},
        {12000, 6000, QSize(11745, 4275), QSize(11505, 3915)},
    };
    const auto pixels = [](const QSize &twips) {
        return QSize(TwipsToPixels(twips.width()), TwipsToPixels(twips.height()));
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.height);
        w.SetPlacement(1500, 1500, c.width, c.height);
        shownFrame(w);
        EXPECT_EQ(w.fraMain->size(), pixels(c.frame));
        EXPECT_EQ(w.lvLogwindow->size(), pixels(c.list));
        // Placed from the top of the window's inside, below both toolbars.
        EXPECT_EQ(w.fraMain->mapTo(&w, QPoint(0, 0)), QPoint(TwipsToPixels(75), TwipsToPixels(795)));
    }

    // At the height a fresh machine gives it, a row shows whole below the
    // header; after a click on "Message" has made the list wider than the
    // window, its scroll bar takes room below the header, not the header's.
    w.SetPlacement(0, 0, 0, 0);
    shownFrame(w);
    w.SetLogColumns(1800, 1800);
    for (int i = 0; i < 3; ++i) w.AddRow(QStringLiteral("17-12-2026 13:13.47"), QStringLiteral("a line"), 0);
    QCoreApplication::processEvents();
    QTreeWidget &list = *w.lvLogwindow;
    const QRect shown = list.viewport()->rect();
    EXPECT_TRUE(shown.contains(list.visualItemRect(list.topLevelItem(list.topLevelItemCount() - 1))))
        << shown.height() << " for a row of " << list.visualItemRect(list.topLevelItem(0)).height();
    Q_EMIT list.header()->sectionClicked(1);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_TRUE(list.horizontalScrollBar()->isVisible());
    EXPECT_EQ(list.header()->height(), list.header()->sizeHint().height());
    const auto inList = [&list](QWidget *part) { return QRect(part->mapTo(&list, QPoint(0, 0)), part->size()); };
    const QRect header = inList(list.header()), bar = inList(list.horizontalScrollBar());
    EXPECT_FALSE(header.intersects(bar)) << header.bottom() << " / " << bar.top();
    EXPECT_TRUE(list.rect().contains(bar));
}

TEST(MonitorWindow, ClickOnTheMessageHeaderGivesItsWidth) {
    frmLogwindow w;
    w.lvLogwindow->setHeaderLabels({QStringLiteral("Timestamp"), QStringLiteral("Message")});
    // Wide enough that a stretched last column would be far wider.
    w.SetPlacement(0, 0, 11000, 4500);
    shownFrame(w);
    w.SetLogColumns(1800, 1800);
    Q_EMIT w.lvLogwindow->header()->sectionClicked(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.lvLogwindow->columnWidth(1), 6000 / 15);
    Q_EMIT w.lvLogwindow->header()->sectionClicked(0);
    EXPECT_GE(w.lvLogwindow->columnWidth(0), 1900 / 15);
    EXPECT_EQ(w.lvLogwindow->columnWidth(1), 6000 / 15);
}

TEST(MonitorWindow, TheStartUpEntryStartsItMinimisedWithoutFocus) {
    test::Sandbox box;
    const QString entry = box.file(QStringLiteral("Brimvale Monitor.desktop"));
    ASSERT_TRUE(CreateShortcut(entry, QStringLiteral("/opt/brimvale/BrimvaleMon"), QStringLiteral("/opt/brimvale"),
                               QString(), QString(), 0, 7));
    const QStringList lines = test::readLines(entry);
    ASSERT_TRUE(lines.contains(QStringLiteral("Exec=\"/opt/brimvale/BrimvaleMon\" -minimized")));
    // The program reads its command line, and the window keeps to it.
    EXPECT_TRUE(StartsMinimized({QStringLiteral("-minimized")}));
    EXPECT_FALSE(StartsMinimized({}));
    EXPECT_FALSE(StartsMinimized({QStringLiteral("minimized")}));

    QWidget other;
    other.show();
    other.activateWindow();
    QCoreApplication::processEvents();
    frmLogwindow w;
    // What the window asks of the window system as it shows (the test
    // platform activates every window it shows; a desktop keeps to this).
    struct ShowWatch : QObject {
        bool withoutFocus = false, minimised = false, seen = false;
        bool eventFilter(QObject *o, QEvent *e) override {
            // The show itself, not the window system's later report of it.
            if (e->type() == QEvent::Show && !e->spontaneous() && !seen) {
                seen = true;
                auto *win = static_cast<QWidget *>(o);
                withoutFocus = win->testAttribute(Qt::WA_ShowWithoutActivating);
                minimised = win->isMinimized();
            }
            return false;
        }
    } watch;
    w.installEventFilter(&watch);
    w.ShowMinimizedWithoutFocus();
    w.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.isMinimized());
    EXPECT_TRUE(watch.withoutFocus);
    EXPECT_TRUE(watch.minimised);
    // Only the first show: brought up again later, it shows normally.
    w.hide();
    w.showNormal();
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.isMinimized());
    EXPECT_FALSE(w.testAttribute(Qt::WA_ShowWithoutActivating));

    // Shown the usual way (no entry), it is not minimised.
    frmLogwindow plain;
    watch.seen = false;
    plain.installEventFilter(&watch);
    plain.show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(plain.isMinimized());
    EXPECT_FALSE(watch.withoutFocus);
}

TEST(MonitorWindow, ToolbarButtonsByKeyAndPlace) {
    frmLogwindow w;
    const QStringList keys = {"",        "exit",  "", "save",  "load", "",      "manager",
                              "",        "connect", "stop", "start", "", "mbar", "",
                              "setup",   "",      "about", "",    "clear", ""};
    for (int i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(i + 1);
        QAction *a = w.ToolbarButtonAt(i + 1);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->isSeparator(), keys[i].isEmpty());
        if (!keys[i].isEmpty()) {
            EXPECT_EQ(w.ToolbarButton(keys[i]), a);
        }
    }
    EXPECT_EQ(w.ToolbarButtonAt(21), nullptr);
    EXPECT_EQ(w.ToolbarButton(QString()), nullptr);
    QStringList clicked;
    QObject::connect(&w, &frmLogwindow::ToolbarButtonClicked, [&](const QString &k) { clicked << k; });
    w.ToolbarButton(QStringLiteral("setup"))->trigger();
    w.ClickToolbarButton(QStringLiteral("stop")); // greyed at load
    w.SetStopStartEnabled(true, false);
    w.ClickToolbarButton(QStringLiteral("stop"));
    EXPECT_EQ(clicked, (QStringList{"setup", "stop"}));
}
