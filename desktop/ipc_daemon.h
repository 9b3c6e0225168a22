#pragma once
#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "common/ipc_names.h"
#include "core/daemon_ports.h"
#include "core/daemon_state.h"

namespace brv {

class LogWriter;

// Bounds on what a local caller hands over: a longer text is cut, with one
// log line, so a huge argument cannot swell the log or the daemon's memory.
inline constexpr qsizetype kMaxSetMessageText = 64 * 1024;
inline constexpr qsizetype kMaxSetMessageTimestamp = 255;

// A caller's name as it goes into log lines: one line, of a sane length.
QString CleanClientId(const QString &id);
// text cut to at most max characters; *cut (when given) tells whether
// anything was left off.
QString BoundIpcText(const QString &text, qsizetype max, bool *cut = nullptr);
// The lines SetMessage logs for one (bounded) text: split at every CRLF,
// without the empty rest after a final CRLF.
QStringList SetMessageLines(const QString &text);

// What the class does to the daemon, so tests can fake it.
struct IpcDaemonActions {
    // RunState::StartStop; it keeps the menu captions. Its failures reach
    // the caller here, which reports them.
    std::function<void(const QString &action)> StartStop;
    // MonitorLink::SendDirsifterList.
    std::function<void()> SendDirsifterList;
};

// Local programs (the monitor, on the same computer and user) use this
// class instead of the UDP monitor link: Command carries the link's
// requests, SetMessage writes lines into the log of the current Dirsifter.
// The class has no state of its own; it works on the daemon's.
class IpcDaemon : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "brvd.IPCdaemon")
public:
    IpcDaemon(DaemonState &state, DaemonPorts &ports, LogWriter &log, IpcDaemonActions actions,
              QDBusConnection connection = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~IpcDaemon() override;

    // Offers the class under `service` (default "brvd.IPCdaemon" plus the
    // test suffix). Without a session bus, or with the name taken, the
    // daemon goes on without the class and logs one line; false then.
    bool Register(const QString &service = QString());
    void Unregister();
    bool IsRegistered() const { return registered_; }

    void SetActions(IpcDaemonActions actions) { actions_ = std::move(actions); }

public Q_SLOTS:
    // Each is a boundary: nothing escapes to the bus or the event loop.
    Q_SCRIPTABLE bool SetMessage(qint16 iType, const QString &iText, const QString &iTimestamp);
    Q_SCRIPTABLE void Command(const QString &CommandID, const QString &ClientID);

private:
    void command(const QString &commandId, const QString &clientId);
    void logReceived(MonitorKeyword request, const QString &clientId);

    DaemonState &state_;
    DaemonPorts &ports_;
    LogWriter &log_;
    IpcDaemonActions actions_;
    QDBusConnection connection_;
    QString service_;
    bool registered_ = false;
};

} // namespace brv
