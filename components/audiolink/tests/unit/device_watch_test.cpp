// A lost device's life, decided in virtual time: a table of event scripts,
// each step an instant, an event (or none) and what the watch must then say.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "device_watch.h"

namespace audiolink {
namespace {

constexpr int64_t kMs = 1000000;

struct WatchStep {
  int64_t atMs;
  bool hasEvent;
  DeviceEvent event;
  DeviceNote note;      // what the event gave
  DeviceState state;    // after it
  DeviceAction action;  // NextDeviceAction at atMs, after it
};

constexpr WatchStep Event(int64_t atMs, DeviceEvent event, DeviceNote note, DeviceState state,
                          DeviceAction action) {
  return {atMs, true, event, note, state, action};
}
// No event: only the time passes.
constexpr WatchStep At(int64_t atMs, DeviceState state, DeviceAction action) {
  return {atMs, false, DeviceEvent::kWorked, DeviceNote::kNone, state, action};
}

struct WatchCase {
  const char* name;
  std::vector<WatchStep> steps;
  int64_t gapStartMs;  // lostAtNs at the end, in ms
  int tries;           // at the end
};

void PrintTo(const WatchCase& c, std::ostream* out) {
  *out << c.name;
}

using S = DeviceState;
using A = DeviceAction;
using E = DeviceEvent;
using N = DeviceNote;

const WatchCase kCases[] = {
    {"WorkingDeviceStaysOpen",
     {Event(0, E::kWorked, N::kNone, S::kOpen, A::kUse),
      Event(20, E::kWorked, N::kNone, S::kOpen, A::kUse), At(100000, S::kOpen, A::kUse)},
     0,
     0},
    // Back at the first try: one gap, ended by the first frame.
    {"BackAtOnce",
     {Event(1000, E::kFailed, N::kGapStarts, S::kLost, A::kTryOpen),
      Event(1000, E::kOpened, N::kNone, S::kRetrying, A::kUse),
      Event(1020, E::kWorked, N::kGapEnds, S::kOpen, A::kUse)},
     1000,
     1},
    // Tries every 500 ms while it cannot be opened; waits in between.
    {"RetriesEveryHalfSecond",
     {Event(1000, E::kFailed, N::kGapStarts, S::kLost, A::kTryOpen),
      Event(1000, E::kOpenFailed, N::kNone, S::kLost, A::kWait), At(1499, S::kLost, A::kWait),
      At(1500, S::kLost, A::kTryOpen), Event(1500, E::kOpenFailed, N::kNone, S::kLost, A::kWait),
      At(2000, S::kLost, A::kTryOpen), Event(2003, E::kOpened, N::kNone, S::kRetrying, A::kUse),
      Event(2023, E::kWorked, N::kGapEnds, S::kOpen, A::kUse)},
     1000,
     3},
    // A try that opens a device which fails at once (a sound server that
    // takes the stream, with the sink not back yet) stays the same gap.
    {"OpensAndFailsStaysOneGap",
     {Event(0, E::kFailed, N::kGapStarts, S::kLost, A::kTryOpen),
      Event(0, E::kOpened, N::kNone, S::kRetrying, A::kUse),
      Event(10, E::kFailed, N::kNone, S::kLost, A::kWait), At(509, S::kLost, A::kWait),
      At(510, S::kLost, A::kTryOpen), Event(510, E::kOpened, N::kNone, S::kRetrying, A::kUse),
      Event(530, E::kWorked, N::kGapEnds, S::kOpen, A::kUse)},
     0,
     2},
    // A reopened device that gives nothing for its probation is dropped,
    // and tried again half a second later.
    {"SilentReopenedDeviceIsDropped",
     {Event(0, E::kFailed, N::kGapStarts, S::kLost, A::kTryOpen),
      Event(0, E::kOpened, N::kNone, S::kRetrying, A::kUse), At(2999, S::kRetrying, A::kUse),
      At(3000, S::kRetrying, A::kDropIt), Event(3000, E::kFailed, N::kNone, S::kLost, A::kWait),
      At(3500, S::kLost, A::kTryOpen)},
     0,
     1},
    // A second failure after the device came back is a second gap.
    {"TwoGaps",
     {Event(0, E::kFailed, N::kGapStarts, S::kLost, A::kTryOpen),
      Event(0, E::kOpened, N::kNone, S::kRetrying, A::kUse),
      Event(20, E::kWorked, N::kGapEnds, S::kOpen, A::kUse),
      Event(5000, E::kFailed, N::kGapStarts, S::kLost, A::kTryOpen)},
     5000,
     0},
    // Events that mean nothing in a state change nothing.
    {"StrayEvents",
     {Event(0, E::kOpened, N::kNone, S::kOpen, A::kUse),
      Event(0, E::kOpenFailed, N::kNone, S::kOpen, A::kUse),
      Event(10, E::kFailed, N::kGapStarts, S::kLost, A::kTryOpen),
      Event(10, E::kWorked, N::kNone, S::kLost, A::kTryOpen),
      Event(10, E::kFailed, N::kNone, S::kLost, A::kTryOpen)},
     10,
     0},
};

class DeviceWatchCases : public testing::TestWithParam<WatchCase> {};

TEST_P(DeviceWatchCases, FollowTheScript) {
  DeviceWatch watch;
  const WatchCase& c = GetParam();
  for (size_t i = 0; i < c.steps.size(); ++i) {
    SCOPED_TRACE(i);
    const WatchStep& step = c.steps[i];
    const int64_t now = step.atMs * kMs;
    if (step.hasEvent) {
      EXPECT_EQ(OnDeviceEvent(&watch, step.event, now), step.note);
    }
    EXPECT_EQ(watch.state, step.state);
    EXPECT_EQ(NextDeviceAction(watch, now), step.action);
  }
  if (watch.state != DeviceState::kOpen || c.gapStartMs != 0) {
    EXPECT_EQ(watch.lostAtNs, c.gapStartMs * kMs);
  }
  EXPECT_EQ(watch.tries, c.tries);
}

INSTANTIATE_TEST_SUITE_P(Scripts, DeviceWatchCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<WatchCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace audiolink
