#pragma once
// The monitor's end of the monitor link: connecting to a daemon and
// disconnecting, the daemon's replies and log lines, and the requests that
// start and stop its processing. Two channels: UDP datagrams to the daemon's
// monitor port, or the daemon's object on the session bus (UseIPC), reached
// through a hook the bus side fills in.
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>

#include "common/link_frames.h"

class QUdpSocket;

namespace brv {

class MonitorLog;
class MonitorSettings;
class frmLogwindow;
struct MonitorState;

class MonitorLinkClient : public QObject {
    Q_OBJECT
public:
    // Datagrams read and waiting for their turn. When these are reached the
    // socket is not read on: the rest waits in the kernel's buffer, so a
    // burst of log lines or a long Dirsifter list arrives whole and in order,
    // and a flood cannot eat the monitor's memory.
    static constexpr int kMaxQueuedDatagrams = 4096;
    static constexpr qint64 kMaxQueuedBytes = 4 << 20;
    // Datagrams read in one go, strangers' included, before the event loop
    // gets its turn.
    static constexpr int kMaxReadsPerPass = 1024;
    // How long one batch of frames may hold the window before clicks and
    // redraws run.
    static constexpr int kBatchMilliseconds = 40;
    // Asked of the kernel for the socket's receive buffer (it may grant less).
    static constexpr int kReceiveBufferBytes = 2 << 20;
    // Requests held while the daemon's host name is being looked up.
    static constexpr int kMaxPendingSends = 16;
    // Selector entries beyond a 16-bit count are ignored.
    static constexpr int kMaxDirsifterSlots = 32767;

    // One request to the daemon's bus object: "CONNECT", "START", "STOP",
    // "STOPD" or "STARTD", and this computer's name. Throws (what() is the
    // description) when the object cannot be created or called.
    using DaemonCommandFn = std::function<void(const QString &commandId, const QString &clientId)>;

    MonitorLinkClient(MonitorState &state, frmLogwindow &window, MonitorLog &log, MonitorSettings &settings,
                      QObject *parent = nullptr);
    ~MonitorLinkClient() override;

    // The bus channel; unset, every request over it fails as a daemon
    // object that cannot be created.
    void SetDaemonCommand(DaemonCommandFn fn) { daemonCommand_ = std::move(fn); }

    // Connects when not Connected, else disconnects. Throws on a port
    // beyond 16 bits (before anything changed) or a failing bus request.
    void ToggleConnection();
    // A request on the current channel: a frame over UDP, the keyword to
    // the daemon's bus object.
    void SendRequest(MonitorKeyword keyword);
    // One datagram to the daemon; every failure is ignored.
    void SendToDaemon(const QString &text);
    // One datagram from the daemon, as the socket delivers it.
    void HandleDatagram(const QByteArray &data);
    // The socket's error event: the link is down, the socket closed.
    void HandleSocketError();

    // The bus side's entry points (the monitor's own bus object calls
    // these; each traps its own errors and reports them as a system line).
    void IpcCommand(const QString &commandId);
    void IpcSetMessage(const QString &mType, const QString &message, int status, const QString &modTimeStamp,
                       const QString &dsIndex, const QString &dsName);

    // The local port the socket is bound to (0 when not bound).
    quint16 LocalPort() const;
    // The address datagrams go to once the host is looked up.
    QHostAddress DaemonAddress() const { return daemonAddress_; }
    // The daemon said END: nothing but an answer to a new connect brings
    // the link up again.
    bool DaemonEnded() const { return daemonEnded_; }

private:
    // The channel a reply or a line came by.
    enum class Channel { Udp, Bus };

    void connectLink();
    void disconnectLink();
    void setupUdpSocket();
    void closeSocket();
    void linkDown();
    void linkUp();
    void addDirsifterEntry(const QString &name);
    void clearDirsifterList();
    // One reply keyword of the daemon (its text as received), from either
    // channel: what it does to the link. Throws what a request throws.
    void receiveReply(const QString &keywordText, Channel channel);
    // One log line, or one entry of the Dirsifter list ("-1"), from either
    // channel.
    void receiveLine(const QString &dsIndex, const QString &message, int status, const QString &modTimeStamp,
                     const QString &dsName, Channel channel);
    void daemonCommand(const QString &commandId);
    void readPending();
    void scheduleProcessing();
    void processQueue();
    bool queueHasRoom() const;
    void writeNow(const QString &text);
    void lookupHost();

    MonitorState &state_;
    frmLogwindow &window_;
    MonitorLog &log_;
    MonitorSettings &settings_;
    DaemonCommandFn daemonCommand_;
    QUdpSocket *socket_ = nullptr;
    QHostAddress daemonAddress_;
    bool lookupPending_ = false;
    int lookupGeneration_ = 0;
    QList<QString> pendingSends_;
    std::deque<QByteArray> queue_;
    qint64 queuedBytes_ = 0;
    bool processScheduled_ = false;
    // The queue was full and datagrams were left in the kernel's buffer.
    bool readingPaused_ = false;
    bool daemonEnded_ = false;
    // The names of the daemon's Dirsifter list, as received: a datagram is
    // read with them, so a name holding the field separator comes out whole.
    QStringList dirsifterNames_;
};

} // namespace brv
