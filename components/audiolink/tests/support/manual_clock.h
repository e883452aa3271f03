// A clock for tests that moves only when the test moves it or when the code
// under test sleeps through it: a sleep ends at once, with the clock at its
// deadline. Minutes of a device's or a lookup's waiting take no real time,
// and every run reads the same instants.
//
// Lifecycle and ownership: each test makes its own (no globals) and keeps it
// alive while anything it handed the clock to may read it. Threads: one; the
// test and the code it drives take turns on the test's thread.
// Valid inputs: any instant; a deadline already past leaves the clock where
// it is, as a real sleep would return at once.
#pragma once

#include <algorithm>
#include <cstdint>

#include "clock.h"

namespace audiolink {

class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t startNs = 0) : nowNs_(startNs) {}

  int64_t NowNs() override { return nowNs_; }
  // A test world that acts at set times (a writer appending to a file)
  // overrides this, calls it, then looks at the new time.
  void SleepUntilNs(int64_t deadlineNs) override { nowNs_ = std::max(nowNs_, deadlineNs); }

  // The test's own time passing: a thread busy or stalled elsewhere.
  void Advance(int64_t ns) { nowNs_ += ns; }

 private:
  int64_t nowNs_;
};

}  // namespace audiolink
