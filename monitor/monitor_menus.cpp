/*
 * Builds two popup menus and passes each action's trigger on as a signal of this object, so a
 * receiver connects to the object and not to the actions.
 */
#include "monitor/monitor_menus.h"

#include <QAction>
#include <QMenu>

namespace brv {

frmMenus::frmMenus(QObject *parent) : QObject(parent) {
    // A QMenu takes only a widget as parent and this object is none, so the destructor deletes
    // both menus.
    MnuLogWIndow = new QMenu(QStringLiteral("LogWindow"));
    mnuClear = MnuLogWIndow->addAction(QStringLiteral("&Clear"));
    mnuBuffersize = MnuLogWIndow->addAction(QStringLiteral("&Buffersize"));
    mnuMB = new QMenu(QStringLiteral("MessageBar"));
    mnuOnTop = mnuMB->addAction(QStringLiteral("AlwaysOnTop"));
    mnuOnTop->setCheckable(true);
    connect(mnuClear, &QAction::triggered, this, &frmMenus::ClearClicked);
    connect(mnuBuffersize, &QAction::triggered, this, &frmMenus::BuffersizeClicked);
    connect(mnuOnTop, &QAction::triggered, this, &frmMenus::OnTopClicked);
}

frmMenus::~frmMenus() {
    delete MnuLogWIndow;
    delete mnuMB;
}

void frmMenus::ShowLogWindowMenu(const QPoint &globalPos) { MnuLogWIndow->popup(globalPos); }
void frmMenus::ShowMessageBarMenu(const QPoint &globalPos) { mnuMB->popup(globalPos); }

} // namespace brv
