// The raw pipe devices behind their interfaces, on real FIFOs (a test thread
// as the other end) and paths that cannot be opened; on regular files,
// raw_file_test.cpp (which the Windows build runs too); their decisions are
// raw_framing_test.cpp's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "devices/audio_device.h"
#include "devices/raw_device.h"
#include "devices/raw_framing.h"
#include "tests/support/manual_clock.h"
#include "tests/support/raw_samples.h"

namespace audiolink {
namespace {

class RawFifo : public testing::Test {
 protected:
  void SetUp() override {
    path_ = testing::TempDir() + "audiolink_raw_" + std::to_string(getpid()) + "_" +
            testing::UnitTest::GetInstance()->current_test_info()->name();
    unlink(path_.c_str());
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  }
  void TearDown() override { unlink(path_.c_str()); }
  std::string path_;
};

void WriteAll(int fd, const std::vector<uint8_t>& bytes, size_t chunk) {
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    const size_t size = std::min(chunk, bytes.size() - at);
    ASSERT_EQ(write(fd, bytes.data() + at, size), static_cast<ssize_t>(size));
  }
}

// Reads until count samples came or the device gave nothing for 50 tries.
std::vector<int16_t> ReadFrames(CaptureDevice* capture, int frames) {
  std::vector<int16_t> out, frame(960);
  for (int idle = 0; frames > 0 && idle < 50;) {
    const int got = capture->Read(frame.data(), 960);
    if (got <= 0) {
      ++idle;
      continue;
    }
    out.insert(out.end(), frame.begin(), frame.end());
    --frames;
  }
  return out;
}

TEST_F(RawFifo, CaptureTakesAWritersSamplesCutAnywhere) {
  // Opening waits for no writer.
  CaptureDevice* capture = OpenCapture("raw:" + path_, 960, SystemClock());
  ASSERT_NE(capture, nullptr);
  std::vector<int16_t> frame(960);
  EXPECT_EQ(capture->Read(frame.data(), 960), 0) << "nothing written, nothing read";
  const std::vector<int16_t> samples = Numbered(0, 960 * 5);
  std::thread writer([&] {
    const int fd = open(path_.c_str(), O_WRONLY);
    WriteAll(fd, Bytes(samples), 333);  // odd chunks: samples cut in two
    close(fd);
  });
  EXPECT_EQ(ReadFrames(capture, 5), samples);
  writer.join();
  RawCaptureCounts counts;
  ASSERT_TRUE(ReadRawCaptureCounts(capture, &counts));
  EXPECT_EQ(counts.droppedBytes, 0);
  delete capture;
}

// The writer stops in the middle of a sample, and another comes back later:
// the first one's last samples are heard (the frame filled with silence),
// its odd byte goes, the second one's samples are read aligned, and the
// stream moved on by at least the time nobody wrote.
TEST_F(RawFifo, CaptureWriterStopsAndResumes) {
  CaptureDevice* capture = OpenCapture("raw:" + path_, 960, SystemClock());
  ASSERT_NE(capture, nullptr);
  const std::vector<int16_t> first = Numbered(0, 960 + 100);
  const std::vector<int16_t> second = Numbered(5000, 960 * 2);
  std::thread writer([&] {
    int fd = open(path_.c_str(), O_WRONLY);
    std::vector<uint8_t> bytes = Bytes(first);
    bytes.push_back(0x7f);  // half a sample
    WriteAll(fd, bytes, 1000);
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    fd = open(path_.c_str(), O_WRONLY);
    WriteAll(fd, Bytes(second), 1000);
    close(fd);
  });
  const std::vector<int16_t> got = ReadFrames(capture, 4);
  writer.join();
  ASSERT_EQ(got.size(), 960u * 4);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), got.begin()));
  for (size_t i = first.size(); i < 960 * 2; ++i) ASSERT_EQ(got[i], 0) << i;
  EXPECT_TRUE(std::equal(second.begin(), second.end(), got.begin() + 960 * 2));
  RawCaptureCounts counts;
  ASSERT_TRUE(ReadRawCaptureCounts(capture, &counts));
  EXPECT_EQ(counts.writerEnds, 1);
  EXPECT_EQ(counts.droppedBytes, 1);
  // A stall only makes the pause look longer, never shorter than the sleep
  // less the gap a burst is allowed.
  EXPECT_GE(capture->TakeLostSamples(), 48000 * (400 - 100 - 40) / 1000);
  delete capture;
}

// Reads everything that comes on fd for about ms milliseconds.
std::vector<uint8_t> Drain(int fd, int ms) {
  std::vector<uint8_t> out;
  uint8_t buffer[65536];
  for (int i = 0; i < ms / 5; ++i) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) out.insert(out.end(), buffer, buffer + got);
    if (got <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return out;
}

std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<int16_t>(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
  }
  return out;
}

void PlayFrames(PlaybackDevice* playback, int first, int frames) {
  for (int i = 0; i < frames;) {
    if (playback->WaitReady(960) != 1) continue;
    playback->Write(Numbered(first + 960 * i, 960).data(), 960);
    ++i;
  }
}

// Nobody reads at first (a FIFO without a reader), then a reader comes and
// goes away, and another comes: frames meanwhile are dropped and counted,
// the process lives on whatever SIGPIPE would do, and each reader gets
// whole frames in order.
TEST_F(RawFifo, PlaybackWithoutReaderAndAReaderGoingAway) {
  signal(SIGPIPE, SIG_DFL);  // as a host program may leave it
  PlaybackDevice* playback = OpenPlayback("raw:" + path_, 960, SystemClock());
  ASSERT_NE(playback, nullptr);
  PlayFrames(playback, 0, 3);
  RawPlaybackCounts counts;
  ASSERT_TRUE(ReadRawPlaybackCounts(playback, &counts));
  EXPECT_EQ(counts.droppedSamples, 960 * 3);

  for (int reader = 0; reader < 2; ++reader) {
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const int first = 100000 * (reader + 1);
    PlayFrames(playback, first, 5);
    const std::vector<int16_t> heard = Samples(Drain(fd, 100));
    close(fd);  // goes away
    EXPECT_EQ(heard, Numbered(first, 960 * 5)) << "reader " << reader;
    PlayFrames(playback, 0, 2);  // the first of these meets EPIPE
  }
  ASSERT_TRUE(ReadRawPlaybackCounts(playback, &counts));
  EXPECT_EQ(counts.readerEnds, 2);
  EXPECT_GE(counts.droppedSamples, 960 * (3 + 2 + 2));
  delete playback;
}

// A reader that takes nothing: the pipe fills, and the playout thread goes
// on writing its frames at their pace (dropping them) instead of waiting.
TEST_F(RawFifo, PlaybackDropsWhenThePipeIsFull) {
  const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  PlaybackDevice* playback = OpenPlayback("raw:" + path_, 960, SystemClock());
  ASSERT_NE(playback, nullptr);
  const int pipeBytes = fcntl(fd, F_GETPIPE_SZ);
  ASSERT_GT(pipeBytes, 0);
  const int frames = pipeBytes / 1920 + 5;
  PlayFrames(playback, 0, frames);
  RawPlaybackCounts counts;
  ASSERT_TRUE(ReadRawPlaybackCounts(playback, &counts));
  EXPECT_GE(counts.droppedSamples, 960 * 4);
  // What waits in the pipe (at least half of it: the kernel keeps it in
  // pages) is heard before the next frame.
  EXPECT_GE(playback->HeardAtNs() - MonotonicNs(),
            static_cast<int64_t>(pipeBytes / 4) * 1000000000 / 48000);
  const std::vector<int16_t> heard = Samples(Drain(fd, 50));
  const std::vector<int16_t> written = Numbered(0, 960 * frames);
  ASSERT_GE(heard.size(), 960u);
  EXPECT_TRUE(std::equal(heard.begin(), heard.begin() + 960, written.begin()));
  close(fd);
  delete playback;
}

TEST(RawDevice, PathsThatCannotBeOpened) {
  EXPECT_EQ(OpenCapture("raw:", 960, SystemClock()), nullptr);
  EXPECT_EQ(OpenCapture("raw:/nonexistent/audiolink.raw", 960, SystemClock()), nullptr);
  EXPECT_EQ(OpenPlayback("raw:/nonexistent/dir/out.raw", 960, SystemClock()), nullptr);
  EXPECT_EQ(OpenRawCapture("/dev/null", 0, SystemClock()), nullptr);
  EXPECT_EQ(OpenRawCapture("/dev/null", SampleAssembly::kMaxFrame + 1, SystemClock()), nullptr);
}

}  // namespace
}  // namespace audiolink
