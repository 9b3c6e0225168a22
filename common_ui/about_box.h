#pragma once
// The About box both programs show: a banner, the program's title, version
// and build, the maker's web address as a link, and a close button. The
// texts come from the program that opens it; the box keeps nothing between
// openings.
#include <QDialog>
#include <QSize>
#include <QString>
#include <functional>

class QLabel;
class QPushButton;

namespace brv {

struct AboutInfo {
    QString Caption;
    QString Title;
    QString Version; // the text of lblVersion
    QString Build;   // the text of lblBuild
    QString WebAddress;
    // Optional lines of the monitor's box; empty ones are not shown.
    QString SupportCaption;
    QString SupportTarget; // a mailto: address
    QString Disclaimer;
    // The box's inside and the banner's height, in twips; an empty size is
    // the daemon's box.
    QSize ClientTwips;
    int BannerTwips = 0;
};

// The maker's web site, shown and opened by the link.
inline const QString kMakerWebAddress = QStringLiteral("https://www.corvath.example/brimvale");

// The daemon's texts: "Version v5.6", "Build 5.6.1".
AboutInfo DaemonAboutInfo(int major, int minor, int revision);

class frmAbout : public QDialog {
    Q_OBJECT
public:
    // Opens a link target; the platform's ShellOpen unless a test gives
    // its own. It does nothing where no program opens web pages.
    using Opener = std::function<void(const QString &target)>;

    explicit frmAbout(const AboutInfo &info, QWidget *parent = nullptr, Opener opener = {});

    // The daemon's box: its design size and its banner's height.
    static constexpr int kWidthTwips = 4695;
    static constexpr int kHeightTwips = 5445;
    static constexpr int kBannerTwips = 1680;

    // The controls, named as the rest of the system knows them.
    QWidget *picAbout = nullptr;
    QWidget *fraAbout = nullptr;
    QLabel *lblTitle = nullptr;
    QLabel *lblVersion = nullptr;
    QLabel *lblBuild = nullptr;
    QLabel *Label1 = nullptr;     // the web link
    QLabel *lblSupport = nullptr; // the support link (hidden when not given)
    QLabel *lblDisclaimer = nullptr;
    QPushButton *cmdOk = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    AboutInfo info_;
    Opener opener_;
};

} // namespace brv
