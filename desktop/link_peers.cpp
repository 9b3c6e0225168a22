#include "desktop/link_peers.h"

#include <QNetworkInterface>

#include "common/guard.h"

namespace brv {
namespace {

// The plain IPv4 form of an IPv4-mapped IPv6 address, so either form of
// one address compares equal.
QHostAddress plain(const QHostAddress &address) {
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4) : address;
}

LinkPeers::Addresses interfaceAddresses() {
    LinkPeers::Addresses out;
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry &e : i.addressEntries()) {
            out.Local << plain(e.ip());
            if (!e.broadcast().isNull()) out.Broadcast << plain(e.broadcast());
        }
    }
    return out;
}

bool contains(const QList<QHostAddress> &list, const QHostAddress &address) {
    for (const QHostAddress &a : list)
        if (a.isEqual(address, QHostAddress::TolerantConversion)) return true;
    return false;
}

} // namespace

LinkPeers::LinkPeers(const Clock &clock) : clock_(clock), source_(interfaceAddresses) {}

void LinkPeers::SetSource(Source source) {
    source_ = std::move(source);
    cachedAt_ = -1;
}

const LinkPeers::Addresses &LinkPeers::addresses() {
    const qint64 now = clock_.MonotonicMs();
    if (cachedAt_ < 0 || now - cachedAt_ >= kRefreshMs) {
        cached_ = Addresses{};
        Guarded("no addresses known is the safe answer", [&] {
            if (source_) cached_ = source_();
        });
        cachedAt_ = now;
    }
    return cached_;
}

bool LinkPeers::IsThisHost(const QHostAddress &address) {
    const QHostAddress a = plain(address);
    // The whole of 127.0.0.0/8 reaches this machine, not only the address
    // the loopback interface lists.
    if (a.isLoopback() || a.isNull() || a == QHostAddress(QHostAddress::AnyIPv4) ||
        a == QHostAddress(QHostAddress::AnyIPv6))
        return true;
    return contains(addresses().Local, a);
}

bool LinkPeers::IsLoopSource(const QHostAddress &address, quint16 port, quint16 ownPort) {
    const QHostAddress a = plain(address);
    if (a.isMulticast() || a.isBroadcast()) return true;
    if (port == ownPort && ownPort != 0 && IsThisHost(a)) return true;
    // A subnet's broadcast address is checked only once the cheap tests
    // have passed.
    return contains(addresses().Broadcast, a);
}

} // namespace brv
