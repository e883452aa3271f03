#include "playout/resampler.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace audiolink {
namespace {

// The read position keeps this many samples before it and kResampleTaps / 2
// after it in the FIFO.
constexpr int kHistory = kResampleTaps / 2 - 1;

void BuildKernel(Resampler* resampler) {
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
      resampler->kernel[phase][t] = static_cast<float>(taps[t] / sum);
    }
  }
}

}  // namespace

void ResamplerInit(Resampler* resampler) {
  BuildKernel(resampler);
  ResamplerClear(resampler);
}

void ResamplerClear(Resampler* resampler) {
  resampler->count = kResampleTaps - 1;
  std::fill(resampler->fifo, resampler->fifo + resampler->count, int16_t{0});
  resampler->position = kHistory;
}

bool ResamplerNeedsInput(const Resampler* resampler) {
  return static_cast<int>(resampler->position) + kResampleTaps / 2 >= resampler->count;
}

int16_t* ResamplerAppend(Resampler* resampler, int samples) {
  if (resampler->count + samples > kResampleFifoSamples) ResamplerCompact(resampler);
  if (resampler->count + samples > kResampleFifoSamples) ResamplerClear(resampler);
  int16_t* at = resampler->fifo + resampler->count;
  resampler->count += samples;
  return at;
}

int16_t ResamplerRead(Resampler* resampler, double ratio) {
  const int whole = static_cast<int>(resampler->position);
  const double phase = (resampler->position - whole) * kResamplePhases;
  const int k = static_cast<int>(phase);
  const float weight = static_cast<float>(phase - k);
  const int16_t* x = resampler->fifo + whole - kHistory;
  float a = 0, b = 0;
  for (int t = 0; t < kResampleTaps; ++t) {
    a += resampler->kernel[k][t] * x[t];
    b += resampler->kernel[k + 1][t] * x[t];
  }
  const float y = a + (b - a) * weight;
  resampler->position += ratio;
  return static_cast<int16_t>(std::clamp(std::lrint(y), -32768L, 32767L));
}

void ResamplerCompact(Resampler* resampler) {
  const int consumed = static_cast<int>(resampler->position) - kHistory;
  if (consumed <= 0) return;
  std::memmove(resampler->fifo, resampler->fifo + consumed,
               sizeof resampler->fifo[0] * static_cast<size_t>(resampler->count - consumed));
  resampler->count -= consumed;
  resampler->position -= consumed;
}

double ResamplerQueued(const Resampler* resampler) {
  return resampler->count - resampler->position;
}

double ResamplerQueuedBefore(const Resampler* resampler, int last) {
  return resampler->count - last - resampler->position;
}

double ResamplerSkippable(const Resampler* resampler) {
  return resampler->count - kResampleTaps / 2 - 1 - resampler->position;
}

void ResamplerSkip(Resampler* resampler, double samples) {
  resampler->position += samples;
}

void ResamplerPadBeforeLast(Resampler* resampler, int last, int pad) {
  pad = std::min(pad, kResampleFifoSamples - resampler->count);
  if (pad <= 0) return;
  int16_t* from = resampler->fifo + resampler->count - last;
  std::memmove(from + pad, from, sizeof from[0] * static_cast<size_t>(last));
  std::fill(from, from + pad, int16_t{0});
  resampler->count += pad;
}

void ResamplerPadAhead(Resampler* resampler, int samples) {
  const int at = static_cast<int>(resampler->position) + kResampleTaps / 2 + 1;
  samples = std::min(samples, kResampleFifoSamples - resampler->count);
  if (samples <= 0 || at > resampler->count) return;
  std::memmove(resampler->fifo + at + samples, resampler->fifo + at,
               sizeof resampler->fifo[0] * static_cast<size_t>(resampler->count - at));
  std::fill(resampler->fifo + at, resampler->fifo + at + samples, int16_t{0});
  resampler->count += samples;
}

}  // namespace audiolink
