// Time, for every part of the component that reads a clock or waits.
//
// A Clock is an interface so that the pipeline can run on simulated time: the
// component's threads use the system clock (CLOCK_MONOTONIC, comparable
// between processes on one machine); tests drive the same pipeline steps on
// a clock of their own, minutes of audio in milliseconds.
//
// Ownership: clocks are never deleted through this interface; SystemClock()
// lives as long as the process. Both methods may be called from any thread.
#pragma once

#include <cstdint>

namespace audiolink {

class Clock {
 public:
  virtual int64_t NowNs() = 0;
  // Returns once NowNs() reads deadline or later (at once if it already
  // does); never sooner.
  virtual void SleepUntilNs(int64_t deadline) = 0;

 protected:
  ~Clock() = default;
};

Clock* SystemClock();

// The system clock's shorthands.
int64_t MonotonicNs();
void SleepUntilNs(int64_t deadline);

}  // namespace audiolink
