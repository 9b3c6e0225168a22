#pragma once
// The toolbars both main windows put at their top: a row of picture
// buttons reached by key or by place, and a row holding the selectors.
#include <QList>
#include <QString>
#include <QToolBar>
#include <initializer_list>

class QAction;
class QMainWindow;

namespace brv {

struct ToolbarEntry {
    const char *Key; // empty for a separator
    const char *Tooltip;
};

class CommandToolbar : public QToolBar {
    Q_OBJECT
public:
    // A fixed toolbar named `name` with one button or separator per entry,
    // in order, added to the top of `window`, which then starts a new row.
    // Each button shows ToolbarPicture(key) and carries its key as its data.
    CommandToolbar(const QString &name, std::initializer_list<ToolbarEntry> entries, QMainWindow &window);

    // A button by key; null for a separator or an unknown key.
    QAction *Button(const QString &key) const;
    // Any entry by its place counted from 1, separators included; code
    // reaches buttons by place, so the separators count.
    QAction *ButtonAt(int index) const;
    // A click on a button: reports its key unless the button is greyed.
    void Click(const QString &key);

Q_SIGNALS:
    void Clicked(const QString &key);

private:
    QList<QAction *> entries_;
};

// A fixed toolbar named `name` below the others at the top of `window`,
// holding `row` (the selectors and their labels).
QToolBar *AddHolderToolbar(const QString &name, QWidget *row, QMainWindow &window);

} // namespace brv
