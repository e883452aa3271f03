#include "voice/echo_timeline.h"

#include <algorithm>

namespace audiolink {
namespace {

// Samples at 48 kHz as ns, rounded down.
int64_t SamplesNs(int64_t samples) {
  return samples * 125000 / 6;
}

TimelineStep Anchor(Timeline* timeline, int64_t stampNs, int count, Reckoned how) {
  timeline->state = TimelineState::kRunning;
  timeline->originNs = stampNs;
  timeline->samples = count;
  timeline->windowSamples = 0;
  timeline->leastLateNs = 0;
  return {how, stampNs};
}

}  // namespace

TimelineStep TimelineNext(Timeline* timeline, int64_t stampNs, int count) {
  if (timeline->state == TimelineState::kEmpty) {
    return Anchor(timeline, stampNs, count, Reckoned::kAnchored);
  }
  const int64_t countedNs = timeline->originNs + SamplesNs(timeline->samples);
  const int64_t lateNs = stampNs - countedNs;
  if (lateNs > kTimelineGapNs) return Anchor(timeline, stampNs, count, Reckoned::kAnchored);
  if (lateNs < -kTimelineEarlyNs) {
    // Kept as an origin with the count, so that the count stays whole.
    timeline->originNs = stampNs - SamplesNs(timeline->samples);
    timeline->samples += count;
    timeline->windowSamples = 0;
    timeline->leastLateNs = 0;
    return {Reckoned::kMovedBack, stampNs};
  }
  timeline->leastLateNs =
      timeline->windowSamples == 0 ? lateNs : std::min(timeline->leastLateNs, lateNs);
  timeline->windowSamples += count;
  Reckoned how = Reckoned::kCounted;
  if (timeline->windowSamples >= kTimelineWindowSamples) {
    if (timeline->leastLateNs > kTimelineFollowNs) {
      timeline->originNs += timeline->leastLateNs;
      how = Reckoned::kMovedOn;
    }
    timeline->windowSamples = 0;
  }
  const int64_t atNs = timeline->originNs + SamplesNs(timeline->samples);
  timeline->samples += count;
  return {how, atNs};
}

void TimelineSkip(Timeline* timeline, int64_t samples) {
  if (timeline->state == TimelineState::kRunning && samples > 0) timeline->samples += samples;
}

}  // namespace audiolink
