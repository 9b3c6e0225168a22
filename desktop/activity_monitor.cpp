/*
 * Draws the activity rows in a list window and lets the user choose, size, sort and store its
 * columns. Opening reads the stored settings, sets up columns, widths and placement, builds the
 * model's rows and then makes one list item for each. An engine step changes the model first, and
 * the matching item is redrawn from it. Model rows and list items share the Dirsifter index, so
 * both are cleared together and sorting on screen never changes which item belongs to which
 * Dirsifter. The setup dialog only holds the boxes: the main window loads them, stores them and
 * reopens itself after "&Ok".
 */
#include "desktop/activity_monitor.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "common/guard.h"
#include "core/log_writer.h"
#include "core/registry_settings.h"
#include "common_ui/window_place.h"
#include "core/window_layout.h"

// The pictures live in a static library: pull them in explicitly, and from
// outside any namespace, as the resource system needs.
static void InitActivityResources() { Q_INIT_RESOURCE(icons); }

namespace brv {
namespace {

// Handed to Guarded by the menu, header, setup and close handlers as the reason a failure may be
// passed over.
constexpr const char *kClick = "a window handler that fails leaves the window as it was; the daemon runs on";

int toPixels(int twips) { return TwipsToPixels(twips); }
int toTwips(int pixels) { return PixelsToTwips(pixels); }

// The painted picture below uses coordinates laid out for a 16 by 16 square, so changing this size
// alone would leave the disc off centre.
constexpr int kPictureSize = 16;

// The same disc the SVG shows, painted, for a system that cannot draw SVG.
QIcon paintedRowPicture(int number) {
    QPixmap pm(kPictureSize, kPictureSize);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Picture 1 gets the green body with a triangle; any other number gets the blue body with an
    // open ring.
    const QColor body = number == 1 ? QColor(0x2f, 0x8f, 0x3a) : QColor(0x24, 0x41, 0x8f);
    p.setPen(QPen(body.darker(150), 1));
    p.setBrush(body);
    p.drawEllipse(QPointF(8, 8), 6.6, 6.6);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    if (number == 1) {
        p.drawPolygon(QPolygonF({QPointF(6.4, 4.9), QPointF(6.4, 11.1), QPointF(11.3, 8)}));
    } else {
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock.
        // Starting at 30 degrees and running for 300 leaves a gap of 60 degrees on the right side
        // of the ring.
        p.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(4.6, 4.6, 6.8, 6.8), 30 * 16, 300 * 16);
    }
    p.end();
    return QIcon(pm);
}

// The window's image list: 0 is no picture (a clear square, so the text of
// every row starts at the same place), 1 a running Dirsifter, 2 a nested one.
QIcon rowPicture(int number) {
    // Built once, on the first call, and shared by every row after that. The first call must come
    // after the application object exists, because pixmaps need it.
    static const std::array<QIcon, 3> pictures = [] {
        InitActivityResources();
        QPixmap blank(kPictureSize, kPictureSize);
        blank.fill(Qt::transparent);
        std::array<QIcon, 3> out{QIcon(blank), QIcon(), QIcon()};
        for (int n = 1; n <= 2; ++n) {
            QIcon svg(QStringLiteral(":/icons/activity_row%1.svg").arg(n));
            // An icon can be non-null and still give no pixmap when nothing can render its format,
            // so both are tested before the painted disc takes over.
            out[n] = !svg.isNull() && !svg.pixmap(kPictureSize, kPictureSize).isNull() ? svg : paintedRowPicture(n);
        }
        return out;
    }();
    // A number outside 0 to 2 falls back to the clear square, which keeps the text aligned and the
    // array access in range.
    return pictures[number >= 0 && number <= 2 ? number : 0];
}

QColor toColor(const ActivityColour &c) { return QColor(c.Red, c.Green, c.Blue); }

// The row of the latest step is always the selected one: a pale band keeps
// its state colour readable instead of turning it into highlight text.
class StateColourDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Qt draws the text of a selected row in HighlightedText and ignores the item's foreground
    // there. Copying the foreground into that role keeps the state colour on the selected row; an
    // item without a brush keeps the normal highlight text.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QVariant foreground = index.data(Qt::ForegroundRole);
        if (foreground.canConvert<QBrush>())
            option->palette.setBrush(QPalette::HighlightedText, foreground.value<QBrush>());
    }
};

// Mixes one part highlight with three parts list background per channel. A channel of 0 in the
// highlight over 255 in the background gives (0 + 765) / 4 = 191.
QColor paleHighlight(const QPalette &palette) {
    const QColor h = palette.color(QPalette::Highlight), b = palette.color(QPalette::Base);
    auto mix = [](int x, int y) { return (x + 3 * y) / 4; };
    return QColor(mix(h.red(), b.red()), mix(h.green(), b.green()), mix(h.blue(), b.blue()));
}

} // namespace

// ---- frmMonitorSetup -------------------------------------------------------

frmMonitorSetup::frmMonitorSetup(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmMonitorSetup"));
    setWindowTitle(QStringLiteral("Setup Brimvale Monitor"));
    setWindowModality(Qt::ApplicationModal);

    auto *outer = new QVBoxLayout(this);
    fraSetup = new QGroupBox(QStringLiteral("Monitor Data Display Configuration"), this);
    fraSetup->setObjectName(QStringLiteral("fraSetup"));
    auto *grid = new QGridLayout(fraSetup);
    grid->setHorizontalSpacing(18);
    // These pointers must stand in ActivityField order, as must the object names below: position k
    // ties the named member, its entry in boxes_ and its caption to one field.
    QCheckBox **named[kActivityFieldCount] = {&chkTimestamp, &chkDirsifter,   &chkStatus,        &chkQueue,
                                              &chkProcessed, &chkLastCommand, &chkParentScanner, &chkMessage};
    static const char *const objectNames[kActivityFieldCount] = {
        "chkTimestamp", "chkDirsifter", "chkStatus", "chkQueue",
        "chkProcessed", "chkLastCommand", "chkParentScanner", "chkMessage"};
    for (int k = 0; k < kActivityFieldCount; ++k) {
        auto *box = new QCheckBox(ActivityFieldCaption(k), fraSetup);
        box->setObjectName(QString::fromLatin1(objectNames[k]));
        // Greyed is a value the stored text may set; the user only ticks and unticks.
        connect(box, &QCheckBox::clicked, box, [box] {
            // The clicked signal comes from the user and not from SetBoxValue. A click on a greyed
            // box moves it to ticked; dropping the third state then makes later clicks alternate
            // between ticked and unticked.
            if (box->checkState() != Qt::PartiallyChecked) box->setTristate(false);
        });
        *named[k] = box;
        boxes_[k] = box;
        // Two columns of four, in field order down the left, then the right.
        grid->addWidget(box, k % 4, k / 4);
    }
    outer->addWidget(fraSetup);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cmdOk = new QPushButton(QStringLiteral("&Ok"), this);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setDefault(true);
    cmdCancel = new QPushButton(QStringLiteral("&Cancel"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    buttons->addWidget(cmdOk);
    buttons->addWidget(cmdCancel);
    outer->addLayout(buttons);

    // The dialog stores nothing itself. It passes the click on, and frmMonitor saves the boxes,
    // reopens the list and hides the dialog.
    connect(cmdOk, &QPushButton::clicked, this, &frmMonitorSetup::OkClicked);
    connect(cmdCancel, &QPushButton::clicked, this, &frmMonitorSetup::reject);

    // The design size is a lower limit: where the system font needs more room, the size hint wins
    // and no caption is cut off.
    const QSize hint = sizeHint();
    setFixedSize(std::max(toPixels(kWidthTwips), hint.width()), std::max(toPixels(kHeightTwips), hint.height()));
}

// Translates by name because Qt numbers the states differently: its greyed state is 1 and its
// ticked state 2, the reverse of the stored values. A field out of range reads as unticked.
int frmMonitorSetup::BoxValue(int field) const {
    if (field < 0 || field >= kActivityFieldCount) return 0;
    switch (boxes_[field]->checkState()) {
    case Qt::Checked: return 1;
    case Qt::PartiallyChecked: return 2;
    default: return 0;
    }
}

// Ignores a field or value out of range, leaving the box as it is. The third state is allowed only
// while the value is 2, so a box set to 0 or 1 cannot be clicked into grey.
void frmMonitorSetup::SetBoxValue(int field, int value) {
    if (field < 0 || field >= kActivityFieldCount || value < 0 || value > 2) return;
    QCheckBox *box = boxes_[field];
    box->setTristate(value == 2);
    box->setCheckState(value == 2 ? Qt::PartiallyChecked : value == 1 ? Qt::Checked : Qt::Unchecked);
}

// Hides without calling the base class, so the dialog reports no result. The boxes are not put
// back here; ShowSetup loads the stored choice again before the next showing.
void frmMonitorSetup::reject() { hide(); }

void frmMonitorSetup::closeEvent(QCloseEvent *event) {
    // Only "&Ok" or "&Cancel" decide what happens to the choice.
    event->ignore();
}

// ---- frmMonitor ------------------------------------------------------------

frmMonitor::frmMonitor(DaemonState &state, DaemonPorts &ports, LogWriter &log, const Clock &clock,
                       RegistryStore store, QWidget *parent)
    : QMainWindow(parent), state_(state), ports_(ports), log_(log), clock_(clock), store_(std::move(store)) {
    setObjectName(QStringLiteral("frmMonitor"));
    setWindowTitle(QStringLiteral("Brimvale Monitor"));

    mnuOptions = menuBar()->addMenu(QStringLiteral("&Options"));
    mnuOptions->setObjectName(QStringLiteral("mnuOptions"));
    mnuSaveLayout = mnuOptions->addAction(QStringLiteral("Save &Layout"));
    mnuSaveLayout->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    mnuOptions->addSeparator();
    mnuSetup = mnuOptions->addAction(QStringLiteral("&Setup"));
    mnuSetup->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    mnuOptions->addSeparator();
    mnuClose = mnuOptions->addAction(QStringLiteral("&Close"));
    mnuClose->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));

    auto *central = new QWidget(this);
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(6, 4, 6, 6);
    fraMonitor = new QGroupBox(QStringLiteral("Brimvale Monitor"), central);
    fraMonitor->setObjectName(QStringLiteral("fraMonitor"));
    QFont bold = fraMonitor->font();
    bold.setBold(true);
    fraMonitor->setFont(bold);
    auto *frameLayout = new QVBoxLayout(fraMonitor);
    frameLayout->setContentsMargins(6, 6, 6, 6);

    lvMonitor = new QTreeWidget(fraMonitor);
    lvMonitor->setObjectName(QStringLiteral("lvMonitor"));
    lvMonitor->setRootIsDecorated(false);
    lvMonitor->setUniformRowHeights(true);
    lvMonitor->setAlternatingRowColors(true);
    lvMonitor->setSelectionMode(QAbstractItemView::SingleSelection);
    lvMonitor->setIconSize(QSize(kPictureSize, kPictureSize));
    // No columns exist until applyColumns sets them from the stored setup.
    lvMonitor->setColumnCount(0);
    lvMonitor->setItemDelegate(new StateColourDelegate(lvMonitor));
    QPalette listPalette = lvMonitor->palette();
    const QColor pale = paleHighlight(listPalette);
    // The inactive group is set too, so the band stays pale while another window has the focus,
    // which is the usual case for a monitor.
    for (auto group : {QPalette::Active, QPalette::Inactive}) listPalette.setColor(group, QPalette::Highlight, pale);
    lvMonitor->setPalette(listPalette);
    // The frame's bold caption must not reach the rows.
    QFont plain = QApplication::font();
    plain.setBold(false);
    lvMonitor->setFont(plain);
    QHeaderView *header = lvMonitor->header();
    // Without clickable sections the header sends no sectionClicked, and sorting could not be
    // chosen. Fixed section order keeps a column's position equal to its place in the model's
    // field list.
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    // Widths are stored by position and restored as stored: the last column
    // does not swallow the rest of the list.
    header->setStretchLastSection(false);
    header->setSortIndicatorShown(false);
    frameLayout->addWidget(lvMonitor);
    outer->addWidget(fraMonitor, 1);
    setCentralWidget(central);

    SetLeastFrameSize(*this, QSize(toPixels(kMinWidthTwips), toPixels(kMinHeightTwips)));
    resize(toPixels(kDesignWidthTwips), toPixels(kDesignHeightTwips));

    // Made before any handler can run, since loading and saving both go through its boxes. As a
    // child it is deleted with this window.
    setup_ = new frmMonitorSetup(this);

    // Menu and header handlers run from the event loop: a click that fails
    // leaves the window as it was.
    connect(mnuSaveLayout, &QAction::triggered, this, [this] { Guarded(kClick, [&] { SaveMonitorLayout(); }); });
    connect(mnuSetup, &QAction::triggered, this, [this] { Guarded(kClick, [&] { ShowSetup(); }); });
    connect(mnuClose, &QAction::triggered, this, [this] { Guarded(kClick, [&] { CloseMonitor(); }); });
    connect(header, &QHeaderView::sectionClicked, this,
            [this](int column) { Guarded(kClick, [&] { SortByColumn(column); }); });
    // Saving comes first because opening reads the columns back from the store. Each step has its
    // own guard, so a failed save does not keep the list from reopening or the dialog from hiding.
    connect(setup_, &frmMonitorSetup::OkClicked, this, [this] {
        Guarded(kClick, [&] { SaveMonitorLayout(); });
        Guarded(kClick, [&] { OpenActivityMonitor(); });
        setup_->hide();
    });
}

frmMonitor::~frmMonitor() = default;

QString frmMonitor::read(const QString &name) const { return ReadRegistrySetting(store_, kDaemonRegistryKey, name); }

void frmMonitor::write(const QString &name, const QString &value) {
    WriteRegistrySetting(store_, kDaemonRegistryKey, name, value);
}

int frmMonitor::storedTwips(const QString &name) const {
    // Not a number, or nothing a window could use: 0.
    return TwipsReading(read(name)).value_or(0);
}

void frmMonitor::LoadMonitorColumns() {
    ActivityColumns columns = ActivityColumns::FromSetup(read(QStringLiteral("MonitorSetup")));
    // Rows built for other columns would show their texts under the wrong
    // captions: they go, and the next opening builds them again.
    if (columns.Fields != model_.Columns().Fields) {
        // Clearing the list deletes its items, so the pointers in rowItems_ have to go in the same
        // step or renderRow would reach deleted items.
        model_.ClearRows();
        lvMonitor->clear();
        rowItems_.clear();
    }
    for (int k = 0; k < kActivityFieldCount; ++k)
        if (columns.Checks[k]) setup_->SetBoxValue(k, *columns.Checks[k]);
    // The boxes are filled before this because the move gives the columns away; applyColumns reads
    // them from the model afterwards.
    model_.SetColumns(std::move(columns));
    applyColumns();
}

void frmMonitor::applyColumns() {
    const ActivityColumns &columns = model_.Columns();
    lvMonitor->setColumnCount(columns.Count());
    QTreeWidgetItem *headerItem = lvMonitor->headerItem();
    for (int c = 0; c < columns.Count(); ++c) {
        const int field = columns.Fields.at(c);
        headerItem->setText(c, ActivityFieldCaption(field));
        headerItem->setTextAlignment(c, ActivityFieldCentred(field) ? Qt::AlignCenter
                                                                    : Qt::AlignLeft | Qt::AlignVCenter);
    }
    // A sort column that is gone sorts nothing.
    if (sortColumn_ >= columns.Count()) {
        // The sort column is a position, not a field. With three columns left, positions 0 to 2
        // remain valid and a stored 3 resets to -1, meaning unsorted.
        sortColumn_ = -1;
        lvMonitor->header()->setSortIndicatorShown(false);
    }
}

// A minimised, maximised or full-screen window keeps its state; the stored placement applies only
// to a normal one. Missing positions read as 0, while missing or small sizes are raised to the
// minimum.
void frmMonitor::applyStoredPlacement() {
    if (isMinimized() || isMaximized() || isFullScreen()) return;
    const int top = storedTwips(QStringLiteral("MonWindowTop"));
    const int left = storedTwips(QStringLiteral("MonWindowLeft"));
    const int width = std::max(storedTwips(QStringLiteral("MonWindowWidth")), kMinWidthTwips);
    const int height = std::max(storedTwips(QStringLiteral("MonWindowHeight")), kMinHeightTwips);
    // The stored place is the frame's, title bar included.
    SetFramePlacement(*this, QRect(toPixels(left), toPixels(top), toPixels(width), toPixels(height)));
}

// Also serves to rebuild a window that is already open. Columns are set before the rows, since the
// rows are filled and drawn by column, and everything is cleared even when the columns did not
// change, so each opening starts from the current Dirsifter table.
void frmMonitor::OpenActivityMonitor() {
    state_.ActivityMonitorOpen = true;
    LoadMonitorColumns();
    model_.ClearRows();
    lvMonitor->clear();
    rowItems_.clear();
    for (int n = 1; n <= model_.Columns().Count(); ++n) {
        // The stored names count from 1 and the list from 0: MonColumn1Width belongs to column 0.
        // A width that is missing or below 500 twips becomes 500, so no column vanishes.
        const int width = storedTwips(QStringLiteral("MonColumn%1Width").arg(n));
        lvMonitor->setColumnWidth(n - 1, toPixels(std::max(width, kMinColumnTwips)));
    }
    applyStoredPlacement();

    // A refusal is logged and takes back both the open flag and the tray tick; the window is not
    // shown by this call.
    const ActivityModel::BuildResult built = model_.BuildRows(state_);
    if (built != ActivityModel::BuildResult::Built) {
        log_.WriteLog(QStringLiteral("S"), built == ActivityModel::BuildResult::NoDirsifters
                                               ? QStringLiteral("There are no Dirsifters defined!")
                                               : QStringLiteral("There are no Dirsifters enabled!"),
                      0);
        ports_.Tray->SetMonitorMenuChecked(false);
        state_.ActivityMonitorOpen = false;
        return;
    }
    addRowItems();
    // Opened from its own setup or after a refused opening, the tray item
    // would otherwise stay unticked beside an open window.
    ports_.Tray->SetMonitorMenuChecked(true);
    show();
    BringToFront(*this);
}

void frmMonitor::addRowItems() {
    // One slot per table index, null where the Dirsifter has no row. With five Dirsifters and rows
    // for 0, 2 and 4, slots 1 and 3 stay null.
    rowItems_ = QList<QTreeWidgetItem *>(state_.Dirsifters.size(), nullptr);
    for (int i : model_.RowIndexes()) {
        if (i >= rowItems_.size()) rowItems_.resize(i + 1, nullptr);
        auto *item = new QTreeWidgetItem(lvMonitor);
        rowItems_[i] = item;
        renderRow(i);
    }
    resort();
    // Scrolls to the items in table order, so the view ends at the row of the highest index,
    // wherever sorting has put it.
    for (QTreeWidgetItem *item : std::as_const(rowItems_))
        if (item) lvMonitor->scrollToItem(item);
}

void frmMonitor::renderRow(int dsIndex) {
    const ActivityRow *row = model_.Row(dsIndex);
    QTreeWidgetItem *item = RowItem(dsIndex);
    if (!row || !item) return;
    const ActivityColumns &columns = model_.Columns();
    const QBrush colour(toColor(row->Colour));
    // Covers both lengths: a row has a cell even when no column is shown, and a column beyond the
    // row's cells is blanked instead of keeping old text.
    const int cells = std::max<int>(int(row->Cells.size()), columns.Count());
    for (int c = 0; c < cells; ++c) {
        item->setText(c, c < row->Cells.size() ? row->Cells.at(c) : QString());
        item->setForeground(c, colour);
        const bool centred = c < columns.Count() && ActivityFieldCentred(columns.Fields.at(c));
        item->setTextAlignment(c, centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    }
    item->setIcon(0, rowPicture(row->Picture));
    // The number is kept beside the icon because an icon cannot tell which picture it holds.
    item->setData(0, Qt::UserRole, row->Picture);
}

// Works on the row of state_.CurrentDirsifter, so that must be set before the call. When the model
// has no row for it, nothing on screen changes.
void frmMonitor::UpdateActivityMonitor(int rowState, const QString &status, const QString &queue,
                                       const QString &lastCommand, const QString &parentScanner,
                                       const QString &message) {
    const int ds = state_.CurrentDirsifter;
    if (!model_.Update(state_, ds, clock_.Now(), rowState, status, queue, lastCommand, parentScanner, message))
        return;
    // Drawn before sorting, because the sort compares the texts held by the items. Sorting moves
    // items without replacing them, so the lookup after it still finds the same row, and selecting
    // and scrolling use its new position.
    renderRow(ds);
    resort();
    if (QTreeWidgetItem *item = RowItem(ds)) {
        lvMonitor->setCurrentItem(item);
        lvMonitor->scrollToItem(item);
    }
    lvMonitor->viewport()->update();
}

// Leaves the tray item's tick alone, unlike CloseMonitor, which clears it as well.
void frmMonitor::HideActivityMonitor() {
    state_.ActivityMonitorOpen = false;
    hide();
}

void frmMonitor::CloseMonitor() {
    ports_.Tray->SetMonitorMenuChecked(false);
    state_.ActivityMonitorOpen = false;
    hide();
}

void frmMonitor::closeEvent(QCloseEvent *event) {
    // The window lives as long as the program; closing only hides it.
    event->ignore();
    Guarded(kClick, [&] { CloseMonitor(); });
}

// Widths are taken from the list as it stands and stored by position. After "&Ok" the list still
// has its former columns, so a newly chosen column takes over the width stored for its position.
// Positions past the last shown column keep their earlier stored width.
void frmMonitor::SaveMonitorLayout() {
    std::array<int, kActivityFieldCount> values{};
    for (int k = 0; k < kActivityFieldCount; ++k) values[k] = setup_->BoxValue(k);
    write(QStringLiteral("MonitorSetup"), MonitorSetupText(values));
    for (int n = 1; n <= lvMonitor->columnCount(); ++n)
        write(QStringLiteral("MonColumn%1Width").arg(n), QString::number(toTwips(lvMonitor->columnWidth(n - 1))));
    // Reads the frame with its title bar, the same measure applyStoredPlacement sets; mixing it
    // with the inner size would shift the window at each save and restore.
    const QRect g = FramePlacement(*this);
    write(QStringLiteral("MonWindowTop"), QString::number(toTwips(g.y())));
    write(QStringLiteral("MonWindowLeft"), QString::number(toTwips(g.x())));
    write(QStringLiteral("MonWindowWidth"), QString::number(toTwips(g.width())));
    write(QStringLiteral("MonWindowHeight"), QString::number(toTwips(g.height())));
}

void frmMonitor::ShowSetup() {
    LoadMonitorColumns();
    // Uses the dialog's own screen, else the primary one, and skips the centring when there is
    // neither. The frame's corner is passed on because move() places the frame, not the inner
    // area.
    if (QScreen *screen = setup_->screen() ? setup_->screen() : QGuiApplication::primaryScreen()) {
        QRect frame = setup_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        setup_->move(frame.topLeft());
    }
    setup_->show();
    BringToFront(*setup_);
}

void frmMonitor::SortByColumn(int column) {
    if (column < 0 || column >= lvMonitor->columnCount()) return;
    sortColumn_ = column;
    // The click picks the column only; the direction never changes.
    lvMonitor->header()->setSortIndicatorShown(true);
    lvMonitor->header()->setSortIndicator(column, Qt::AscendingOrder);
    resort();
}

// The list does not sort by itself, so this runs after each change to the rows. Cells compare as
// text, which puts 10 before 9. With no sort column the items stay in table order.
void frmMonitor::resort() {
    if (sortColumn_ >= 0 && sortColumn_ < lvMonitor->columnCount()) lvMonitor->sortItems(sortColumn_, Qt::AscendingOrder);
}

// Returns null both for an index outside the slots, such as -1, and for a Dirsifter without a row,
// so callers need only one test.
QTreeWidgetItem *frmMonitor::RowItem(int dsIndex) const {
    if (dsIndex < 0 || dsIndex >= rowItems_.size()) return nullptr;
    return rowItems_.at(dsIndex);
}

} // namespace brv
