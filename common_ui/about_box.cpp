/*
 * Shows a fixed-size box built from the texts in an AboutInfo and opens its links on a left click.
 * A caller fills the AboutInfo, as DaemonAboutInfo does for the daemon, and frmAbout picks one of
 * two layouts by whether ClientTwips is set. The constructor stacks the painted banner over a
 * frame holding the labels and the close button. The two links are plain labels: the dialog
 * filters their events and passes the matching target, from its own copy of the info, to the
 * opener.
 */
#include "common_ui/about_box.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "common/guard.h"
#include "common_ui/window_place.h"
#include "platform/shell.h"

// The pictures live in a static library: pull them in explicitly, and from
// outside any namespace, as the resource system needs.
static void InitAboutResources() { Q_INIT_RESOURCE(icons); }

namespace brv {
namespace {

// Rounds to the nearest pixel: 1365 twips, the close button's least width, give 91.
int toPixels(int twips) { return static_cast<int>(std::lround(twips / 15.0)); }

// The banner across the top: drawn rather than shipped as a picture, so it
// is sharp at any scale and needs no file.
class AboutBanner : public QWidget {
public:
    AboutBanner(const QString &product, int height, QWidget *parent) : QWidget(parent), product_(product) {
        setObjectName(QStringLiteral("picAbout"));
        setFixedHeight(height);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, width(), height());
        g.setColorAt(0.0, QColor(0, 0, 128));
        g.setColorAt(1.0, QColor(0, 100, 100));
        p.fillRect(rect(), g);
        // Drawn for a banner 112 pixels high, scaled to the one it has.
        const qreal scale = height() / 112.0;
        // From here on everything is placed as if the banner were 112 pixels high, which is what
        // 1680 twips give. The gradient fill above uses real pixels, so it has to come before
        // this. The local width and height are in the scaled units: a banner 56 high and 313 wide
        // has scale 0.5 and is drawn 626 units wide, so the text rectangles still reach towards
        // the right edge.
        p.scale(scale, scale);
        const int width = static_cast<int>(this->width() / scale);
        const int height = 112;
        // A few diagonal strokes suggest files flowing through.
        p.setPen(QPen(QColor(255, 255, 255, 28), 14));
        // Starts one height left of the edge, because each stroke runs to the right by the full
        // height as it rises; starting at 0 would leave the top left corner bare.
        for (int x = -height; x < width; x += 46) p.drawLine(x, height, x + height, 0);

        QFont maker = font();
        maker.setPointSizeF(9);
        maker.setLetterSpacing(QFont::AbsoluteSpacing, 3);
        p.setFont(maker);
        p.setPen(QColor(200, 220, 255));
        p.drawText(QRect(18, 16, width - 36, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("CORVATH"));

        QFont name = font();
        name.setPointSizeF(24);
        name.setBold(true);
        p.setFont(name);
        p.setPen(Qt::white);
        p.drawText(QRect(16, 36, width - 32, 44), Qt::AlignLeft | Qt::AlignVCenter, product_);

        QFont tag = font();
        tag.setPointSizeF(9);
        tag.setItalic(true);
        p.setFont(tag);
        p.setPen(QColor(220, 235, 235));
        p.drawText(QRect(18, 80, width - 36, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("workflow automation"));
    }

private:
    QString product_;
};

// Only looks like a link: the colour and underline are set by hand, and a click does something
// only once the caller installs the dialog's event filter on the label.
QLabel *linkLabel(const QString &text, const QString &name, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignCenter);
    l->setCursor(Qt::PointingHandCursor);
    QFont f = l->font();
    f.setUnderline(true);
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, QColor(0, 0, 255));
    l->setPalette(p);
    return l;
}

// With points left at 0 the label keeps its font's own size; setPointSizeF accepts only sizes
// above 0.
QLabel *boldLabel(const QString &text, const QString &name, QWidget *parent, double points = 0) {
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setBold(true);
    if (points > 0) f.setPointSizeF(points);
    l->setFont(f);
    return l;
}

} // namespace

AboutInfo DaemonAboutInfo(int major, int minor, int revision) {
    const QString version = QString::number(major) + QLatin1Char('.') + QString::number(minor);
    AboutInfo info;
    info.Caption = QStringLiteral("About Corvath \u00B7 Brimvale \u00B7 Daemon");
    info.Title = QStringLiteral("Brimvale - Daemon");
    info.Version = QStringLiteral("Version v") + version;
    info.Build = QStringLiteral("Build ") + version + QLatin1Char('.') + QString::number(revision);
    info.WebAddress = kMakerWebAddress;
    return info;
}

// An empty opener falls back to ShellOpen, so opener_ always holds something to call. The info is
// copied because clicks arrive after the caller's object may be gone.
frmAbout::frmAbout(const AboutInfo &info, QWidget *parent, Opener opener)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), info_(info),
      opener_(opener ? std::move(opener) : Opener([](const QString &target) { ShellOpen(target); })) {
    InitAboutResources();
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(info.Caption);
    // The monitor's box is smaller than the daemon's: it says as much in
    // less room, so its rows sit closer and its links each get a line.
    const bool compact = info.ClientTwips.isValid();
    const QSize client = compact ? info.ClientTwips : QSize(kWidthTwips, kHeightTwips);
    // The daemon's 4695 by 5445 twips give 313 by 363 pixels.
    setFixedSize(toPixels(client.width()), toPixels(client.height()));
    const int gap = compact ? 3 : 10;

    auto *outer = new QVBoxLayout(this);
    // No margin at the top and sides, so the banner runs from edge to edge; the frame gets its
    // side margins from frameRow.
    outer->setContentsMargins(0, 0, 0, compact ? 4 : 10);
    outer->setSpacing(compact ? 0 : 8);
    picAbout = new AboutBanner(QStringLiteral("Brimvale"), toPixels(info.BannerTwips > 0 ? info.BannerTwips : kBannerTwips), this);
    outer->addWidget(picAbout);

    auto *frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("fraAbout"));
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    fraAbout = frame;
    auto *inner = new QVBoxLayout(frame);
    inner->setContentsMargins(compact ? 10 : 14, compact ? 5 : 12, compact ? 10 : 14, compact ? 5 : 12);
    inner->setSpacing(gap);

    // The icon stands beside the title and the version, as high as both.
    auto *top = new QGridLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setVerticalSpacing(gap);
    lblTitle = boldLabel(info.Title, QStringLiteral("lblTitle"), frame, 12);
    top->addWidget(lblTitle, 0, 0);
    auto *icon = new QLabel(frame);
    icon->setObjectName(QStringLiteral("Picture1"));
    icon->setPixmap(QIcon(QStringLiteral(":/icons/tray_running.svg")).pixmap(32, 32));
    top->addWidget(icon, 0, 1, 2, 1, Qt::AlignRight | Qt::AlignTop);

    auto *versionRow = new QHBoxLayout;
    lblVersion = boldLabel(info.Version, QStringLiteral("lblVersion"), frame);
    lblBuild = boldLabel(info.Build, QStringLiteral("lblBuild"), frame);
    versionRow->addWidget(lblVersion);
    versionRow->addSpacing(16);
    versionRow->addWidget(lblBuild);
    versionRow->addStretch(1);
    top->addLayout(versionRow, 1, 0);
    // The text column takes the spare width, which keeps the icon at the right edge.
    top->setColumnStretch(0, 1);
    inner->addLayout(top);

    // This stretch and the one below the disclaimer share the spare height, so the links float
    // between the version and the button.
    inner->addStretch(1);
    Label1 = linkLabel(info.WebAddress, QStringLiteral("Label1"), frame);
    Label1->setToolTip(info.WebAddress);
    Label1->installEventFilter(this);
    inner->addWidget(Label1);
    lblSupport = linkLabel(info.SupportCaption, QStringLiteral("lblSupport"), frame);
    lblSupport->installEventFilter(this);
    // Needs both parts: a caption without a target would be a link with nothing to open. A hidden
    // label takes no room in the layout.
    lblSupport->setVisible(!info.SupportCaption.isEmpty() && !info.SupportTarget.isEmpty());
    inner->addWidget(lblSupport);
    lblDisclaimer = new QLabel(info.Disclaimer, frame);
    lblDisclaimer->setObjectName(QStringLiteral("lblDisclaimer"));
    lblDisclaimer->setTextFormat(Qt::PlainText);
    lblDisclaimer->setAlignment(Qt::AlignCenter);
    lblDisclaimer->setWordWrap(true);
    lblDisclaimer->setVisible(!info.Disclaimer.isEmpty());
    inner->addWidget(lblDisclaimer);
    inner->addStretch(1);

    cmdOk = new QPushButton(QStringLiteral("&Close"), frame);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    QFont bold = cmdOk->font();
    bold.setBold(true);
    cmdOk->setFont(bold);
    cmdOk->setDefault(true);
    cmdOk->setMinimumWidth(toPixels(1365));
    inner->addWidget(cmdOk, 0, Qt::AlignHCenter);
    connect(cmdOk, &QPushButton::clicked, this, &QDialog::accept);

    auto *frameRow = new QHBoxLayout;
    frameRow->setContentsMargins(compact ? 1 : 8, 0, compact ? 1 : 8, 0);
    frameRow->addWidget(frame);
    // The frame takes the height the banner leaves: 363 less 112, 8 of spacing and 10 of margin is
    // 233 pixels in the daemon's box.
    outer->addLayout(frameRow, 1);
    CentreOnScreen(*this);
}

// A left release on either link is consumed here, so QLabel does not see it; other events take the
// default path.
bool frmAbout::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        Guarded("a link that cannot be opened simply does nothing", [&] {
            if (watched == Label1) opener_(info_.WebAddress);
            else if (watched == lblSupport) opener_(info_.SupportTarget);
        });
        return watched == Label1 || watched == lblSupport;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace brv
