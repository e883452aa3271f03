#include "clock.h"

#include <cerrno>
#include <ctime>

namespace audiolink {
namespace {

class MonotonicClock final : public Clock {
 public:
  int64_t NowNs() override {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
  }
  void SleepUntilNs(int64_t deadline) override {
    if (deadline < 0) return;
    timespec at;
    at.tv_sec = deadline / 1000000000;
    at.tv_nsec = deadline % 1000000000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
  }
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
