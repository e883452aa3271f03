#include "platform/udp.h"

#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace audiolink {
namespace {

static_assert(kMaxInterfaceName == IFNAMSIZ - 1, "an interface name and its NUL fill IFNAMSIZ");

SocketResult Failed(int code) {
  SocketResult result;
  result.code = code;
  switch (code) {
    case EADDRINUSE:
      result.error = SocketError::kPortInUse;
      break;
    case EAFNOSUPPORT:
      result.error = SocketError::kFamilyUnsupported;
      break;
    case EBADF:
      result.error = SocketError::kNotOpen;
      break;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      result.error = SocketError::kWouldBlock;
      break;
    default:
      result.error = SocketError::kOther;
      break;
  }
  return result;
}

// The result of a call that returns 0 on success and sets errno otherwise.
SocketResult Checked(int returned) {
  return returned == 0 ? SocketResult{} : Failed(errno);
}

SocketResult SetInt(const SocketHandle& socket, int level, int name, int value) {
  return Checked(setsockopt(socket.get(), level, name, &value, sizeof value));
}

int LevelOf(IpFamily family) {
  return family == IpFamily::kIpv6 ? IPPROTO_IPV6 : IPPROTO_IP;
}

// Where the datagram was sent, and when it came when the socket stamps.
void ReadControl(msghdr* message, ReceivedDatagram* out) {
  out->to.length = 0;
  out->arrivalRealNs = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(message); c != nullptr; c = CMSG_NXTHDR(message, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec stamp;
      std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
      out->arrivalRealNs = int64_t{stamp.tv_sec} * 1000000000 + stamp.tv_nsec;
    } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      sockaddr_in four{};
      four.sin_family = AF_INET;
      four.sin_addr = info.ipi_addr;
      std::memcpy(&out->to.storage, &four, sizeof four);
      out->to.length = sizeof four;
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      sockaddr_in6 six{};
      six.sin6_family = AF_INET6;
      six.sin6_addr = info.ipi6_addr;
      std::memcpy(&out->to.storage, &six, sizeof six);
      out->to.length = sizeof six;
    }
  }
}

SocketResult Membership(const SocketHandle& socket, const Address& group, unsigned index,
                        bool join) {
  uint8_t four[4];
  if (Ipv4Of(group, four)) {
    ip_mreqn request{};
    std::memcpy(&request.imr_multiaddr, four, sizeof four);
    request.imr_ifindex = static_cast<int>(index);
    return Checked(setsockopt(socket.get(), IPPROTO_IP,
                              join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request,
                              sizeof request));
  }
  if (group.storage.ss_family != AF_INET6) return Failed(EAFNOSUPPORT);
  sockaddr_in6 six;
  std::memcpy(&six, &group.storage, sizeof six);
  ipv6_mreq request{};
  request.ipv6mr_multiaddr = six.sin6_addr;
  // A scoped address (ff02::1%eth0) names its interface itself.
  request.ipv6mr_interface = index != 0 ? index : six.sin6_scope_id;
  return Checked(setsockopt(socket.get(), IPPROTO_IPV6, join ? IPV6_JOIN_GROUP : IPV6_LEAVE_GROUP,
                            &request, sizeof request));
}

}  // namespace

void CloseNativeSocket(NativeSocket socket) {
  if (socket != kNoSocket) close(socket);
}

std::string SocketErrorText(const SocketResult& result) {
  return result.ok() ? "no error" : std::strerror(result.code);
}

SocketResult SocketFailure(SocketError kind) {
  switch (kind) {
    case SocketError::kNone:
      return SocketResult{};
    case SocketError::kPortInUse:
      return Failed(EADDRINUSE);
    case SocketError::kFamilyUnsupported:
      return Failed(EAFNOSUPPORT);
    case SocketError::kNotOpen:
      return Failed(EBADF);
    case SocketError::kWouldBlock:
      return Failed(EAGAIN);
    case SocketError::kOther:
      break;
  }
  return Failed(EIO);
}

SocketResult OpenUdp(IpFamily family, SocketHandle* out) {
  if (family == IpFamily::kNone) return Failed(EAFNOSUPPORT);
  const int fd = socket(family == IpFamily::kIpv6 ? AF_INET6 : AF_INET,
                        SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Failed(errno);
  out->reset(fd);
  return SocketResult{};
}

SocketResult SharePort(const SocketHandle& socket) {
  return SetInt(socket, SOL_SOCKET, SO_REUSEADDR, 1);
}

SocketResult AcceptIpv4Mapped(const SocketHandle& socket) {
  return SetInt(socket, IPPROTO_IPV6, IPV6_V6ONLY, 0);
}

SocketResult BindAnyAddress(const SocketHandle& socket, IpFamily family, uint16_t port) {
  sockaddr_storage address{};
  socklen_t length;
  if (family == IpFamily::kIpv6) {
    auto* six = reinterpret_cast<sockaddr_in6*>(&address);
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(port);
    six->sin6_addr = in6addr_any;
    length = sizeof *six;
  } else if (family == IpFamily::kIpv4) {
    auto* four = reinterpret_cast<sockaddr_in*>(&address);
    four->sin_family = AF_INET;
    four->sin_port = htons(port);
    four->sin_addr.s_addr = htonl(INADDR_ANY);
    length = sizeof *four;
  } else {
    return Failed(EAFNOSUPPORT);
  }
  return Checked(bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length));
}

uint16_t BoundPort(const SocketHandle& socket) {
  Address bound{};
  bound.length = sizeof bound.storage;
  if (getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound.storage), &bound.length) != 0) {
    return 0;
  }
  return PortOf(bound);
}

void ReportDestinations(const SocketHandle& socket, bool ipv4, bool ipv6) {
  if (ipv4) {
    SetInt(socket, IPPROTO_IP, IP_PKTINFO, 1);
    SetInt(socket, IPPROTO_IP, IP_MULTICAST_ALL, 0);
  }
  if (ipv6) {
    SetInt(socket, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1);
    SetInt(socket, IPPROTO_IPV6, IPV6_MULTICAST_ALL, 0);
  }
}

SocketResult StampArrivals(const SocketHandle& socket) {
  return SetInt(socket, SOL_SOCKET, SO_TIMESTAMPNS, 1);
}

SocketResult SetTrafficClass(const SocketHandle& socket, IpFamily level, int value) {
  return SetInt(socket, LevelOf(level), level == IpFamily::kIpv6 ? IPV6_TCLASS : IP_TOS, value);
}

SocketResult SetMulticastHops(const SocketHandle& socket, IpFamily level, int hops) {
  return SetInt(socket, LevelOf(level),
                level == IpFamily::kIpv6 ? IPV6_MULTICAST_HOPS : IP_MULTICAST_TTL, hops);
}

SocketResult SetMulticastLoop(const SocketHandle& socket, IpFamily level, bool on) {
  return SetInt(socket, LevelOf(level),
                level == IpFamily::kIpv6 ? IPV6_MULTICAST_LOOP : IP_MULTICAST_LOOP, on ? 1 : 0);
}

SocketResult SetMulticastInterface(const SocketHandle& socket, IpFamily level, unsigned index) {
  if (level == IpFamily::kIpv6) {
    return SetInt(socket, IPPROTO_IPV6, IPV6_MULTICAST_IF, static_cast<int>(index));
  }
  ip_mreqn request{};
  request.imr_ifindex = static_cast<int>(index);
  return Checked(setsockopt(socket.get(), IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request));
}

SocketResult JoinGroup(const SocketHandle& socket, const Address& group, unsigned index) {
  return Membership(socket, group, index, true);
}

SocketResult LeaveGroup(const SocketHandle& socket, const Address& group, unsigned index) {
  return Membership(socket, group, index, false);
}

unsigned InterfaceIndex(const char* name) {
  return if_nametoindex(name);
}

SocketResult SendTo(const SocketHandle& socket, const Address& to, const uint8_t* data,
                    size_t size) {
  if (!socket.valid()) return Failed(EBADF);
  const ssize_t sent = sendto(socket.get(), data, size, MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&to.storage), to.length);
  if (sent < 0) return Failed(errno);
  // A datagram goes whole or not at all; this is only for honesty.
  return static_cast<size_t>(sent) == size ? SocketResult{} : Failed(EMSGSIZE);
}

SocketResult ReceiveFrom(const SocketHandle& socket, uint8_t* buffer, size_t capacity,
                         ReceivedDatagram* out) {
  iovec part{buffer, capacity};
  // Room for both kinds of packet information and a stamp, aligned as cmsg
  // needs.
  alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(in6_pktinfo)) +
                                   CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(timespec))];
  msghdr message{};
  message.msg_name = &out->from.storage;
  message.msg_namelen = sizeof out->from.storage;
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // MSG_TRUNC: the real size of a datagram cut to the buffer.
  const ssize_t size = recvmsg(socket.get(), &message, MSG_TRUNC);
  if (size < 0) return Failed(errno);
  out->size = static_cast<size_t>(size);
  out->from.length = message.msg_namelen;
  ReadControl(&message, out);
  return SocketResult{};
}

int WaitReadable(ReadWait* waits, size_t count, int timeoutMs) {
  if (count == 0 || count > kMaxWaitedSockets) return -1;
  pollfd polled[kMaxWaitedSockets];
  for (size_t i = 0; i < count; ++i) {
    waits[i].readable = false;
    polled[i] = pollfd{waits[i].socket->get(), POLLIN, 0};
  }
  const int ready = poll(polled, count, timeoutMs < 0 ? 0 : timeoutMs);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  for (size_t i = 0; i < count; ++i) waits[i].readable = (polled[i].revents & POLLIN) != 0;
  return ready;
}

}  // namespace audiolink
