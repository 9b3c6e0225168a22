#pragma once
// The monitor program's own state: the link flags, the connection settings,
// the host history and the log view's counters. One object, owned by the
// program and passed by reference; a test makes a fresh one.
#include <QString>
#include <array>

#include "common/log_buffers.h"

namespace brv {

inline const QString kMonitorRegistryKey = QStringLiteral("Software\\Corvath\\Brimvale\\BrimvaleMon");
inline const QString kMonitorHistoryKey = QStringLiteral("Software\\Corvath\\Brimvale\\BrimvaleMon\\History");

struct MonitorVersion {
    int Major = 0;
    int Minor = 0;
    int Revision = 0;
    // "major.minor.revision", as the main window's caption shows it.
    QString BuildText() const {
        return QString::number(Major) + QLatin1Char('.') + QString::number(Minor) + QLatin1Char('.') +
               QString::number(Revision);
    }
};

struct MonitorState {
    MonitorVersion Version;

    // False until start-up has passed the single-instance test.
    bool FirstInstance = false;
    // The link counts as up from the daemon's first reply.
    bool Connected = false;
    // Reach a daemon on this computer over the session bus instead of UDP.
    bool UseIPC = false;
    int DefaultPort = 4455;
    QString DaemonHost;
    int DaemonPort = 0;
    bool AutoConnect = false;
    QString AutoConnectHost;
    // Slot 0 newest; 0..9 shown and stored, 10 only takes the host pushed
    // out of slot 9 and is never stored.
    std::array<QString, 11> HostHistory;
    QString ManagerVersionText = QStringLiteral("5.6");

    int LogBufferSize = 75;
    bool MessageBarShown = false;
    int SelectedLog = 0;
    int NextLogRow = 1;
    int ErrorCount = 0;
    // Slot 0 all lines, slot k the k-th Dirsifter entry of the selector;
    // no slot at all before the first connect.
    LogBufferSet DirsifterLogBuffers;
};

} // namespace brv
