// The encoder's expected-loss hint (OPUS_SET_PACKET_LOSS_PERC), following
// the loss the far end reports about our stream: Opus spends in-band FEC
// bits by this hint, so a clean network should not pay for FEC it never
// uses and a lossy one should get it within a report or two.
//
// The rule (docs/rtcp.md, "Loss-driven FEC"):
// - Up at once: a report of loss L% (its fraction rounded up) makes the
//   hint at least L + kFecHintMarginPct. The margin covers what one
//   interval's count of ~50 packets misses: one packet more or less is 2%.
// - Down slowly: a report whose goal (L + margin, or the floor when it
//   lost nothing) is under the hint keeps 3/4 of the excess over that goal
//   (rounded down, so it reaches the goal): the excess halves about every
//   2.4 reports, so a burst of loss every few seconds keeps its FEC.
// - Never under the floor: SetOptionsA's expected loss (10% by default,
//   which is what linkctl's 0 gives), the user's own choice.
// - Never over kFecHintMaxPct: a report of 255/256 (or a forged one) costs
//   at most the top SetOptionsA allows; single-frame FEC saves little
//   beyond it anyway.
// - A peer gone quiet: with no report for kFecHintStaleNs, each step (the
//   caller makes one a second while it lasts) decays the hint as a clean
//   report would, to the floor.
//
// Lifecycle and threads: a pure function, no state, no clock; any thread.
// The caller keeps the hint and when the last report came.
//
// Valid inputs: any. A floor outside 0..kFecHintMaxPct is clamped into it,
// a hint outside floor..kFecHintMaxPct likewise; a negative time counts as
// 0.
#pragma once

#include <cstdint>

namespace audiolink {

constexpr int kFecHintMaxPct = 50;
constexpr int kFecHintMarginPct = 5;
constexpr int64_t kFecHintStaleNs = 5000000000;  // five report intervals
constexpr int64_t kFecHintStepNs = 1000000000;   // between steps while stale

struct FecHintInput {
  int hintPct = 0;            // the hint now
  int floorPct = 0;           // SetOptionsA's expected loss
  bool report = false;        // a report block about our stream has just come
  uint8_t fractionLost = 0;   // its field, of 256 (with report)
  int64_t sinceReportNs = 0;  // without report: since the last one (or since RX began)
};

// The hint after this report, or after this step without one (percent,
// floor..kFecHintMaxPct).
int NextFecHint(const FecHintInput& input);

// A fraction-lost field (of 256) as whole percent, rounded up: 0 only for
// 0, 100 for 255.
int LossPercentUp(uint8_t fractionLost);

}  // namespace audiolink
