// The transit floor under drift and late arrivals.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "playout/transit_floor.h"

namespace audiolink {
namespace {

// --- Transit floor --------------------------------------------------------
// Packets every 20 ms for 10 s from a sender whose clock runs ppm off, with
// late arrivals of a given kind: the floor's drift is the sender's, and a
// late arrival never moves the floor at the end.
struct FloorCase {
  const char* name;
  double ppm;
  int64_t jitterNs;  // every packet 0..jitterNs late
  int64_t stallNs;   // every 2 s, the packets of this long arrive at its end
};

// How a failing case names itself (gtest would print its bytes).
void PrintTo(const FloorCase& c, std::ostream* os) {
  *os << c.name << " (" << c.ppm << " ppm, jitter up to " << c.jitterNs / 1e6 << " ms, stalls of "
      << c.stallNs / 1e6 << " ms)";
}

class FloorCases : public ::testing::TestWithParam<FloorCase> {};

TEST_P(FloorCases, DriftAndFloorIgnoreLateArrivals) {
  const FloorCase& c = GetParam();
  TransitFloor floor;
  FloorReset(&floor);
  uint32_t random = 99;
  const double rate = 1 + c.ppm / 1e6;
  int64_t last = 0;
  for (int k = 0; k < 500; ++k) {
    const int64_t media = int64_t{k} * 20000000;
    int64_t arrival = 5000000 + static_cast<int64_t>(static_cast<double>(media) / rate);
    const int64_t into = arrival % 2000000000;
    if (c.stallNs > 0 && into < c.stallNs) arrival += c.stallNs - into;
    random = random * 1664525u + 1013904223u;
    if (c.jitterNs > 0) arrival += static_cast<int64_t>(random >> 8) % c.jitterNs;
    arrival = std::max(arrival, last);
    last = arrival;
    FloorAdd(&floor, arrival, arrival - media);
  }
  EXPECT_NEAR(FloorDrift(&floor) * 1e6, c.ppm, 20 + c.jitterNs / 1e5);
  // The fastest path at the end: 5 ms plus what the drift did to it.
  const double expected = 5e6 + 10e9 * (1 / rate - 1);
  EXPECT_NEAR(FloorAtNs(&floor, last), expected, 300000 + c.jitterNs / 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, FloorCases,
                         ::testing::Values(FloorCase{"Steady", 0, 0, 0},
                                           FloorCase{"Fast", 5000, 0, 0},
                                           FloorCase{"SlowJittery", -5000, 10000000, 0},
                                           FloorCase{"StallsOnly", 0, 0, 200000000},
                                           FloorCase{"StallsAndDrift", 1000, 2000000, 150000000}),
                         [](const ::testing::TestParamInfo<FloorCase>& info) {
                           return info.param.name;
                         });

// A sender whose media time steps (its capture skipped more or less than it
// lost, a path that changed): the floor follows the step and the drift
// stays the sender's throughout. A line fitted across the step read it as
// drift for seconds: 0.6% in a run through a sound server, heard as a tone
// 3.5 Hz flat.
struct StepCase {
  const char* name;
  double ppm;
  int64_t stepNs;  // added to every transit from 5 s on
  // ...until this long after (0: for good): a second or more of late
  // arrivals, which two blocks over the line take for a step at first.
  int64_t forNs = 0;
};

void PrintTo(const StepCase& c, std::ostream* os) {
  *os << c.name;
}

class FloorSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(FloorSteps, AStepIsNoDrift) {
  const StepCase& c = GetParam();
  TransitFloor floor;
  FloorReset(&floor);
  uint32_t random = 7;
  const double rate = 1 + c.ppm / 1e6;
  double worst = 0;
  int64_t last = 0;
  for (int k = 0; k < 750; ++k) {
    const int64_t media = int64_t{k} * 20000000;
    int64_t arrival = 5000000 + static_cast<int64_t>(static_cast<double>(media) / rate);
    random = random * 1664525u + 1013904223u;
    arrival += static_cast<int64_t>(random >> 8) % 2000000;
    if (media >= 5000000000 && (c.forNs == 0 || media < 5000000000 + c.forNs)) {
      arrival += c.stepNs;
    }
    arrival = std::max(arrival, last);
    last = arrival;
    FloorAdd(&floor, arrival, arrival - media);
    if (k >= 150) worst = std::max(worst, std::fabs(FloorDrift(&floor) * 1e6 - c.ppm));
  }
  // A line of four blocks reads jitter as a few hundred ppm (-246 from the
  // start here); a step read as drift was 2,400 to 14,800.
  EXPECT_LT(worst, 400) << "ppm off the sender's drift at worst";
  const double expected =
      5e6 + 15e9 * (1 / rate - 1) + (c.forNs == 0 ? static_cast<double>(c.stepNs) : 0);
  EXPECT_NEAR(FloorAtNs(&floor, last), expected, 500000);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FloorSteps,
    ::testing::Values(StepCase{"Ahead30", 0, -30000000}, StepCase{"Back30", 0, 30000000},
                      StepCase{"Ahead10Drifting", 1000, -10000000},
                      StepCase{"Back60Drifting", -3000, 60000000},
                      StepCase{"LateForASecond", 0, 30000000, 1100000000},
                      StepCase{"LateFor2sDrifting", 1000, 20000000, 2000000000}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return info.param.name; });

// A path whose delay wanders: it holds at one level for 0.3 to 2 s, then
// moves to another up to wanderNs away (a sound server that cuts its
// streams under load delivers the capture later or sooner by that much).
// Each move is a step, not drift. Fitted on the few blocks since the last
// move, the line was off by 0.16% to 2.8% at worst here (four cases of five
// over 0.5%), and through PipeWire one run played both ways 2% flat for ten
// seconds; believed only as far as the scatter allows, 0.1% to 0.4%.
struct WanderCase {
  const char* name;
  double ppm;
  int64_t wanderNs;
  unsigned seed;
};

void PrintTo(const WanderCase& c, std::ostream* os) {
  *os << c.name;
}

class FloorWander : public ::testing::TestWithParam<WanderCase> {};

TEST_P(FloorWander, AWanderingDelayIsNoDrift) {
  const WanderCase& c = GetParam();
  TransitFloor floor;
  FloorReset(&floor);
  uint64_t random = c.seed;
  auto draw = [&random](int64_t below) {
    random = random * 6364136223846793005u + 1442695040888963407u;
    return static_cast<int64_t>((random >> 33) % static_cast<uint64_t>(below));
  };
  const double rate = 1 + c.ppm / 1e6;
  double worst = 0;
  int64_t last = 0, late = 0, levelEnds = 0;
  for (int k = 0; k < 1500; ++k) {
    const int64_t media = int64_t{k} * 20000000;
    if (media >= levelEnds) {
      late = draw(c.wanderNs);
      levelEnds = media + 300000000 + draw(1700000000);
    }
    int64_t arrival =
        5000000 + static_cast<int64_t>(static_cast<double>(media) / rate) + late + draw(3000000);
    arrival = std::max(arrival, last);
    last = arrival;
    FloorAdd(&floor, arrival, arrival - media);
    if (k >= 150) worst = std::max(worst, std::fabs(FloorDrift(&floor) * 1e6 - c.ppm));
  }
  // 0.5% is where a listener starts to hear a tone off pitch.
  EXPECT_LT(worst, 5000) << "ppm off the sender's drift at worst";
}

INSTANTIATE_TEST_SUITE_P(Cases, FloorWander,
                         ::testing::Values(WanderCase{"Steady10", 0, 10000000, 1},
                                           WanderCase{"Steady20", 0, 20000000, 2},
                                           WanderCase{"Steady40", 0, 40000000, 3},
                                           WanderCase{"Drifting20", 1000, 20000000, 4},
                                           WanderCase{"SlowDrifting40", -3000, 40000000, 5}),
                         [](const ::testing::TestParamInfo<WanderCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace audiolink
