#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QHash>
#include <QString>
#include <QTimer>
#include <QUdpSocket>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>

#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "desktop/link_peers.h"

namespace brv {

class AccessList;
class LogWriter;
class RefusalNotes;

// One object of the monitor program on the local (D-Bus) channel. The link
// makes a fresh one per frame and one for a whole Dirsifter list, and drops
// it at once. A failing call throws; what() is the description logged.
class MonitorComObject {
public:
    virtual ~MonitorComObject() = default;
    virtual void Command(const QString &keyword) = 0;
    virtual void SetMessage(const QString &kind, const QString &message, int mType, const QString &timestamp,
                            const QString &dsIndex, const QString &dsName) = 0;
};

// Creates the monitor's object; null or a throw when it cannot be created.
using MonitorComFactory = std::function<std::unique_ptr<MonitorComObject>()>;

// What the link does to the daemon, so tests can fake it.
struct MonitorLinkActions {
    // The run-state switch ("Start", "Stop"); it keeps the menu captions.
    std::function<void(const QString &action)> StartStop;
    // The local channel; empty until there is one, and then every local
    // send fails and is reported like a monitor that cannot be reached.
    MonitorComFactory CreateMonitorObject;
};

// The daemon's end of the remote-monitor link: the UDP socket that monitors
// talk to, the frames it answers with, and the forwarding of log lines to
// the one monitor that spoke last.
class MonitorLink : public QObject, public MonitorLinkPort {
    Q_OBJECT
public:
    // Datagrams waiting for their turn; beyond these, new ones are dropped
    // (and counted) so a flood cannot eat the daemon's memory.
    static constexpr int kMaxQueuedDatagrams = 256;
    static constexpr qint64 kMaxQueuedBytes = 1 << 20;
    // Datagrams read per readyRead; the rest waits in the kernel's buffer
    // and raises readyRead again on a later pass of the event loop.
    static constexpr int kMaxReadsPerPass = 64;
    // The Dirsifter list goes to one sender by datagram at most this often:
    // a CONNECT of a few bytes, whose source UDP cannot vouch for, must not
    // bring back the whole list every time.
    static constexpr std::chrono::milliseconds kListEvery{1000};

    MonitorLink(DaemonState &state, LogWriter &log, AccessList &access, MonitorLinkActions actions,
                QObject *parent = nullptr);
    ~MonitorLink() override;

    // MonitorLinkPort.
    void SendRunState(bool running) override;
    void SendConnectAnswer(bool running) override;
    void SendEnd() override;
    void SendLogLine(const MonitorLogLine &line) override;
    void BindMonitorSocket() override;
    bool MonitorConnectPending() const override { return connectPending_; }

    // One list entry per configured Dirsifter, on the current channel.
    void SendDirsifterList();
    // Datagrams read and waiting for their turn (never above kMaxQueuedDatagrams).
    qsizetype QueuedDatagrams() const { return static_cast<qsizetype>(queue_.size()); }
    // A system error line of the link.
    void LogIpcError(const QString &text);

    void SetActions(MonitorLinkActions actions) { actions_ = std::move(actions); }
    // Where BindMonitorSocket listens: every IPv4 address; tests use loopback.
    void SetBindAddress(const QHostAddress &address) { bindAddress_ = address; }

    // The bound port (0 when not bound); the address and port replies go to.
    quint16 LocalPort() const;
    QHostAddress ReplyAddress() const { return replyAddress_; }
    quint16 ReplyPort() const { return replyPort_; }
    // This machine's address the reply address's last datagram came to, and
    // the one the replies leave from: a monitor takes answers only from the
    // address it dialled.
    QHostAddress ReplySource() const { return replySource_; }

    // The once-a-minute accounting of refused and dropped datagrams (tests
    // set its clock).
    RefusalNotes &Notes() { return *notes_; }
    // Tells which senders are this machine (tests give their own list).
    LinkPeers &Peers() { return peers_; }

private:
    struct Datagram {
        QByteArray Data;
        QHostAddress Sender;
        quint16 Port = 0;
        // The local address it came to (null when the system did not say).
        QHostAddress Destination;
    };

    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError error);
    void scheduleNext();
    void processNext();
    // False for a datagram that no one may be answered for.
    bool isRequest(const Datagram &d);
    // False for a sender the access list refuses, after answering it.
    bool admit(const Datagram &d);
    void receiveMonitorDatagram(const Datagram &d);
    void runAction(const QString &keyword, const QString &action);
    // A frame as a datagram, or its keyword to the monitor's object. False
    // after a failure it has already reported.
    bool sendFrame(const QString &frame, MonitorKeyword keyword);
    bool sendFrame(MonitorKeyword keyword) { return sendFrame(BuildMonitorFrame(keyword), keyword); }
    // Throws on a failed send; false when the reply address lost its access.
    bool sendUdp(const QString &frame);
    // One datagram to `to`:`port` from the local address `from` (any when null).
    qint64 writeFrom(const QByteArray &bytes, const QHostAddress &from, const QHostAddress &to, quint16 port);
    // A failed send: forwarding off first, so this line does not go to the
    // monitor that just failed, then one error line.
    // Runs one send to the monitor: a failure switches the forwarding off
    // and is logged after prefix, as every send reports it.
    void sendGuarded(const QString &prefix, const std::function<void()> &send);
    static void setMessage(MonitorComObject &object, const MonitorLogLine &line);
    void replaceSocket();
    std::unique_ptr<MonitorComObject> createMonitorObject();
    // The list by datagram to `sender` now, or when its second is over.
    void sendListTo(const QHostAddress &sender);
    void sendOwedList();

    DaemonState &state_;
    LogWriter &log_;
    AccessList &access_;
    MonitorLinkActions actions_;
    std::unique_ptr<QUdpSocket> socket_;

    QHostAddress bindAddress_{QHostAddress::AnyIPv4};
    QHostAddress replyAddress_;
    quint16 replyPort_ = 0;
    QHostAddress replySource_;

    std::deque<Datagram> queue_;
    qint64 queuedBytes_ = 0;
    bool scheduled_ = false;
    RefusalNotes *notes_ = nullptr;
    LinkPeers peers_;
    // The monitor at the reply address was answered CONNECT by datagram and
    // has sent nothing since.
    bool connectPending_ = false;
    // The withdrawn-access note is given once per reply address.
    QString withdrawnNoted_;
    // When each sender was last sent the list (by datagram); the sender a
    // list is owed to once its second is over, and the timer for it.
    QHash<QString, Clock::Monotonic> listSent_;
    QString listOwedTo_;
    QTimer listTimer_;
};

} // namespace brv
