// The playout's drift compensation over minutes of a simulated sender.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "playout/jitter_buffer.h"
#include "playout/playout.h"

namespace audiolink {
namespace {

// --- Drift compensation --------------------------------------------------
// The jitter buffer and the compensator fed a simulated sender whose clock
// runs ppm fast (negative: slow), each packet delayed by up to jitterNs, and
// played at exactly 20 ms a tick.
constexpr int kFrame = 960;
constexpr int64_t kFrameNs = 20000000;
constexpr double kSine = 1000;
constexpr double kSineAmplitude = 10000;

// Sample idx of the sender's stream: a sine, or (for the exactness check)
// a hash that any interpolation would change.
bool gNoise = false;
int16_t SentSample(int64_t idx) {
  if (gNoise)
    return static_cast<int16_t>((static_cast<uint32_t>(idx) * 2654435761u >> 16) % 20001 - 10000);
  return static_cast<int16_t>(
      std::lrint(kSineAmplitude * std::sin(2 * 3.14159265358979323846 * kSine * idx / 48000)));
}

void RenderSent(void*, const RenderStep& step, int16_t* pcm, int frame) {
  int64_t first = -1;
  if (step.what == Render::kDecode) first = step.slot->sequence;
  if (step.what == Render::kFec) first = step.slot->sequence - 1;
  for (int i = 0; i < frame; ++i) pcm[i] = first < 0 ? 0 : SentSample(first * frame + i);
}

struct DriftRun {
  JitterCounters steady;  // counted after the first 30 s
  JitterCounters total;
  int maxDepth = 0;  // after the first 30 s
  int64_t minLatencyNs = INT64_MAX, maxLatencyNs = 0;
  double firstMinuteMs = 0, lastMinuteMs = 0;  // mean latency after 30 s, and at the end
  std::vector<int16_t> output;
};

JitterCounters Since(const JitterCounters& now, const JitterCounters& then) {
  return {now.received - then.received, now.duplicated - then.duplicated,
          now.late - then.late,         now.lost - then.lost,
          now.fec - then.fec,           now.concealed - then.concealed,
          now.dropped - then.dropped};
}

DriftRun SimulateDrift(double ppm, int64_t jitterNs, int seconds, int64_t offsetNs) {
  PlayoutConfig config;
  config.jitter = JitterConfig{.frameNs = kFrameNs,
                               .minFrames = 1,
                               .maxFrames = 10,
                               .windowFrames = 100,
                               .startNs = kFrameNs};
  config.frame = kFrame;
  config.sampleRate = 48000;
  const PlayoutPtr playout(PlayoutCreate(config));
  const double period = kFrameNs / (1 + ppm / 1e6);
  const int64_t start = 1000000000;
  uint32_t random = 12345;
  auto arrival = [&](int k) {
    random = random * 1664525u + 1013904223u;
    return start + offsetNs + static_cast<int64_t>(k * period) +
           (jitterNs > 0 ? static_cast<int64_t>(random >> 8) % jitterNs : 0);
  };
  DriftRun run;
  int sent = 0;
  int64_t due = arrival(0);
  const uint8_t payload[1] = {0};
  JitterCounters atSteady;
  double firstSum = 0, lastSum = 0;
  int firstCount = 0, lastCount = 0;
  const int ticks = seconds * 50;
  std::vector<int16_t> frame(kFrame);
  for (int tick = 0; tick < ticks; ++tick) {
    const int64_t now = start + int64_t{tick} * kFrameNs;
    while (due <= now) {
      PlayoutInsert(playout.get(), static_cast<uint16_t>(sent),
                    static_cast<uint32_t>(sent * kFrame), payload, sizeof payload, true, due);
      due = arrival(++sent);
    }
    PlayoutTick(playout.get(), now, RenderSent, nullptr, frame.data());
    run.output.insert(run.output.end(), frame.begin(), frame.end());
    if (tick == 30 * 50) atSteady = PlayoutCounters(playout.get());
    if (tick < 30 * 50) continue;
    run.maxDepth = std::max(run.maxDepth, PlayoutDepth(playout.get()));
    const int64_t latency = PlayoutLatencyNs(playout.get());
    run.minLatencyNs = std::min(run.minLatencyNs, latency);
    run.maxLatencyNs = std::max(run.maxLatencyNs, latency);
    if (tick < 90 * 50) {
      firstSum += latency / 1e6;
      ++firstCount;
    }
    if (tick >= ticks - 60 * 50) {
      lastSum += latency / 1e6;
      ++lastCount;
    }
  }
  run.steady = Since(PlayoutCounters(playout.get()), atSteady);
  run.total = PlayoutCounters(playout.get());
  run.firstMinuteMs = firstSum / std::max(firstCount, 1);
  run.lastMinuteMs = lastSum / std::max(lastCount, 1);
  return run;
}

struct DriftCase {
  const char* name;
  double ppm;
  int64_t jitterNs;
};

// How a failing case names itself (gtest would print its bytes).
void PrintTo(const DriftCase& c, std::ostream* os) {
  *os << c.name << " (" << c.ppm << " ppm, jitter up to " << c.jitterNs / 1e6 << " ms)";
}

class JitterDriftCases : public ::testing::TestWithParam<DriftCase> {};

// Minutes of drift either way: once settled, nothing is concealed or
// dropped, the buffer stays shallow, the latency does not creep and the tone
// runs on without a break.
TEST_P(JitterDriftCases, HoldsLatencyWithoutConcealingOrDropping) {
  gNoise = false;
  const DriftRun run = SimulateDrift(GetParam().ppm, GetParam().jitterNs, 300, 5000000);
  EXPECT_EQ(run.steady.concealed, 0u);
  EXPECT_EQ(run.steady.dropped, 0u);
  EXPECT_EQ(run.steady.lost, 0u);
  EXPECT_LE(run.total.concealed, 1u);
  EXPECT_LE(run.maxDepth, 3);
  EXPECT_GT(run.minLatencyNs, kFrameNs);
  EXPECT_LT(run.maxLatencyNs - run.minLatencyNs, 12000000);
  // It may wander within the loop's deadband; drift alone would move it by
  // a quarter of a second.
  EXPECT_NEAR(run.lastMinuteMs, run.firstMinuteMs, 5.0);
  // The resampled sine moves by at most its steepest slope a sample (a
  // skipped or repeated piece of it, or concealment, jumps further).
  const double slope =
      kSineAmplitude * 2 * 3.14159265358979323846 * kSine / 48000 * (1 + kDriftMaxCorrection);
  double steepest = 0;
  for (size_t n = 30 * 48000; n < run.output.size(); ++n) {
    steepest = std::max(steepest, std::abs(static_cast<double>(run.output[n]) - run.output[n - 1]));
  }
  EXPECT_LT(steepest, slope + 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, JitterDriftCases,
                         ::testing::Values(DriftCase{"Slower0_1", -1000, 0},
                                           DriftCase{"Faster0_1", 1000, 0},
                                           DriftCase{"Slower0_1Jittery", -1000, 2000000},
                                           DriftCase{"Faster0_1Jittery", 1000, 2000000},
                                           DriftCase{"Slower0_5Jittery", -5000, 2000000},
                                           DriftCase{"Faster0_5Jittery", 5000, 2000000}),
                         [](const ::testing::TestParamInfo<DriftCase>& info) {
                           return info.param.name;
                         });

// Without drift or jitter the ratio stays 1 and the audio passes untouched,
// only delayed.
TEST(JitterDrift, NoDriftLeavesTheAudioExact) {
  gNoise = true;
  const DriftRun run = SimulateDrift(0, 0, 60, 5000000);
  EXPECT_EQ(run.total.concealed, 0u);
  EXPECT_EQ(run.total.dropped, 0u);
  size_t first = 0;
  while (first < run.output.size() && run.output[first] == 0) ++first;
  ASSERT_LT(first, size_t{48000});
  size_t differ = 0;
  for (size_t n = first; n < run.output.size(); ++n) {
    if (run.output[n] != SentSample(static_cast<int64_t>(n - first))) ++differ;
  }
  gNoise = false;
  EXPECT_EQ(differ, 0u);
}

}  // namespace
}  // namespace audiolink
