// Where RTCP reports go: the separate port, or the peer's RTP port.
#include "net/rtcp_route.h"

#include "net/group.h"

namespace audiolink {

bool NextPortAddress(const Address& rtp, Address* out) {
  *out = rtp;
  if (FamilyOf(rtp) == IpFamily::kNone) return false;
  const uint16_t rtpPort = PortOf(rtp);
  if (rtpPort == 65535) return false;
  return SetPortOf(out, static_cast<uint16_t>(rtpPort + 1));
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
