// The latency controller's decisions, from what it is told: the set point
// a stream's frames leave, and what a tick sheds.
#include "playout/latency_controller.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace audiolink {
namespace {

constexpr int64_t kFrameNs = 20000000;
constexpr int64_t kMsNs = 1000000;
constexpr double kSetpointNs = 40e6;
constexpr int64_t kStartNs = 10000000000;  // well after any stall

// A controller tracking a stream at a set point of 40 ms, its ticks 20 ms
// apart.
LatencyController Tracking() {
  LatencyController latency;
  LatencyInit(&latency, LatencyConfig{kFrameNs, 48000, 40 * kMsNs, 20 * kMsNs, 240 * kMsNs});
  TakenFrame first{};
  first.what = Render::kDecode;
  first.restarted = true;
  first.atNs = kStartNs;
  EXPECT_EQ(LatencyNoteFrame(&latency, first), Restart::kNew);
  for (int n = 0; n < kDriftSettleTicks; ++n) {
    LatencyTickStarts(&latency, kStartNs + n * kFrameNs);
    LatencyTickEnds(&latency, kSetpointNs);
  }
  EXPECT_EQ(LatencyPhaseOf(&latency), LatencyPhase::kTracking);
  EXPECT_EQ(LatencySetpointNs(&latency), kSetpointNs);
  return latency;
}

// --- The set point, frame by frame ---------------------------------------
struct Frame {
  Render what;
  int dryTicks;
  FecPhase fec;
  bool trimmed;
  double latencyMs;  // L with it queued
};

struct SetpointCase {
  const char* name;
  std::vector<Frame> frames;
  double setpointMs;  // after them
  LatencyPhase phase;
};

void PrintTo(const SetpointCase& c, std::ostream* os) {
  *os << c.name << " (" << c.frames.size() << " frames, then " << c.setpointMs << " ms)";
}

class SetpointCases : public ::testing::TestWithParam<SetpointCase> {};

TEST_P(SetpointCases, MovesTheSetpoint) {
  LatencyController latency = Tracking();
  double atNs = kStartNs + kDriftSettleTicks * kFrameNs;
  for (const Frame& f : GetParam().frames) {
    TakenFrame taken{};
    taken.what = f.what;
    taken.dryTicks = f.dryTicks;
    taken.fec = f.fec;
    taken.trimmed = f.trimmed;
    taken.atNs = atNs;
    taken.slackNs = 50e6;
    taken.latencyNs = f.latencyMs * 1e6;
    EXPECT_EQ(LatencyNoteFrame(&latency, taken), Restart::kNone);
    atNs += static_cast<double>(kFrameNs);
  }
  EXPECT_EQ(LatencySetpointNs(&latency), GetParam().setpointMs * 1e6);
  EXPECT_EQ(LatencyPhaseOf(&latency), GetParam().phase);
}

constexpr FecPhase kNo = FecPhase::kNotWaiting;
constexpr FecPhase kWait = FecPhase::kWaiting;
constexpr LatencyPhase kTracking = LatencyPhase::kTracking;

INSTANTIATE_TEST_SUITE_P(
    Cases, SetpointCases,
    ::testing::Values(
        SetpointCase{"Steady", {{Render::kDecode, 0, kNo, false, 40}}, 40, kTracking},
        // A dry tick: a frame more, kept when the packet comes late.
        SetpointCase{"LatePacketKeepsTheRise",
                     {{Render::kConceal, 1, kNo, false, 60}, {Render::kDecode, 0, kNo, false, 60}},
                     60,
                     kTracking},
        SetpointCase{"LostPacketTakesItBack",
                     {{Render::kConceal, 1, kNo, false, 60}, {Render::kConceal, 0, kNo, false, 60}},
                     40,
                     kTracking},
        SetpointCase{"SenderSkippedTakesItBack",
                     {{Render::kConceal, 1, kNo, false, 60}, {Render::kDecode, 0, kNo, false, 40}},
                     40,
                     kTracking},
        SetpointCase{"RebuiltWhileWaitingForFecKeepsIt",
                     {{Render::kConceal, 1, kWait, false, 60}, {Render::kFec, 0, kWait, false, 60}},
                     60,
                     kTracking},
        SetpointCase{"StreamEndTakesItBack",
                     {{Render::kConceal, 1, kNo, false, 60}, {Render::kSilence, 0, kNo, false, 0}},
                     40,
                     LatencyPhase::kPaused},
        // Only the first dry tick of a run raises it.
        SetpointCase{"SecondDryTickRaisesNothing",
                     {{Render::kConceal, 1, kNo, false, 60}, {Render::kConceal, 2, kNo, false, 80}},
                     60,
                     kTracking},
        SetpointCase{"TrimLowersIt", {{Render::kDecode, 0, kNo, true, 40}}, 20, kTracking}),
    [](const ::testing::TestParamInfo<SetpointCase>& info) { return info.param.name; });

// --- What a tick sheds -----------------------------------------------------
struct ShedCase {
  const char* name;
  bool afterGap;
  double excessMs;  // L above the set point
  Shedding shedding;
  int padSamples;
};

void PrintTo(const ShedCase& c, std::ostream* os) {
  *os << c.name << " (" << (c.afterGap ? "after a gap" : "steady") << ", " << c.excessMs
      << " ms over)";
}

class ShedCases : public ::testing::TestWithParam<ShedCase> {};

TEST_P(ShedCases, DecidesWhatToShed) {
  LatencyController latency = Tracking();
  const int64_t last = kStartNs + (kDriftSettleTicks - 1) * kFrameNs;
  // A tick late by two frames: the device skipped ahead.
  LatencyTickStarts(&latency, last + (GetParam().afterGap ? 3 : 1) * kFrameNs);
  const double measured = kSetpointNs + GetParam().excessMs * 1e6;
  EXPECT_EQ(LatencyShedding(&latency, measured), GetParam().shedding);
  EXPECT_EQ(LatencyGapPadSamples(&latency, measured), GetParam().padSamples);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShedCases,
    ::testing::Values(ShedCase{"SteadyWithinAFrame", false, 14, Shedding::kNone, 0},
                      ShedCase{"SteadyOverThreeQuarters", false, 16, Shedding::kWholeFrames, 0},
                      ShedCase{"GapAtTheSetpoint", true, 1, Shedding::kFillGap, 0},
                      ShedCase{"GapAbove", true, 30, Shedding::kToSetpoint, 0},
                      ShedCase{"GapShort", true, -10, Shedding::kFillGap, 480}),
    [](const ::testing::TestParamInfo<ShedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace audiolink
