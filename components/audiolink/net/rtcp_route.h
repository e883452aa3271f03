// Where this end's RTCP reports go: the port after the peer's RTP port
// (RFC 3550, what GStreamer's rtpbin and ffmpeg expect), or the peer's RTP
// port itself once the peer is seen multiplexing RTCP there (RFC 5761).
//
// A peer multiplexes when a report of its that was believed (rtcp_link.h's
// RtcpTake) came to our RTP port from the very address and port our RTP
// goes to; a believed report on our RTCP port puts the route back to the
// separate port. The route is tied to that address: once TX sends
// elsewhere (SetTarget, a latch), reports go to the separate port again
// until the new peer shows it multiplexes. A group target always keeps the
// separate port: its listeners may not tell RTCP from RTP on one port.
//
// Lifecycle and threads: a plain value and pure functions. The thread that
// services RTCP (rtcp_link.h) moves the route on; LinkState keeps the last
// one for the BYE and for the next servicer.
//
// Valid inputs: any addresses; a route from NoteRtcpArrival or a default one.
#pragma once

#include <cstdint>

#include "net/target.h"

namespace audiolink {

enum class RtcpPath { kSeparate, kMuxed };

struct RtcpRoute {
  RtcpPath path = RtcpPath::kSeparate;
  Address peer{};  // with kMuxed: the RTP address the peer multiplexes on
};

// Which of our ports a report arrived on.
enum class RtcpPort { kRtcp, kRtp };

// The route after a believed report that came on `on` from `from`, while
// our RTP goes to rtpDestination (null: none).
RtcpRoute NoteRtcpArrival(const RtcpRoute& route, RtcpPort on, const Address& from,
                          const Address* rtpDestination);

// Where a report goes while RTP goes to rtpDestination; false when there is
// nowhere (no next port after 65535, or no address family).
bool RtcpDestinationFor(const RtcpRoute& route, const Address& rtpDestination, Address* out);

// The same host at the port after the RTP port's; false when there is none.
bool NextPortAddress(const Address& rtp, Address* out);

}  // namespace audiolink
