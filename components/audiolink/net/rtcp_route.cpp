// Where RTCP reports go: the separate port, or the peer's RTP port.
#include "net/rtcp_route.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "net/group.h"

namespace audiolink {

bool NextPortAddress(const Address& rtp, Address* out) {
  *out = rtp;
  in_port_t* port = nullptr;
  if (rtp.storage.ss_family == AF_INET6) {
    port = &reinterpret_cast<sockaddr_in6*>(&out->storage)->sin6_port;
  } else if (rtp.storage.ss_family == AF_INET) {
    port = &reinterpret_cast<sockaddr_in*>(&out->storage)->sin_port;
  } else {
    return false;
  }
  const uint16_t rtpPort = ntohs(*port);
  if (rtpPort == 65535) return false;
  *port = htons(static_cast<uint16_t>(rtpPort + 1));
  return true;
}

uint16_t PortOf(const Address& address) {
  if (address.storage.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_port);
  }
  if (address.storage.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port);
  }
  return 0;
}

RtcpRoute NoteRtcpArrival(const RtcpRoute& route, RtcpPort on, const Address& from,
                          const Address* rtpDestination) {
  if (on == RtcpPort::kRtcp) return RtcpRoute{};
  if (rtpDestination == nullptr || IsGroup(*rtpDestination) ||
      !SameAddress(from, *rtpDestination, true)) {
    return route;
  }
  return RtcpRoute{.path = RtcpPath::kMuxed, .peer = from};
}

bool RtcpDestinationFor(const RtcpRoute& route, const Address& rtpDestination, Address* out) {
  if (route.path == RtcpPath::kMuxed && !IsGroup(rtpDestination) &&
      SameAddress(route.peer, rtpDestination, true)) {
    *out = rtpDestination;
    return true;
  }
  return NextPortAddress(rtpDestination, out);
}

}  // namespace audiolink
