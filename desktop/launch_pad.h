#pragma once
// The launch pad: a small borderless picture that floats on the desktop.
// The user picks a Dirsifter in its context menu and drops files on it; they
// are copied (moved with Shift held) into that Dirsifter's ScanDirectory and
// the Dirsifter is made due at once. A tip window just above the pad shows
// the hint or the chosen Dirsifter's name. Place and always-on-top setting
// are kept in the daemon's registry key.
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "common/registry_store.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"

class QLabel;
class QMenu;
class QMimeData;

namespace brv {

class Clock;
class LogWriter;

// The pad menu's command ids.
namespace LaunchPadCommand {
constexpr int ShowInfo = 0x6000;
constexpr int HideInfo = 0x6001;
constexpr int AlwaysOnTop = 0x6002;
constexpr int Separator = 0x6003;
constexpr int OpenScanDirectory = 0x6004;
// Dirsifter i is FirstDirsifter + i.
constexpr int FirstDirsifter = 0x600A;
} // namespace LaunchPadCommand

struct LaunchPadMenuItem {
    int Id = 0;
    QString Caption; // empty for a separator
    bool Checkable = false;
    bool Checked = false;
};

// The menu as the shared state asks for it, in order.
QList<LaunchPadMenuItem> LaunchPadMenuItems(const DaemonState &state);

// The tip window.
class frmLPinfo : public QWidget {
    Q_OBJECT
public:
    explicit frmLPinfo(QWidget *parent = nullptr);
    static const QString kHintText;
    QLabel *lblLPinfo = nullptr;
};

class frmLaunchPad : public QWidget, public LaunchPadPort {
    Q_OBJECT
public:
    // Chooses an entry of a shown menu: its command id, 0 when the menu
    // closed without a choice. The default opens the menu at globalPos.
    using MenuChooser = std::function<int(QMenu &menu, const QPoint &globalPos)>;

    frmLaunchPad(DaemonState &state, LogWriter &log, const Clock &clock, RegistryStore store,
                 QWidget *parent = nullptr);
    ~frmLaunchPad() override;

    // LaunchPadPort: load (once) and show; save the place and close.
    void ShowLaunchPad() override;
    void UnloadLaunchPad() override;
    bool Loaded() const { return loaded_; }

    // Builds, shows and carries out the menu at (x, y), pixels inside window.
    void ShowLaunchPadMenu(int x, int y, QWidget *window);
    // Fills `menu` (emptied first); each action's data is its command id.
    void BuildLaunchPadMenu(QMenu &menu) const;
    // What choosing one command does.
    void LaunchPadMenuCommand(int id);

    // The effect a drag over the pad is given: 0 none, 1 copy, 2 move.
    int LaunchPadDragOver(const QMimeData *data, Qt::DropActions allowed, bool shift);
    // Carries a drop out; false when it was refused.
    bool LaunchPadDragDrop(const QMimeData *data);
    bool LaunchPadDragDrop(const QStringList &paths);

    // 0 the built-in picture, else the image of the pad's list (1 no
    // Dirsifter chosen, 2 ready, 3 a drop is handled).
    int Picture() const { return picture_; }
    // The tip is loaded (prepared) and not closed by "Hide Info".
    bool InfoLoaded() const { return infoLoaded_; }
    frmLPinfo &info() { return *info_; }
    QString InfoText() const;

    // Test seams: the menu's chooser, opening a folder.
    void SetMenuChooser(MenuChooser chooser) { chooser_ = std::move(chooser); }
    void SetOpenFolder(std::function<void(const QString &)> open) { openFolder_ = std::move(open); }

    QLabel *picLP = nullptr;

    static constexpr int kPictureSize = 45;
    static const QString kToolTip;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void loadPad();
    void prepareInfo();
    void placeInfo();
    void showInfo();
    void closeInfo();
    void setTopmost(bool topmost);
    void setInfoText(const QString &text);
    void showPicture(int image);
    void padMouse(QEvent *event);
    void padDrag(QEvent *event);
    QString read(const QString &name) const;
    void write(const QString &name, const QString &value);
    static void setStaysOnTop(QWidget &w, bool onTop);

    DaemonState &state_;
    LogWriter &log_;
    const Clock &clock_;
    RegistryStore store_;
    frmLPinfo *info_ = nullptr; // owned: deleted with the pad
    MenuChooser chooser_;
    std::function<void(const QString &)> openFolder_;
    bool loaded_ = false;
    bool infoLoaded_ = false;
    int picture_ = 0;
    QPixmap images_[4];
    // The drag of the pad: where the left button went down inside picLP,
    // in pixels; -1 while no drag is under way.
    int dragX_ = -1, dragY_ = -1;
    bool inMenu_ = false;
};

} // namespace brv
