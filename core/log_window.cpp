#include "core/log_window.h"

#include <algorithm>

#include "common/guard.h"

namespace brv {

LogWindow::LogWindow(DaemonState &state, DaemonPorts &ports) : state_(state), ports_(ports) { RecreateBuffers(); }

LogWindow::~LogWindow() { withdrawCatchUp(); }

void LogWindow::withdrawCatchUp() {
    if (!behind_) return;
    LogListPort *list = behind_;
    behind_ = nullptr;
    Guarded("the list only loses its catch-up; the log keeps every line", [&] { list->RowsBehind({}); });
}

void LogWindow::fallBehind() {
    if (behind_ == &list()) return;
    withdrawCatchUp();
    behind_ = &list();
    list().RowsBehind([this] { CatchUpRows(); });
}

void LogWindow::CatchUpRows() {
    if (!behind_) return;
    // A list swapped since is not the one that fell behind.
    if (behind_ != &list()) {
        withdrawCatchUp();
        return;
    }
    behind_ = nullptr;
    refill();
}

void LogWindow::RecreateBuffers() {
    dirsifterBuffers_.Reset(state_.DirsifterCount + 2);
}

void LogWindow::ReleaseBuffers() {
    Guarded("a catch-up that fails leaves the list with the rows it has", [&] { CatchUpRows(); });
    dirsifterBuffers_.Reset(0);
    totalBuffer_.Clear();
}

QString LogWindow::totalViewText(int n, const QString &message) {
    if (n >= totalPrefixes_.size()) totalPrefixes_.resize(n + 1);
    QString &prefix = totalPrefixes_[n];
    if (prefix.isEmpty()) prefix = TotalViewText(n, QString());
    QString text;
    text.reserve(prefix.size() + message.size());
    text.append(prefix).append(message);
    return text;
}

void LogWindow::AddLogLine(const QString &kind, const QString &message, int mType, const QString &timestamp,
                           int dsIndex) {
    const bool dsLine = kind != QLatin1String("S");
    const int n = dsIndex + 1;
    const int size = state_.LogBufferSize;
    const QString type = TypeText(mType);
    if (dsLine) {
        // A line never gets lost for want of a slot: a Dirsifter beyond the
        // array (a table that grew since the buffers were made) gets one.
        if (n < 0) return;
        dirsifterBuffers_.EnsureSlot(n);
        dirsifterBuffers_.Add(n, clsLogging{QString(), timestamp, message, type}, size);
    }
    const QString totalText = dsLine ? totalViewText(n, message) : message;
    totalBuffer_.Add(clsLogging{QString(), timestamp, totalText, type}, size);

    const bool shown = state_.SelectedLog == 0 || (dsLine && state_.SelectedLog == n);
    if (!shown) return;
    if (!list().RowsSeen()) {
        // Adding and removing rows nobody sees was most of a busy round's
        // logging; the view's buffer holds exactly the rows the list would.
        fallBehind();
        const LogBuffer &view = state_.SelectedLog == 0 ? totalBuffer_ : dirsifterBuffers_.Slot(n);
        state_.NextLogRow = static_cast<int>(std::min<qsizetype>(view.Count(), EffectiveBufferSize(size))) + 1;
        return;
    }
    if (behind_) {
        // Seen again without having been brought in: the buffer has this line too.
        CatchUpRows();
        return;
    }
    const QString rowText = state_.SelectedLog == 0 ? totalText : message;
    AppendBoundedRow(list(), size, state_.NextLogRow, timestamp, rowText, mType);
}

void LogWindow::RefillLogWindow() {
    MainWindowPort &window = *ports_.MainWindow;
    // Whatever happens inside, the window is enabled again and the pointer
    // restored: a refill that stops part-way keeps the rows it has added.
    Guarded("a window that cannot be disabled is refilled all the same", [&] { window.SetInputEnabled(false); });
    bool busy = false;
    Guarded("a refill that stops part-way keeps the rows it has added", [&] {
        window.SetBusyPointer(true);
        busy = true;
        refill();
    });
    Guarded("a window left disabled is cosmetic; the log goes on", [&] { window.SetInputEnabled(true); });
    Guarded("a pointer left busy is cosmetic; the log goes on", [&] { if (busy) window.SetBusyPointer(false); });
}

void LogWindow::refill() {
    // Whatever the list held before, it is now rebuilt from the buffer.
    withdrawCatchUp();
    QList<clsLogging> shown;
    const int selected = state_.SelectedLog;
    if (selected != 0) {
        // A view without a record behind it (no selection, or a table that
        // shrank) changes nothing.
        const int index = selected - 1;
        if (index < 0 || index >= state_.Dirsifters.size()) return;
        list().SetFrameCaption(QStringLiteral("[") + state_.Dirsifters.at(index).SectionName + QStringLiteral("]"));
        dirsifterBuffers_.EnsureSlot(selected);
        shown = dirsifterBuffers_.Slot(selected).Shown(state_.LogBufferSize);
    } else {
        list().SetFrameCaption(QStringLiteral("[Total Log]"));
        shown = totalBuffer_.Shown(state_.LogBufferSize);
    }
    list().Clear();
    state_.NextLogRow = 1;
    // `shown` is a copy: nothing the list does can pull records from under
    // this loop.
    for (const clsLogging &r : shown)
        AppendBoundedRow(list(), state_.LogBufferSize, state_.NextLogRow, r.Timestamp, r.message, RecordType(r));
}

void LogWindow::ClearLogWindow() {
    withdrawCatchUp();
    list().Clear();
    state_.NextLogRow = 1;
    state_.ErrorCount = 0;
    Guarded("the bar's count is cosmetic: the log is cleared all the same",
            [&] { ports_.MessageBar->ShowErrorCount(0); });
    totalBuffer_.Clear();
    dirsifterBuffers_.ClearAll();
}

} // namespace brv
