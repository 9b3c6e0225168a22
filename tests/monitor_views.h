#pragma once
// What the monitor's window shows, read the way a user reads it.
#include <QComboBox>
#include <QStringList>

#include "monitor/monitor_window.h"

namespace brv::test {

// One column of every row of the log list, top to bottom.
inline QStringList ShownRows(frmLogwindow &window, int column = 1) {
    QStringList out;
    for (int i = 0; i < window.RowCount(); ++i) out << window.RowText(i, column);
    return out;
}

// The log selector's entries, "All" first.
inline QStringList SelectorEntries(frmLogwindow &window) {
    QStringList out;
    for (int i = 0; i < window.cmbSelectLog->count(); ++i) out << window.cmbSelectLog->itemText(i);
    return out;
}

} // namespace brv::test
