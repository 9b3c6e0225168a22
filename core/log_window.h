#pragma once
#include <QString>

#include "common/log_buffers.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "core/log_buffers_step.h"

namespace brv {

// The daemon's log buffers and its log list: the per-Dirsifter buffers, the
// buffer of all lines, and the list rows shown for the selected view. The
// list itself is the main window's, reached through LogListPort.
class LogWindow : public LogBuffers {
public:
    LogWindow(DaemonState &state, DaemonPorts &ports);
    ~LogWindow() override;
    LogWindow(const LogWindow &) = delete;
    LogWindow &operator=(const LogWindow &) = delete;

    // The log-window step of WriteLog (the writer calls it only while the
    // log window is enabled). dsIndex is the resolved 0-based table index.
    void AddLogLine(const QString &kind, const QString &message, int mType, const QString &timestamp,
                    int dsIndex) override;

    // Rebuilds the list for state.SelectedLog from its buffer.
    void RefillLogWindow();
    // Empties the list, every buffer and the error count.
    void ClearLogWindow();
    // New, empty buffers for the loaded table: slots 0 to DirsifterCount + 1.
    void RecreateBuffers();
    // Everything gone; used by the shutdown after its last line.
    void ReleaseBuffers();
    // Brings a list that was left behind in line with its buffer: the lines
    // it missed in one step (a refill when they are more than it shows);
    // nothing when it is current.
    void CatchUpRows();

    const LogBufferSet &DirsifterLogBuffers() const { return dirsifterBuffers_; }
    const LogBuffer &TotalLogBuffer() const { return totalBuffer_; }

private:
    LogListPort &list() { return *ports_.LogList; }
    void refill();
    // The list stops being kept up to date; it hears so once.
    void fallBehind();
    void withdrawCatchUp();
    // TotalViewText(n, message), with the "[DSn] " part made once per n.
    QString totalViewText(int n, const QString &message);

    DaemonState &state_;
    DaemonPorts &ports_;
    LogBufferSet dirsifterBuffers_;
    LogBuffer totalBuffer_;
    QList<QString> totalPrefixes_;
    // The buffer of the view the list shows.
    const LogBuffer &viewBuffer();
    // The list whose rows were left for later, while it is behind, and how
    // many lines of its view it missed (counted up to one more than it shows).
    LogListPort *behind_ = nullptr;
    int missed_ = 0;
};

} // namespace brv
