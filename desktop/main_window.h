#pragma once
#include <QMainWindow>

#include "core/daemon_ports.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QStatusBar;
class QTreeWidget;

namespace brv {

// The daemon's main window: the log selector, the log list in its frame
// with the Enable box, and the status bar. It only shows what the core
// tells it through MainWindowPort and LogListPort, and reports the user's
// own clicks as signals; it decides nothing.
class frmMain : public QMainWindow, public MainWindowPort, public LogListPort {
    Q_OBJECT
public:
    explicit frmMain(QWidget *parent = nullptr);
    ~frmMain() override;

    // MainWindowPort
    void SetCaption(const QString &caption) override;
    void SetStatusText(const QString &text) override;
    void SetBusyPointer(bool busy) override;
    void SetInputEnabled(bool enabled) override;
    void ShowMainWindow() override;
    void SetLogColumns(int timestampTwips, int messageTwips) override;
    void SetLogWindowCheckState(int state) override;
    bool SetLogWindowFont(const QString &family) override;
    void SetLogWindowFontSize(double size) override;
    void SetSelectorItems(const QStringList &items) override;
    void SelectSelectorItem(int index) override;
    void UnloadWindows() override;
    bool GetPlacement(int &top, int &left, int &width, int &height) const override;
    void SetPlacement(int top, int left, int width, int height) override;
    bool IsMinimizedOrMaximized() const override;
    bool GetLogColumns(int &timestampTwips, int &messageTwips) const override;

    // LogListPort
    void AddRow(const QString &timestamp, const QString &text, int mType) override;
    void RemoveFirstRow() override;
    int RowCount() const override;
    void Clear() override;
    void SetFrameCaption(const QString &caption) override;

    // The controls, named as the rest of the system knows them.
    QStatusBar *sbStatusBar = nullptr;
    QLabel *sbPanel1 = nullptr;
    QComboBox *cmbSelectLog = nullptr;
    QGroupBox *fraMain = nullptr;
    QCheckBox *chkLogWindow = nullptr;
    QTreeWidget *lvLogwindow = nullptr;

    // The main window's smallest size, in twips.
    static constexpr int kMinWidthTwips = 8070;
    static constexpr int kMinHeightTwips = 2745;

Q_SIGNALS:
    // The user picked an entry of the selector (not a change made by the core).
    void SelectLogClicked(int index);
    // The Enable box changed: 0 unchecked, 1 checked, 2 greyed.
    void LogWindowClicked(int state);

private:
    int busyDepth_ = 0;
};

} // namespace brv
