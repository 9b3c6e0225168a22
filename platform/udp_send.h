#pragma once
// Sending a UDP datagram from a chosen local address.
#include <QByteArray>
#include <QtGlobal>

namespace brv {

// Sends one datagram on the IPv4 UDP socket `descriptor` to `to`:`port`,
// leaving from the local address `from` (host byte order, as `to`) instead
// of the one the system would pick for the peer: a socket bound to every
// address answers a peer from the address the peer dialled. The bytes sent,
// or -1 with errno set.
qint64 SendIPv4DatagramFrom(qintptr descriptor, const QByteArray &data, quint32 from, quint32 to, quint16 port);

} // namespace brv
