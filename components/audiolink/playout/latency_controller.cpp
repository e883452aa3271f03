#include "playout/latency_controller.h"

#include <algorithm>
#include <cmath>

namespace audiolink {
namespace {

// Ratio per second of latency error, for what shedding leaves (under a
// frame): 5 ms away moves the pitch by 0.1%, and kDriftMaxSteer caps it.
constexpr double kProportional = 0.2;
// Latency errors within this much move nothing: without drift the ratio stays
// exactly 1 (the audio untouched).
constexpr double kDeadbandNs = 1000000;
// At a gap, an excess smaller than this is left to steering.
constexpr double kShedMinNs = 2000000;
// Ticks a gap may wait for the backlog to reach the buffer.
constexpr int kGapHoldTicks = 5;
// A packet late this soon after this end stalled is late by that stall, not
// by the network's jitter: it raises nothing.
constexpr double kAfterStallNs = 1e9;

bool HasSetpoint(const LatencyController* latency) {
  return latency->phase == LatencyPhase::kTracking || latency->phase == LatencyPhase::kPaused;
}

double MediaNs(const LatencyController* latency, double media) {
  return media * 1e9 / latency->config.sampleRate;
}

// Every change of the set point goes through here: it stays between no
// latency and what the buffer may hold, whatever the measurements said.
void SetSetpoint(LatencyController* latency, double value) {
  latency->setpointNs = std::clamp(value, 0.0, static_cast<double>(latency->config.mostNs));
}

void LowerByAFrame(LatencyController* latency) {
  SetSetpoint(latency, latency->setpointNs - static_cast<double>(latency->config.frameNs));
}

void StartSlackWindow(LatencyController* latency) {
  latency->minSlackNs = 1e18;
  latency->slackFrames = 0;
}

// How long a decoded frame waited between its arrival and its first sample
// playing. When every frame of a window waited well beyond what a start
// gives, a frame of latency is spare.
void NoteSlack(LatencyController* latency, double slackNs, FecPhase fec) {
  if (latency->phase != LatencyPhase::kTracking) return;
  const LatencyConfig& config = latency->config;
  latency->minSlackNs = std::min(latency->minSlackNs, slackNs);
  if (++latency->slackFrames < kSlackWindowNs / config.frameNs) return;
  const double spare = static_cast<double>(config.startLevelNs + config.frameNs * 3 / 4);
  // (Not while the buffer waits for FEC: that frame is spent on purpose.)
  if (latency->minSlackNs > spare && config.leastNs < latency->setpointNs &&
      fec != FecPhase::kWaiting) {
    LowerByAFrame(latency);
  }
  StartSlackWindow(latency);
}

}  // namespace

void LatencyInit(LatencyController* latency, const LatencyConfig& config) {
  latency->config = config;
  LatencyReset(latency);
}

void LatencyReset(LatencyController* latency) {
  FloorReset(&latency->floor);
  latency->phase = LatencyPhase::kNoStream;
  latency->settle = 0;
  latency->latencyNs = 0;
  latency->setpointNs = 0;
  latency->drift = 0;
  latency->ratio = 1;
  latency->lastTickNs = 0;
  latency->flow = OutputFlow::kSteady;
  latency->gapHold = 0;
  latency->base = FloorBase::kProvisional;
  latency->stallNs = INT64_MIN / 2;
  latency->rise = LateRise::kNone;
  StartSlackWindow(latency);
}

void LatencyNoteArrival(LatencyController* latency, int64_t arrivalNs, int64_t media) {
  // Clamped, so that wild timestamps cannot overflow what follows.
  const double transit = std::clamp(
      static_cast<double>(arrivalNs) - MediaNs(latency, static_cast<double>(media)), -4e18, 4e18);
  FloorAdd(&latency->floor, arrivalNs, static_cast<int64_t>(transit));
}

double LatencyAt(const LatencyController* latency, double atNs, double playingMedia) {
  return atNs - MediaNs(latency, playingMedia) -
         FloorAtNs(&latency->floor, static_cast<int64_t>(atNs));
}

void LatencyTickStarts(LatencyController* latency, int64_t nowNs) {
  // (Not by the last tick's end: a pipe's reader may take the pipe's
  // contents in bursts, so the moment heard moves about by that much.)
  const bool skipped = nowNs - latency->lastTickNs > latency->config.frameNs * 3 / 2;
  if (latency->lastTickNs != 0 && skipped) {
    latency->flow = OutputFlow::kAfterGap;
    latency->stallNs = nowNs;
  }
  latency->lastTickNs = nowNs;
}

Shedding LatencyShedding(const LatencyController* latency, double measuredNs) {
  const double excess = measuredNs - latency->setpointNs;
  if (latency->flow == OutputFlow::kAfterGap) {
    return excess > kShedMinNs ? Shedding::kToSetpoint : Shedding::kFillGap;
  }
  // Whole frames, all at once (half a frame skipped and the rest steered
  // would hold the pitch off for seconds).
  return excess > 0.75 * static_cast<double>(latency->config.frameNs) ? Shedding::kWholeFrames
                                                                      : Shedding::kNone;
}

bool LatencyHoldsGap(const LatencyController* latency, bool shedDone) {
  // Not all there yet: the gap still hides the jump for a few ticks.
  return !shedDone && latency->gapHold < kGapHoldTicks;
}

int LatencyGapPadSamples(const LatencyController* latency, double measuredNs) {
  // Short of the set point (the sender skipped ahead, or what was shed
  // jumped with it): the gap grows by what is missing rather than the pitch
  // dropping for seconds.
  const double shortNs = latency->setpointNs - measuredNs;
  if (shortNs <= kShedMinNs) return 0;
  return static_cast<int>(shortNs * latency->config.sampleRate / 1e9);
}

void LatencyTickMeasured(LatencyController* latency, double measuredNs, bool mediaKnown,
                         bool bufferSteady, bool holdGap) {
  // The floor's first fitted line moves L by what drift did meanwhile: the
  // latency the stream has now is the one to hold. Only while the stream
  // plays steadily, and only by what drift can have done in those first
  // seconds: anything else is the stream's own doing.
  if (latency->base == FloorBase::kProvisional && FloorTrusted(&latency->floor)) {
    latency->base = FloorBase::kRebased;
    if (latency->phase == LatencyPhase::kTracking && bufferSteady &&
        latency->flow == OutputFlow::kSteady &&
        std::abs(measuredNs - latency->setpointNs) <
            2.0 * static_cast<double>(latency->config.frameNs)) {
      SetSetpoint(latency, measuredNs);
    }
  }
  latency->gapHold = holdGap ? latency->gapHold + 1 : 0;
  latency->flow = holdGap ? OutputFlow::kAfterGap : OutputFlow::kSteady;
  if (LatencyActive(latency) && mediaKnown) latency->latencyNs = measuredNs;
}

Restart LatencyNoteFrame(LatencyController* latency, const TakenFrame& frame) {
  const double frameNs = static_cast<double>(latency->config.frameNs);
  const bool settleRise = latency->rise == LateRise::kPending &&
                          (frame.what != Render::kConceal || frame.dryTicks == 0);
  switch (frame.what) {
    case Render::kDecode:
      NoteSlack(latency, frame.slackNs, frame.fec);
      break;
    case Render::kFec:
      break;
    case Render::kConceal:
      latency->flow = OutputFlow::kAfterGap;
      if (frame.dryTicks == 1 && HasSetpoint(latency) &&
          frame.atNs - static_cast<double>(latency->stallNs) > kAfterStallNs) {
        // Ran dry: a late packet, so the stream needs a frame more of latency
        // (the concealed frame adds it).
        const double before = latency->setpointNs;
        SetSetpoint(latency, before + frameNs);
        latency->rise = latency->setpointNs > before ? LateRise::kPending : LateRise::kNone;
      }
      break;
    case Render::kSilence:
      // The stream ended: a rise for a packet that never came goes too.
      if (settleRise) {
        latency->rise = LateRise::kNone;
        LowerByAFrame(latency);
      }
      latency->flow = OutputFlow::kAfterGap;
      latency->phase = HasSetpoint(latency) ? LatencyPhase::kPaused : LatencyPhase::kNoStream;
      return Restart::kNone;
  }
  if (settleRise) {
    // A rise for a late packet stands once the packet came late. If it never
    // came (lost, or the stream ended), or came with its media moved on by
    // the time waited (the sender skipped what it could not capture), the
    // rise goes. It stands, too, for a lost packet rebuilt from FEC after
    // it: the buffer waits for FEC (jitter_buffer.h).
    latency->rise = LateRise::kNone;
    const bool rebuilt = frame.what == Render::kFec && frame.fec == FecPhase::kWaiting;
    if ((frame.what != Render::kDecode && !rebuilt) ||
        (frame.what == Render::kDecode && frame.latencyNs < latency->setpointNs - frameNs / 2)) {
      LowerByAFrame(latency);
    }
  }
  if (frame.trimmed && HasSetpoint(latency)) LowerByAFrame(latency);
  if (!frame.restarted) return Restart::kNone;
  if (HasSetpoint(latency)) {
    // Within a stream known already: its latency is put back where it was,
    // silence making up what is short now, and what is over shed at the
    // next tick, still within the silence before it.
    latency->phase = LatencyPhase::kTracking;
    latency->flow = OutputFlow::kAfterGap;
    return Restart::kResume;
  }
  latency->phase = LatencyPhase::kSettling;
  latency->settle = kDriftSettleTicks;
  return Restart::kNew;
}

void LatencyTickEnds(LatencyController* latency, double measuredNs) {
  if (latency->phase == LatencyPhase::kSettling && --latency->settle <= 0) {
    // Measured after this tick's frame, for the next one.
    SetSetpoint(latency, measuredNs);
    latency->phase = LatencyPhase::kTracking;
  }
  latency->drift =
      std::clamp(FloorDrift(&latency->floor), -kDriftMaxCorrection, kDriftMaxCorrection);
  double steer = 0;
  if (latency->phase == LatencyPhase::kTracking) {
    const double off = latency->latencyNs - latency->setpointNs;
    const double error = off > kDeadbandNs    ? off - kDeadbandNs
                         : off < -kDeadbandNs ? off + kDeadbandNs
                                              : 0;
    steer = std::clamp(kProportional * error / 1e9, -kDriftMaxSteer, kDriftMaxSteer);
  }
  latency->ratio =
      1 + std::clamp(latency->drift + steer, -kDriftMaxCorrection, kDriftMaxCorrection);
}

int64_t LatencyNs(const LatencyController* latency) {
  return LatencyActive(latency) ? static_cast<int64_t>(latency->latencyNs) : 0;
}

}  // namespace audiolink
