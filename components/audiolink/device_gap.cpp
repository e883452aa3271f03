#include "device_gap.h"

#include <cstdio>

#include "log.h"

namespace audiolink {

ErrorText DeviceFailure(int code) {
  if (code < -1) return SystemErrorText(-code);
  ErrorText text{};
  std::snprintf(text.words, sizeof text.words, "it reported a failure");
  return text;
}

const char* DeviceSilent() {
  return "reopened, it gave nothing";
}

void DeviceLost(DeviceGap* gap, const char* why, int64_t nowNs) {
  if (OnDeviceEvent(&gap->watch, DeviceEvent::kFailed, nowNs) != DeviceNote::kGapStarts) return;
  gap->gaps->fetch_add(1, std::memory_order_relaxed);
  Log("%s '%s' lost (%s); %s %s, reopening it every %lld ms", gap->kind, gap->name->c_str(), why,
      gap->direction, gap->without, static_cast<long long>(kReopenEveryNs / 1000000));
}

void DeviceWorked(DeviceGap* gap, int64_t nowNs) {
  const DeviceWatch before = gap->watch;
  if (OnDeviceEvent(&gap->watch, DeviceEvent::kWorked, nowNs) != DeviceNote::kGapEnds) return;
  const int64_t lengthMs = (nowNs - before.lostAtNs) / 1000000;
  gap->endedMs += lengthMs;
  gap->gapMs->store(gap->endedMs, std::memory_order_relaxed);
  Log("%s '%s' back after %lld ms (%d tries); %s plays its part again", gap->kind,
      gap->name->c_str(), static_cast<long long>(lengthMs), before.tries, gap->direction);
}

void DeviceReopened(DeviceGap* gap, bool opened, int64_t nowNs) {
  OnDeviceEvent(&gap->watch, opened ? DeviceEvent::kOpened : DeviceEvent::kOpenFailed, nowNs);
}

void PublishGapTime(DeviceGap* gap, int64_t nowNs) {
  if (gap->watch.state == DeviceState::kOpen) return;
  gap->gapMs->store(gap->endedMs + (nowNs - gap->watch.lostAtNs) / 1000000,
                    std::memory_order_relaxed);
}

}  // namespace audiolink
