// How long to wait before the next RTCP compound (RFC 3550 section 6.3 and
// appendix A.7): RTCP takes 5% of the session bandwidth, a quarter of that
// for senders when they are few, shared among the members; never less than
// a minimum (half of it before the first compound); spread by a random
// factor of 0.5..1.5 and divided by e - 3/2 to make up for the timer
// reconsideration that keeps the average down.
//
// The minimum: 1 s by default, not the RFC's 5 s. A two-party voice link
// has two members sending ~100-octet compounds: 5% of even a 32 kbps
// session allows one every ~0.7 s, so the bandwidth rule is met with room
// to spare, and the figures the reports carry (loss for the encoder's FEC,
// the round trip) are worth little when they come 5 s late. The RFC's
// reduced minimum (360 / session kbps seconds) would be longer still at
// voice rates (7.5 s at 48 kbps), being meant for fast sessions. The
// bandwidth rule is kept above the minimum, so a group of many receivers
// (multicast) still shares its 5%.
//
// Lifecycle and threads: pure functions, no state, no clock, no random
// source (the caller draws the factor), any thread.
//
// Valid inputs: any. Members below 1 count as 1, senders are clamped to
// 0..members, a size or bandwidth that is not positive counts as the
// smallest (1), a factor outside 0.5..1.5 (or not a number) is clamped
// into it; the interval never exceeds kMaxRtcpIntervalNs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace audiolink {

constexpr int64_t kVoiceRtcpMinimumNs = 1000000000;
// A bound for the arithmetic, far above what any session here reaches.
constexpr int64_t kMaxRtcpIntervalNs = int64_t{3600} * 1000000000;

struct RtcpIntervalConfig {
  int64_t sessionBps = 64000;  // session bandwidth, bits/s; RTCP gets 5%
  int64_t minimumNs = kVoiceRtcpMinimumNs;
};

struct RtcpIntervalInput {
  int members = 2;         // us included
  int senders = 1;         // us included when we sent
  bool weSent = false;     // in the last two intervals
  double avgRtcpSize = 0;  // octets, with UDP and IP headers (RtcpAverageSize)
  bool initial = true;     // no compound sent yet
  double factor = 1;       // uniform in 0.5..1.5, drawn by the caller
};

// The interval until the next compound, in ns.
int64_t RtcpIntervalNs(const RtcpIntervalConfig& config, const RtcpIntervalInput& input);

// The running average of compound sizes (sent and received, with UDP and IP
// headers): a sixteenth of the new one.
double RtcpAverageSize(double average, size_t packetOctets);

}  // namespace audiolink
