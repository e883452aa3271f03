// Clocked file devices: the slot a frame is heard at, and what a stall skips.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "devices/audio_device.h"
#include "tests/support/manual_clock.h"

namespace audiolink {
namespace {

// The playout judges a frame's latency by when the device plays it. A
// playout thread that woke a little late still has its frames played back
// to back, so that time is the frame's slot, not the moment of waking; only
// after the device ran dry (more than a frame behind, silence written) is it
// the present again.
TEST(ClockedPlayback, HeardAtIsTheFramesSlotNotTheWakeUp) {
  unsetenv("AUDIOLINK_CLOCK_PPM");
  ManualClock clock(2000000000);
  PlaybackDevice* playback = OpenClockedPlayback(std::string(), 960, &clock);
  ASSERT_NE(playback, nullptr);
  const std::vector<int16_t> frame(960);
  const int64_t start = clock.NowNs();
  struct Step {
    int64_t busyNs;   // time the thread spends elsewhere before waiting
    int64_t heardNs;  // expected, after start
  };
  const Step steps[] = {
      {0, 0},                  // on time
      {0, 20000000},           // the next slot
      {35000000, 40000000},    // wakes at 55 ms, 15 ms after its slot: still its slot
      {0, 60000000},           // and the next one, back on time
      {130000000, 190000000},  // at 190 ms, 110 ms after its slot: the device ran dry
      {0, 210000000},
  };
  for (const Step& step : steps) {
    clock.Advance(step.busyNs);
    ASSERT_EQ(playback->WaitReady(960), 1);
    EXPECT_EQ(playback->HeardAtNs() - start, step.heardNs) << "at " << clock.NowNs() - start;
    playback->Write(frame.data(), 960);
  }
  delete playback;
}

// A file capture that fell behind (the thread stalled) skips to the
// present, as a live microphone's overrun does, and says how many samples
// went: exactly as many as the media moved on by.
TEST(ClockedCapture, ReportsTheSamplesAStallSkipped) {
  unsetenv("AUDIOLINK_CLOCK_PPM");
  const std::string path = testing::TempDir() + "audiolink_ramp.wav";
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  std::vector<int16_t> ramp(48000);  // a second: sample i is i / 2
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i / 2);
  sf_write_short(file, ramp.data(), static_cast<sf_count_t>(ramp.size()));
  sf_close(file);

  ManualClock clock(1000000000);
  CaptureDevice* capture = OpenClockedCapture(path, 960, &clock);
  ASSERT_NE(capture, nullptr);
  std::vector<int16_t> frame(960);
  int64_t position = 0;  // where the media stands, by what the device said
  for (int read = 0; read < 8; ++read) {
    if (read == 3) clock.Advance(100000000);  // a 100 ms stall
    if (read == 5) clock.Advance(10000000);   // within a frame: nothing lost
    ASSERT_EQ(capture->Read(frame.data(), 960), 960);
    const int64_t lost = capture->TakeLostSamples();
    if (read == 3) {
      EXPECT_NEAR(lost, 4800 - 960, 1);  // all but the frame it then read
    } else {
      EXPECT_EQ(lost, 0) << "read " << read;
    }
    position += lost;
    EXPECT_EQ(frame[0], static_cast<int16_t>(position / 2)) << "read " << read;
    position += 960;
  }
  EXPECT_EQ(capture->TakeLostSamples(), 0);
  // Stopped and started again: the time stopped is skipped, not lost (TX
  // moves its timestamp on by the time stopped already).
  capture->Pause();
  clock.Advance(300000000);
  capture->Resume();
  ASSERT_EQ(capture->Read(frame.data(), 960), 960);
  EXPECT_EQ(capture->TakeLostSamples(), 0);
  EXPECT_NEAR(frame[0], (position + 14400 - 960) / 2, 1);  // the frame ending now
  delete capture;
  std::remove(path.c_str());
}

}  // namespace
}  // namespace audiolink
