#include "clock.h"

#include "platform/system_time.h"

namespace audiolink {
namespace {

class MonotonicClock final : public Clock {
 public:
  int64_t NowNs() override { return SystemMonotonicNs(); }
  void SleepUntilNs(int64_t deadline) override { SystemSleepUntilMonotonicNs(deadline); }
};

}  // namespace

Clock* SystemClock() {
  static MonotonicClock clock;
  return &clock;
}

int64_t MonotonicNs() {
  return SystemClock()->NowNs();
}

void SleepUntilNs(int64_t deadline) {
  SystemClock()->SleepUntilNs(deadline);
}

}  // namespace audiolink
