#pragma once
// The monitor's log: the message bar line, the bounded buffers per Dirsifter
// (slot 0 all lines) and the list on the main window.
#include <QString>

namespace brv {

class Clock;
class frmLogwindow;
class frmMessage;
struct MonitorState;

class MonitorLog {
public:
    // messageBar may be null (a test without one); clock null = wall clock.
    MonitorLog(MonitorState &state, frmLogwindow &window, frmMessage *messageBar, const Clock &clock);

    // One line. source "0" (or empty) is a system line, any other the
    // daemon's 1-based Dirsifter number; number empty counts as "0"; an
    // empty timestamp is now. Every step stands alone: one that fails is
    // skipped.
    void AddLogLine(const QString &source, const QString &message, int mType, const QString &timestamp,
                    const QString &number, const QString &name);
    // The monitor's own line: a system line stamped now.
    void AddSystemLine(const QString &message, int mType) { AddLogLine(QStringLiteral("0"), message, mType, {}, {}, {}); }
    // Rebuilds the list for SelectedLog; name is the Dirsifter's as the
    // selector shows it, empty for "All".
    void RefreshLogView(const QString &name);
    // Rows, error count and every buffer slot emptied; the slots stay.
    void ClearLogWindow();

    void SetMessageBar(frmMessage *bar) { bar_ = bar; }

private:
    MonitorState &state_;
    frmLogwindow &window_;
    frmMessage *bar_;
    const Clock &clock_;
};

} // namespace brv
