// The raw devices on regular files, through the platform's files alone
// (no FIFO), so that the Windows build runs these too: playback writes each
// frame at its instant and skips the time a late thread missed; capture
// reads a file as it grows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/audio_device.h"
#include "devices/raw_device.h"
#include "devices/raw_framing.h"
#include "tests/support/manual_clock.h"
#include "tests/support/raw_samples.h"

namespace audiolink {
namespace {

// The playout's schedule on a clock the test moves: frames at their
// instants, a late thread skipping the time it missed rather than writing
// it, and heard-at saying when the written frame is heard (now: a regular
// file is read at once).
TEST(RawPlayback, WritesAtItsInstantsAndSkipsMissedTime) {
  ManualClock clock(5000000000);
  const std::string path = testing::TempDir() + "audiolink_raw_schedule.raw";
  PlaybackDevice* playback = OpenRawPlayback(path, 960, &clock);
  ASSERT_NE(playback, nullptr);
  const int64_t start = clock.NowNs();
  struct Step {
    int64_t busyNs;   // the thread elsewhere before it waits
    int64_t writeNs;  // when the frame is written, after start
  };
  const Step steps[] = {
      {0, 0},         {0, 20000000},          {35000000, 55000000},  // 15 ms late
      {0, 60000000},  {130000000, 190000000},  // missed 110 ms: written now, not caught up
      {0, 210000000},
  };
  const std::vector<int16_t> frame(960, 7);
  for (const Step& step : steps) {
    clock.Advance(step.busyNs);
    ASSERT_EQ(playback->WaitReady(960), 1);
    EXPECT_EQ(clock.NowNs() - start, step.writeNs);
    EXPECT_EQ(playback->HeardAtNs(), clock.NowNs());
    playback->Write(frame.data(), 960);
  }
  RawPlaybackCounts counts;
  ASSERT_TRUE(ReadRawPlaybackCounts(playback, &counts));
  EXPECT_EQ(counts.skippedSamples, 48000 * 110 / 1000);
  EXPECT_EQ(counts.droppedSamples, 0);
  delete playback;
  // Only the frames, no catch-up silence.
  EXPECT_EQ(std::filesystem::file_size(path), 6u * 1920);
  std::filesystem::remove(path);
}

// A regular file read as it grows: reaching its end in the middle of a
// frame is no writer's end until nothing has come for a while, so a writer
// appending in pieces is read whole and aligned; one that stays away longer
// ends its frame as a FIFO's writer does. Time is the test's: the writer
// appends when the device has waited appendAfterMs.
struct GrowingFile final : public ManualClock {
  explicit GrowingFile(int64_t startNs) : ManualClock(startNs), waitFromNs(startNs) {}
  void SleepUntilNs(int64_t deadline) override {
    ManualClock::SleepUntilNs(deadline);
    if (!appended && NowNs() - waitFromNs >= appendAfterMs * 1000000) {
      appended = true;
      FILE* file = std::fopen(path.c_str(), "ab");
      std::fwrite(rest.data(), 1, rest.size(), file);
      std::fclose(file);
    }
  }
  std::string path;
  std::vector<uint8_t> rest;
  int64_t waitFromNs;
  int appendAfterMs = 0;
  bool appended = false;
};

TEST(RawCaptureFile, AFileReadAsItGrows) {
  struct Case {
    int appendAfterMs;
    bool padded;  // the first frame ended with silence, the odd byte dropped
  };
  const Case cases[] = {{30, false}, {90, false}, {150, true}, {400, true}};
  const std::vector<int16_t> samples = Numbered(0, 960 * 2);
  const std::vector<uint8_t> bytes = Bytes(samples);
  const size_t cut = 2 * 500 + 1;  // mid-frame, mid-sample
  for (const Case& c : cases) {
    GrowingFile clock(1000000000);
    clock.path = testing::TempDir() + "audiolink_raw_growing.raw";
    FILE* file = std::fopen(clock.path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, cut, file);
    std::fclose(file);
    clock.rest.assign(bytes.begin() + cut, bytes.end());
    clock.appendAfterMs = c.appendAfterMs;
    CaptureDevice* capture = OpenRawCapture(clock.path, 960, &clock);
    ASSERT_NE(capture, nullptr);
    std::vector<int16_t> got, frame(960);
    for (int calls = 0; calls < 20 && got.size() < 960 * 2; ++calls) {
      if (capture->Read(frame.data(), 960) == 960)
        got.insert(got.end(), frame.begin(), frame.end());
    }
    ASSERT_EQ(got.size(), 960u * 2) << c.appendAfterMs;
    RawCaptureCounts counts;
    ASSERT_TRUE(ReadRawCaptureCounts(capture, &counts));
    if (!c.padded) {
      EXPECT_EQ(got, samples) << c.appendAfterMs;
      EXPECT_EQ(counts.writerEnds, 0) << c.appendAfterMs;
    } else {
      EXPECT_TRUE(std::equal(samples.begin(), samples.begin() + 500, got.begin()));
      EXPECT_EQ(got[500], 0) << c.appendAfterMs;
      EXPECT_EQ(got[959], 0) << c.appendAfterMs;
      // What comes after so long is a new writer's, from a sample's start.
      const uint16_t next = static_cast<uint16_t>(bytes[cut] | (bytes[cut + 1] << 8));
      EXPECT_EQ(got[960], static_cast<int16_t>(next)) << c.appendAfterMs;
      EXPECT_EQ(counts.writerEnds, 1) << c.appendAfterMs;
      EXPECT_EQ(counts.droppedBytes, 1) << c.appendAfterMs;
    }
    delete capture;
    std::filesystem::remove(clock.path);
  }
}

}  // namespace
}  // namespace audiolink
