#include "drift.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace audiolink {
namespace {

// The read position keeps this many samples before it and kResampleTaps / 2
// after it in the FIFO.
constexpr int kHistory = kResampleTaps / 2 - 1;
// Loop gains: a natural frequency of 0.5 rad/s, critically damped. Slow
// enough that jitter hardly moves the pitch, fast enough that a sudden 0.5%
// drift moves the latency by about 4 ms beyond the deadband before the loop
// has caught it, well within the margin below.
constexpr double kProportional = 1.0;  // ratio per second of latency error
constexpr double kIntegral = 0.25;     // ratio per second per second of error
// Latency errors within this much move nothing: without drift the ratio stays
// exactly 1 (the audio untouched) however the arrival times jitter.
constexpr double kDeadbandNs = 2000000;
// A stream starts with at least a frame plus this much latency: the frame
// boundary slips through a whole frame while the ratio is off 1, and the
// packet must be there when it is needed, with the loop's error on top.
constexpr int64_t kMarginNs = 8000000;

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

// Appends the jitter buffer's next frame and notes what it says about the
// stream.
void Take(DriftCompensator* drift, JitterBuffer* jitter, int64_t nowNs, RenderFn render,
          void* context) {
  if (drift->count + drift->frame > kDriftFifoSamples) ClearFifo(drift);
  const bool wasPlaying = jitter->playing;
  const uint64_t dropped = jitter->counters.dropped;
  const RenderStep step = JitterNext(jitter, nowNs);
  if (!wasPlaying && step.what == Render::kDecode) {
    // The stream starts late enough for the margin, with silence before it.
    const int64_t shortNs = drift->frameNs + kMarginNs - (nowNs - step.slot->arrivalNs);
    if (shortNs > 0) {
      const int pad = std::min(static_cast<int>(shortNs * drift->sampleRate / 1000000000),
                               kDriftFifoSamples - drift->count - drift->frame);
      std::fill(drift->fifo + drift->count, drift->fifo + drift->count + pad, int16_t{0});
      drift->count += pad;
    }
  }
  render(context, step, drift->fifo + drift->count, drift->frame);
  drift->count += drift->frame;
  switch (step.what) {
    case Render::kDecode:
      drift->tailNs = step.slot->arrivalNs;
      break;
    case Render::kFec:
      drift->tailNs = step.slot->arrivalNs - drift->frameNs;
      break;
    case Render::kConceal:
      drift->tailNs += drift->frameNs;
      break;
    case Render::kSilence:
      drift->tracking = false;
      return;
  }
  // A start, a frame of growth or a dropped frame: the latency has a new
  // level, which the loop takes as its set point once it has settled.
  if (!wasPlaying || !drift->tracking || jitter->underruns > 0 ||
      jitter->counters.dropped != dropped) {
    drift->tracking = true;
    drift->settle = kDriftSettleTicks;
  }
}

void Steer(DriftCompensator* drift, int64_t nowNs) {
  if (!drift->tracking) {
    drift->ratio = 1 + drift->drift;
    return;
  }
  const double measured = static_cast<double>(nowNs - drift->tailNs) +
                          (drift->count - drift->position) * 1e9 / drift->sampleRate;
  if (drift->settle > 0) {
    if (drift->settle > kDriftAverageTicks) {
      drift->latencyNs = measured;
    } else {
      drift->latencyNs += (measured - drift->latencyNs) / kDriftAverageTicks;
    }
    if (--drift->settle == 0) drift->setpointNs = drift->latencyNs;
    drift->ratio = 1 + drift->drift;
    return;
  }
  drift->latencyNs += (measured - drift->latencyNs) / kDriftAverageTicks;
  const double off = drift->latencyNs - drift->setpointNs;
  const double error = (off > kDeadbandNs    ? off - kDeadbandNs
                        : off < -kDeadbandNs ? off + kDeadbandNs
                                             : 0) /
                       1e9;
  const double tick = static_cast<double>(drift->frameNs) / 1e9;
  drift->drift = std::clamp(drift->drift + kIntegral * error * tick, -kDriftMaxCorrection,
                            kDriftMaxCorrection);
  drift->ratio = 1 + std::clamp(drift->drift + kProportional * error, -kDriftMaxCorrection,
                                kDriftMaxCorrection);
}

}  // namespace

void DriftInit(DriftCompensator* drift, int frame, int sampleRate) {
  drift->frame = std::min(frame, kMaxFrameSamples);
  drift->sampleRate = sampleRate;
  drift->frameNs = int64_t{drift->frame} * 1000000000 / sampleRate;
  BuildKernel(drift);
  DriftReset(drift);
}

void DriftReset(DriftCompensator* drift) {
  ClearFifo(drift);
  drift->tailNs = 0;
  drift->tracking = false;
  drift->settle = 0;
  drift->latencyNs = 0;
  drift->setpointNs = 0;
  drift->drift = 0;
  drift->ratio = 1;
}

void DriftPlay(DriftCompensator* drift, JitterBuffer* jitter, int64_t nowNs, RenderFn render,
               void* context, int16_t* out) {
  for (int n = 0; n < drift->frame; ++n) {
    while (static_cast<int>(drift->position) + kResampleTaps / 2 >= drift->count) {
      Take(drift, jitter, nowNs, render, context);
    }
    out[n] = Interpolate(drift);
    drift->position += drift->ratio;
  }
  const int consumed = static_cast<int>(drift->position) - kHistory;
  if (consumed > 0) {
    std::memmove(drift->fifo, drift->fifo + consumed,
                 sizeof drift->fifo[0] * static_cast<size_t>(drift->count - consumed));
    drift->count -= consumed;
    drift->position -= consumed;
  }
  Steer(drift, nowNs);
}

int64_t DriftLatencyNs(const DriftCompensator* drift) {
  return drift->tracking ? static_cast<int64_t>(drift->latencyNs) : 0;
}

}  // namespace audiolink
