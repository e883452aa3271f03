// A direction's thread and its device's gaps (device_watch.h): the watch,
// and what a gap's start and end write to the log and the stats line.
//
// Threads: one DeviceGap per direction, used by that direction's device
// thread only (the TX thread, the RX playout thread); the counters it
// writes are the stats line's atomics. Ownership: it points at the
// direction's device name and at the link's counters, which outlive it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "device_watch.h"
#include "platform/error_text.h"
#include "stats.h"

namespace audiolink {

struct DeviceGap {
  const char* kind;         // "capture" or "playback", as the device is named in the log
  const char* direction;    // "TX" or "RX"
  const char* without;      // what the direction does meanwhile, for the log
  const std::string* name;  // the device name reopened
  std::atomic<uint64_t>* gaps;
  std::atomic<int64_t>* gapMs;
  int64_t endedMs = 0;  // the time of the gaps that ended
  DeviceWatch watch;
};

// Why a device is lost, for the log: its negative result (the system's
// error number when below -1, as ALSA's errno values are), or a reopened
// device that gave nothing.
ErrorText DeviceFailure(int code);
const char* DeviceSilent();
// The device failed, for the reason why: a gap starts unless one is under
// way. Logged once.
void DeviceLost(DeviceGap* gap, const char* why, int64_t nowNs);
// A frame came from a device in use; ends a gap, logged with its length.
void DeviceWorked(DeviceGap* gap, int64_t nowNs);
// The outcome of a try to reopen; a failed try is not logged (the device's
// own open says so), only the gap's ends are.
void DeviceReopened(DeviceGap* gap, bool opened, int64_t nowNs);
// While lost: the gap's time so far into the stats line.
void PublishGapTime(DeviceGap* gap, int64_t nowNs);

}  // namespace audiolink
