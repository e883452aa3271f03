// The gain curve and ramp.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "voice/gain.h"

namespace audiolink {
namespace {

// --- Gain ----------------------------------------------------------------
TEST(Gain, CurveIsMonotonicFromSilenceAndClamps) {
  EXPECT_EQ(VolumeGain(0), 0.0f);
  EXPECT_EQ(VolumeGain(50), 1.0f);
  EXPECT_NEAR(VolumeGain(25), 0.25f, 1e-6);
  EXPECT_EQ(VolumeGain(100), 4.0f);
  for (int v = 1; v <= 100; ++v) EXPECT_GT(VolumeGain(v), VolumeGain(v - 1)) << v;
  EXPECT_EQ(ClampVolume(-7), 0);
  EXPECT_EQ(ClampVolume(101), 100);
  EXPECT_EQ(ClampVolume(2147483647), 100);
}

TEST(Gain, ChangeRampsAcrossOneFrameThenHolds) {
  std::atomic<int> volume{50};
  GainRamp ramp;
  std::vector<int16_t> frame(960, 10000);
  ApplyGain(&ramp, volume, frame.data(), 960);
  EXPECT_EQ(frame.front(), 10000);  // no ramp from nothing at the start
  volume = 25;
  frame.assign(960, 10000);
  ApplyGain(&ramp, volume, frame.data(), 960);
  for (int i = 1; i < 960; ++i) ASSERT_LE(frame[i], frame[i - 1]);
  EXPECT_GT(frame.front(), 9980);  // starts where the last frame ended
  EXPECT_EQ(frame.back(), 2500);   // ends on the new gain
  frame.assign(960, 10000);
  ApplyGain(&ramp, volume, frame.data(), 960);
  EXPECT_EQ(frame.front(), 2500);
  EXPECT_EQ(frame.back(), 2500);
  volume = 100;
  frame.assign(960, 20000);
  ApplyGain(&ramp, volume, frame.data(), 960);
  EXPECT_EQ(frame.back(), 32767);  // clipped, not wrapped
}

}  // namespace
}  // namespace audiolink
