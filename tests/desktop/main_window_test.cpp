#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLabel>
#include <QStatusBar>
#include <QTreeWidget>

#include "core/log_window.h"
#include "desktop/main_window.h"

using namespace brv;

TEST(MainWindow, HasTheNamedControls) {
    frmMain w;
    ASSERT_TRUE(w.findChild<QStatusBar *>(QStringLiteral("sbStatusBar")));
    ASSERT_TRUE(w.findChild<QComboBox *>(QStringLiteral("cmbSelectLog")));
    ASSERT_TRUE(w.findChild<QCheckBox *>(QStringLiteral("chkLogWindow")));
    QTreeWidget *list = w.findChild<QTreeWidget *>(QStringLiteral("lvLogwindow"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Timestamp"));
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("Message"));
    EXPECT_TRUE(w.chkLogWindow->isChecked());
}

TEST(MainWindow, RowsCarryIconAndColourByType) {
    frmMain w;
    struct Case { int type, icon; QColor colour; };
    const Case cases[] = {{0, 1, QColor(0, 128, 0)}, {1, 3, QColor(128, 128, 0)}, {2, 2, QColor(128, 0, 0)},
                          {3, 1, QColor(0, 128, 0)}};
    for (const Case &c : cases) w.AddRow(QStringLiteral("05-03-2024 08:30.15"), QStringLiteral("text"), c.type);
    ASSERT_EQ(w.RowCount(), 4);
    for (int i = 0; i < 4; ++i) {
        QTreeWidgetItem *row = w.lvLogwindow->topLevelItem(i);
        EXPECT_EQ(row->text(0), QStringLiteral("05-03-2024 08:30.15"));
        EXPECT_EQ(row->text(1), QStringLiteral("text"));
        EXPECT_EQ(row->data(0, Qt::UserRole).toInt(), cases[i].icon);
        EXPECT_FALSE(row->icon(0).isNull());
        EXPECT_EQ(row->foreground(0).color(), cases[i].colour);
        EXPECT_EQ(row->foreground(1).color(), cases[i].colour);
    }
    w.RemoveFirstRow();
    EXPECT_EQ(w.lvLogwindow->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 3);
    w.Clear();
    EXPECT_EQ(w.RowCount(), 0);
    w.RemoveFirstRow(); // on an empty list: nothing
}

TEST(MainWindow, DrivenByTheCoreLogWindow) {
    frmMain w;
    DaemonState state;
    DaemonPorts ports;
    ports.MainWindow = &w;
    ports.LogList = &w;
    state.LogBufferSize = 3;
    LogWindow window(state, ports);
    for (int i = 1; i <= 5; ++i) window.AddLogLine(QStringLiteral("S"), QStringLiteral("line %1").arg(i), 0, QString(), -1);
    ASSERT_EQ(w.RowCount(), 3);
    EXPECT_EQ(w.lvLogwindow->topLevelItem(0)->text(1), QStringLiteral("line 3"));
    window.RefillLogWindow();
    EXPECT_EQ(w.fraMain->title(), QStringLiteral("[Total Log]"));
    EXPECT_EQ(w.RowCount(), 3);
    EXPECT_TRUE(w.isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(MainWindow, PlacementAndColumnsInTwips) {
    frmMain w;
    w.SetLogColumns(1800, 6000);
    int a = 0, b = 0;
    ASSERT_TRUE(w.GetLogColumns(a, b));
    EXPECT_EQ(a, 1800);
    EXPECT_EQ(b, 6000);
    w.SetPlacement(1500, 750, 9000, 4500);
    int top, left, width, height;
    ASSERT_TRUE(w.GetPlacement(top, left, width, height));
    EXPECT_EQ(width, 9000);
    EXPECT_EQ(height, 4500);
    // A stored size of nothing (a fresh machine) gives the smallest usable window.
    w.SetPlacement(0, 0, 0, 0);
    w.GetPlacement(top, left, width, height);
    EXPECT_GE(width, frmMain::kMinWidthTwips - 15);
    EXPECT_GE(height, frmMain::kMinHeightTwips - 15);
    EXPECT_FALSE(w.IsMinimizedOrMaximized());
}

TEST(MainWindow, SelectorStatusAndEnableBox) {
    frmMain w;
    QList<int> picked, toggled;
    QObject::connect(&w, &frmMain::SelectLogClicked, [&](int i) { picked << i; });
    QObject::connect(&w, &frmMain::LogWindowClicked, [&](int s) { toggled << s; });
    w.SetSelectorItems({QStringLiteral("All"), QStringLiteral("[DS1] Inbox")});
    w.SelectSelectorItem(1);
    EXPECT_EQ(w.cmbSelectLog->currentText(), QStringLiteral("[DS1] Inbox"));
    EXPECT_TRUE(picked.isEmpty()); // only the user's own choice is a click
    w.SetStatusText(QStringLiteral("Reload complete"));
    EXPECT_EQ(w.sbPanel1->text(), QStringLiteral("Reload complete"));
    w.SetLogWindowCheckState(0);
    w.SetLogWindowCheckState(2);
    w.SetLogWindowCheckState(2);
    EXPECT_EQ(toggled, QList<int>({0, 2})); // a change of state only
    w.SetBusyPointer(true);
    w.SetBusyPointer(true);
    w.SetBusyPointer(false);
    EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
    w.SetBusyPointer(false);
    w.SetBusyPointer(false);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}
