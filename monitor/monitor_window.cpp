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

#include "common_ui/log_frame.h"
#include "common_ui/toolbar_picture.h"

namespace brv {
namespace {

constexpr int kTwipsPerPixel = 15;
int toPixels(int twips) { return static_cast<int>(std::lround(twips / double(kTwipsPerPixel))); }
int toTwips(int pixels) { return pixels * kTwipsPerPixel; }

struct ButtonSpec {
    const char *Key;
    const char *Tooltip;
};
// Toolbar1 in order; an empty key is a separator. Code reaches the buttons
// by their place, so the separators count.
constexpr ButtonSpec kToolbar1[] = {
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
};

} // namespace

frmLogwindow::frmLogwindow(QWidget *parent)
    : QMainWindow(parent),
      connectedIcon_(ToolbarPicture(QStringLiteral("connected"))),
      disconnectedIcon_(ToolbarPicture(QStringLiteral("disconnected"))) {
    setObjectName(QStringLiteral("frmLogwindow"));
    setWindowTitle(QStringLiteral("Brimvale Remote Monitor"));
    buildToolbars();

    auto *central = new QWidget(this);
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(5, 2, 5, 2);

    // The monitor's headers stay blank until the program names them.
    fraMain = new LogFrame({{QString(), QString()}, /*EnableBoxPadding*/ 4, /*EnableBoxRightGap*/ 10}, central);
    chkLogWindow = fraMain->chkLogWindow;
    lvLogwindow = fraMain->lvLogwindow;
    connect(fraMain, &LogFrame::MenuRequested, this, &frmLogwindow::LogWindowMenuRequested);
    outer->addWidget(fraMain, 1);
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

    setMinimumWidth(toPixels(kMinWidthTwips));
    setMinimumHeight(std::max(toPixels(kMinHeightTwips), minimumSizeHint().height()));
    resize(toPixels(7950), toPixels(5280));

    connect(cmbSelectLog, &QComboBox::activated, this, &frmLogwindow::SelectLogClicked);
    connect(chkLogWindow, &QCheckBox::clicked, this, [this](bool checked) { Q_EMIT LogWindowClicked(checked); });
}

frmLogwindow::~frmLogwindow() {
    while (busyDepth_ > 0) SetBusy(false);
}

void frmLogwindow::buildToolbars() {
    Toolbar1 = new QToolBar(QStringLiteral("Toolbar1"), this);
    Toolbar1->setObjectName(QStringLiteral("Toolbar1"));
    Toolbar1->setMovable(false);
    Toolbar1->setFloatable(false);
    Toolbar1->setIconSize(QSize(20, 20));
    Toolbar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (const ButtonSpec &b : kToolbar1) {
        const QString key = QString::fromLatin1(b.Key);
        if (key.isEmpty()) {
            buttons_ << Toolbar1->addSeparator();
            continue;
        }
        QAction *a = Toolbar1->addAction(key == QLatin1String("connect") ? disconnectedIcon_ : ToolbarPicture(key),
                                         QString::fromLatin1(b.Tooltip));
        a->setObjectName(QStringLiteral("tb_") + key);
        a->setData(key);
        a->setToolTip(QString::fromLatin1(b.Tooltip));
        connect(a, &QAction::triggered, this, [this, key] { ClickToolbarButton(key); });
        buttons_ << a;
    }
    ToolbarButton(QStringLiteral("stop"))->setEnabled(false);
    ToolbarButton(QStringLiteral("start"))->setEnabled(false);
    addToolBar(Qt::TopToolBarArea, Toolbar1);
    addToolBarBreak(Qt::TopToolBarArea);

    Toolbar2 = new QToolBar(QStringLiteral("Toolbar2"), this);
    Toolbar2->setObjectName(QStringLiteral("Toolbar2"));
    Toolbar2->setMovable(false);
    Toolbar2->setFloatable(false);
    auto *holder = new QWidget(Toolbar2);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(toPixels(165), 2, 4, 2);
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
    cmbSelectLog->addItem(QStringLiteral("All"));
    cmbSelectLog->setCurrentIndex(0);
    logLabel->setBuddy(cmbSelectLog);
    row->addWidget(txtSelect);
    row->addWidget(cmbRemote);
    row->addSpacing(10);
    row->addWidget(logLabel);
    row->addWidget(cmbSelectLog);
    row->addStretch(1);
    Toolbar2->addWidget(holder);
    addToolBar(Qt::TopToolBarArea, Toolbar2);
}

void frmLogwindow::updateClock() {
    const QDateTime now = QDateTime::currentDateTime();
    sbPanel2->setText(now.toString(QStringLiteral("HH:mm")));
    sbPanel3->setText(QLocale().toString(now.date(), QLocale::ShortFormat));
}

QAction *frmLogwindow::ToolbarButton(const QString &key) const {
    if (key.isEmpty()) return nullptr;
    for (QAction *a : buttons_)
        if (a->data().toString() == key) return a;
    return nullptr;
}

QAction *frmLogwindow::ToolbarButtonAt(int index) const {
    return index >= 1 && index <= buttons_.size() ? buttons_.at(index - 1) : nullptr;
}

void frmLogwindow::ClickToolbarButton(const QString &key) {
    QAction *a = ToolbarButton(key);
    if (a && !a->isEnabled()) return;
    Q_EMIT ToolbarButtonClicked(key);
}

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

void frmLogwindow::AddRow(const QString &timestamp, const QString &text, int mType) {
    lvLogwindow->scrollToItem(fraMain->AddRow(timestamp, text, mType));
}

void frmLogwindow::RemoveFirstRow() { fraMain->RemoveFirstRow(); }

int frmLogwindow::RowCount() const { return fraMain->RowCount(); }

void frmLogwindow::ClearRows() { fraMain->Clear(); }

QString frmLogwindow::RowText(int row, int column) const {
    QTreeWidgetItem *item = lvLogwindow->topLevelItem(row);
    return item ? item->text(column) : QString();
}

void frmLogwindow::SetFrameCaption(const QString &caption) { fraMain->setTitle(caption); }
QString frmLogwindow::FrameCaption() const { return fraMain->title(); }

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
    const QRect g = isVisible() ? frameGeometry() : geometry();
    top = toTwips(g.y());
    left = toTwips(g.x());
    width = toTwips(geometry().width());
    height = toTwips(geometry().height());
}

void frmLogwindow::ApplySizeLimits(int &widthTwips, int &heightTwips) {
    if (widthTwips < kMinWidthTwips) widthTwips = kMinWidthTwips;
    // A window lower than the design's least height gets a usable one, not
    // the least one.
    if (heightTwips < 2175) heightTwips = kMinHeightTwips;
}

void frmLogwindow::SetPlacement(int top, int left, int width, int height) {
    ApplySizeLimits(width, height);
    move(toPixels(left), toPixels(top));
    resize(toPixels(width), toPixels(height));
}

bool frmLogwindow::IsMinimizedOrMaximized() const { return isMinimized() || isMaximized(); }

void frmLogwindow::Unload() {
    unloading_ = true;
    close();
}

void frmLogwindow::closeEvent(QCloseEvent *event) {
    // The first close runs the orderly end once; the end's own unload of
    // this window must not start it again.
    if (!unloading_ && unload_) {
        unloading_ = true;
        auto handler = unload_;
        handler();
    }
    event->accept();
}

} // namespace brv
