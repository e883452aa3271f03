// What a running direction does about its device when it fails: it goes on
// without it (TX sends silence, RX plays out into nothing) and opens the
// same device name again, every kReopenEveryNs, until one works.
//
// States: kOpen, the device in use; kLost, none open (it failed, or a try
// to open it did), the next try due at nextTryNs; kRetrying, opened again
// and in use, but not yet proven: it must deliver a frame (a read, a frame
// due) within kProbationNs, or it counts as failed once more. A gap runs
// from the failure of an open device to the first frame of a reopened one,
// so a device that opens and fails at once (a sink that is not back yet)
// stays one gap, logged once at each end.
//
// Pure: the caller (a direction's own thread) reads the clock, does what
// the answer says and reports what happened. No locks; one watch per
// device, owned by that thread.
#pragma once

#include <cstdint>

namespace audiolink {

constexpr int64_t kReopenEveryNs = 500000000;
// Long enough for a sound server started anew: a null sink's monitor gave
// its first samples 2 s after the server came up, and a stream dropped
// before that and opened again waits as long once more (1 s made a
// restarted server's capture take 4 s to come back).
constexpr int64_t kProbationNs = 3000000000;

enum class DeviceState { kOpen, kLost, kRetrying };

struct DeviceWatch {
  DeviceState state = DeviceState::kOpen;
  int64_t lostAtNs = 0;   // when the gap began
  int64_t nextTryNs = 0;  // kLost: the next open; kRetrying: the end of probation
  int tries = 0;          // opens tried in this gap
};

// What the thread does next.
enum class DeviceAction {
  kUse,      // read or write the device
  kWait,     // no device: go on without it until nextTryNs
  kTryOpen,  // open the device now
  kDropIt,   // a reopened device gave nothing in its probation: close it, report kFailed
};
DeviceAction NextDeviceAction(const DeviceWatch& watch, int64_t nowNs);

enum class DeviceEvent {
  kWorked,      // the device delivered a frame
  kFailed,      // it failed for good (and was closed)
  kOpened,      // a try opened it
  kOpenFailed,  // a try did not
};

// What the event means for the log and the stats.
enum class DeviceNote { kNone, kGapStarts, kGapEnds };

// Moves the watch on; events that mean nothing in a state (a frame from an
// open device, say) leave it as it is.
DeviceNote OnDeviceEvent(DeviceWatch* watch, DeviceEvent event, int64_t nowNs);

}  // namespace audiolink
