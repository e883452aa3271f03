// The capture's time by its count (echo_timeline.h): stamps that come in
// bursts, late after a stall, or shifted for good, and a clock running slow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "voice/echo_timeline.h"

namespace audiolink {
namespace {

constexpr int64_t kMs = 1000000;
constexpr int kFrame = 960;  // 20 ms

struct Expected {
  Reckoned how;
  int64_t atMs;
};

// Stamps given frame by frame, and how each is reckoned.
struct SequenceCase {
  const char* name;
  std::vector<int64_t> stampsMs;
  std::vector<Expected> expected;
};

TEST(EchoTimeline, ReckonsEachFrameByTheCount) {
  const Reckoned counted = Reckoned::kCounted, anchored = Reckoned::kAnchored,
                 back = Reckoned::kMovedBack;
  const SequenceCase cases[] = {
      {"punctual", {0, 20, 40, 60}, {{anchored, 0}, {counted, 20}, {counted, 40}, {counted, 60}}},
      // Read in pairs, each stamped as the second of the pair was captured:
      // the first anchor was a frame late, the next stamp shows it.
      {"pairs",
       {20, 20, 60, 60, 100, 100},
       {{anchored, 20}, {back, 20}, {counted, 40}, {counted, 60}, {counted, 80}, {counted, 100}}},
      // A stall holds three frames back; the reads after it catch up.
      {"stall",
       {0, 20, 100, 100, 100, 100},
       {{anchored, 0}, {counted, 20}, {counted, 40}, {counted, 60}, {counted, 80}, {counted, 100}}},
      // Within a millisecond early, the stamp's jitter: still counted.
      {"jitter", {0, 19, 41, 59}, {{anchored, 0}, {counted, 20}, {counted, 40}, {counted, 60}}},
      // Stopped and started again seconds later: a new stream.
      {"restart",
       {0, 20, 5000, 5020},
       {{anchored, 0}, {counted, 20}, {anchored, 5000}, {counted, 5020}}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline timeline;
    ASSERT_EQ(c.stampsMs.size(), c.expected.size());
    for (size_t i = 0; i < c.stampsMs.size(); ++i) {
      const TimelineStep step = TimelineNext(&timeline, c.stampsMs[i] * kMs, kFrame);
      EXPECT_EQ(step.how, c.expected[i].how) << "frame " << i;
      EXPECT_EQ(step.atNs, c.expected[i].atMs * kMs) << "frame " << i;
    }
  }
}

// Long runs by a stamp rule: the timeline stays within `withinMs` of the
// frames' true time (but in its first second, and for `settleFrames` after
// frame 200), and moves on (kMovedOn) no more than `moves` times.
struct DriftCase {
  const char* name;
  std::function<int64_t(int frame)> trueNs;   // when the frame was captured
  std::function<int64_t(int frame)> stampNs;  // what its reader stamped
  int64_t reportedLost;                       // samples the device says it lost before frame 200
  int settleFrames;
  double withinMs;
  int moves;
};

TEST(EchoTimeline, FollowsLostSamplesAndASlowClockButNotStalls) {
  const auto lost30 = [](int f) { return int64_t{f} * 20 * kMs + (f >= 200 ? 30 * kMs : 0); };
  const DriftCase cases[] = {
      // 30 ms lost at frame 200 (an overrun), as the device says: at once.
      {"lost, reported", lost30, lost30, 1440, 0, 0.01, 0},
      // The same unreported: followed within two windows.
      {"lost", lost30, lost30, 0, 2 * kTimelineWindowSamples / kFrame, 0.01, 1},
      // A clock 0.2% slow: each frame takes 20.04 ms of the stamps' clock,
      // 40 ms over the run, followed in steps of 2 ms or more; behind by up
      // to the step and a window and a half of drift (4 ms a window).
      {"slow clock", [](int f) { return int64_t{f} * 20040000; },
       [](int f) { return int64_t{f} * 20040000; }, 0, 0, 8.5, 20},
      // Pairs throughout, and a 90 ms stall every 3 s: nothing moves.
      {"bursts and stalls", [](int f) { return int64_t{f} * 20 * kMs; },
       [](int f) {
         const int64_t read = (f | 1) * 20 * kMs;  // the pair's second
         return f % 150 < 4 ? read + 90 * kMs : read;
       },
       0, 0, 0.01, 0},
      // Reads 3 to 8 ms late for seconds on end (a busy machine), only one
      // a second punctual: nothing moves.
      {"busy", [](int f) { return int64_t{f} * 20 * kMs; },
       [](int f) {
         const int64_t late = f >= 100 && f < 400 && f % 50 != 0 ? (3 + f % 6) * kMs : 0;
         return int64_t{f} * 20 * kMs + late;
       },
       0, 0, 0.01, 0},
  };
  for (const DriftCase& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline timeline;
    int moves = 0;
    double worstMs = 0;
    for (int f = 0; f < 1000; ++f) {
      if (f == 200) TimelineSkip(&timeline, c.reportedLost);
      const TimelineStep step = TimelineNext(&timeline, c.stampNs(f), kFrame);
      if (step.how == Reckoned::kMovedOn) ++moves;
      if (f >= 50 && !(f >= 200 && f < 200 + c.settleFrames)) {
        worstMs = std::max(worstMs, std::abs(static_cast<double>(step.atNs - c.trueNs(f)) / kMs));
      }
    }
    EXPECT_LE(worstMs, c.withinMs);
    EXPECT_LE(moves, c.moves);
  }
}

}  // namespace
}  // namespace audiolink
