// The Windows build's devices, for now (devices/windows/): "null" opens
// and runs on its clock; sound devices by name or index and raw pipes are
// refused, each at once, with no device left behind, as is a WAV file that
// is not there to read or cannot be made (wav_file_test.cpp: one that is).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/audio_device.h"
#include "manual_clock.h"

namespace audiolink {
namespace {

constexpr int kFrame = 960;

TEST(WindowsDevices, NullCapturesSilenceAndPlaysOnItsClock) {
  ManualClock clock(1000000000);
  std::unique_ptr<CaptureDevice> capture(OpenCapture("null", kFrame, &clock));
  std::unique_ptr<PlaybackDevice> playback(OpenPlayback("null", kFrame, &clock));
  ASSERT_NE(capture, nullptr);
  ASSERT_NE(playback, nullptr);
  std::vector<int16_t> samples(kFrame, 7);
  for (int frame = 0; frame < 5; ++frame) {
    ASSERT_EQ(capture->Read(samples.data(), kFrame), kFrame);
    EXPECT_EQ(samples, std::vector<int16_t>(kFrame, 0));
    ASSERT_EQ(playback->WaitReady(kFrame), 1);
    playback->Write(samples.data(), kFrame);
  }
  // Five frames of 20 ms read, each once its last sample was captured (to
  // within the pace's rounding of a nanosecond or so).
  EXPECT_NEAR(static_cast<double>(clock.NowNs()), 1000000000.0 + 5 * 20000000.0, 1000.0);
}

class RefusedName : public ::testing::TestWithParam<const char*> {};

TEST_P(RefusedName, IsRefusedBothWays) {
  ManualClock clock;
  std::unique_ptr<CaptureDevice> capture(OpenCapture(GetParam(), kFrame, &clock));
  std::unique_ptr<PlaybackDevice> playback(OpenPlayback(GetParam(), kFrame, &clock));
  EXPECT_EQ(capture, nullptr);
  EXPECT_EQ(playback, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedName,
                         ::testing::Values("default", "hw:0", "pulse", "pulse:speaker",
                                           "raw:C:\\audio.raw",
                                           "file:C:\\no-such-folder\\voice.wav"));

TEST(WindowsDevices, NoIndexNamesADevice) {
  for (int32_t index : {0, 1, 7}) {
    EXPECT_EQ(CaptureName(index), "") << index;
    EXPECT_EQ(PlaybackName(index), "") << index;
  }
}

}  // namespace
}  // namespace audiolink
