/*
 * Builds the monitor's main window and keeps its log list placed, while leaving every decision to
 * whoever listens to its signals. User clicks go out as signals, and the owner answers through
 * setters for rows, button states, captions and placement. Sizes cross the interface in twips and
 * are turned into pixels at the Qt calls. The log frame is positioned by hand from the outer
 * window size whenever the window or its central area changes. Closing passes through one flag, so
 * that the unload handler runs at most once.
 */
#include "monitor/monitor_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "common/twips.h"
#include "common_ui/command_toolbar.h"
#include "common_ui/log_frame.h"
#include "common_ui/toolbar_picture.h"
#include "common_ui/window_place.h"

namespace brv {
namespace {

int toPixels(int twips) { return TwipsToPixels(twips); }
int toTwips(int pixels) { return PixelsToTwips(pixels); }

} // namespace

// The icons are made in the initialiser list because buildToolbars already needs them. The
// toolbars in turn come before the connections at the end, which use the log selector created
// there.
frmLogwindow::frmLogwindow(QWidget *parent)
    : QMainWindow(parent),
      connectedIcon_(ToolbarPicture(QStringLiteral("connected"))),
      disconnectedIcon_(ToolbarPicture(QStringLiteral("disconnected"))) {
    setObjectName(QStringLiteral("frmLogwindow"));
    setWindowTitle(QStringLiteral("Brimvale Remote Monitor"));
    buildToolbars();

    // The frame and the list are placed by the window's own resizing
    // (placeLogFrame), not by a layout.
    auto *central = new QWidget(this);
    // The central area can move or change size without the window doing so, for instance when a
    // toolbar or the status bar changes, and the filter catches that.
    central->installEventFilter(this);

    // The monitor's headers stay blank until the program names them.
    fraMain = new LogFrame({{QString(), QString()}, /*EnableBoxPadding*/ 4, /*EnableBoxRightGap*/ 10}, central);
    chkLogWindow = fraMain->chkLogWindow;
    lvLogwindow = fraMain->lvLogwindow;
    // With its layout active the frame would put the list back in its own place and undo the
    // geometry placeLogFrame gives it.
    fraMain->layout()->setEnabled(false);
    connect(fraMain, &LogFrame::MenuRequested, this, &frmLogwindow::LogWindowMenuRequested);
    setCentralWidget(central);

    sbStatusBar = new QStatusBar(this);
    sbStatusBar->setObjectName(QStringLiteral("sbStatusBar"));
    sbPanel1 = new QLabel(sbStatusBar);
    sbPanel2 = new QLabel(sbStatusBar);
    sbPanel3 = new QLabel(sbStatusBar);
    sbPanel2->setAlignment(Qt::AlignCenter);
    sbPanel3->setAlignment(Qt::AlignCenter);
    sbPanel2->setMinimumWidth(70);
    sbPanel3->setMinimumWidth(90);
    sbStatusBar->addWidget(sbPanel1, 1);
    sbStatusBar->addPermanentWidget(sbPanel2);
    sbStatusBar->addPermanentWidget(sbPanel3);
    setStatusBar(sbStatusBar);
    // The status bar's clock panels keep themselves current, as the
    // control's own time and date panels do.
    auto *clock = new QTimer(this);
    connect(clock, &QTimer::timeout, this, &frmLogwindow::updateClock);
    clock->start(1000);
    updateClock();

    // The frame, title bar included, may come down to the least height;
    // what is inside it then is the list's to lose.
    SetLeastFrameSize(*this, QSize(toPixels(kMinWidthTwips), toPixels(kLeastHeightTwips)));
    // This is the size of the inside without title bar and borders, whereas the least size above
    // counts the whole frame.
    resize(toPixels(7950), toPixels(5280));

    // The activated signal comes only from a choice by the user, so filling the selector or
    // setting its index from code does not report a click. The same holds for clicked on the
    // Enable box below.
    connect(cmbSelectLog, &QComboBox::activated, this, &frmLogwindow::SelectLogClicked);
    connect(chkLogWindow, &QCheckBox::clicked, this, [this](bool checked) { Q_EMIT LogWindowClicked(checked); });
}

// The wait cursor belongs to the whole application and would outlive the window, so every
// SetBusy(true) still open is undone here. Each call lowers the depth by one, which ends the loop.
frmLogwindow::~frmLogwindow() {
    while (busyDepth_ > 0) SetBusy(false);
}

void frmLogwindow::buildToolbars() {
    // The empty pairs are separators, and they count as places: "connect" is entry 9, "stop" 10
    // and "start" 11. SetConnectPicture and SetStopStartEnabled go by these numbers, so an entry
    // added or removed before them means changing the numbers there too.
    Toolbar1 = new CommandToolbar(QStringLiteral("Toolbar1"),
                                  {
                                      {"", ""},
                                      {"exit", "End Monitor"},
                                      {"", ""},
                                      {"save", "Save Configuration"},
                                      {"load", "Reload Configuration"},
                                      {"", ""},
                                      {"manager", "Configuration Manager"},
                                      {"", ""},
                                      {"connect", "Connect/Disconnect"},
                                      {"stop", "Stop Daemon"},
                                      {"start", "Start Daemon"},
                                      {"", ""},
                                      {"mbar", "Toggle Messagebar"},
                                      {"", ""},
                                      {"setup", "Setup"},
                                      {"", ""},
                                      {"about", "About Brimvale Monitor"},
                                      {"", ""},
                                      {"clear", "Clear Logwindow"},
                                      {"", ""},
                                  },
                                  *this);
    connect(Toolbar1, &CommandToolbar::Clicked, this, &frmLogwindow::ToolbarButtonClicked);
    // SetConnectPicture does nothing when the picture stays the same, so the first icon has to be
    // set here.
    ToolbarButton(QStringLiteral("connect"))->setIcon(connectPicture_ == 9 ? connectedIcon_ : disconnectedIcon_);
    ToolbarButton(QStringLiteral("stop"))->setEnabled(false);
    ToolbarButton(QStringLiteral("start"))->setEnabled(false);

    auto *holder = new QWidget;
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(toPixels(165), 0, 4, 0);
    row->setSpacing(6);
    txtSelect = new QLabel(QStringLiteral("Host :"), holder);
    txtSelect->setObjectName(QStringLiteral("txtSelect"));
    QFont bold = txtSelect->font();
    bold.setBold(true);
    txtSelect->setFont(bold);
    cmbRemote = new QComboBox(holder);
    cmbRemote->setObjectName(QStringLiteral("cmbRemote"));
    cmbRemote->setEditable(true);
    // Typing a host must never add it to the list: only a connect does.
    cmbRemote->setInsertPolicy(QComboBox::NoInsert);
    cmbRemote->setMinimumWidth(toPixels(2400));
    cmbRemote->setEditText(QStringLiteral("Localhost"));
    cmbRemote->setToolTip(QStringLiteral("host or host:port of the daemon"));
    txtSelect->setBuddy(cmbRemote);
    auto *logLabel = new QLabel(QStringLiteral("Log :"), holder);
    logLabel->setFont(bold);
    cmbSelectLog = new QComboBox(holder);
    cmbSelectLog->setObjectName(QStringLiteral("cmbSelectLog"));
    cmbSelectLog->setToolTip(QStringLiteral("select which log to display"));
    cmbSelectLog->setMinimumWidth(toPixels(3855));
    cmbSelectLog->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    cmbSelectLog->setMaxVisibleItems(20);
    // This entry has index 0, which matches slot 0 of the log buffers, the one holding all lines.
    cmbSelectLog->addItem(QStringLiteral("All"));
    cmbSelectLog->setCurrentIndex(0);
    logLabel->setBuddy(cmbSelectLog);
    row->addWidget(txtSelect);
    row->addWidget(cmbRemote);
    row->addSpacing(10);
    row->addWidget(logLabel);
    row->addWidget(cmbSelectLog);
    row->addStretch(1);
    Toolbar2 = AddHolderToolbar(QStringLiteral("Toolbar2"), holder, *this);
    // Both rows are as high as the design has them, so that the list gets
    // the room its height is reckoned with.
    Toolbar1->setIconSize(QSize(16, 16));
    for (QToolBar *bar : {static_cast<QToolBar *>(Toolbar1), Toolbar2}) {
        bar->setContentsMargins(0, 0, 0, 0);
        bar->setFixedHeight(toPixels(kToolbarHeightTwips));
    }
    for (QComboBox *box : {cmbRemote, cmbSelectLog}) box->setFixedHeight(toPixels(315));
}

// Takes fixed margins off the outer size. A window of 8070 x 2745 gives a frame of 7815 x 1020 and
// a list of 7575 x 660. Below 1725 high the frame's height turns negative, and below 2085 the
// list's does, so the caller has to clamp.
void frmLogwindow::LogFrameLayout(int widthTwips, int heightTwips, QSize &frameTwips, QSize &listTwips) {
    frameTwips = QSize(widthTwips - 255, heightTwips - 1725);
    listTwips = QSize(widthTwips - 495, heightTwips - 2085);
}

// Works out the ideal sizes from the outer frame, then cuts the heights to the room there really
// is. It may be called while the window is still being built, hence the test for a central widget
// and a frame.
void frmLogwindow::placeLogFrame() {
    QWidget *central = centralWidget();
    if (!central || !fraMain) return;
    const QRect outer = FramePlacement(*this);
    QSize frame, list;
    LogFrameLayout(toTwips(outer.width()), toTwips(outer.height()), frame, list);
    // The frame's top is reckoned from the top of the window's inside; the
    // toolbars above it are the central area's business. Where the window
    // system's title bar is higher than the design's, the frame ends above
    // the status bar all the same.
    const int top = std::max(0, toPixels(kFrameTopTwips) - central->y());
    // The upper bound is held at 0 or more because std::clamp needs its low bound not to exceed
    // its high one, even when the central area ends above the frame's top.
    const int frameHeight = std::clamp(toPixels(frame.height()), 0, std::max(0, central->height() - top));
    fraMain->setGeometry(toPixels(75), top, std::max(0, toPixels(frame.width())), frameHeight);
    const QPoint listAt(toPixels(120), toPixels(240));
    // The list starts inside the frame below its caption and stops at least two pixels short of
    // the frame's lower edge, where there is room for that.
    const int listHeight = std::clamp(toPixels(list.height()), 0, std::max(0, frameHeight - listAt.y() - 2));
    lvLogwindow->setGeometry(QRect(listAt, QSize(std::max(0, toPixels(list.width())), listHeight)));
}

void frmLogwindow::resizeEvent(QResizeEvent *event) {
    QMainWindow::resizeEvent(event);
    placeLogFrame();
}

// Only watches: the event still goes on to the base class and the central widget.
bool frmLogwindow::eventFilter(QObject *watched, QEvent *event) {
    if (watched == centralWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        placeLogFrame();
    return QMainWindow::eventFilter(watched, event);
}

// Runs every second although only minutes are shown, so the panel follows a new minute within
// about a second.
void frmLogwindow::updateClock() {
    const QDateTime now = QDateTime::currentDateTime();
    sbPanel2->setText(now.toString(QStringLiteral("HH:mm")));
    sbPanel3->setText(QLocale().toString(now.date(), QLocale::ShortFormat));
}

QAction *frmLogwindow::ToolbarButton(const QString &key) const { return Toolbar1->Button(key); }

QAction *frmLogwindow::ToolbarButtonAt(int index) const { return Toolbar1->ButtonAt(index); }

void frmLogwindow::ClickToolbarButton(const QString &key) { Toolbar1->Click(key); }

// Icon and status text change together. Only 9 means connected; every other number gives the
// disconnected icon and a blank panel.
void frmLogwindow::SetConnectPicture(int picture) {
    if (picture == connectPicture_) return;
    connectPicture_ = picture;
    ToolbarButtonAt(9)->setIcon(picture == 9 ? connectedIcon_ : disconnectedIcon_);
    sbPanel1->setText(picture == 9 ? QStringLiteral("Connected") : QString());
}

void frmLogwindow::SetStopStartEnabled(bool stopEnabled, bool startEnabled) {
    ToolbarButtonAt(10)->setEnabled(stopEnabled);
    ToolbarButtonAt(11)->setEnabled(startEnabled);
}

// Scrolls to the row just added, so the newest line is in view.
void frmLogwindow::AddRow(const QString &timestamp, const QString &text, int mType) {
    lvLogwindow->scrollToItem(fraMain->AddRow(timestamp, text, mType));
}

void frmLogwindow::RemoveFirstRow() { fraMain->RemoveFirstRow(); }

int frmLogwindow::RowCount() const { return fraMain->RowCount(); }

void frmLogwindow::ClearRows() { fraMain->Clear(); }

// A row outside the list gives a null item and therefore an empty text.
QString frmLogwindow::RowText(int row, int column) const {
    QTreeWidgetItem *item = lvLogwindow->topLevelItem(row);
    return item ? item->text(column) : QString();
}

void frmLogwindow::SetFrameCaption(const QString &caption) { fraMain->setTitle(caption); }
QString frmLogwindow::FrameCaption() const { return fraMain->title(); }

// Calls nest. After two SetBusy(true), the first SetBusy(false) takes one wait cursor off but
// leaves the window disabled at depth 1; the second brings the depth to 0 and enables it. A false
// without a matching true does nothing, so it cannot remove a cursor set elsewhere.
void frmLogwindow::SetBusy(bool busy) {
    if (busy) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        setEnabled(false);
        ++busyDepth_;
    } else if (busyDepth_ > 0) {
        QGuiApplication::restoreOverrideCursor();
        if (--busyDepth_ == 0) setEnabled(true);
    }
}

void frmLogwindow::SetLogColumns(int timestampTwips, int messageTwips) {
    fraMain->SetColumns(timestampTwips, messageTwips);
}

void frmLogwindow::GetLogColumns(int &timestampTwips, int &messageTwips) const {
    fraMain->GetColumns(timestampTwips, messageTwips);
}

void frmLogwindow::GetPlacement(int &top, int &left, int &width, int &height) const {
    // The frame's place and size, title bar included, as they are stored.
    const QRect g = FramePlacement(*this);
    top = toTwips(g.y());
    left = toTwips(g.x());
    width = toTwips(g.width());
    height = toTwips(g.height());
}

// Works in place on the caller's values. A height of 2174 becomes 2745, while 2175 and 2500 stay
// as they are; a width of 8000 becomes 8070.
void frmLogwindow::ApplySizeLimits(int &widthTwips, int &heightTwips) {
    if (widthTwips < kMinWidthTwips) widthTwips = kMinWidthTwips;
    // A window lower than the least height gets a usable one, not the
    // least one.
    if (heightTwips < kLeastHeightTwips) heightTwips = kMinHeightTwips;
}

// The parameters come as top then left, the order of the stored values, but QRect wants left
// first.
void frmLogwindow::SetPlacement(int top, int left, int width, int height) {
    ApplySizeLimits(width, height);
    SetFramePlacement(*this, QRect(toPixels(left), toPixels(top), toPixels(width), toPixels(height)));
}

// Only a show of a hidden window with the start-up flag set takes the special path. Hiding, or
// showing a window already visible, goes straight through and leaves the flag for the next real
// show.
void frmLogwindow::setVisible(bool visible) {
    if (!visible || !startMinimized_ || isVisible()) {
        QMainWindow::setVisible(visible);
        return;
    }
    // Cleared before the show, so that the minimised start happens once and later shows are
    // ordinary ones.
    startMinimized_ = false;
    const bool quiet = testAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The active and maximised bits are taken out, as either would work against coming up
    // minimised in the background.
    setWindowState((windowState() & ~(Qt::WindowActive | Qt::WindowMaximized)) | Qt::WindowMinimized);
    QMainWindow::setVisible(true);
    // Brought up later by the user or a second copy, it takes the focus.
    setAttribute(Qt::WA_ShowWithoutActivating, quiet);
}

bool frmLogwindow::IsMinimizedOrMaximized() const { return isMinimized() || isMaximized(); }

// The flag goes up before close(), so closeEvent finds it set and skips the handler.
void frmLogwindow::Unload() {
    unloading_ = true;
    close();
}

void frmLogwindow::closeEvent(QCloseEvent *event) {
    // The first close runs the orderly end once; the end's own unload of
    // this window must not start it again.
    if (!unloading_ && unload_) {
        // Set before the handler runs, because the handler may call Unload and so come back into
        // closeEvent. The flag is not lowered again, so later closes skip the handler as well.
        unloading_ = true;
        // Runs a copy, so the function stays alive even if unload_ is replaced while it is
        // running.
        auto handler = unload_;
        handler();
    }
    event->accept();
}

} // namespace brv
