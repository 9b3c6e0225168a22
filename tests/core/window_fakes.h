/*
 * The fakes override part of the null ports and keep what they are given in public fields, which a
 * test reads back or sets beforehand. The getters answer from the same fields the setters fill, so
 * a placement set by the core is the one it later gets. Two callbacks let a test act in the middle
 * of a call.
 */
#pragma once
// Stand-ins for the main window, its log list and the message bar, recording
// what the core asks of them.
#include <QList>
#include <QStringList>
#include <functional>

#include "core/daemon_ports.h"
#include "core/null_ports.h"

namespace brv::test {

struct Row {
    QString timestamp, text;
    int mType;
};

class FakeLogList : public NullLogList {
public:
    void AddRow(const QString &ts, const QString &text, int mType) override { rows.append({ts, text, mType}); }
    void RemoveFirstRow() override {
        // QList::removeFirst must not be called on an empty list, so a removal without rows does
        // nothing.
        if (!rows.isEmpty()) rows.removeFirst();
    }
    int RowCount() const override { return static_cast<int>(rows.size()); }
    void Clear() override { rows.clear(); }
    void SetFrameCaption(const QString &c) override { caption = c; }
    QStringList texts() const {
        QStringList t;
        for (const Row &r : rows) t << r.text;
        return t;
    }
    QList<Row> rows;
    QString caption;
};

class FakeMainWindow : public NullMainWindow {
public:
    void SetStatusText(const QString &t) override {
        statusTexts << t;
        if (onStatus) onStatus(t);
    }
    // A depth, not a flag: matched calls end at 0, and a missing or surplus release shows as a
    // positive or negative rest.
    void SetBusyPointer(bool busy) override { busyDepth += busy ? 1 : -1; }
    void SetInputEnabled(bool e) override { inputEnabled = e; }
    void SetLogColumns(int a, int b) override { col1 = a; col2 = b; }
    bool GetLogColumns(int &a, int &b) const override {
        // Without a window the caller's variables stay untouched and false is returned.
        if (!hasWindow) return false;
        a = col1;
        b = col2;
        return true;
    }
    void SetSelectorItems(const QStringList &items) override {
        selector = items;
        // Runs after the items are stored, so the callback already sees the new list.
        if (onSelector) onSelector();
    }
    void SelectSelectorItem(int i) override { selected = i; }
    bool GetPlacement(int &t, int &l, int &w, int &h) const override {
        if (!hasWindow) return false;
        t = top; l = left; w = width; h = height;
        return true;
    }
    void SetPlacement(int t, int l, int w, int h) override {
        top = t; left = l; width = w; height = h;
        ++placements;
    }
    bool IsMinimizedOrMaximized() const override { return minimized; }

    bool hasWindow = true, minimized = false, inputEnabled = true;
    int busyDepth = 0, col1 = -1, col2 = -1, selected = -1, placements = 0;
    int top = -1, left = -1, width = -1, height = -1;
    QStringList statusTexts, selector;
    std::function<void(const QString &)> onStatus;
    std::function<void()> onSelector;
};

class FakeMessageBar : public NullMessageBar {
public:
    void ShowErrorCount(int n) override { errorLabels << n; }
    QList<int> errorLabels;
};

} // namespace brv::test
