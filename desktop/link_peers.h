#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>

#include "common/date_time.h"

namespace brv {

// Who a datagram on one of the daemon's UDP links may be from. UDP senders
// cost nothing to forge, and both links answer whatever address and port a
// datagram names: a datagram that names this machine at the link's own port
// would make the link talk to itself, and one that names a broadcast or
// multicast group would make it talk to a whole network.
class LinkPeers {
public:
    // This machine's addresses as its interfaces list them now, with their
    // broadcast addresses; tests give their own.
    struct Addresses {
        QList<QHostAddress> Local;
        QList<QHostAddress> Broadcast;
    };
    using Source = std::function<Addresses()>;

    // Addresses are looked up again at most once a second, so a flood
    // costs no more than that; an address added since is found at the
    // next look-up.
    static constexpr qint64 kRefreshMs = 1000;

    // clock: its monotonic reading spaces the look-ups.
    explicit LinkPeers(const Clock &clock);

    // An address of this machine: every loopback address (all of
    // 127.0.0.0/8 and ::1), the unspecified address, and each interface's.
    bool IsThisHost(const QHostAddress &address);
    // True when no answer may ever go to this sender: this machine at the
    // link's own port, or a broadcast or multicast source, which no real
    // peer has.
    bool IsLoopSource(const QHostAddress &address, quint16 port, quint16 ownPort);

    void SetSource(Source source);

private:
    const Addresses &addresses();

    const Clock &clock_;
    Source source_;
    Addresses cached_;
    qint64 cachedAt_ = -1;
};

} // namespace brv
