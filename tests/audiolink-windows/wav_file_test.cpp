// The Windows build's WAV files (devices/windows/wav_own.cpp, our own
// reader and writer) on Windows' files: what the writer wrote is read back
// whole after every write, and through the "file:" devices a link's
// playback is the next capture's sound.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devices/audio_device.h"
#include "devices/wav_file.h"
#include "manual_clock.h"

namespace audiolink {
namespace {

constexpr int kFrame = 960;

class WindowsWavFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    path_ = (std::filesystem::temp_directory_path() / ("linkctl-wav-" + name + ".wav")).string();
    std::filesystem::remove(path_);
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::string path_;
};

std::vector<int16_t> Pattern(size_t count, int seed) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<int16_t>(static_cast<int>(i) * 4099 + seed * 977 - 32768);
  }
  return samples;
}

std::vector<int16_t> ReadAll(WavSource* source) {
  std::vector<int16_t> all, chunk(500);
  for (int reads = 0; reads < 1000; ++reads) {
    const int64_t got = source->ReadFrames(chunk.data(), 500);
    all.insert(all.end(), chunk.begin(), chunk.begin() + got);
    if (got < 500) break;
  }
  return all;
}

TEST_F(WindowsWavFiles, WriterIsReadBackAfterEveryWrite) {
  std::unique_ptr<WavSink> sink = OpenWavSink(path_);
  ASSERT_NE(sink, nullptr);
  std::vector<int16_t> written;
  int seed = 0;
  for (int count : {1, 960, 7, 2000}) {
    const std::vector<int16_t> samples = Pattern(static_cast<size_t>(count), ++seed);
    sink->Write(samples.data(), count);
    written.insert(written.end(), samples.begin(), samples.end());
    std::unique_ptr<WavSource> source = OpenWavSource(path_);
    ASSERT_NE(source, nullptr) << "after " << written.size();
    EXPECT_EQ(source->Channels(), 1);
    EXPECT_EQ(ReadAll(source.get()), written);
    EXPECT_EQ(std::filesystem::file_size(path_), 44 + 2 * written.size());
  }
}

TEST_F(WindowsWavFiles, PlaybackIsTheNextCapturesSound) {
  const std::vector<int16_t> sound = Pattern(5 * kFrame, 3);
  {
    ManualClock clock(1000000000);
    std::unique_ptr<PlaybackDevice> playback(OpenPlayback("file:" + path_, kFrame, &clock));
    ASSERT_NE(playback, nullptr);
    for (int frame = 0; frame < 5; ++frame) {
      ASSERT_EQ(playback->WaitReady(kFrame), 1);
      playback->Write(sound.data() + frame * kFrame, kFrame);
    }
  }
  ManualClock clock(1000000000);
  std::unique_ptr<CaptureDevice> capture(OpenCapture("file:" + path_, kFrame, &clock));
  ASSERT_NE(capture, nullptr);
  std::vector<int16_t> heard(6 * kFrame);
  for (int frame = 0; frame < 6; ++frame) {
    ASSERT_EQ(capture->Read(heard.data() + frame * kFrame, kFrame), kFrame);
  }
  EXPECT_EQ(std::vector<int16_t>(heard.begin(), heard.begin() + 5 * kFrame), sound);
  // Silence after the file's end.
  EXPECT_EQ(std::vector<int16_t>(heard.begin() + 5 * kFrame, heard.end()),
            std::vector<int16_t>(kFrame, 0));
}

TEST_F(WindowsWavFiles, WhatIsNoWavFileIsRefused) {
  // A chunk "not " whose size ("a he") runs far past the file's end.
  std::ofstream(path_, std::ios::binary) << "RIFFxxxxWAVEnot a header at all";
  EXPECT_EQ(OpenWavSource(path_), nullptr);
  EXPECT_EQ(OpenWavSource(std::filesystem::temp_directory_path().string()), nullptr);
}

}  // namespace
}  // namespace audiolink
