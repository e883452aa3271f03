#include "net/udp_socket.h"

#include <utility>

#include "hresults.h"

namespace audiolink {
namespace {

// A socket of the family bound to port; *mapsIpv4 tells whether an IPv6
// one also takes IPv4.
SocketResult BindSocket(IpFamily family, uint16_t port, PortSharing sharing, SocketHandle* out,
                        bool* mapsIpv4) {
  SocketHandle socket;
  SocketResult result = OpenUdp(family, &socket);
  if (!result.ok()) return result;
  if (sharing == PortSharing::kShared) {
    result = SharePort(socket);
    if (!result.ok()) return result;
  }
  if (family == IpFamily::kIpv6) *mapsIpv4 = AcceptIpv4Mapped(socket).ok();
  result = BindAnyAddress(socket, family, port);
  if (!result.ok()) return result;
  // Best effort: without these the socket still works, but may receive
  // another socket's groups, or not tell a group's datagram from one sent
  // to this host (which rx_vet.h then refuses for a group target).
  ReportDestinations(socket, family == IpFamily::kIpv4 || *mapsIpv4, family == IpFamily::kIpv6);
  *out = std::move(socket);
  return result;
}

}  // namespace

HRESULT OpenUdpSocket(uint16_t port, PortSharing sharing, UdpSocket* out) {
  IpFamily family = IpFamily::kIpv6;
  bool mapsIpv4 = false;
  SocketHandle socket;
  SocketResult bound = BindSocket(family, port, sharing, &socket, &mapsIpv4);
  if (!bound.ok() && bound.error != SocketError::kPortInUse) {
    family = IpFamily::kIpv4;
    bound = BindSocket(family, port, sharing, &socket, &mapsIpv4);
  }
  if (!bound.ok()) return bound.error == SocketError::kPortInUse ? kPortInUse : E_FAIL;
  out->handle = std::move(socket);
  out->family = family;
  out->mapsIpv4 = family == IpFamily::kIpv6 && mapsIpv4;
  out->port = port;
  out->sharing = sharing;
  out->membership = Membership::kNone;
  return S_OK;
}

void CloseUdpSocket(UdpSocket* socket) {
  socket->handle.reset();
  socket->membership = Membership::kNone;
}

bool SocketReaches(const UdpSocket& socket, const Address& to) {
  const IpFamily target = FamilyOf(to);
  if (socket.family == IpFamily::kIpv6)
    return target == IpFamily::kIpv6 || (target == IpFamily::kIpv4 && socket.mapsIpv4);
  return socket.family == IpFamily::kIpv4 && target == IpFamily::kIpv4;
}

SocketResult SendDatagram(const UdpSocket& socket, const Address& to, const uint8_t* data,
                          size_t size) {
  if (!IsOpen(socket)) return SocketFailure(SocketError::kNotOpen);
  if (!SocketReaches(socket, to)) return SocketFailure(SocketError::kFamilyUnsupported);
  return SendTo(socket.handle, socket.family == IpFamily::kIpv6 ? AsIpv6(to) : to, data, size);
}

SocketResult StampArrivals(const UdpSocket& socket) {
  return StampArrivals(socket.handle);
}

long ReceiveDatagram(const UdpSocket& socket, uint8_t* buffer, size_t capacity, Address* from,
                     Address* to) {
  int64_t arrivalRealNs = 0;
  return ReceiveStampedDatagram(socket, buffer, capacity, from, to, &arrivalRealNs);
}

long ReceiveStampedDatagram(const UdpSocket& socket, uint8_t* buffer, size_t capacity,
                            Address* from, Address* to, int64_t* arrivalRealNs) {
  ReceivedDatagram datagram;
  if (!ReceiveFrom(socket.handle, buffer, capacity, &datagram).ok()) return -1;
  *from = datagram.from;
  *to = datagram.to;
  *arrivalRealNs = datagram.arrivalRealNs;
  return static_cast<long>(datagram.size);
}

void DrainUdpSocket(const UdpSocket& socket) {
  uint8_t scrap[16];
  Address from, to;
  for (int i = 0; i < 100000 && ReceiveDatagram(socket, scrap, sizeof scrap, &from, &to) >= 0;
       ++i) {
  }
}

}  // namespace audiolink
