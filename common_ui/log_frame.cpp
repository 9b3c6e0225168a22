#include "common_ui/log_frame.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QMouseEvent>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "common/log_buffers.h"
#include "common/twips.h"

namespace brv {
namespace {

int toPixels(int twips) { return TwipsToPixels(twips); }
int toTwips(int pixels) { return PixelsToTwips(pixels); }

QIcon rowIcon(int iconNumber) {
    // Asked for every row: the style's pictures are looked up once per style.
    static QStyle *cachedFor = nullptr;
    static QIcon icons[3];
    QStyle *style = QApplication::style();
    if (style != cachedFor) {
        cachedFor = style;
        icons[0] = style->standardIcon(QStyle::SP_MessageBoxInformation);
        icons[1] = style->standardIcon(QStyle::SP_MessageBoxCritical);
        icons[2] = style->standardIcon(QStyle::SP_MessageBoxWarning);
    }
    switch (iconNumber) {
    case 2: return icons[1];
    case 3: return icons[2];
    default: return icons[0];
    }
}

} // namespace

LogFrame::LogFrame(const Look &look, QWidget *parent)
    : QGroupBox(QStringLiteral("Log Window"), parent), look_(look) {
    setObjectName(QStringLiteral("fraMain"));
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
    auto *frameLayout = new QVBoxLayout(this);
    frameLayout->setContentsMargins(6, 6, 6, 6);
    // The Enable box sits on the frame's top edge at its right end, beside
    // the caption, so it costs the list no room.
    chkLogWindow = new QCheckBox(QStringLiteral("Enable"), this);
    chkLogWindow->setObjectName(QStringLiteral("chkLogWindow"));
    chkLogWindow->setToolTip(QStringLiteral("enable/disable log-window"));
    chkLogWindow->setFont(bold);
    chkLogWindow->setAutoFillBackground(true);
    chkLogWindow->setChecked(true);

    lvLogwindow = new QTreeWidget(this);
    lvLogwindow->setObjectName(QStringLiteral("lvLogwindow"));
    lvLogwindow->setRootIsDecorated(false);
    lvLogwindow->setUniformRowHeights(true);
    lvLogwindow->setAlternatingRowColors(true);
    lvLogwindow->setSelectionMode(QAbstractItemView::SingleSelection);
    lvLogwindow->setColumnCount(2);
    lvLogwindow->setHeaderLabels(look_.Headers);
    // The frame's bold caption must not reach the rows: the weight is set
    // outright, not inherited.
    QFont plain = QApplication::font();
    plain.setBold(false);
    lvLogwindow->setFont(plain);
    lvLogwindow->header()->setSectionsClickable(true);
    lvLogwindow->header()->setSectionsMovable(false);
    lvLogwindow->header()->setStretchLastSection(true);
    listViewport_ = lvLogwindow->viewport();
    listViewport_->installEventFilter(this);
    frameLayout->addWidget(lvLogwindow);

    connect(lvLogwindow->header(), &QHeaderView::sectionClicked, this, [this](int column) {
        if (column == 0) lvLogwindow->setColumnWidth(0, TimestampWidth(toPixels(kTimestampClickTwips)));
        else if (column == 1) {
            // The last column fills the list until the user gives it a
            // width of its own; stretched, it would ignore the one asked for.
            lvLogwindow->header()->setStretchLastSection(false);
            lvLogwindow->setColumnWidth(1, toPixels(kMessageClickTwips));
        }
    });
}

QTreeWidgetItem *LogFrame::AddRow(const QString &timestamp, const QString &text, int mType, bool described) {
    QTreeWidgetItem *item = MakeRow(timestamp, text, mType, described);
    lvLogwindow->addTopLevelItem(item);
    return item;
}

QTreeWidgetItem *LogFrame::MakeRow(const QString &timestamp, const QString &text, int mType, bool described) const {
    const LogRowStyle style = RowStyleForType(mType);
    // The row is complete before it joins the list: the list and its view
    // then hear of it once, not once for each of its parts.
    auto *item = new QTreeWidgetItem({timestamp, text});
    item->setIcon(0, rowIcon(style.Icon));
    item->setForeground(0, style.Colour);
    item->setForeground(1, style.Colour);
    if (described) {
        item->setData(0, Qt::UserRole, style.Icon);
        item->setToolTip(1, text);
    }
    return item;
}

void LogFrame::RemoveFirstRow() {
    if (lvLogwindow->topLevelItemCount() > 0) delete lvLogwindow->takeTopLevelItem(0);
}

int LogFrame::RowCount() const { return lvLogwindow->topLevelItemCount(); }

void LogFrame::Clear() { lvLogwindow->clear(); }

int LogFrame::TimestampWidth(int pixels) const {
    // The stored widths were made for a smaller font than today's desktops
    // use: the timestamp column never gets narrower than a whole timestamp.
    const QFontMetrics metrics(lvLogwindow->font());
    const int whole = metrics.horizontalAdvance(QStringLiteral("00-00-0000 00:00.00")) +
                      lvLogwindow->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, lvLogwindow) + 24;
    return std::max(pixels, whole);
}

void LogFrame::SetColumns(int timestampTwips, int messageTwips) {
    lvLogwindow->setColumnWidth(0, TimestampWidth(std::max(0, toPixels(timestampTwips))));
    lvLogwindow->setColumnWidth(1, std::max(0, toPixels(messageTwips)));
}

void LogFrame::GetColumns(int &timestampTwips, int &messageTwips) const {
    timestampTwips = toTwips(lvLogwindow->columnWidth(0));
    messageTwips = toTwips(lvLogwindow->columnWidth(1));
}

bool LogFrame::event(QEvent *event) {
    const bool handled = QGroupBox::event(event);
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::FontChange:
    case QEvent::StyleChange: placeEnableBox(); break;
    default: break;
    }
    return handled;
}

bool LogFrame::eventFilter(QObject *watched, QEvent *event) {
    if (watched == listViewport_ && listViewport_ && event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::RightButton) Q_EMIT MenuRequested(mouse->globalPosition().toPoint());
    }
    return QGroupBox::eventFilter(watched, event);
}

void LogFrame::placeEnableBox() {
    if (!chkLogWindow) return; // the frame's own font is set before the box exists
    const QSize hint = chkLogWindow->sizeHint();
    const int width = hint.width() + look_.EnableBoxPadding;
    chkLogWindow->setGeometry(std::max(0, this->width() - width - look_.EnableBoxRightGap), 0, width, hint.height());
    chkLogWindow->raise();
}

} // namespace brv
