// The raw devices' decisions (raw_framing.h), by table: bytes into samples,
// a writer's end, when the stream moves on, write outcomes, playout slots.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "devices/raw_framing.h"
#include "tests/support/raw_samples.h"

namespace audiolink {
namespace {

TEST(RawFraming, BytesBecomeSamplesWhateverTheChunks) {
  const int frame = 8;
  const std::vector<int16_t> samples = Numbered(0, 3 * frame);
  const std::vector<uint8_t> bytes = Bytes(samples);
  // Chunk sizes: whole frames, odd sizes cutting samples, one byte at a time,
  // a chunk spanning frames.
  const std::vector<std::vector<size_t>> cuts = {
      {16, 16, 16}, {7, 9, 1, 15, 16}, std::vector<size_t>(48, 1), {33, 15}, {48}};
  for (const std::vector<size_t>& cut : cuts) {
    SampleAssembly assembly;
    std::vector<int16_t> out;
    size_t at = 0;
    for (size_t size : cut) {
      size_t used = 0;
      while (used < size) {
        used += AssembleBytes(&assembly, frame, bytes.data() + at + used, size - used);
        if (assembly.filled == frame) {
          out.insert(out.end(), assembly.frame, assembly.frame + frame);
          assembly.filled = 0;
        }
      }
      at += size;
    }
    EXPECT_EQ(out, samples) << "cut into " << cut.size() << " chunks";
    EXPECT_FALSE(assembly.halfPending);
  }
}

TEST(RawFraming, AWritersEndPadsTheFrameAndDropsAnOddByte) {
  struct Case {
    size_t bytes;  // what the writer left of a frame of 4 samples
    bool deliver;
    int64_t dropped;
  };
  const Case cases[] = {{0, false, 0}, {1, false, 1}, {2, true, 0}, {5, true, 1}, {7, true, 1}};
  const std::vector<uint8_t> bytes = Bytes(Numbered(0, 4));
  for (const Case& c : cases) {
    SampleAssembly assembly;
    EXPECT_EQ(AssembleBytes(&assembly, 4, bytes.data(), c.bytes), c.bytes);
    int64_t dropped = 0;
    EXPECT_EQ(FinishAtEnd(&assembly, 4, &dropped), c.deliver) << c.bytes;
    EXPECT_EQ(dropped, c.dropped) << c.bytes;
    EXPECT_FALSE(assembly.halfPending);
    if (c.deliver) {
      EXPECT_EQ(assembly.filled, 4);
      EXPECT_EQ(assembly.frame[0], Numbered(0, 1)[0]);
      EXPECT_EQ(assembly.frame[3], 0) << "the rest of the frame is silence";
    }
  }
}

TEST(RawFraming, OnlyAWriterAwayMovesTheStreamOn) {
  struct Step {
    int64_t position;  // samples read once the frame was complete
    int64_t nowMs;
    int64_t gap;  // samples skipped before it
  };
  const Step steps[] = {
      {960, 1000, 0},       // the first frame anchors
      {1920, 1020, 0},      // on time
      {2880, 1090, 0},      // 50 ms late: a burst, not a pause
      {3840, 1060, 0},      // back ahead of time
      {4800, 1380, 14400},  // 300 ms after its time: the writer was away
      {5760, 1400, 0},      // anchored anew there
      {50 * 960, 1410, 0},  // far ahead (written faster than real time)
      {51 * 960, 1430, 0},  // the lead does not carry over
      {52 * 960, 1600, 7200},
  };
  CaptureTimeline timeline;
  for (const Step& step : steps) {
    EXPECT_EQ(CaptureGapSamples(&timeline, step.position, step.nowMs * 1000000), step.gap)
        << "at " << step.nowMs << " ms";
  }
}

TEST(RawFraming, WriteOutcomes) {
  struct Case {
    long written;
    size_t wanted;
    int error;
    WriteOutcome outcome;
  };
  const Case cases[] = {
      {1920, 1920, 0, WriteOutcome::kWhole},        {4096, 1920 * 3, 0, WriteOutcome::kPartial},
      {-1, 1920, EAGAIN, WriteOutcome::kFull},      {-1, 1920, EINTR, WriteOutcome::kFull},
      {-1, 1920, EPIPE, WriteOutcome::kReaderGone}, {-1, 1920, EBADF, WriteOutcome::kFailed},
      {-1, 1920, ENOSPC, WriteOutcome::kFailed},    {0, 1920, 0, WriteOutcome::kFull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyWrite(c.written, c.wanted, c.error), c.outcome)
        << c.written << " " << c.error;
  }
}

TEST(RawFraming, PlayoutSlots) {
  const int64_t frame = 20000000;
  EXPECT_EQ(ClassifySlot(100, 99, frame), PlayoutSlot::kWait);
  EXPECT_EQ(ClassifySlot(100, 100, frame), PlayoutSlot::kOnTime);
  EXPECT_EQ(ClassifySlot(100, 100 + frame, frame), PlayoutSlot::kOnTime);
  EXPECT_EQ(ClassifySlot(100, 101 + frame, frame), PlayoutSlot::kSkipAhead);
}

}  // namespace
}  // namespace audiolink
