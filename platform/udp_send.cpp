/*
 * Sends through one sendmsg call whose control data carries an IP_PKTINFO record with the source
 * address, so the socket need not be bound to that address.
 */
#include "platform/udp_send.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace brv {

qint64 SendIPv4DatagramFrom(qintptr descriptor, const QByteArray &data, quint32 from, quint32 to, quint16 port) {
    if (descriptor < 0) {
        errno = EBADF;
        return -1;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(to);
    // sendmsg only reads these bytes; the cast is there because iovec has no const form.
    iovec part{const_cast<char *>(data.constData()), static_cast<size_t>(data.size())};
    // The source goes in ipi_spec_dst; the kernel ignores ipi_addr on a send.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &peer;
    message.msg_namelen = sizeof peer;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // Gives null when msg_controllen is too small for a header, so the buffer and its length are
    // set first.
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(from);
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    ssize_t sent;
    // A call interrupted by a signal before it sent anything is repeated; another failure ends the
    // loop with errno as sendmsg left it.
    do {
        sent = ::sendmsg(static_cast<int>(descriptor), &message, 0);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

} // namespace brv
