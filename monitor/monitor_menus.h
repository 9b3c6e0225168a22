#pragma once
// The monitor's two popup menus: "LogWindow" over the log list and
// "MessageBar" over the message bar.
#include <QObject>
#include <QPoint>

class QAction;
class QMenu;

namespace brv {

class frmMenus : public QObject {
    Q_OBJECT
public:
    explicit frmMenus(QObject *parent = nullptr);
    ~frmMenus() override;

    void ShowLogWindowMenu(const QPoint &globalPos);
    void ShowMessageBarMenu(const QPoint &globalPos);

    QMenu *MnuLogWIndow = nullptr;
    QAction *mnuClear = nullptr;
    QAction *mnuBuffersize = nullptr;
    QMenu *mnuMB = nullptr;
    QAction *mnuOnTop = nullptr;

Q_SIGNALS:
    void ClearClicked();
    void BuffersizeClicked();
    // The new check of "AlwaysOnTop".
    void OnTopClicked(bool checked);
};

} // namespace brv
