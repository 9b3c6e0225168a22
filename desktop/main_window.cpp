#include "desktop/main_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStatusBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "common/log_buffers.h"
#include "core/window_layout.h"

namespace brv {
namespace {

int toPixels(int twips) { return static_cast<int>(std::lround(twips / double(kTwipsPerPixel))); }
int toTwips(int pixels) { return pixels * kTwipsPerPixel; }

QIcon rowIcon(int iconNumber) {
    QStyle *style = QApplication::style();
    switch (iconNumber) {
    case 2: return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case 3: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    default: return style->standardIcon(QStyle::SP_MessageBoxInformation);
    }
}

} // namespace

frmMain::frmMain(QWidget *parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Brimvale Daemon"));

    auto *central = new QWidget(this);
    auto *outer = new QVBoxLayout(central);

    auto *selectRow = new QHBoxLayout;
    auto *selectLabel = new QLabel(QStringLiteral("Select Dirsifter :"), central);
    QFont bold = selectLabel->font();
    bold.setBold(true);
    selectLabel->setFont(bold);
    cmbSelectLog = new QComboBox(central);
    cmbSelectLog->setObjectName(QStringLiteral("cmbSelectLog"));
    cmbSelectLog->setToolTip(QStringLiteral("select which log to display"));
    cmbSelectLog->setMinimumWidth(toPixels(3255));
    selectRow->addWidget(selectLabel);
    selectRow->addWidget(cmbSelectLog);
    selectRow->addStretch(1);
    outer->addLayout(selectRow);

    fraMain = new QGroupBox(QStringLiteral("Log Window"), central);
    fraMain->setObjectName(QStringLiteral("fraMain"));
    fraMain->setFont(bold);
    auto *frameLayout = new QVBoxLayout(fraMain);
    chkLogWindow = new QCheckBox(QStringLiteral("Enable"), fraMain);
    chkLogWindow->setObjectName(QStringLiteral("chkLogWindow"));
    chkLogWindow->setToolTip(QStringLiteral("enable/disable log-window"));
    chkLogWindow->setChecked(true);
    frameLayout->addWidget(chkLogWindow, 0, Qt::AlignRight);
    lvLogwindow = new QTreeWidget(fraMain);
    lvLogwindow->setObjectName(QStringLiteral("lvLogwindow"));
    lvLogwindow->setRootIsDecorated(false);
    lvLogwindow->setUniformRowHeights(true);
    lvLogwindow->setSelectionMode(QAbstractItemView::SingleSelection);
    lvLogwindow->setHeaderLabels({QStringLiteral("Timestamp"), QStringLiteral("Message")});
    lvLogwindow->setFont(QApplication::font());
    frameLayout->addWidget(lvLogwindow);
    outer->addWidget(fraMain, 1);
    setCentralWidget(central);

    sbStatusBar = new QStatusBar(this);
    sbStatusBar->setObjectName(QStringLiteral("sbStatusBar"));
    sbPanel1 = new QLabel(sbStatusBar);
    sbStatusBar->addWidget(sbPanel1, 1);
    setStatusBar(sbStatusBar);

    resize(toPixels(7950), toPixels(5295));

    connect(cmbSelectLog, &QComboBox::activated, this, &frmMain::SelectLogClicked);
    connect(chkLogWindow, &QCheckBox::stateChanged, this, [this](int s) {
        Q_EMIT LogWindowClicked(s == Qt::Checked ? 1 : s == Qt::PartiallyChecked ? 2 : 0);
    });
}

frmMain::~frmMain() {
    while (busyDepth_ > 0) SetBusyPointer(false);
}

void frmMain::SetCaption(const QString &caption) { setWindowTitle(caption); }

void frmMain::SetStatusText(const QString &text) { sbPanel1->setText(text); }

void frmMain::SetBusyPointer(bool busy) {
    // Counted, so a refill inside a load does not end the load's pointer.
    if (busy) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        ++busyDepth_;
    } else if (busyDepth_ > 0) {
        QGuiApplication::restoreOverrideCursor();
        --busyDepth_;
    }
}

void frmMain::SetInputEnabled(bool enabled) { setEnabled(enabled); }

void frmMain::ShowMainWindow() {
    if (isMinimized()) showNormal();
    else show();
    raise();
    activateWindow();
}

void frmMain::SetLogColumns(int timestampTwips, int messageTwips) {
    lvLogwindow->setColumnWidth(0, std::max(0, toPixels(timestampTwips)));
    lvLogwindow->setColumnWidth(1, std::max(0, toPixels(messageTwips)));
}

bool frmMain::GetLogColumns(int &timestampTwips, int &messageTwips) const {
    timestampTwips = toTwips(lvLogwindow->columnWidth(0));
    messageTwips = toTwips(lvLogwindow->columnWidth(1));
    return true;
}

void frmMain::SetLogWindowCheckState(int state) {
    const Qt::CheckState s = state == 1 ? Qt::Checked : state == 2 ? Qt::PartiallyChecked : Qt::Unchecked;
    if (s == Qt::PartiallyChecked) chkLogWindow->setTristate(true);
    // A change of state reaches the box's handler through LogWindowClicked.
    chkLogWindow->setCheckState(s);
}

bool frmMain::SetLogWindowFont(const QString &family) {
    for (const QString &f : QFontDatabase::families()) {
        if (f.compare(family, Qt::CaseInsensitive) != 0) continue;
        QFont font = lvLogwindow->font();
        font.setFamily(family);
        font.setBold(false);
        font.setItalic(false);
        font.setStrikeOut(false);
        font.setUnderline(false);
        lvLogwindow->setFont(font);
        return true;
    }
    return false;
}

void frmMain::SetLogWindowFontSize(double size) {
    if (!(size > 0) || size > 1000) return;
    QFont font = lvLogwindow->font();
    font.setPointSizeF(size);
    lvLogwindow->setFont(font);
}

void frmMain::SetSelectorItems(const QStringList &items) {
    cmbSelectLog->clear();
    cmbSelectLog->addItems(items);
}

void frmMain::SelectSelectorItem(int index) { cmbSelectLog->setCurrentIndex(index); }

void frmMain::UnloadWindows() { hide(); }

bool frmMain::GetPlacement(int &top, int &left, int &width, int &height) const {
    const QRect g = geometry();
    top = toTwips(g.y());
    left = toTwips(g.x());
    width = toTwips(g.width());
    height = toTwips(g.height());
    return true;
}

void frmMain::SetPlacement(int top, int left, int width, int height) {
    // The list needs room below its frame: a window smaller than this is
    // raised to it, as its own resizing would do.
    if (width < kMinWidthTwips) width = kMinWidthTwips;
    if (height < 2175) height = kMinHeightTwips;
    setGeometry(toPixels(left), toPixels(top), toPixels(width), toPixels(height));
}

bool frmMain::IsMinimizedOrMaximized() const { return isMinimized() || isMaximized() || isFullScreen(); }

void frmMain::AddRow(const QString &timestamp, const QString &text, int mType) {
    const LogRowStyle style = RowStyleForType(mType);
    auto *item = new QTreeWidgetItem(lvLogwindow, {timestamp, text});
    item->setIcon(0, rowIcon(style.Icon));
    item->setData(0, Qt::UserRole, style.Icon);
    item->setForeground(0, style.Colour);
    item->setForeground(1, style.Colour);
    lvLogwindow->scrollToItem(item);
}

void frmMain::RemoveFirstRow() {
    if (lvLogwindow->topLevelItemCount() > 0) delete lvLogwindow->takeTopLevelItem(0);
}

int frmMain::RowCount() const { return lvLogwindow->topLevelItemCount(); }

void frmMain::Clear() { lvLogwindow->clear(); }

void frmMain::SetFrameCaption(const QString &caption) { fraMain->setTitle(caption); }

} // namespace brv
