#include "monitor/monitor_log.h"

#include <QCheckBox>
#include <QDateTime>
#include <exception>

#include "common/date_time.h"
#include "common/log_buffers.h"
#include "common/log_text.h"
#include "common/number_reader.h"
#include "common_ui/message_bar.h"
#include "monitor/monitor_state.h"
#include "monitor/monitor_window.h"

namespace brv {
namespace {

// The Dirsifter number as the daemon sent it; -1 when it is not a number
// (such a line reaches the bar and the total view, no per-Dirsifter slot).
int slotNumber(const QString &number) {
    bool ok = false;
    const int n = number.trimmed().toInt(&ok);
    return ok ? n : -1;
}

} // namespace

MonitorLog::MonitorLog(MonitorState &state, frmLogwindow &window, frmMessage *messageBar, const Clock &clock)
    : state_(state), window_(window), bar_(messageBar), clock_(clock) {}

void MonitorLog::AddLogLine(const QString &source, const QString &text, int mType, const QString &timestamp,
                            const QString &number, const QString &name) {
    // What arrives here came from outside (a datagram, any caller on the
    // bus): it is shown as the daemon logs it, one line that shows what it holds.
    const QString message = PrintableLogText(text);
    const QString num = number.isEmpty() ? QStringLiteral("0") : PrintableLogText(number);
    const bool systemLine = source.isEmpty() || source == QLatin1String("0");
    QString stamp = PrintableLogText(timestamp);
    if (stamp.isEmpty()) stamp = FormatLogTimestamp(clock_.Now());
    if (mType == 2) state_.ErrorCount = Saturating16Add(state_.ErrorCount, 1);
    if (state_.MessageBarShown && bar_) {
        const QString text = systemLine ? QStringLiteral("[SYS] ") + message
                                        : QStringLiteral("[DS") + num + QStringLiteral("] ") + message;
        bar_->ShowLogLine(state_.ErrorCount, mType, text);
    }
    if (window_.chkLogWindow->checkState() != Qt::Checked) return;

    const int slot = systemLine ? 0 : slotNumber(num);
    const QString typeText = QString::number(mType);
    // A number without a slot (no list yet, or a shorter one) keeps the line
    // out of the per-Dirsifter buffers only.
    if (!systemLine && slot >= 1)
        state_.DirsifterLogBuffers.Add(slot, clsLogging{name, stamp, message, typeText}, state_.LogBufferSize);
    const QString totalText = systemLine ? message : QStringLiteral("[DS") + num + QStringLiteral("] ") + message;
    state_.DirsifterLogBuffers.Add(0, clsLogging{name, stamp, totalText, typeText}, state_.LogBufferSize);
    const int wanted = systemLine ? 0 : slot;
    if (state_.SelectedLog != 0 && state_.SelectedLog != wanted) return;
    const QString shown = state_.SelectedLog == 0 ? totalText : message;
    AppendBoundedRow(window_, state_.LogBufferSize, state_.NextLogRow, stamp, shown, mType);
}

void MonitorLog::RefreshLogView(const QString &name) {
    window_.SetBusy(true);
    window_.ClearRows();
    state_.NextLogRow = 1;
    const int selected = state_.SelectedLog;
    window_.SetFrameCaption(selected == 0 ? QStringLiteral("[Total Log]") : QStringLiteral("[") + name + QStringLiteral("]"));
    // A copy: adding rows redraws, and nothing may hold on to a buffer that a
    // handler could change meanwhile.
    const QList<clsLogging> rows = state_.DirsifterLogBuffers.Slot(selected).Shown(state_.LogBufferSize);
    for (const clsLogging &r : rows)
        AppendBoundedRow(window_, state_.LogBufferSize, state_.NextLogRow, r.Timestamp, r.message, RecordType(r));
    window_.SetBusy(false);
}

void MonitorLog::ClearLogWindow() {
    window_.ClearRows();
    state_.NextLogRow = 1;
    state_.ErrorCount = 0;
    if (bar_) bar_->ShowErrorCount(0);
    state_.DirsifterLogBuffers.ClearAll();
}

} // namespace brv
