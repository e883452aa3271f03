#include "device_watch.h"

namespace audiolink {

DeviceAction NextDeviceAction(const DeviceWatch& watch, int64_t nowNs) {
  switch (watch.state) {
    case DeviceState::kOpen:
      return DeviceAction::kUse;
    case DeviceState::kLost:
      return nowNs >= watch.nextTryNs ? DeviceAction::kTryOpen : DeviceAction::kWait;
    case DeviceState::kRetrying:
      return nowNs >= watch.nextTryNs ? DeviceAction::kDropIt : DeviceAction::kUse;
  }
  return DeviceAction::kUse;
}

DeviceNote OnDeviceEvent(DeviceWatch* watch, DeviceEvent event, int64_t nowNs) {
  switch (watch->state) {
    case DeviceState::kOpen:
      if (event != DeviceEvent::kFailed) return DeviceNote::kNone;
      // The first try at once: a device that hiccuped may be there again.
      watch->state = DeviceState::kLost;
      watch->lostAtNs = nowNs;
      watch->nextTryNs = nowNs;
      watch->tries = 0;
      return DeviceNote::kGapStarts;
    case DeviceState::kLost:
      if (event == DeviceEvent::kOpened) {
        ++watch->tries;
        watch->state = DeviceState::kRetrying;
        watch->nextTryNs = nowNs + kProbationNs;
      } else if (event == DeviceEvent::kOpenFailed) {
        ++watch->tries;
        watch->nextTryNs = nowNs + kReopenEveryNs;
      }
      return DeviceNote::kNone;
    case DeviceState::kRetrying:
      if (event == DeviceEvent::kWorked) {
        watch->state = DeviceState::kOpen;
        return DeviceNote::kGapEnds;
      }
      if (event == DeviceEvent::kFailed) {
        watch->state = DeviceState::kLost;
        watch->nextTryNs = nowNs + kReopenEveryNs;
      }
      return DeviceNote::kNone;
  }
  return DeviceNote::kNone;
}

}  // namespace audiolink
