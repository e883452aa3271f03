// Whose RTCP report this end believes: the whole decision, as a pure
// function of where the datagram came from and went to, how it fared in
// authentication, what it says, and what RX is locked onto.
//
// Rules, in order:
// - The address comes first, before any authentication is paid for. Taken
//   are: the host of the stream RX is locked onto (any port); with a
//   unicast target and no stream locked, the host TX sends to (any port);
//   with a group target, anything sent to the group (any member may report:
//   in the clear the group is open to anyone on its network).
// - With the key, only authentic SRTCP not seen before; in the clear,
//   anything that passed the address.
// - A report of our own SSRC is our own, looped back by a group.
// - The locked stream's report (its host, its SSRC) is believed whole: its
//   sender info (for LSR/DLSR) and its block about our stream, if any.
// - Any other report is believed only for a block about our stream, and
//   only from a group member, or, with a unicast target and no stream
//   locked, from the target's host: a TX-only end learns how its stream
//   arrives. The target's host may also report on nothing yet (a receiver
//   our stream has not reached): taken, with nothing to read. While a
//   stream is locked, a unicast end believes only it.
//
// Lifecycle and threads: pure; no state, no clock. Any thread.
//
// Valid inputs: any addresses (`to` of length 0: unknown, which no group
// rule takes); any SSRCs.
#pragma once

#include <cstdint>

#include "net/rx_vet.h"
#include "net/target.h"

namespace audiolink {

// What RX and TX know when a report arrives.
struct ReportContext {
  bool haveStream = false;  // RX is locked onto a stream
  uint32_t streamSsrc = 0;
  Address streamFrom{};
  const Address* target = nullptr;  // where TX sends RTP; null while none
  uint32_t ourSsrc = 0;
};

// Where a datagram came from and was sent to.
struct ReportArrival {
  Address from{};
  Address to{};  // length 0: unknown
};

enum class Belief {
  kStream,       // the locked stream's report
  kReporter,     // another receiver's block about our stream
  kNoStream,     // nothing locked, and not from the target (or the group)
  kStranger,     // a stream is locked, and this is from elsewhere
  kUnauthentic,  // with the key: forged or replayed
  kOwn,          // our own SSRC's, looped back
  kOtherSsrc,    // from an address taken, but about nothing of ours
};

// The address alone: kStream when it may be believed once read (the caller
// then authenticates and parses), or why not.
Belief BelieveReportAddress(const ReportContext& context, const ReportArrival& arrival);

// The whole decision for a well-formed compound whose reporting source is
// reportingSsrc, with (blockAboutUs) or without a block about our SSRC.
Belief BelieveReport(const ReportContext& context, const ReportArrival& arrival, Auth auth,
                     uint32_t reportingSsrc, bool blockAboutUs);

}  // namespace audiolink
