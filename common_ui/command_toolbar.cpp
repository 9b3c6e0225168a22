/*
 * Builds the fixed toolbars at the top of a main window. Each entry becomes an action or a
 * separator in entries_, in order, which Button searches by key and ButtonAt indexes by place. A
 * triggered action goes through Click, which code may also call directly, and leaves as the
 * Clicked signal.
 */
#include "common_ui/command_toolbar.h"

#include <QAction>
#include <QMainWindow>

#include "common_ui/toolbar_picture.h"

namespace brv {
namespace {

void makeFixed(QToolBar &bar, const QString &name) {
    bar.setObjectName(name);
    bar.setMovable(false);
    bar.setFloatable(false);
}

} // namespace

CommandToolbar::CommandToolbar(const QString &name, std::initializer_list<ToolbarEntry> entries,
                               QMainWindow &window)
    : QToolBar(name, &window) {
    makeFixed(*this, name);
    setIconSize(QSize(20, 20));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (const ToolbarEntry &b : entries) {
        const QString key = QString::fromLatin1(b.Key);
        if (key.isEmpty()) {
            entries_ << addSeparator();
            continue;
        }
        const QString tip = QString::fromLatin1(b.Tooltip);
        QAction *a = addAction(ToolbarPicture(key), tip);
        a->setObjectName(QStringLiteral("tb_") + key);
        a->setData(key);
        a->setToolTip(tip);
        connect(a, &QAction::triggered, this, [this, key] { Click(key); });
        entries_ << a;
    }
    window.addToolBar(Qt::TopToolBarArea, this);
    window.addToolBarBreak(Qt::TopToolBarArea);
}

QAction *CommandToolbar::Button(const QString &key) const {
    // A separator's unset data reads as an empty string, so an empty key would otherwise find the
    // first separator.
    if (key.isEmpty()) return nullptr;
    for (QAction *a : entries_)
        if (a->data().toString() == key) return a;
    return nullptr;
}

// With a button, a separator and a button, place 3 is the second button; 0 and 4 give null.
QAction *CommandToolbar::ButtonAt(int index) const {
    return index >= 1 && index <= entries_.size() ? entries_.at(index - 1) : nullptr;
}

void CommandToolbar::Click(const QString &key) {
    // Only a greyed button stops the signal; a key without a button is still emitted.
    QAction *a = Button(key);
    if (a && !a->isEnabled()) return; // a greyed button is not clickable
    Q_EMIT Clicked(key);
}

QToolBar *AddHolderToolbar(const QString &name, QWidget *row, QMainWindow &window) {
    auto *bar = new QToolBar(name, &window);
    makeFixed(*bar, name);
    bar->addWidget(row);
    window.addToolBar(Qt::TopToolBarArea, bar);
    return bar;
}

} // namespace brv
