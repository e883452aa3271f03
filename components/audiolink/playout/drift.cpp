#include "playout/drift.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audiolink {
namespace {

// The read position keeps this many samples before it and kResampleTaps / 2
// after it in the FIFO.
constexpr int kHistory = kResampleTaps / 2 - 1;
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

void BuildKernel(DriftCompensator* drift) {
  const double pi = 3.14159265358979323846;
  for (int phase = 0; phase <= kResamplePhases; ++phase) {
    const double fraction = static_cast<double>(phase) / kResamplePhases;
    double taps[kResampleTaps];
    double sum = 0;
    for (int t = 0; t < kResampleTaps; ++t) {
      // Distance from the read point to the sample under this tap.
      const double x = t - kHistory - fraction;
      const double u = x / (kResampleTaps / 2);
      const double window = 0.42 + 0.5 * std::cos(pi * u) + 0.08 * std::cos(2 * pi * u);
      taps[t] = x == 0 ? 1 : std::sin(pi * x) / (pi * x) * window;
      // Whole-sample positions are exact: no residue of sin(pi * n).
      if (phase == 0 && t != kHistory) taps[t] = 0;
      if (phase == kResamplePhases && t != kHistory + 1) taps[t] = 0;
      sum += taps[t];
    }
    for (int t = 0; t < kResampleTaps; ++t) {
      drift->kernel[phase][t] = static_cast<float>(taps[t] / sum);
    }
  }
}

int16_t Interpolate(const DriftCompensator* drift) {
  const int whole = static_cast<int>(drift->position);
  const double phase = (drift->position - whole) * kResamplePhases;
  const int k = static_cast<int>(phase);
  const float weight = static_cast<float>(phase - k);
  const int16_t* x = drift->fifo + whole - kHistory;
  float a = 0, b = 0;
  for (int t = 0; t < kResampleTaps; ++t) {
    a += drift->kernel[k][t] * x[t];
    b += drift->kernel[k + 1][t] * x[t];
  }
  const float y = a + (b - a) * weight;
  return static_cast<int16_t>(std::clamp(std::lrint(y), -32768L, 32767L));
}

void ClearFifo(DriftCompensator* drift) {
  // Silence up to and past the read position, so that output starts at once.
  drift->count = kResampleTaps - 1;
  std::fill(drift->fifo, drift->fifo + drift->count, int16_t{0});
  drift->position = kHistory;
}

// Moves what is still needed to the front of the FIFO.
void Compact(DriftCompensator* drift) {
  const int consumed = static_cast<int>(drift->position) - kHistory;
  if (consumed <= 0) return;
  std::memmove(drift->fifo, drift->fifo + consumed,
               sizeof drift->fifo[0] * static_cast<size_t>(drift->count - consumed));
  drift->count -= consumed;
  drift->position -= consumed;
}

double MediaNs(const DriftCompensator* drift, double media) {
  return media * 1e9 / drift->sampleRate;
}

// L for the sample at the read position, played at atNs.
double Measure(const DriftCompensator* drift, double atNs) {
  return atNs - MediaNs(drift, DriftPlayingMedia(drift)) -
         FloorAtNs(&drift->floor, static_cast<int64_t>(atNs));
}

double SetpointLimitNs(const DriftCompensator* drift, const JitterBuffer* jitter) {
  return static_cast<double>((jitter->config.maxFrames + 2) * drift->frameNs);
}

// Every change of the set point goes through here: it stays between no
// latency and what the buffer may hold, whatever the measurements said.
void SetSetpoint(DriftCompensator* drift, const JitterBuffer* jitter, double value) {
  drift->setpointNs = std::clamp(value, 0.0, SetpointLimitNs(drift, jitter));
}

// Inserts pad samples of silence before the last frame in the FIFO.
void PadBeforeLast(DriftCompensator* drift, int pad) {
  pad = std::min(pad, kDriftFifoSamples - drift->count);
  if (pad <= 0) return;
  int16_t* last = drift->fifo + drift->count - drift->frame;
  std::memmove(last + pad, last, sizeof last[0] * static_cast<size_t>(drift->frame));
  std::fill(last, last + pad, int16_t{0});
  drift->count += pad;
}

// The latency a new stream starts at: the cushion, plus a frame when a
// frame may be needed anywhere within a tick.
int64_t StartLevelNs(const DriftCompensator* drift, const JitterBuffer* jitter) {
  return jitter->config.startNs +
         (drift->tickLength == TickLength::kWholeFrames ? drift->frameNs : 0);
}

// Frames shedding leaves in the buffer: with ticks on frame boundaries the
// latency measured is all the cushion there is (under a frame, none).
int ShedReserve(const DriftCompensator* drift, const JitterBuffer* jitter) {
  return drift->tickLength == TickLength::kWholeFrames
             ? jitter->config.minFrames
             : static_cast<int>(jitter->config.startNs / drift->frameNs);
}

void StartSlackWindow(DriftCompensator* drift) {
  drift->minSlackNs = 1e18;
  drift->slackFrames = 0;
}

// How long a decoded frame waited between its arrival and its first sample
// playing. When every frame of a window waited well beyond what a start
// gives, a frame of latency is spare.
void NoteSlack(DriftCompensator* drift, const JitterBuffer* jitter, double slackNs) {
  if (drift->phase != PlayoutPhase::kTracking) return;
  drift->minSlackNs = std::min(drift->minSlackNs, slackNs);
  if (++drift->slackFrames < kSlackWindowNs / drift->frameNs) return;
  const double spare = static_cast<double>(StartLevelNs(drift, jitter) + drift->frameNs * 3 / 4);
  // (Not while the buffer waits for FEC: that frame is spent on purpose.)
  if (drift->minSlackNs > spare && jitter->config.minFrames * drift->frameNs < drift->setpointNs &&
      jitter->fec.phase != FecPhase::kWaiting) {
    SetSetpoint(drift, jitter, drift->setpointNs - static_cast<double>(drift->frameNs));
  }
  StartSlackWindow(drift);
}

// Inserts samples of silence just past the interpolator's reach.
void PadAhead(DriftCompensator* drift, int samples) {
  const int at = static_cast<int>(drift->position) + kResampleTaps / 2 + 1;
  samples = std::min(samples, kDriftFifoSamples - drift->count);
  if (samples <= 0 || at > drift->count) return;
  std::memmove(drift->fifo + at + samples, drift->fifo + at,
               sizeof drift->fifo[0] * static_cast<size_t>(drift->count - at));
  std::fill(drift->fifo + at, drift->fifo + at + samples, int16_t{0});
  drift->count += samples;
}

// Appends the jitter buffer's next frame and notes what it says about the
// stream. atNs: when the sample at the read position is played.
void Take(DriftCompensator* drift, JitterBuffer* jitter, double atNs, RenderFn render,
          void* context) {
  if (drift->count + drift->frame > kDriftFifoSamples) Compact(drift);
  if (drift->count + drift->frame > kDriftFifoSamples) ClearFifo(drift);
  const bool wasPlaying = jitter->playing;
  const uint64_t trims = jitter->trims;
  const RenderStep step = JitterNext(jitter, static_cast<int64_t>(atNs));
  render(context, step, drift->fifo + drift->count, drift->frame);
  drift->count += drift->frame;
  const bool settleBump =
      drift->bumped && (step.what != Render::kConceal || jitter->underruns == 0);
  switch (step.what) {
    case Render::kDecode:
      NoteSlack(drift, jitter,
                atNs + (drift->count - drift->frame - drift->position) * 1e9 / drift->sampleRate -
                    static_cast<double>(step.slot->arrivalNs));
      drift->tailMedia = step.slot->media + drift->frame;
      drift->haveMedia = true;
      break;
    case Render::kFec:
      drift->tailMedia = step.slot->media;
      drift->haveMedia = true;
      break;
    case Render::kConceal:
      drift->gap = true;
      if (jitter->underruns == 0) {
        // A lost packet: the stream moves on by its frame.
        drift->tailMedia += drift->frame;
      } else if (jitter->underruns == 1 && drift->haveSetpoint &&
                 atNs - static_cast<double>(drift->stallNs) > kAfterStallNs) {
        // Ran dry: a late packet, so the stream needs a frame more of latency
        // (the concealed frame adds it).
        const double before = drift->setpointNs;
        SetSetpoint(drift, jitter, before + static_cast<double>(drift->frameNs));
        drift->bumped = drift->setpointNs > before;
      }
      break;
    case Render::kSilence:
      // The stream ended: a rise for a packet that never came goes too.
      if (settleBump) {
        drift->bumped = false;
        SetSetpoint(drift, jitter, drift->setpointNs - static_cast<double>(drift->frameNs));
      }
      drift->gap = true;
      drift->phase = PlayoutPhase::kIdle;
      return;
  }
  if (settleBump) {
    // A rise for a late packet stands once the packet came late. If it never
    // came (lost, or the stream ended), or came with its media moved on by
    // the time waited (the sender skipped what it could not capture), the
    // rise goes. It stands, too, for a lost packet rebuilt from FEC after
    // it: the buffer waits for FEC (jitter_buffer.h).
    drift->bumped = false;
    const double half = static_cast<double>(drift->frameNs) / 2;
    const bool rebuilt = step.what == Render::kFec && jitter->fec.phase == FecPhase::kWaiting;
    if ((step.what != Render::kDecode && !rebuilt) ||
        (step.what == Render::kDecode && Measure(drift, atNs) < drift->setpointNs - half)) {
      SetSetpoint(drift, jitter, drift->setpointNs - static_cast<double>(drift->frameNs));
    }
  }
  if (jitter->trims != trims && drift->haveSetpoint) {
    SetSetpoint(drift, jitter, drift->setpointNs - static_cast<double>(drift->frameNs));
  }
  if (wasPlaying || (step.what != Render::kDecode && step.what != Render::kFec)) return;
  // The stream (re)starts.
  if (drift->haveSetpoint) {
    // Within a stream known already: its latency is put back where it was,
    // silence making up what is short now, and what is over shed at the next
    // tick, still within the silence before it.
    const double shortNs = drift->setpointNs - Measure(drift, atNs);
    if (shortNs > 0) PadBeforeLast(drift, static_cast<int>(shortNs * drift->sampleRate / 1e9));
    drift->phase = PlayoutPhase::kTracking;
    drift->gap = true;
    return;
  }
  // A new stream: its first sample plays a frame plus the cushion after its
  // packet arrived, to the sample, with silence before it. A frame, since a
  // later packet may be needed anywhere within a tick (the ticks' phase
  // against the arrivals is the device's); the cushion for the jitter.
  const int64_t shortNs =
      StartLevelNs(drift, jitter) - (static_cast<int64_t>(atNs) - step.slot->arrivalNs);
  if (shortNs > 0) PadBeforeLast(drift, static_cast<int>(shortNs * drift->sampleRate / 1000000000));
  // Later than that (the first packet waited for its stream's probation, or
  // for a tick): its start is skipped, within that frame, so that the stream
  // does not keep the delay; nothing has played yet, so nothing is heard to
  // jump.
  if (shortNs < 0) {
    const int64_t skip =
        std::min<int64_t>(-shortNs * drift->sampleRate / 1000000000,
                          static_cast<int64_t>(drift->count - drift->position) - kResampleTaps / 2);
    if (skip > 0) drift->position += static_cast<double>(skip);
  }
  drift->phase = PlayoutPhase::kSettling;
  drift->settle = kDriftSettleTicks;
}

// Skips queued audio until the latency is down to the set point (to the
// sample, or in whole frames), taking frames from the jitter buffer as needed
// but leaving it its cushion; counts the whole frames skipped. The latency
// is measured afresh as it goes, since the buffer may drop frames itself.
// False when it fell short: the backlog has not all reached the buffer yet
// (after a stall the network thread may wake after this one).
bool Shed(DriftCompensator* drift, JitterBuffer* jitter, double atNs, RenderFn render,
          void* context, bool wholeFrames) {
  bool done = false;
  const double perNs = drift->sampleRate / 1e9;
  const double frame = drift->frame;
  // Whole frames: all of them or none, counted once (half a frame skipped
  // and the rest steered would hold the pitch off for seconds); the next
  // tick tries again.
  const double frames =
      std::round((Measure(drift, atNs) - drift->setpointNs) * perNs / frame) * frame;
  if (wholeFrames) {
    const double have = drift->count - kResampleTaps / 2 - 1 - drift->position +
                        static_cast<double>(jitter->stored - ShedReserve(drift, jitter)) * frame;
    if (frames < 1 || have < frames || !jitter->playing) return false;
  }
  double shed = 0;
  for (int guard = 0; guard < kJitterSlots; ++guard) {
    Compact(drift);
    const double left =
        wholeFrames ? frames - shed : (Measure(drift, atNs) - drift->setpointNs) * perNs;
    if (left < 1) {
      done = true;
      break;
    }
    const double room = drift->count - kResampleTaps / 2 - 1 - drift->position;
    if (room >= 1) {
      const double step = std::min(left, room);
      drift->position += step;
      shed += step;
      continue;
    }
    if (jitter->stored <= ShedReserve(drift, jitter) || !jitter->playing) break;
    Take(drift, jitter, atNs, render, context);
  }
  drift->shedSamples += shed;
  while (drift->shedSamples >= frame) {
    ++jitter->counters.dropped;
    drift->shedSamples -= frame;
  }
  Compact(drift);
  return done;
}

void Steer(DriftCompensator* drift) {
  drift->drift = std::clamp(FloorDrift(&drift->floor), -kDriftMaxCorrection, kDriftMaxCorrection);
  double steer = 0;
  if (drift->phase == PlayoutPhase::kTracking) {
    const double off = drift->latencyNs - drift->setpointNs;
    const double error = off > kDeadbandNs    ? off - kDeadbandNs
                         : off < -kDeadbandNs ? off + kDeadbandNs
                                              : 0;
    steer = std::clamp(kProportional * error / 1e9, -kDriftMaxSteer, kDriftMaxSteer);
  }
  drift->ratio = 1 + std::clamp(drift->drift + steer, -kDriftMaxCorrection, kDriftMaxCorrection);
}

}  // namespace

void DriftInit(DriftCompensator* drift, int frame, int sampleRate) {
  drift->frame = std::min(frame, kMaxFrameSamples);
  drift->tickLength = TickLength::kWholeFrames;
  drift->sampleRate = sampleRate;
  drift->frameNs = int64_t{drift->frame} * 1000000000 / sampleRate;
  BuildKernel(drift);
  DriftReset(drift);
}

void DriftReset(DriftCompensator* drift) {
  ClearFifo(drift);
  drift->haveMedia = false;
  drift->tailMedia = 0;
  FloorReset(&drift->floor);
  drift->phase = PlayoutPhase::kIdle;
  drift->haveSetpoint = false;
  drift->settle = 0;
  drift->latencyNs = 0;
  drift->setpointNs = 0;
  drift->drift = 0;
  drift->ratio = 1;
  drift->lastTickNs = 0;
  drift->gap = false;
  drift->gapHold = 0;
  drift->floorTrusted = false;
  drift->stallNs = INT64_MIN / 2;
  drift->shedSamples = 0;
  drift->bumped = false;
  StartSlackWindow(drift);
}

void DriftNoteArrival(DriftCompensator* drift, int64_t arrivalNs, int64_t media) {
  // Clamped, so that wild timestamps cannot overflow what follows.
  const double transit = std::clamp(
      static_cast<double>(arrivalNs) - MediaNs(drift, static_cast<double>(media)), -4e18, 4e18);
  FloorAdd(&drift->floor, arrivalNs, static_cast<int64_t>(transit));
}

int DriftPlay(DriftCompensator* drift, JitterBuffer* jitter, int64_t nowNs, RenderFn render,
              void* context, int16_t* out) {
  // A tick more than half a frame late: the device skipped ahead (a stall),
  // so its output has a gap here.
  // (Not by the last tick's end: a pipe's reader may take the pipe's
  // contents in bursts, so the moment heard moves about by that much.)
  const bool skipped = nowNs - drift->lastTickNs > drift->frameNs * 3 / 2;
  if (drift->lastTickNs != 0 && skipped) {
    drift->gap = true;
    drift->stallNs = nowNs;
  }
  drift->lastTickNs = nowNs;
  const double now = static_cast<double>(nowNs);
  bool keepGap = false;
  if (drift->phase == PlayoutPhase::kTracking && drift->haveMedia) {
    const double excess = Measure(drift, now) - drift->setpointNs;
    if (drift->gap) {
      // Not all there yet: the gap still hides the jump for a few ticks.
      if (excess > kShedMinNs) {
        keepGap =
            !Shed(drift, jitter, now, render, context, false) && drift->gapHold < kGapHoldTicks;
      }
      // Short of the set point (the sender skipped ahead, or what was shed
      // jumped with it): the gap grows by what is missing rather than the
      // pitch dropping for seconds.
      const double shortNs = drift->setpointNs - Measure(drift, now);
      if (shortNs > kShedMinNs)
        PadAhead(drift, static_cast<int>(shortNs * drift->sampleRate / 1e9));
    } else if (excess > 0.75 * static_cast<double>(drift->frameNs)) {
      Shed(drift, jitter, now, render, context, true);
    }
  }
  // The floor's first fitted line moves it by what drift did meanwhile:
  // the latency the stream has now is the one to hold.
  // Only while the stream plays steadily, and only by what drift can have
  // done in those first seconds: anything else is the stream's own doing.
  if (!drift->floorTrusted && FloorTrusted(&drift->floor)) {
    drift->floorTrusted = true;
    const double measured = Measure(drift, now);
    if (drift->phase == PlayoutPhase::kTracking && drift->haveMedia && jitter->playing &&
        jitter->underruns == 0 && !drift->gap &&
        std::abs(measured - drift->setpointNs) < 2.0 * static_cast<double>(drift->frameNs)) {
      SetSetpoint(drift, jitter, measured);
    }
  }
  drift->gapHold = keepGap ? drift->gapHold + 1 : 0;
  drift->gap = keepGap;
  if (drift->phase != PlayoutPhase::kIdle && drift->haveMedia) {
    drift->latencyNs = Measure(drift, now);
  }
  const double sampleNs = 1e9 / drift->sampleRate;
  const bool anyLength = drift->tickLength == TickLength::kAnyLength;
  // A stream frame needed further into the tick than this ends the tick
  // there: the next one starts on the frame boundary. Within it (the
  // ratio moving the boundary a little), the cushion covers it.
  const int tolerance =
      std::max(1, static_cast<int>(jitter->config.startNs / 2 * drift->sampleRate / 1000000000));
  bool silent = true;
  int written = drift->frame;
  for (int n = 0; n < drift->frame; ++n) {
    while (static_cast<int>(drift->position) + kResampleTaps / 2 >= drift->count) {
      if (anyLength && n > tolerance && jitter->playing) {
        written = n;
        break;
      }
      Take(drift, jitter, now + n * sampleNs, render, context);
      if (jitter->playing) silent = false;
    }
    if (written < drift->frame) break;
    out[n] = Interpolate(drift);
    drift->position += drift->ratio;
  }
  if (anyLength && silent && drift->phase == PlayoutPhase::kIdle && !jitter->playing &&
      jitter->stored > 0) {
    // Silence before a stream: it ends just when the first packet will have
    // waited the cushion, so that the stream starts on a tick.
    const int64_t dueNs = JitterOldestArrivalNs(jitter) + jitter->config.startNs;
    if (dueNs > nowNs && dueNs < nowNs + drift->frameNs) {
      // Rounded up: the next tick must not come before it.
      written = static_cast<int>(std::min<int64_t>(
          ((dueNs - nowNs) * drift->sampleRate + 999999999) / 1000000000, drift->frame));
      ClearFifo(drift);
    }
  }
  Compact(drift);
  const double endNs = now + written * sampleNs;
  if (drift->phase == PlayoutPhase::kSettling && --drift->settle <= 0) {
    // Measured after this tick's frame, for the next one.
    SetSetpoint(drift, jitter, Measure(drift, endNs));
    drift->haveSetpoint = true;
    drift->phase = PlayoutPhase::kTracking;
  }
  Steer(drift);
  return written;
}

int64_t DriftLatencyNs(const DriftCompensator* drift) {
  return drift->phase != PlayoutPhase::kIdle ? static_cast<int64_t>(drift->latencyNs) : 0;
}

double DriftPlayingMedia(const DriftCompensator* drift) {
  return static_cast<double>(drift->tailMedia) - (drift->count - drift->position);
}

}  // namespace audiolink
