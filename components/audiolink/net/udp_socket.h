// The link's one UDP socket: RX listens on it and TX sends from it, so the
// peer sees our packets come from the port it sends to.
//
// Opened by the caller's thread while no audio thread runs, closed likewise;
// in between, TX sends and RX receives on it from their own threads. The
// caller's thread alone joins and leaves groups on it (net/group.h).
//
// A socket opened for a group shares its port (SO_REUSEADDR), so that
// several receivers on one host hear the group; any other socket keeps its
// port to itself. Every socket receives only the groups it joined, and
// tells which address each datagram was sent to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/target.h"
#include "platform/com.h"
#include "platform/udp.h"

namespace audiolink {

enum class PortSharing { kExclusive, kShared };

// The group the socket is a member of, if any.
enum class Membership { kNone, kJoined };

struct UdpSocket {
  SocketHandle handle;  // none while closed
  IpFamily family = IpFamily::kNone;
  bool mapsIpv4 = false;  // an IPv6 socket that also sends to IPv4
  uint16_t port = 0;
  PortSharing sharing = PortSharing::kExclusive;
  Membership membership = Membership::kNone;
  Address group{};              // while kJoined
  unsigned groupInterface = 0;  // the index it was joined on, 0: the system's
};

// Binds port on every address, IPv6 with IPv4 mapped when the machine has
// IPv6, IPv4 otherwise; non-blocking; shared as `sharing` says. kPortInUse
// or E_FAIL on failure.
HRESULT OpenUdpSocket(uint16_t port, PortSharing sharing, UdpSocket* out);
void CloseUdpSocket(UdpSocket* socket);

inline bool IsOpen(const UdpSocket& socket) {
  return socket.handle.valid();
}

// Whether the socket can send to the address's family at all. Pure.
bool SocketReaches(const UdpSocket& socket, const Address& to);

// Best effort: a datagram that cannot go is dropped, as on the wire. ok when
// the kernel took it; otherwise why not (kNotOpen, kFamilyUnsupported when
// the socket does not reach the address's family, or the system's error).
SocketResult SendDatagram(const UdpSocket& socket, const Address& to, const uint8_t* data,
                          size_t size);

// One waiting datagram into buffer: its real size (more than capacity when
// it was cut), or -1 when none waits. *to gets the address it was sent to
// (a group's, or this host's; port 0), length 0 when the kernel did not
// say.
long ReceiveDatagram(const UdpSocket& socket, uint8_t* buffer, size_t capacity, Address* from,
                     Address* to);

// Asks the kernel to stamp each datagram's arrival (SO_TIMESTAMPNS), for a
// socket read a while after datagrams come (the TX thread's RTCP, between
// frames); the system's error when it refuses (datagrams then come
// unstamped). Caller's thread, as the socket opens.
SocketResult StampArrivals(const UdpSocket& socket);

// ReceiveDatagram, and *arrivalRealNs the kernel's stamp of its arrival
// (CLOCK_REALTIME, ns since 1970), 0 when it has none.
long ReceiveStampedDatagram(const UdpSocket& socket, uint8_t* buffer, size_t capacity,
                            Address* from, Address* to, int64_t* arrivalRealNs);

// Throws away whatever waits.
void DrainUdpSocket(const UdpSocket& socket);

}  // namespace audiolink
