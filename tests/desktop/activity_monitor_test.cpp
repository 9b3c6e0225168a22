/*
 * Drives the real activity monitor window, its setup dialog and a real log writer against a fake
 * tray, a fake monitor link, a fixed clock and a registry store in a sandbox. A test stores
 * settings, fills the Dirsifter table and opens the window, which builds columns and rows from
 * both. Updates then go to the row of state.CurrentDirsifter, so that index must be set before an
 * update. Later changes to the settings or the table show once the window is opened again or its
 * columns are loaded anew.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>

#include <memory>
#include <optional>
#include <vector>

#include "common/registry_store.h"
#include "core/log_writer.h"
#include "core/null_ports.h"
#include "core/registry_settings.h"
#include "desktop/activity_monitor.h"
#include "test_support.h"

using namespace brv;

namespace {

// Keeps the whole sequence of ticks, so a test can check the last one or that exactly one came.
struct FakeTray : NullTray {
    QList<bool> checks;
    void SetMonitorMenuChecked(bool c) override { checks << c; }
};

// Log lines as the monitor link gets them: "kind|message|type".
struct FakeLink : NullMonitorLink {
    QStringList lines;
    void SendLogLine(const MonitorLogLine &line) override {
        lines << line.Kind + QLatin1Char('|') + line.Message + QLatin1Char('|') + QString::number(line.Status);
    }
};

// One digit per column, in the order Timestamp, Dirsifter, Status, Queue, Processed, Last Command,
// Parent Scanner, Message; a 1 shows the column.
const QString kAll = QStringLiteral("11111111");

// Holds everything the window needs for one test. The window is built but not opened, so a test
// can first store settings and fill the table.
class ActivityMonitorTest : public ::testing::Test {
protected:
    ActivityMonitorTest() : clock(QDateTime(QDate(2024, 3, 5), QTime(8, 30, 15))) {
        ports.Tray = &tray;
        ports.Monitor = &link;
        state.DaemonInitialized = true;
        state.MonitorLinkOn = true;
        state.MonitorViaCom = true;
        // The log writer comes first because the window is given a reference to it.
        log = std::make_unique<LogWriter>(state, ports, clock);
        window = std::make_unique<frmMonitor>(state, ports, *log, clock, store);
    }

    void setting(const QString &name, const QString &value) { store.Write(kDaemonRegistryKey, name, value); }
    // A value that is missing reads as empty text, so the two look alike to a test.
    QString stored(const QString &name) const { return store.Read(kDaemonRegistryKey, name).value_or(QString()); }

    // Replaces the whole table and keeps DirsifterCount in step with it. A name's position in rows
    // is its Dirsifter index. The window is not told: an open one keeps its old rows until
    // OpenActivityMonitor runs again.
    void table(const std::vector<std::pair<QString, int>> &rows) {
        state.Dirsifters.clear();
        for (const auto &[name, enabled] : rows) {
            Dirsifter d;
            d.SectionName = name;
            d.ENABLED = enabled;
            state.Dirsifters << d;
        }
        state.DirsifterCount = int(rows.size());
    }

    QStringList captions() const {
        QStringList out;
        for (int c = 0; c < window->lvMonitor->columnCount(); ++c) out << window->lvMonitor->headerItem()->text(c);
        return out;
    }
    // Cells are those of the shown columns, so an index into the result shifts when a column is
    // off. The result is empty for a Dirsifter without a row, but also when no column is shown.
    QStringList texts(int ds) const {
        QStringList out;
        // Takes the Dirsifter's index in the table, not its place in the list. An item fetched
        // this way already carries the latest update, without waiting for the next frame.
        QTreeWidgetItem *item = window->RowItem(ds);
        for (int c = 0; item && c < window->lvMonitor->columnCount(); ++c) out << item->text(c);
        return out;
    }
    // The row must exist: here and in picture() the item is used without a null check.
    QColor colour(int ds, int column) const { return window->RowItem(ds)->foreground(column).color(); }
    int picture(int ds) const { return window->RowItem(ds)->data(0, Qt::UserRole).toInt(); }
    // Follows the clock, so it matches a row's timestamp only while the clock has not moved since
    // that row's update.
    QString stamp() const { return FormatActivityTimestamp(clock.Now()); }

    // An st of -1 leaves picture and colour as they are, and an empty text leaves its cell alone,
    // so a call can change a single cell.
    void update(int st, const char *status, const char *queue, const char *cmd, const char *parent,
                const char *message) {
        window->UpdateActivityMonitor(st, QString::fromLatin1(status), QString::fromLatin1(queue),
                                      QString::fromLatin1(cmd), QString::fromLatin1(parent),
                                      QString::fromLatin1(message));
    }

    test::Sandbox sandbox;
    RegistryStore store; // the sandbox's root
    FixedClock clock;
    DaemonState state;
    DaemonPorts ports;
    FakeTray tray;
    FakeLink link;
    // Declared before the window and so destroyed after it, as the window is given a reference to
    // the log writer.
    std::unique_ptr<LogWriter> log;
    std::unique_ptr<frmMonitor> window;
};

// ENABLED 1 gives an Enabled row and 2 a Standby row; 0 and 3 give none. The rows keep their table
// index: Archive is the second row in the list but is found as RowItem(2).
TEST_F(ActivityMonitorTest, OpeningShowsOneGreyRowPerRunnableDirsifter) {
    setting(QStringLiteral("MonitorSetup"), kAll);
    table({{"Inbox", 1}, {"Off", 0}, {"Archive", 2}, {"Odd", 3}});
    window->OpenActivityMonitor();

    EXPECT_TRUE(state.ActivityMonitorOpen);
    EXPECT_TRUE(window->isVisible());
    ASSERT_FALSE(tray.checks.isEmpty());
    EXPECT_TRUE(tray.checks.last());
    EXPECT_EQ(captions(), QStringList({"Timestamp", "Dirsifter", "Status", "Queue", "Processed", "Last Command",
                                       "Parent Scanner", "Message"}));
    ASSERT_EQ(window->lvMonitor->topLevelItemCount(), 2);
    EXPECT_EQ(texts(0), QStringList({"00-00-0000 00:00.00", "Inbox", "Enabled", "0", "0", "", "", ""}));
    EXPECT_EQ(texts(2), QStringList({"00-00-0000 00:00.00", "Archive", "Standby", "0", "0", "", "", ""}));
    EXPECT_EQ(window->RowItem(1), nullptr);
    EXPECT_EQ(window->RowItem(3), nullptr);
    // Grey marks a row that has had no state update since the opening.
    for (int c = 0; c < 8; ++c) EXPECT_EQ(colour(0, c), QColor(150, 150, 150)) << c;
    EXPECT_EQ(picture(0), 0);
    // Status, Queue and Processed are centred, captions and cells alike.
    for (int c = 0; c < 8; ++c) {
        // Columns 2 to 4 are Status, Queue and Processed when all eight are shown.
        const bool centred = c >= 2 && c <= 4;
        EXPECT_EQ(window->RowItem(0)->textAlignment(c) & Qt::AlignHCenter, centred ? int(Qt::AlignHCenter) : 0) << c;
        EXPECT_EQ(window->lvMonitor->headerItem()->textAlignment(c) & Qt::AlignHCenter,
                  centred ? int(Qt::AlignHCenter) : 0)
            << c;
    }
}

TEST_F(ActivityMonitorTest, StoredSetupChoosesTheColumnsAndTheRowsOwnText) {
    struct Case {
        const char *setup;
        QStringList captions;
        QStringList firstRow;
    };
    // A digit that is missing or not 1 leaves its column out: "10001" stops after Processed. In
    // "x1y00001" the x hides Timestamp although the case before it had ticked that box, so the
    // columns come from the stored digits and not from the boxes.
    const Case cases[] = {
        {"", {}, {}},
        {"0000", {}, {}},
        {"01100000", {"Dirsifter", "Status"}, {"Inbox", "Enabled"}},
        {"00000100", {"Last Command"}, {"00-00-0000 00:00.00"}},
        {"10001", {"Timestamp", "Processed"}, {"00-00-0000 00:00.00", "0"}},
        {"x1y00001", {"Dirsifter", "Message"}, {"Inbox", ""}},
    };
    table({{"Inbox", 1}});
    for (const Case &c : cases) {
        setting(QStringLiteral("MonitorSetup"), QString::fromLatin1(c.setup));
        window->OpenActivityMonitor();
        EXPECT_TRUE(state.ActivityMonitorOpen) << c.setup;
        EXPECT_EQ(captions(), c.captions) << c.setup;
        // Needed because texts() is empty for a missing row too: with no columns at all the row
        // must still be there.
        ASSERT_NE(window->RowItem(0), nullptr) << c.setup;
        EXPECT_EQ(texts(0), c.firstRow) << c.setup;
    }
    // Only Last Command: the placeholder stays until the first command.
    setting(QStringLiteral("MonitorSetup"), QStringLiteral("00000100"));
    window->OpenActivityMonitor();
    // With a single column shown, the command lands in cell 0 and replaces the placeholder time.
    update(1, "Processing", "", "COPY", "", "");
    EXPECT_EQ(texts(0), QStringList({"COPY"}));
}

// The boxes start at 0, are all set to 1 by the first load, and then show which of them a partly
// unreadable setting leaves alone.
TEST_F(ActivityMonitorTest, SetupBoxesFollowTheStoredDigitsAndKeepTheRest) {
    frmMonitorSetup *setup = window->Setup();
    for (int k = 0; k < 8; ++k) EXPECT_EQ(setup->BoxValue(k), 0);
    setting(QStringLiteral("MonitorSetup"), QStringLiteral("11111111"));
    window->LoadMonitorColumns();
    // 0 unticks, 2 greys, anything else (or nothing) keeps the box as it is.
    setting(QStringLiteral("MonitorSetup"), QStringLiteral("02x 1"));
    window->LoadMonitorColumns();
    EXPECT_EQ(setup->BoxValue(0), 0);
    EXPECT_EQ(setup->BoxValue(1), 2);
    EXPECT_EQ(setup->BoxValue(2), 1);
    EXPECT_EQ(setup->BoxValue(3), 1);
    EXPECT_EQ(setup->BoxValue(4), 1);
    EXPECT_EQ(setup->BoxValue(7), 1);
    // Just the stored 1 at position 4 makes a column. A greyed box makes none, nor do the boxes
    // that stayed ticked without a digit.
    EXPECT_EQ(captions(), QStringList({"Processed"}));
    EXPECT_EQ(setup->chkParentScanner, setup->findChild<QCheckBox *>(QStringLiteral("chkParentScanner")));
}

// The steps build on one another: what a step leaves empty must still show the value of an earlier
// one, such as the queue of 3 set in the second step and kept until the last.
TEST_F(ActivityMonitorTest, AnUpdateChangesOnlyWhatItNames) {
    setting(QStringLiteral("MonitorSetup"), kAll);
    table({{"Inbox", 1}, {"Child", 1}});
    window->OpenActivityMonitor();
    state.CurrentDirsifter = 0;

    struct Step {
        int st;
        const char *status, *queue, *cmd, *parent, *message;
        double processed;
        int picture;
        QColor colour;
        QStringList rest; // status .. message
    };
    const QColor green(0, 128, 0), navy(0, 0, 128), black(0, 0, 0);
    // States 0, 1 and 2 have pictures of their own, drawn with black, green and navy text.
    const Step steps[] = {
        {1, "Active", "", "", "", "", 0, 1, green, {"Active", "0", "0", "", "", ""}},
        {-1, "", "3", "", "", "", 0, 1, green, {"Active", "3", "0", "", "", ""}},
        {2, "Processing", "", "COPY", "Inbox", "", 2, 2, navy, {"Processing", "3", "2", "COPY", "Inbox", ""}},
        {-1, "", "", "", "", "file copied", 3, 2, navy, {"Processing", "3", "3", "COPY", "Inbox", "file copied"}},
        // A state with no picture of its own keeps picture and colour.
        {7, "", "", "", "", "", 3, 2, navy, {"Processing", "3", "3", "COPY", "Inbox", "file copied"}},
        // A single blank blanks a cell; an empty text keeps it.
        {0, "Idle", "0", " ", "", "", 3, 0, black, {"Idle", "0", "3", " ", "Inbox", "file copied"}},
    };
    for (const Step &s : steps) {
        clock.AdvanceSeconds(61);
        // The count is not an argument of the update but is read from the table, so Processed goes
        // from 2 to 3 in the fourth step, which names just a message.
        state.Dirsifters[0].ProcessedCount = s.processed;
        update(s.st, s.status, s.queue, s.cmd, s.parent, s.message);
        const QStringList row = texts(0);
        EXPECT_EQ(row.at(0), stamp()) << s.st;
        EXPECT_EQ(row.at(1), QStringLiteral("Inbox"));
        EXPECT_EQ(row.mid(2), s.rest) << s.st;
        EXPECT_EQ(picture(0), s.picture) << s.st;
        EXPECT_FALSE(window->RowItem(0)->icon(0).isNull());
        for (int c = 0; c < 8; ++c) EXPECT_EQ(colour(0, c), s.colour) << s.st << " column " << c;
        // The updated row also becomes the current item of the list.
        EXPECT_EQ(window->lvMonitor->currentItem(), window->RowItem(0));
    }
    // Six steps of 61 seconds are 6 minutes 6 seconds, which takes 08:30:15 to 08:36:21.
    EXPECT_TRUE(stamp().endsWith(QStringLiteral(" 08:36.21")));
    // The other row has not moved.
    EXPECT_EQ(texts(1), QStringList({"00-00-0000 00:00.00", "Child", "Enabled", "0", "0", "", "", ""}));
    EXPECT_EQ(colour(1, 0), QColor(150, 150, 150));
}

// A busy round updates a row for every line and every file: the model
// takes each update, the list draws the rows that changed once a frame,
// with what the model holds by then.
TEST_F(ActivityMonitorTest, ABurstOfUpdatesIsDrawnOnceAFrame) {
    setting(QStringLiteral("MonitorSetup"), kAll);
    table({{"Inbox", 1}, {"Child", 1}});
    window->OpenActivityMonitor();
    int drawn = 0;
    // Connected after the opening, so that filling the rows is not counted.
    QObject::connect(window->lvMonitor->model(), &QAbstractItemModel::dataChanged, [&] { ++drawn; });
    for (int i = 500; i >= 1; --i) {
        // Even numbers go to row 0 and odd ones to row 1. Counting down from 500, the last queue
        // values are 2 for row 0 and 1 for row 1.
        state.CurrentDirsifter = i % 2;
        update(-1, "", QByteArray::number(i).constData(), "", "", "");
    }
    // No events have been processed since the first update, so nothing can have been drawn yet.
    EXPECT_EQ(drawn, 0);
    EXPECT_TRUE(test::WaitUntil([&] { return drawn > 0; }, 2000));
    const int afterFrame = drawn;
    EXPECT_EQ(window->Model().Row(0)->Cells, texts(0));
    EXPECT_EQ(window->Model().Row(1)->Cells, texts(1));
    EXPECT_EQ(texts(1).at(3), QStringLiteral("1"));
    EXPECT_EQ(texts(0).at(3), QStringLiteral("2"));
    EXPECT_EQ(window->lvMonitor->currentItem(), window->RowItem(1));
    // The reads above go through RowItem, which must not report a change when the list already
    // matches the model.
    EXPECT_EQ(drawn, afterFrame) << "read again without a change";
}

// Index 1 is in the table but switched off, 2 is one past its end, and -1 and 500 are far from any
// entry. None may touch the Inbox row or add one.
TEST_F(ActivityMonitorTest, UpdatesForDirsiftersWithoutARowChangeNothing) {
    setting(QStringLiteral("MonitorSetup"), kAll);
    table({{"Inbox", 1}, {"Off", 0}});
    window->OpenActivityMonitor();
    const QStringList before = texts(0);
    for (int ds : {1, 2, -1, 500}) {
        state.CurrentDirsifter = ds;
        update(1, "Active", "9", "COPY", "P", "m");
    }
    EXPECT_EQ(texts(0), before);
    EXPECT_EQ(window->lvMonitor->topLevelItemCount(), 1);
}

TEST_F(ActivityMonitorTest, DirsifterLogLinesReachTheMessageCellOfTheCurrentRow) {
    setting(QStringLiteral("MonitorSetup"), kAll);
    table({{"Inbox", 1}, {"Outbox", 1}});
    window->OpenActivityMonitor();
    // Connects the log to the window. It is set after the log writer was built and still takes
    // effect, as the writer works with the fixture's own ports.
    ports.Activity = window.get();
    state.CurrentDirsifter = 1;
    // The M line fills the message cell and stamps the row but carries no state, so the row stays
    // grey with picture 0. The S line after it must not replace the message.
    log->WriteLog(QStringLiteral("M"), QStringLiteral("Moved report.pdf"), 0, QString(), 0);
    log->WriteLog(QStringLiteral("S"), QStringLiteral("system line"), 0);
    EXPECT_EQ(texts(1).at(7), QStringLiteral("Moved report.pdf"));
    EXPECT_EQ(texts(1).at(0), stamp());
    EXPECT_EQ(texts(0).at(7), QString());
    EXPECT_EQ(picture(1), 0);
    EXPECT_EQ(colour(1, 0), QColor(150, 150, 150));
}

TEST_F(ActivityMonitorTest, OpeningWithNothingToShowLogsAndStaysClosed) {
    struct Case {
        std::vector<std::pair<QString, int>> rows;
        QString line;
    };
    // Standby alone is not enough to open: at least one Dirsifter must be enabled, although a
    // standby one gets a row beside it.
    const Case cases[] = {
        {{}, "S|There are no Dirsifters defined!|0"},
        {{{"Off", 0}, {"Standby", 2}}, "S|There are no Dirsifters enabled!|0"},
    };
    setting(QStringLiteral("MonitorSetup"), kAll);
    for (const Case &c : cases) {
        table(c.rows);
        link.lines.clear();
        // Cleared so that the single false checked below comes from this opening.
        tray.checks.clear();
        window->OpenActivityMonitor();
        EXPECT_FALSE(state.ActivityMonitorOpen);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->lvMonitor->topLevelItemCount(), 0);
        EXPECT_EQ(link.lines, QStringList({c.line}));
        EXPECT_EQ(tray.checks, QList<bool>({false}));
    }
    // A window already shown stays, without rows.
    table({{"Inbox", 1}});
    window->OpenActivityMonitor();
    ASSERT_TRUE(window->isVisible());
    // The window now stays visible while ActivityMonitorOpen goes false, so the flag, not the
    // visibility, tells whether the monitor has rows to update.
    table({{"Off", 0}});
    window->OpenActivityMonitor();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(state.ActivityMonitorOpen);
    EXPECT_EQ(window->lvMonitor->topLevelItemCount(), 0);
}

TEST_F(ActivityMonitorTest, RowsFollowTheTableOnlyWhenOpenedAgain) {
    setting(QStringLiteral("MonitorSetup"), QStringLiteral("01100000"));
    table({{"Inbox", 1}, {"Outbox", 1}});
    window->OpenActivityMonitor();
    state.CurrentDirsifter = 1;
    update(1, "Active", "", "", "", "");

    // A reload swaps the table; the rows stay as they were until reopened.
    table({{"Alpha", 2}, {"Beta", 0}, {"Gamma", 1}});
    // Index 2 is Gamma in the new table, but the open window was built from a table of two, so the
    // update finds no row.
    state.CurrentDirsifter = 2;
    update(1, "Active", "", "", "", "");
    EXPECT_EQ(window->lvMonitor->topLevelItemCount(), 2);
    EXPECT_EQ(texts(0), QStringList({"Inbox", "Enabled"}));

    setting(QStringLiteral("MonitorSetup"), QStringLiteral("01010000"));
    window->OpenActivityMonitor();
    EXPECT_EQ(captions(), QStringList({"Dirsifter", "Queue"}));
    ASSERT_EQ(window->lvMonitor->topLevelItemCount(), 2);
    EXPECT_EQ(texts(0), QStringList({"Alpha", "0"}));
    // Beta is switched off and has no row, which leaves Gamma second in the list but still under
    // index 2.
    EXPECT_EQ(window->RowItem(1), nullptr);
    EXPECT_EQ(texts(2), QStringList({"Gamma", "0"}));
    // Rebuilt rows start grey again, whatever updates came before.
    EXPECT_EQ(colour(2, 0), QColor(150, 150, 150));
}

TEST_F(ActivityMonitorTest, ClosingHidesClearsTheFlagAndUnticksTheTray) {
    setting(QStringLiteral("MonitorSetup"), kAll);
    table({{"Inbox", 1}});
    // The close box and the menu entry must end in the same state, and the second pass also shows
    // that a closed window can be opened again.
    for (int how = 0; how < 2; ++how) {
        window->OpenActivityMonitor();
        ASSERT_TRUE(window->isVisible());
        // Opening ticks the tray entry too, so the list is emptied before the close.
        tray.checks.clear();
        if (how == 0) {
            window->close(); // the close box
        } else {
            window->mnuClose->trigger();
        }
        EXPECT_FALSE(window->isVisible()) << how;
        EXPECT_FALSE(state.ActivityMonitorOpen) << how;
        EXPECT_EQ(tray.checks, QList<bool>({false})) << how;
        // Never destroyed: its rows are still there for the next opening.
        EXPECT_EQ(window->lvMonitor->topLevelItemCount(), 1);
    }
    window->OpenActivityMonitor();
    window->HideActivityMonitor();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(state.ActivityMonitorOpen);
}

// Stored sizes and places are 15 to the pixel: 1500 becomes a width of 100. The 300 would be 20
// and is raised to the smallest width of 33, which the unreadable "wide" gets as well.
TEST_F(ActivityMonitorTest, WidthsAndPlacementAreStoredByPosition) {
    setting(QStringLiteral("MonitorSetup"), QStringLiteral("11100000"));
    setting(QStringLiteral("MonColumn1Width"), QStringLiteral("1500"));
    setting(QStringLiteral("MonColumn2Width"), QStringLiteral("300"));
    setting(QStringLiteral("MonColumn3Width"), QStringLiteral("wide"));
    setting(QStringLiteral("MonWindowTop"), QStringLiteral("1500"));
    setting(QStringLiteral("MonWindowLeft"), QStringLiteral("3000"));
    setting(QStringLiteral("MonWindowHeight"), QStringLiteral("9000"));
    table({{"Inbox", 1}});
    window->OpenActivityMonitor();
    EXPECT_EQ(window->lvMonitor->columnWidth(0), 100);
    EXPECT_EQ(window->lvMonitor->columnWidth(1), 33);
    EXPECT_EQ(window->lvMonitor->columnWidth(2), 33);
    // A missing width is raised to the window's smallest. The place and size
    // are the frame's, title bar included.
    EXPECT_EQ(window->frameGeometry(), QRect(200, 100, 333, 600));

    // Dirsifter switched off: Status now sits at position 2 and takes its width.
    setting(QStringLiteral("MonColumn2Width"), QStringLiteral("2400"));
    setting(QStringLiteral("MonitorSetup"), QStringLiteral("10100000"));
    window->OpenActivityMonitor();
    EXPECT_EQ(captions(), QStringList({"Timestamp", "Status"}));
    // The width belongs to the position and not to the caption: 2400 / 15 = 160.
    EXPECT_EQ(window->lvMonitor->columnWidth(1), 160);

    window->lvMonitor->setColumnWidth(0, 120);
    window->setGeometry(30, 40, 500, 300);
    const QRect frame = window->frameGeometry();
    // The checks below tell the frame from the inside of the window only if the two differ in
    // height.
    ASSERT_GT(frame.height(), 300); // the title bar counts
    // Ticked in the dialog without OK. Saving the layout stores the boxes as they stand, so the
    // last digit becomes 1 although the list still has two columns.
    window->Setup()->chkMessage->setChecked(true);
    window->mnuSaveLayout->trigger();
    EXPECT_EQ(stored(QStringLiteral("MonitorSetup")), QStringLiteral("10100001"));
    // 120 pixels times 15.
    EXPECT_EQ(stored(QStringLiteral("MonColumn1Width")), QStringLiteral("1800"));
    EXPECT_EQ(stored(QStringLiteral("MonColumn2Width")), QStringLiteral("2400"));
    EXPECT_EQ(stored(QStringLiteral("MonColumn3Width")), QStringLiteral("wide")); // no third column now
    EXPECT_EQ(stored(QStringLiteral("MonWindowTop")), QString::number(frame.y() * 15));
    EXPECT_EQ(stored(QStringLiteral("MonWindowLeft")), QString::number(frame.x() * 15));
    EXPECT_EQ(stored(QStringLiteral("MonWindowWidth")), QString::number(frame.width() * 15));
    EXPECT_EQ(stored(QStringLiteral("MonWindowHeight")), QString::number(frame.height() * 15));
    // Stored and read back, the window keeps its place and size.
    window->OpenActivityMonitor();
    // Lets pending window events run before the frame is compared.
    QCoreApplication::processEvents();
    EXPECT_EQ(window->frameGeometry(), frame);
}

TEST_F(ActivityMonitorTest, OpensWithItsTitleBarOnScreen) {
    // Nothing stored (a fresh machine), or a place saved on a larger or a
    // second screen: the whole title bar shows on the screen.
    struct Case {
        const char *name;
        // At 15 to the pixel, 150000 asks for 10000 pixels and -30000 for -2000, both outside an
        // ordinary screen.
        const char *top, *left;
    } cases[] = {{"nothing stored", "", ""},
                 {"far right and below", "150000", "150000"},
                 {"above and left", "-30000", "-30000"}};
    table({{"Inbox", 1}});
    setting(QStringLiteral("MonitorSetup"), QStringLiteral("11100000"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setting(QStringLiteral("MonWindowTop"), QString::fromLatin1(c.top));
        setting(QStringLiteral("MonWindowLeft"), QString::fromLatin1(c.left));
        window->OpenActivityMonitor();
        QCoreApplication::processEvents();
        const QRect screen = window->screen()->availableGeometry();
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(screen.contains(frame.topLeft())) << frame.x() << "," << frame.y();
        // A frame wider than the screen cannot show both corners; then the left one, checked
        // above, is what counts.
        EXPECT_TRUE(screen.contains(frame.topRight()) || frame.width() > screen.width());
        EXPECT_GT(window->geometry().top(), frame.top()); // the title bar above the inside
        if (QByteArray(c.top).isEmpty()) {
            // With no stored place the window goes to the corner of the area the desktop leaves
            // free.
            EXPECT_EQ(frame.topLeft(), screen.topLeft());
        }
        // Hidden so that the next place is applied to a window being opened, not to one already on
        // screen.
        window->HideActivityMonitor();
    }
}

// The stored digits, the boxes and the columns are checked after each way out of the dialog: the
// close box leaves it open, Cancel drops the ticks, and OK stores them and rebuilds the list.
TEST_F(ActivityMonitorTest, SetupOkStoresAndRebuildsCancelAndCloseBoxDoNot) {
    setting(QStringLiteral("MonitorSetup"), QStringLiteral("01000000"));
    table({{"Inbox", 1}});
    window->OpenActivityMonitor();
    frmMonitorSetup *setup = window->Setup();

    window->mnuSetup->trigger();
    ASSERT_TRUE(setup->isVisible());
    EXPECT_TRUE(setup->isModal());
    EXPECT_TRUE(setup->chkDirsifter->isChecked());
    // The close box is refused.
    setup->close();
    EXPECT_TRUE(setup->isVisible());

    setup->chkStatus->setChecked(true);
    setup->cmdCancel->click();
    EXPECT_FALSE(setup->isVisible());
    EXPECT_EQ(stored(QStringLiteral("MonitorSetup")), QStringLiteral("01000000"));
    // The tick on Status reached neither the store nor the list.
    EXPECT_EQ(captions(), QStringList({"Dirsifter"}));

    // Opening the setup again shows the stored choice, not the cancelled one.
    window->mnuSetup->trigger();
    EXPECT_FALSE(setup->chkStatus->isChecked());
    setup->chkStatus->setChecked(true);
    setup->cmdOk->click();
    EXPECT_FALSE(setup->isVisible());
    EXPECT_EQ(stored(QStringLiteral("MonitorSetup")), QStringLiteral("01100000"));
    EXPECT_EQ(captions(), QStringList({"Dirsifter", "Status"}));
    // The rebuild fills the rows again, so the new Status column has its text at once.
    EXPECT_EQ(texts(0), QStringList({"Inbox", "Enabled"}));
    EXPECT_TRUE(window->isVisible());
}

TEST_F(ActivityMonitorTest, AHeaderClickSortsByThatColumnAndKeepsTheDirection) {
    setting(QStringLiteral("MonitorSetup"), QStringLiteral("01010000"));
    table({{"Charlie", 1}, {"Alpha", 1}, {"Bravo", 2}});
    window->OpenActivityMonitor();
    // Reads the list from top to bottom. Cell 0 is the name, because Dirsifter is the first of the
    // two columns shown.
    auto order = [&] {
        QStringList names;
        for (int i = 0; i < window->lvMonitor->topLevelItemCount(); ++i)
            names << window->lvMonitor->topLevelItem(i)->text(0);
        return names;
    };
    // Until a column is chosen the rows stand in table order.
    EXPECT_EQ(order(), QStringList({"Charlie", "Alpha", "Bravo"}));
    for (int click = 0; click < 2; ++click) {
        // Emits the header's signal in place of a mouse click. The second click on the same column
        // must not reverse the order.
        Q_EMIT window->lvMonitor->header()->sectionClicked(0);
        EXPECT_EQ(order(), QStringList({"Alpha", "Bravo", "Charlie"})) << click;
    }
    // Sorted by Queue, an update that changes a queue moves its row, by the
    // next frame.
    window->SortByColumn(1);
    state.CurrentDirsifter = 1;
    update(-1, "", "9", "", "", "");
    // Alpha's queue of 9 sorts after the two zeros. The order is read straight from the list, so
    // it may still be the old one until the next frame.
    EXPECT_TRUE(test::WaitUntil([&] { return order().last() == QStringLiteral("Alpha"); }, 2000));
    EXPECT_EQ(window->SortColumn(), 1);
}

} // namespace
