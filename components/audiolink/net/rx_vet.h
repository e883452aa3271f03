// What one received datagram is to the receive stream: the network thread's
// whole decision, as a pure function of the datagram, what it has learnt of
// the stream so far (VetState) and the moment it arrived.
//
// Lifecycle and threads: the network thread owns one VetState per start of
// RX (zero-initialised: no stream), and alone calls VetDatagram with it.
// Nothing here blocks, allocates or reads a clock.
//
// Valid inputs: any bytes of any length from anyone; arrival times that do
// not go backwards. When packets are authenticated (a key is set), the
// caller checks authentication before vetting and says how it went; the
// address rule is applied first, so no stranger costs a check.
//
// Rules, in order:
// - A stranger (the address rule, RxRules::accept) or a datagram that is not
//   an RTP packet of ours (payload type, one frame of Opus) is refused; so is
//   one that failed authentication or was a replay. When the target is a
//   multicast group (net/group.h), the rule is the group's instead: a
//   datagram sent to the group is taken from any source (whoever sends to
//   the group is the stream, on probation like any new one below), and
//   anything sent to this host alone is a stranger's.
// - With a group target, a packet of this end's own SSRC (its own stream,
//   looped back by the group to the host it came from) is refused.
// - A new stream (nothing locked, or another SSRC after relockNs of the
//   locked one's silence) is believed only when a second packet of it
//   follows the first in sequence and time; a lone packet takes no lock.
// - A packet of the locked stream is believed when its sequence number and
//   timestamp fit the time that passed: sequence at most kJumpSlackNs of
//   frames ahead of what the time since the newest packet explains, and
//   media time never earlier than the stream's transit floor allows (a
//   packet cannot arrive before it was captured) by more than the early
//   slack,
//   nor more than kLateSlackNs later. Reordered and duplicated packets (up
//   to kMisorder behind) pass to the jitter buffer, which counts them.
// - A packet that does not fit is held, not played: it is believed only when
//   the next packet of its SSRC follows it (in sequence, within four, and in
//   time) within kConfirmNs, as a sender that really restarted or jumped
//   does; the stream then starts over from the held packet. Otherwise the
//   hold is dropped and counted. One forged packet changes nothing; two
//   confirm, and the real stream confirms itself back with its next two.
// (RFC 3550 appendix A.1 keeps a source on probation the same way.)
// - A believed RTCP BYE of the locked stream (VetStreamEnded: the caller
//   has checked where it came from and, with the key, that it is
//   authentic) opens the lock at once: another SSRC is taken as when
//   relockNs of silence have passed, still only once two of its packets
//   follow each other. The lock stays the ended stream's meanwhile, and
//   its next packet ahead of the newest closes the lock again: a forged
//   BYE silences nothing that keeps sending. (A reordered packet of the
//   ended stream still plays but does not close it.)
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "net/rtp.h"
#include "net/target.h"
#include "options.h"

namespace audiolink {

// How a datagram fared in authentication, checked before vetting.
enum class Auth { kClear, kAuthentic, kForged, kReplayed };

enum class Verdict {
  kStranger,     // not from the address the rules accept
  kOwn,          // this end's own stream, looped back by a group
  kJunk,         // not an RTP packet of ours
  kUnauthentic,  // failed authentication
  kReplayed,     // authentic, but seen before
  kForeign,      // another SSRC while the locked one is live
  kHeld,         // does not fit the stream yet: held for confirmation
  kNewStream,    // confirmed the held packet: the stream starts over from it,
                 // then this packet follows
  kStream,       // the locked stream's: to the jitter buffer
};

constexpr int kMisorder = 100;
constexpr int64_t kJumpSlackNs = 500000000;
// Earliest media time believed, before the transit floor: three times the
// interarrival jitter and two frames, within these bounds.
constexpr int64_t kEarlySlackMinNs = 60000000;
constexpr int64_t kEarlySlackMaxNs = 250000000;
constexpr int64_t kLateSlackNs = 4000000000;
constexpr int64_t kConfirmNs = 1000000000;
// The transit floor is the lowest of this block and the one before.
constexpr int64_t kVetBlockNs = 10000000000;

struct RxRules {
  Accept accept = Accept::kTargetAddressAndPort;
  int frameSamples = 960;
  int64_t relockNs = 1000000000;
  // Set while the target is a group: the SSRC this end sends with.
  std::optional<uint32_t> ownSsrc;
};

// What the datagram says, for vetting.
struct Arrival {
  const uint8_t* data = nullptr;
  size_t size = 0;
  Address from{};
  Address to{};                     // where it was sent; length 0: unknown
  const Address* target = nullptr;  // null while there is none
  Auth auth = Auth::kClear;
  int64_t nowNs = 0;
};

// kEnded: locked, but the stream said BYE; open to another SSRC.
enum class StreamPhase { kNone, kLocked, kEnded };

// A packet held for confirmation.
struct Candidate {
  bool held = false;
  uint32_t ssrc = 0;
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  int64_t arrivalNs = 0;
};

struct VetState {
  StreamPhase phase = StreamPhase::kNone;
  uint32_t ssrc = 0;
  // The newest packet believed (highest sequence number).
  uint16_t maxSequence = 0;
  uint32_t maxTimestamp = 0;
  int64_t maxArrivalNs = 0;
  int64_t maxMedia = 0;  // maxTimestamp unwrapped, in samples
  int64_t lastNs = 0;    // when the stream was last heard from
  // RFC 3550 interarrival jitter, in samples, against the last packet
  // believed.
  double jitter = 0;
  int64_t lastArrivalNs = 0;
  uint32_t lastTimestamp = 0;
  // Transit (arrival minus media time, in ns) floors of two blocks.
  int64_t floorNow = 0, floorBefore = 0;
  int64_t blockStartNs = 0;
  bool haveBefore = false;
  Candidate candidate;
  uint64_t unconfirmed = 0;  // held packets dropped unconfirmed
};

struct Vetting {
  Verdict verdict;
  RtpPacket packet;  // parsed: valid from kForeign on
};

// Whether the address rule takes a datagram from `from` sent to `to`: for
// a group target, any source of a datagram sent to that group; otherwise
// `accept` says.
bool AddressAccepted(Accept accept, const Address* target, const Address& from, const Address& to);

Vetting VetDatagram(VetState* state, const RxRules& rules, const Arrival& arrival);

// A believed BYE naming ssrc: when it is the locked stream's, the lock
// opens (kEnded) and true is returned; otherwise nothing changes.
bool VetStreamEnded(VetState* state, uint32_t ssrc);

}  // namespace audiolink
