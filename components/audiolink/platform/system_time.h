// The system's clocks: the only place the component reads one.
//
// Clock (clock.h) is what the pipeline reads, so that tests can run it on
// simulated time; its system implementation and RTCP's wall time come from
// here. One implementation per system (platform/linux/system_time.cpp;
// platform/windows/system_time.cpp: QueryPerformanceCounter, a waitable
// timer, GetSystemTimePreciseAsFileTime where Windows has it).
//
// No state, nothing to open or close; any thread.
#pragma once

#include <cstdint>

namespace audiolink {

// Nanoseconds of a clock that never steps back and is the same for every
// process on the machine (Linux: CLOCK_MONOTONIC; Windows: the performance
// counter), so that tests can compare
// figures of two programs.
int64_t SystemMonotonicNs();

// Returns once SystemMonotonicNs() reads deadline or later: at once when it
// already does or deadline is negative, never sooner, a signal included.
void SystemSleepUntilMonotonicNs(int64_t deadline);

// Nanoseconds since 1970-01-01 UTC on the wall clock, which may step: for
// RTCP's NTP time stamps and to age the kernel's arrival stamps, which are
// taken on this clock.
int64_t SystemWallNs();

}  // namespace audiolink
