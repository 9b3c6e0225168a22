#pragma once
// The monitor's main window: the toolbar, the host box with its history,
// the log selector, the log list in its frame with the Enable box, and the
// status bar. It shows what the monitor's logic tells it and reports the
// user's clicks as signals; the program object decides what they do.
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QSize>
#include <QString>
#include <functional>

#include "common_ui/log_frame.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QStatusBar;
class QToolBar;
class QTreeWidget;

namespace brv {

class CommandToolbar;

class frmLogwindow : public QMainWindow {
    Q_OBJECT
public:
    explicit frmLogwindow(QWidget *parent = nullptr);
    ~frmLogwindow() override;

    // Toolbar1's buttons by key, and every entry by its place counted from
    // 1, separators included (9 "connect", 10 "stop", 11 "start").
    QAction *ToolbarButton(const QString &key) const;
    QAction *ToolbarButtonAt(int index) const;
    // A click on a button: reports its key unless the button is greyed.
    void ClickToolbarButton(const QString &key);
    // Button 9's picture: 9 connected, 10 not connected.
    void SetConnectPicture(int picture);
    int ConnectPicture() const { return connectPicture_; }
    // Buttons 10 ("stop") and 11 ("start").
    void SetStopStartEnabled(bool stopEnabled, bool startEnabled);

    // The log list.
    void AddRow(const QString &timestamp, const QString &text, int mType);
    void RemoveFirstRow();
    int RowCount() const;
    void ClearRows();
    QString RowText(int row, int column) const;
    void SetFrameCaption(const QString &caption);
    QString FrameCaption() const;
    void SetBusy(bool busy);

    // Column widths and placement in twips.
    void SetLogColumns(int timestampTwips, int messageTwips);
    void GetLogColumns(int &timestampTwips, int &messageTwips) const;
    void GetPlacement(int &top, int &left, int &width, int &height) const;
    // Placement of the frame, title bar included. Below 8070 wide it becomes
    // 8070; below 2175 high, 2745.
    void SetPlacement(int top, int left, int width, int height);
    static void ApplySizeLimits(int &widthTwips, int &heightTwips);
    bool IsMinimizedOrMaximized() const;

    // Closing runs this once, before the window goes; the program ends
    // itself from there. Without it closing only hides the window.
    void SetUnloadHandler(std::function<void()> handler) { unload_ = std::move(handler); }
    // Closes without running the unload handler (the orderly end does this).
    void Unload();

    // The next show brings the window up minimised and without taking the
    // focus, as the start-up entry asks.
    void ShowMinimizedWithoutFocus() { startMinimized_ = true; }
    void setVisible(bool visible) override;

    static constexpr int kMinWidthTwips = 8070;
    // The least height the window can be given, and the height a stored
    // one below it becomes.
    static constexpr int kLeastHeightTwips = 2175;
    static constexpr int kMinHeightTwips = 2745;
    // The design's rows: each toolbar, and the log frame's top below them.
    static constexpr int kToolbarHeightTwips = 360;
    static constexpr int kFrameTopTwips = 795;
    // The log frame's and the list's sizes for a window (its frame, title
    // bar included) of the given size, all in twips.
    static void LogFrameLayout(int widthTwips, int heightTwips, QSize &frameTwips, QSize &listTwips);
    static constexpr int kTimestampClickTwips = LogFrame::kTimestampClickTwips;
    static constexpr int kMessageClickTwips = LogFrame::kMessageClickTwips;

    // The controls, named as the rest of the system knows them.
    CommandToolbar *Toolbar1 = nullptr;
    QToolBar *Toolbar2 = nullptr;
    QLabel *txtSelect = nullptr;
    QComboBox *cmbRemote = nullptr;
    QComboBox *cmbSelectLog = nullptr;
    LogFrame *fraMain = nullptr;
    QCheckBox *chkLogWindow = nullptr;
    QTreeWidget *lvLogwindow = nullptr;
    QStatusBar *sbStatusBar = nullptr;
    QLabel *sbPanel1 = nullptr;
    QLabel *sbPanel2 = nullptr;
    QLabel *sbPanel3 = nullptr;

Q_SIGNALS:
    void ToolbarButtonClicked(const QString &key);
    // The user picked an entry of the selector.
    void SelectLogClicked(int index);
    // The Enable box was clicked: true when it is now checked.
    void LogWindowClicked(bool checked);
    // The right mouse button was released over the log list.
    void LogWindowMenuRequested(const QPoint &globalPos);

protected:
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    QMenu *createPopupMenu() override { return nullptr; }

private:
    void buildToolbars();
    void updateClock();
    void placeLogFrame();

    int connectPicture_ = 10;
    // Drawn once: the link goes up and down with the daemon's datagrams.
    QIcon connectedIcon_, disconnectedIcon_;
    int busyDepth_ = 0;
    bool unloading_ = false;
    bool startMinimized_ = false;
    std::function<void()> unload_;
};

} // namespace brv
