#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <vector>

#include "core/daemon_ports.h"
#include "core/daemon_state.h"
#include "desktop/link_peers.h"

class QUdpSocket;

namespace brv {

class CWaitNDispatch;
class LogWriter;
class RefusalNotes;
class Scrambler;

// What one Configuration Manager datagram says, read without acting on it.
struct ControlDatagram : ControlFrame {
    // False when the text does not decipher.
    bool Deciphered = false;
};

// Deciphers and splits one datagram. Never throws, whatever the bytes.
ControlDatagram ReadControlDatagram(const QByteArray &datagram, const Scrambler &scrambler);

// What the link's commands call. Each goes through the daemon's own guarded
// path, so a command from the Configuration Manager can do nothing that the
// toolbar could not. An unset action does nothing, except the access test,
// which refuses every sender until it is given.
struct ManagerLinkActions {
    // RunState::StartStop.
    std::function<void(const QString &action)> StartStop;
    // ConfigLoader::Reload: stops processing around the load and starts it
    // again, and never loads on top of a load, a round or a script.
    std::function<void()> Reload;
    // Daemon::EndDaemon: stops processing when it runs, then shuts down.
    std::function<void()> EndDaemon;
    // Daemon::ShutdownDaemon alone: END during a reload must not stop
    // processing under the load's feet.
    std::function<void()> ShutdownDaemon;
    // The access list's verdict on a sender (dotted IPv4 text).
    std::function<bool(const QString &dottedAddress)> IsRemoteAccessGranted;
    // Re-reads the access list (every configuration load calls it).
    std::function<void()> LoadAccessList;
};

// The daemon's end of the Configuration Manager link: one UDP socket on
// REMOTEACCESSPORT, every datagram scrambled whole. Incoming commands are
// acknowledged and carried out; SendManagerMessage reports the daemon's own
// messages and waits for their acknowledgement without stopping the
// program.
class ManagerLink : public QObject, public ManagerLinkPort {
    Q_OBJECT
public:
    // The key's scrambler is used with plain=false always: a datagram is never
    // a line of a plain configuration file, whatever load runs meanwhile.
    ManagerLink(DaemonState &state, LogWriter &log, const Scrambler &scrambler, ManagerLinkActions actions,
                QObject *parent = nullptr);
    ~ManagerLink() override;

    // ManagerLinkPort
    void SendManagerRunState(bool running) override;
    void SendManagerEnd() override;
    void BindRemoteAccessSocket() override;
    void LoadAccessList() override;

    // One of the daemon's messages (the plain body, without its tag): sent
    // while the Configuration Manager counts as connected, then waits for
    // its acknowledgement.
    void SendManagerMessage(const QString &text);

    // The access test, for the wiring once the access list exists.
    void SetAccessCheck(std::function<bool(const QString &dottedAddress)> check);

    // The port the socket is bound to; 0 when it is not bound.
    quint16 LocalPort() const;
    bool IsBound() const;

    // The longest datagram taken as a frame (hex text); real frames are a
    // few dozen characters.
    static constexpr int kMaxDatagramBytes = 2048;
    // Datagrams read but not yet handled; more are dropped with a log line.
    static constexpr int kMaxPendingDatagrams = 64;
    // Datagrams read per readyRead; the rest waits in the kernel's buffer
    // and raises readyRead again on a later pass of the event loop.
    static constexpr int kMaxReadsPerPass = 64;

    // The once-a-minute accounting of refused, oversized and dropped
    // datagrams (tests set its clock).
    RefusalNotes &Notes() { return *notes_; }
    // Tells which senders are this machine (tests give their own list).
    LinkPeers &Peers() { return peers_; }
    // SendManagerMessage calls waiting inside one another; a request that
    // would wait deeper is not answered, so a flood of requests cannot pile
    // nested event loops up until the stack runs out.
    static constexpr int kMaxNestedSends = 4;

private:
    struct Incoming {
        QByteArray Data;
        QString Address;
        quint16 Port = 0;
    };

    void onReadyRead();
    void onSocketError();
    void handleNext();
    void handleDatagram(const Incoming &in);
    // False for a frame that is not well formed.
    bool handleFrame(const Incoming &in);
    void carryOut(const QString &word);
    bool granted(const QString &address) const;
    bool sendFrame(const QString &plain, const QString &address, quint16 port);
    void acknowledgementArrived();
    void endAckWaits();

    DaemonState &state_;
    LogWriter &log_;
    const Scrambler &scrambler_;
    ManagerLinkActions actions_;
    QUdpSocket *socket_ = nullptr;
    // Where the daemon's messages go: the last granted sender's port (its
    // address is state_.ManagerAddress).
    quint16 managerPort_ = 0;
    std::deque<Incoming> pending_;
    RefusalNotes *notes_ = nullptr;
    LinkPeers peers_;
    // The acknowledgement wait, shared by nested sends: an inner send leaves
    // either the flag set or its own wait expired, and the outer ones end at
    // once with that outcome.
    bool ackReceived_ = false;
    std::vector<CWaitNDispatch *> ackWaits_;
    int sendDepth_ = 0;
};

} // namespace brv
