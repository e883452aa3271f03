#include "net/udp_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "hresults.h"

namespace audiolink {
namespace {

// Best effort: without these the socket still works, but may receive
// another socket's groups, or not tell a group's datagram from one sent to
// this host (which rx_vet.h then refuses for a group target).
void AskForDestinations(int fd, int family, bool mapsIpv4) {
  const int on = 1, off = 0;
  if (family == AF_INET || mapsIpv4) {
    setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
  }
  if (family == AF_INET6) {
    setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
    setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_ALL, &off, sizeof off);
  }
}

int BindSocket(int family, uint16_t port, PortSharing sharing, bool* mapsIpv4, int* error) {
  const int fd = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  const int on = 1;
  if (sharing == PortSharing::kShared &&
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    *error = errno;
    close(fd);
    return -1;
  }
  sockaddr_storage address{};
  socklen_t length;
  if (family == AF_INET6) {
    const int no = 0;
    *mapsIpv4 = setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no) == 0;
    auto* six = reinterpret_cast<sockaddr_in6*>(&address);
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(port);
    six->sin6_addr = in6addr_any;
    length = sizeof *six;
  } else {
    auto* four = reinterpret_cast<sockaddr_in*>(&address);
    four->sin_family = AF_INET;
    four->sin_port = htons(port);
    four->sin_addr.s_addr = htonl(INADDR_ANY);
    length = sizeof *four;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    *error = errno;
    close(fd);
    return -1;
  }
  AskForDestinations(fd, family, *mapsIpv4);
  return fd;
}

// The destination address a control message carries, if any.
// Where the datagram was sent, and when it came when the socket stamps.
void DestinationOf(msghdr* message, Address* to, int64_t* arrivalRealNs) {
  to->length = 0;
  *arrivalRealNs = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(message); c != nullptr; c = CMSG_NXTHDR(message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec stamp;
      std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      *arrivalRealNs = int64_t{stamp.tv_sec} * 1000000000 + stamp.tv_nsec;
    } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      sockaddr_in four{};
      four.sin_family = AF_INET;
      four.sin_addr = info.ipi_addr;
      std::memcpy(&to->storage, &four, sizeof four);
      to->length = sizeof four;
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      sockaddr_in6 six{};
      six.sin6_family = AF_INET6;
      six.sin6_addr = info.ipi6_addr;
      std::memcpy(&to->storage, &six, sizeof six);
      to->length = sizeof six;
    }
  }
}

}  // namespace

HRESULT OpenUdpSocket(uint16_t port, PortSharing sharing, UdpSocket* out) {
  int error = 0;
  int family = AF_INET6;
  bool mapsIpv4 = false;
  int fd = BindSocket(AF_INET6, port, sharing, &mapsIpv4, &error);
  if (fd < 0 && error != EADDRINUSE) {
    family = AF_INET;
    fd = BindSocket(AF_INET, port, sharing, &mapsIpv4, &error);
  }
  if (fd < 0) return error == EADDRINUSE ? kPortInUse : E_FAIL;
  out->fd = fd;
  out->family = family;
  out->mapsIpv4 = family == AF_INET6 && mapsIpv4;
  out->port = port;
  out->sharing = sharing;
  out->membership = Membership::kNone;
  return S_OK;
}

void CloseUdpSocket(UdpSocket* socket) {
  if (socket->fd >= 0) close(socket->fd);
  socket->fd = -1;
  socket->membership = Membership::kNone;
}

bool SocketReaches(const UdpSocket& socket, const Address& to) {
  const int target = to.storage.ss_family;
  if (socket.family == AF_INET6)
    return target == AF_INET6 || (target == AF_INET && socket.mapsIpv4);
  return socket.family == AF_INET && target == AF_INET;
}

bool SendDatagram(const UdpSocket& socket, const Address& to, const uint8_t* data, size_t size) {
  if (socket.fd < 0) {
    errno = EBADF;
    return false;
  }
  if (!SocketReaches(socket, to)) {
    errno = EAFNOSUPPORT;
    return false;
  }
  const Address address = socket.family == AF_INET6 ? AsIpv6(to) : to;
  const ssize_t sent = sendto(socket.fd, data, size, MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address.storage), address.length);
  return sent >= 0 && static_cast<size_t>(sent) == size;
}

bool StampArrivals(const UdpSocket& socket) {
  const int on = 1;
  return setsockopt(socket.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

long ReceiveDatagram(const UdpSocket& socket, uint8_t* buffer, size_t capacity, Address* from,
                     Address* to) {
  int64_t arrivalRealNs = 0;
  return ReceiveStampedDatagram(socket, buffer, capacity, from, to, &arrivalRealNs);
}

long ReceiveStampedDatagram(const UdpSocket& socket, uint8_t* buffer, size_t capacity,
                            Address* from, Address* to, int64_t* arrivalRealNs) {
  iovec part{buffer, capacity};
  // Room for both kinds of packet information and a stamp, aligned as cmsg
  // needs.
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in6_pktinfo)) +
                                   CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_name = &from->storage;
  message.msg_namelen = sizeof from->storage;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  const ssize_t size = recvmsg(socket.fd, &message, MSG_TRUNC);
  if (size < 0) return -1;
  from->length = message.msg_namelen;
  DestinationOf(&message, to, arrivalRealNs);
  return static_cast<long>(size);
}

void DrainUdpSocket(const UdpSocket& socket) {
  uint8_t scrap[16];
  Address from, to;
  for (int i = 0; i < 100000 && ReceiveDatagram(socket, scrap, sizeof scrap, &from, &to) >= 0;
       ++i) {
  }
}

}  // namespace audiolink
