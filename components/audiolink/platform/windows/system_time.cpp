// Windows' side of platform/system_time.h. The library is compiled against
// Windows 7's interface (windows.cmake); what later systems add is looked up
// at run time.
#include "platform/system_time.h"

#include <windows.h>

namespace audiolink {
namespace {

constexpr int64_t kNsPerSecond = 1000000000;
// FILETIME counts 100 ns from 1601-01-01 UTC; this many of them to 1970.
constexpr int64_t kFiletimeTo1970 = 116444736000000000;
// CreateWaitableTimerExW's flag for a timer that keeps its due time to well
// under a tick (Windows 10 version 1803 and later; others refuse it).
constexpr DWORD kHighResolutionTimer = 0x00000002;

// The counter's rate is fixed at boot; read once.
int64_t CounterFrequency() {
  static const int64_t frequency = [] {
    LARGE_INTEGER rate;
    QueryPerformanceFrequency(&rate);
    return static_cast<int64_t>(rate.QuadPart);
  }();
  return frequency;
}

using PreciseTimeFunction = void(WINAPI*)(FILETIME*);

// GetSystemTimePreciseAsFileTime (Windows 8 and later) when there, so that
// RTCP's NTP stamps are finer than the tick of GetSystemTimeAsFileTime.
PreciseTimeFunction PreciseTime() {
  static const PreciseTimeFunction function = [] {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found =
        kernel != nullptr ? GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime") : nullptr;
    return reinterpret_cast<PreciseTimeFunction>(reinterpret_cast<void (*)()>(found));
  }();
  return function;
}

// A timer for one sleep: a high-resolution one where the system has it.
HANDLE MakeTimer() {
  HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
  if (timer == nullptr) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  return timer;
}

// Whole milliseconds, rounded up, for the waits that take them; a longer
// sleep is taken in parts of about 24 days, far from INFINITE.
DWORD MillisecondsAtLeast(int64_t ns) {
  constexpr int64_t kLongest = 0x7FFFFFFF;
  const int64_t ms = (ns + 999999) / 1000000;
  return static_cast<DWORD>(ms > kLongest ? kLongest : ms);
}

}  // namespace

// QueryPerformanceCounter: one counter for the whole machine, which never
// steps back.
int64_t SystemMonotonicNs() {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  const int64_t frequency = CounterFrequency();
  // In two parts, so that a counter of several GHz does not overflow.
  const int64_t ticks = count.QuadPart;
  return ticks / frequency * kNsPerSecond + ticks % frequency * kNsPerSecond / frequency;
}

void SystemSleepUntilMonotonicNs(int64_t deadline) {
  if (deadline < 0) return;
  // A timer of its own per sleep: no handle kept per thread, and the cost
  // (two system calls) is small beside the sleep.
  HANDLE timer = MakeTimer();
  // The timer and Sleep run on the system's interrupt clock, not on the
  // counter: either may wake a little early, so the counter decides.
  for (;;) {
    const int64_t left = deadline - SystemMonotonicNs();
    if (left <= 0) break;
    bool slept = false;
    if (timer != nullptr) {
      LARGE_INTEGER due;
      due.QuadPart = -((left + 99) / 100);  // relative, in 100 ns
      // Bounded even if the timer were never to fire: the wait's own limit
      // is the same time, a tick coarser.
      slept = SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
              WaitForSingleObject(timer, MillisecondsAtLeast(left) + 1) != WAIT_FAILED;
    }
    if (!slept) Sleep(MillisecondsAtLeast(left));
  }
  if (timer != nullptr) CloseHandle(timer);
}

int64_t SystemWallNs() {
  FILETIME now;
  if (const PreciseTimeFunction precise = PreciseTime()) {
    precise(&now);
  } else {
    GetSystemTimeAsFileTime(&now);
  }
  const int64_t ticks =
      static_cast<int64_t>((uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
  return (ticks - kFiletimeTo1970) * 100;
}

}  // namespace audiolink
