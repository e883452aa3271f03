// The Windows build's devices (devices/windows/): "null" opens and runs on
// its clock; the sound system's endpoints are WASAPI's ("default",
// "wasapi", "wasapi:N", "wasapi:{ID}"); Linux's names, and WAV files that
// are not there to read or cannot be made, are refused, each at once, with
// no device left behind (wav_file_test.cpp: WAV files that are; raw pipes
// on regular files: the Linux build's raw_file_test.cpp, built here too).
// Whether an endpoint opens depends on the machine's sound (none here, or
// Wine's), so these cases hold either way: a name that picks no endpoint is
// refused, and an index names an endpoint by its id or nothing.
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

// Linux's devices and missing WAV files are not here; WASAPI names that
// no endpoint can have, or that pick none (a place past any machine's
// count, an id no endpoint has), open nothing.
INSTANTIATE_TEST_SUITE_P(
    Names, RefusedName,
    ::testing::Values("hw:0", "pulse", "pulse:speaker", "file:C:\\no-such-folder\\voice.wav",
                      "raw:C:\\no-such-folder\\audio.raw", "wasapi:", "wasapi:speaker",
                      "wasapi:{a b}", "wasapi:9999", "wasapi:{0.0.0.00000000}.{no-such-endpoint}"));

TEST(WindowsDevices, AnIndexNamesAnEndpointByItsIdOrNothing) {
  for (int32_t index : {0, 1, 7}) {
    for (const std::string& name : {CaptureName(index), PlaybackName(index)}) {
      EXPECT_TRUE(name.empty() || name.rfind("wasapi:{", 0) == 0 ||
                  name == "wasapi:" + std::to_string(index))
          << index << ": " << name;
    }
  }
  // No machine has that many (the list is cut at 256).
  EXPECT_EQ(CaptureName(5000), "");
  EXPECT_EQ(PlaybackName(5000), "");
}

}  // namespace
}  // namespace audiolink
