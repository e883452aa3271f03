// The encoder's expected-loss hint from the far end's reports.
#include "fec_hint.h"

#include <algorithm>

namespace audiolink {
namespace {

// 3/4 of the excess over goal, rounded down: it reaches the goal.
int Toward(int hint, int goal) {
  return goal + (hint - goal) * 3 / 4;
}

}  // namespace

int LossPercentUp(uint8_t fractionLost) {
  return (int{fractionLost} * 100 + 255) / 256;
}

int NextFecHint(const FecHintInput& input) {
  const int floor = std::clamp(input.floorPct, 0, kFecHintMaxPct);
  const int hint = std::clamp(input.hintPct, floor, kFecHintMaxPct);
  if (!input.report) {
    if (input.sinceReportNs < kFecHintStaleNs) return hint;
    return Toward(hint, floor);
  }
  int goal = floor;
  if (input.fractionLost > 0) {
    goal = std::clamp(LossPercentUp(input.fractionLost) + kFecHintMarginPct, floor, kFecHintMaxPct);
  }
  if (goal >= hint) return goal;
  return Toward(hint, goal);
}

}  // namespace audiolink
