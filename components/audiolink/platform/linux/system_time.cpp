#include "platform/system_time.h"

#include <cerrno>
#include <ctime>

namespace audiolink {
namespace {

int64_t Read(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

}  // namespace

int64_t SystemMonotonicNs() {
  return Read(CLOCK_MONOTONIC);
}

void SystemSleepUntilMonotonicNs(int64_t deadline) {
  if (deadline < 0) return;
  timespec at;
  at.tv_sec = deadline / 1000000000;
  at.tv_nsec = deadline % 1000000000;
  // Absolute, so a signal's EINTR resumes towards the same deadline.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

int64_t SystemWallNs() {
  return Read(CLOCK_REALTIME);
}

}  // namespace audiolink
