// Winsock's side of platform/udp.h. Vista at least: WSAPoll, inet_ntop,
// if_nametoindex. Run under Wine by tests/platform-windows' udp_check.exe;
// no component links it yet: the component builds for Linux only
// (docs/windows.md).
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600
#endif

#include "platform/udp.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which they need.
#include <iphlpapi.h>
#include <mswsock.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace audiolink {
namespace {

static_assert(kNoSocket == INVALID_SOCKET, "the handle's empty value is Winsock's");

SocketResult Failed(int code) {
  SocketResult result;
  result.code = code;
  switch (code) {
    case WSAEADDRINUSE:
      result.error = SocketError::kPortInUse;
      break;
    case WSAEAFNOSUPPORT:
      result.error = SocketError::kFamilyUnsupported;
      break;
    case WSAENOTSOCK:
      result.error = SocketError::kNotOpen;
      break;
    case WSAEWOULDBLOCK:
      result.error = SocketError::kWouldBlock;
      break;
    default:
      result.error = SocketError::kOther;
      break;
  }
  return result;
}

// The result of a call that returns 0 on success and SOCKET_ERROR otherwise.
SocketResult Checked(int returned) {
  return returned == 0 ? SocketResult{} : Failed(WSAGetLastError());
}

SocketResult SetInt(const SocketHandle& socket, int level, int name, DWORD value) {
  return Checked(
      setsockopt(socket.get(), level, name, reinterpret_cast<const char*>(&value), sizeof value));
}

int LevelOf(IpFamily family) {
  return family == IpFamily::kIpv6 ? IPPROTO_IPV6 : IPPROTO_IP;
}

// Winsock needs its start once per process before any socket; its end is
// the process's.
SocketResult StartWinsock() {
  static std::once_flag once;
  static int started = 0;
  std::call_once(once, [] {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data);
  });
  return started == 0 ? SocketResult{} : Failed(started);
}

// WSARecvMsg is reached through a pointer the provider hands out; the same
// for every UDP socket of the process, so asked once.
LPFN_WSARECVMSG RecvMsgOf(SOCKET socket) {
  static std::atomic<LPFN_WSARECVMSG> cached{nullptr};
  LPFN_WSARECVMSG function = cached.load(std::memory_order_acquire);
  if (function != nullptr) return function;
  GUID id = WSAID_WSARECVMSG;
  DWORD size = 0;
  if (WSAIoctl(socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &function,
               sizeof function, &size, nullptr, nullptr) != 0) {
    return nullptr;
  }
  cached.store(function, std::memory_order_release);
  return function;
}

// Where the datagram was sent. Winsock gives no arrival stamp here.
void ReadControl(WSAMSG* message, ReceivedDatagram* out) {
  out->to.length = 0;
  out->arrivalRealNs = 0;
  for (WSACMSGHDR* c = WSA_CMSG_FIRSTHDR(message); c != nullptr; c = WSA_CMSG_NXTHDR(message, c)) {
    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      IN_PKTINFO info;
      std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
      sockaddr_in four{};
      four.sin_family = AF_INET;
      four.sin_addr = info.ipi_addr;
      std::memcpy(&out->to.storage, &four, sizeof four);
      out->to.length = sizeof four;
    } else if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      IN6_PKTINFO info;
      std::memcpy(&info, WSA_CMSG_DATA(c), sizeof info);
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
    ip_mreq request{};
    std::memcpy(&request.imr_multiaddr, four, sizeof four);
    // An address in 0.0.0.0/8 names the interface by its index.
    request.imr_interface.s_addr = htonl(index);
    return Checked(setsockopt(socket.get(), IPPROTO_IP,
                              join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP,
                              reinterpret_cast<const char*>(&request), sizeof request));
  }
  if (group.storage.ss_family != AF_INET6) return Failed(WSAEAFNOSUPPORT);
  sockaddr_in6 six;
  std::memcpy(&six, &group.storage, sizeof six);
  ipv6_mreq request{};
  request.ipv6mr_multiaddr = six.sin6_addr;
  // A scoped address (ff02::1%3) names its interface itself.
  request.ipv6mr_interface = index != 0 ? index : six.sin6_scope_id;
  return Checked(setsockopt(socket.get(), IPPROTO_IPV6,
                            join ? IPV6_ADD_MEMBERSHIP : IPV6_DROP_MEMBERSHIP,
                            reinterpret_cast<const char*>(&request), sizeof request));
}

}  // namespace

void CloseNativeSocket(NativeSocket socket) {
  if (socket != kNoSocket) closesocket(socket);
}

std::string SocketErrorText(const SocketResult& result) {
  if (result.ok()) return "no error";
  char text[256];
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(result.code), 0, text, sizeof text, nullptr);
  if (length == 0) return "Winsock error " + std::to_string(result.code);
  std::string words(text, length);
  // The system ends its words with a full stop and CR LF; the log goes on.
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.' ||
                            words.back() == ' ')) {
    words.pop_back();
  }
  return words;
}

SocketResult SocketFailure(SocketError kind) {
  switch (kind) {
    case SocketError::kNone:
      return SocketResult{};
    case SocketError::kPortInUse:
      return Failed(WSAEADDRINUSE);
    case SocketError::kFamilyUnsupported:
      return Failed(WSAEAFNOSUPPORT);
    case SocketError::kNotOpen:
      return Failed(WSAENOTSOCK);
    case SocketError::kWouldBlock:
      return Failed(WSAEWOULDBLOCK);
    case SocketError::kOther:
      break;
  }
  return Failed(WSAEINVAL);
}

SocketResult OpenUdp(IpFamily family, SocketHandle* out) {
  if (family == IpFamily::kNone) return Failed(WSAEAFNOSUPPORT);
  const SocketResult started = StartWinsock();
  if (!started.ok()) return started;
  SocketHandle socket(WSASocketW(family == IpFamily::kIpv6 ? AF_INET6 : AF_INET, SOCK_DGRAM,
                                 IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!socket.valid()) return Failed(WSAGetLastError());
  u_long nonBlocking = 1;
  if (ioctlsocket(socket.get(), FIONBIO, &nonBlocking) != 0) return Failed(WSAGetLastError());
  // Winsock lets a later socket with SO_REUSEADDR take over a port that is
  // not held exclusively; a socket keeps its port to itself unless shared.
  const SocketResult exclusive = SetInt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1);
  if (!exclusive.ok()) return exclusive;
  *out = std::move(socket);
  return SocketResult{};
}

SocketResult SharePort(const SocketHandle& socket) {
  const SocketResult cleared = SetInt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 0);
  if (!cleared.ok()) return cleared;
  return SetInt(socket, SOL_SOCKET, SO_REUSEADDR, 1);
}

SocketResult AcceptIpv4Mapped(const SocketHandle& socket) {
  return SetInt(socket, IPPROTO_IPV6, IPV6_V6ONLY, 0);
}

SocketResult BindAnyAddress(const SocketHandle& socket, IpFamily family, uint16_t port) {
  sockaddr_storage address{};
  int length;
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
    return Failed(WSAEAFNOSUPPORT);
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
  // A Winsock socket hears only the groups it joined itself: nothing to ask
  // for that.
  if (ipv4) SetInt(socket, IPPROTO_IP, IP_PKTINFO, 1);
  if (ipv6) SetInt(socket, IPPROTO_IPV6, IPV6_PKTINFO, 1);
}

SocketResult StampArrivals(const SocketHandle&) {
  // No arrival stamp on a UDP receive here: the caller logs that its round
  // trips may read high.
  return Failed(WSAENOPROTOOPT);
}

SocketResult SetTrafficClass(const SocketHandle& socket, IpFamily level, int value) {
  // Windows takes IP_TOS without marking anything unless a QoS policy lets
  // the program mark; the qWAVE flow API is the honest way, still to come.
  return SetInt(socket, LevelOf(level), level == IpFamily::kIpv6 ? IPV6_TCLASS : IP_TOS,
                static_cast<DWORD>(value));
}

SocketResult SetMulticastHops(const SocketHandle& socket, IpFamily level, int hops) {
  return SetInt(socket, LevelOf(level),
                level == IpFamily::kIpv6 ? IPV6_MULTICAST_HOPS : IP_MULTICAST_TTL,
                static_cast<DWORD>(hops));
}

SocketResult SetMulticastLoop(const SocketHandle& socket, IpFamily level, bool on) {
  return SetInt(socket, LevelOf(level),
                level == IpFamily::kIpv6 ? IPV6_MULTICAST_LOOP : IP_MULTICAST_LOOP, on ? 1 : 0);
}

SocketResult SetMulticastInterface(const SocketHandle& socket, IpFamily level, unsigned index) {
  if (level == IpFamily::kIpv6) return SetInt(socket, IPPROTO_IPV6, IPV6_MULTICAST_IF, index);
  // An address in 0.0.0.0/8 names the interface by its index.
  return SetInt(socket, IPPROTO_IP, IP_MULTICAST_IF, htonl(index));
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
  if (!socket.valid()) return Failed(WSAENOTSOCK);
  if (size > static_cast<size_t>(INT32_MAX)) return Failed(WSAEMSGSIZE);
  const int sent = sendto(socket.get(), reinterpret_cast<const char*>(data), static_cast<int>(size),
                          0, reinterpret_cast<const sockaddr*>(&to.storage), to.length);
  if (sent == SOCKET_ERROR) return Failed(WSAGetLastError());
  return static_cast<size_t>(sent) == size ? SocketResult{} : Failed(WSAEMSGSIZE);
}

SocketResult ReceiveFrom(const SocketHandle& socket, uint8_t* buffer, size_t capacity,
                         ReceivedDatagram* out) {
  const LPFN_WSARECVMSG recvMsg = RecvMsgOf(socket.get());
  if (recvMsg == nullptr) return Failed(WSAGetLastError());
  WSABUF part;
  part.buf = reinterpret_cast<char*>(buffer);
  part.len = static_cast<ULONG>(capacity);
  // Room for both kinds of packet information, aligned as the headers need.
  alignas(WSACMSGHDR) char
      control[WSA_CMSG_SPACE(sizeof(IN6_PKTINFO)) + WSA_CMSG_SPACE(sizeof(IN_PKTINFO))];
  WSAMSG message{};
  message.name = reinterpret_cast<sockaddr*>(&out->from.storage);
  message.namelen = sizeof out->from.storage;
  message.lpBuffers = &part;
  message.dwBufferCount = 1;
  message.Control.buf = control;
  message.Control.len = sizeof control;
  DWORD size = 0;
  if (recvMsg(socket.get(), &message, &size, nullptr, nullptr) != 0) {
    const int error = WSAGetLastError();
    // A cut datagram: Winsock does not say how long it was, only that it
    // was longer.
    if (error != WSAEMSGSIZE) return Failed(error);
    size = static_cast<DWORD>(capacity) + 1;
  } else if ((message.dwFlags & MSG_TRUNC) != 0) {
    size = static_cast<DWORD>(capacity) + 1;
  }
  out->size = size;
  out->from.length = message.namelen;
  ReadControl(&message, out);
  return SocketResult{};
}

int WaitReadable(ReadWait* waits, size_t count, int timeoutMs) {
  if (count == 0 || count > kMaxWaitedSockets) return -1;
  WSAPOLLFD polled[kMaxWaitedSockets];
  for (size_t i = 0; i < count; ++i) {
    waits[i].readable = false;
    polled[i] = WSAPOLLFD{waits[i].socket->get(), POLLRDNORM, 0};
  }
  const int ready = WSAPoll(polled, static_cast<ULONG>(count), timeoutMs < 0 ? 0 : timeoutMs);
  if (ready == SOCKET_ERROR) return -1;
  for (size_t i = 0; i < count; ++i) waits[i].readable = (polled[i].revents & POLLRDNORM) != 0;
  return ready;
}

}  // namespace audiolink
