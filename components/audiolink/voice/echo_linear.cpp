#include "voice/echo_linear.h"

#include <speex/speex_echo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <new>

#include "voice/echo_canceller.h"

namespace audiolink {

namespace {

struct Prefiltering {
  double in1 = 0, blocked1 = 0;           // the DC blocker's
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;  // the inverse notch's
  double notch0 = 0, notch1 = 0;          // the filter's own notch's, replayed
};

constexpr int64_t kRate = 48000;
constexpr int64_t kSamplesPerMs = kRate / 1000;
// What was played, by sample: more than the longest lead (the canceller's
// 500 ms) plus the filter and the reference fed ahead of the capture.
constexpr int64_t kLineSamples = kRate;

// Where sample `index` (possibly negative) lies on the line.
int64_t Slot(int64_t index) {
  return ((index % kLineSamples) + kLineSamples) % kLineSamples;
}

// The sample (48 kHz) at which a time falls, rounded down (times may be
// negative): ns * 6 / 125000, without overflowing.
int64_t SampleAt(int64_t ns) {
  int64_t whole = ns / 125000;
  int64_t rest = ns % 125000;
  if (rest < 0) {
    --whole;
    rest += 125000;
  }
  return whole * 6 + rest * 6 / 125000;
}

PlacedBlock Place(Track* track, int64_t stampNs) {
  const PlacedBlock placed = PlaceBlock(*track, stampNs);
  track->state = TrackState::kRunning;
  track->next = placed.at + kEchoBlockSamples;
  return placed;
}

// The filter takes DC out of the capture with a notch (two zeros at DC,
// two poles at radius 0.992 at 48 kHz) whose phase moves a voice's
// fundamental (30 degrees at 220 Hz) and which hides the echo below 60 Hz
// from the filter. The capture goes in through the notch's inverse, its
// zeros' poles moved in to 0.999, after a DC blocker of our own (4 Hz):
// the filter then sees (and cancels) the echo down to 8 Hz, and the voice
// comes out as it went in but for a narrow notch at DC (5 degrees at 220
// Hz).
constexpr double kNotchRadius = 0.992;
constexpr double kNotchDen2 =
    kNotchRadius * kNotchRadius + 0.7 * (1 - kNotchRadius) * (1 - kNotchRadius);
constexpr double kInversePole = 0.999;
constexpr double kBlockerPole = 0.9995;

// The filter's own notch (as the library runs it) on what it is given:
// the filter's output is this less the echo it predicts.
float Notch(Prefiltering* f, int16_t sample) {
  const double out = f->notch0 + sample;
  f->notch0 = f->notch1 + 2 * (-sample + kNotchRadius * out);
  f->notch1 = sample - kNotchDen2 * out;
  return static_cast<float>(kNotchRadius * out);
}

int16_t Prefilter(Prefiltering* f, int16_t sample) {
  const double in = sample;
  const double blocked = in - f->in1 + kBlockerPole * f->blocked1;
  f->in1 = in;
  f->blocked1 = blocked;
  const double out = (blocked - 2 * kNotchRadius * f->x1 + kNotchDen2 * f->x2) / kNotchRadius +
                     2 * kInversePole * f->y1 - kInversePole * kInversePole * f->y2;
  f->x2 = f->x1;
  f->x1 = blocked;
  f->y2 = f->y1;
  f->y1 = out;
  return static_cast<int16_t>(std::lrint(std::clamp(out, -32768.0, 32767.0)));
}

}  // namespace

PlacedBlock PlaceBlock(const Track& track, int64_t stampNs) {
  const int64_t stamped = SampleAt(stampNs);
  if (track.state == TrackState::kRunning &&
      std::llabs(stamped - track.next) <= kContinuityMs * kSamplesPerMs) {
    return {Placement::kContinuous, track.next};
  }
  return {Placement::kReanchored, stamped};
}

int LinearLeadMs(int currentLeadMs, int estimateMs, FilterFit fit) {
  if (estimateMs < 0 || fit == FilterFit::kCancelling) return currentLeadMs;
  if (estimateMs >= currentLeadMs && estimateMs <= currentLeadMs + kLeadSlackMs) {
    return currentLeadMs;
  }
  return std::max(estimateMs - kLeadMarginMs, 0);
}

struct EchoLinear {
  SpeexEchoState* filter = nullptr;
  int leadMs = 0;
  Track played;
  Track captured;
  int16_t line[kLineSamples] = {};
  int16_t window[kEchoBlockSamples];
  Prefiltering prefilter;
  int16_t in[kEchoBlockSamples];
  float estimate[kEchoBlockSamples] = {};
};

EchoLinear* CreateEchoLinear() {
  EchoLinear* linear = new (std::nothrow) EchoLinear;
  if (linear == nullptr) return nullptr;
  linear->filter =
      speex_echo_state_init(kEchoBlockSamples, static_cast<int>(kLinearFilterMs * kSamplesPerMs));
  if (linear->filter == nullptr) {
    delete linear;
    return nullptr;
  }
  int rate = static_cast<int>(kRate);
  speex_echo_ctl(linear->filter, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
  return linear;
}

void DestroyEchoLinear(EchoLinear* linear) {
  if (linear == nullptr) return;
  speex_echo_state_destroy(linear->filter);
  delete linear;
}

void EchoLinearReset(EchoLinear* linear) {
  if (linear == nullptr) return;
  speex_echo_state_reset(linear->filter);
  linear->played = Track{};
  linear->captured = Track{};
  linear->prefilter = Prefiltering{};
  std::fill(std::begin(linear->line), std::end(linear->line), int16_t{0});
  std::fill(std::begin(linear->estimate), std::end(linear->estimate), 0.0f);
}

void EchoLinearPlayed(EchoLinear* linear, const int16_t* block, int64_t heardAtNs) {
  if (linear == nullptr) return;
  const int64_t gapFrom = linear->played.next;
  const TrackState before = linear->played.state;
  const int64_t at = Place(&linear->played, heardAtNs).at;
  // A gap since the last block was silence; a block placed earlier than
  // that one ends the line there (what lay beyond it is no longer to come).
  if (before == TrackState::kRunning && at > gapFrom) {
    for (int64_t i = std::max(gapFrom, at - kLineSamples); i < at; ++i) {
      linear->line[Slot(i)] = 0;
    }
  }
  for (int i = 0; i < kEchoBlockSamples; ++i) {
    linear->line[Slot(at + i)] = block[i];
  }
}

void EchoLinearCancel(EchoLinear* linear, int16_t* block, int64_t capturedAtNs, int leadMs) {
  if (linear == nullptr) return;
  if (leadMs != linear->leadMs) {  // the filter's taps no longer fit
    speex_echo_state_reset(linear->filter);
    linear->leadMs = leadMs;
  }
  const int64_t from = Place(&linear->captured, capturedAtNs).at - leadMs * kSamplesPerMs;
  // Only what the line holds: the last kLineSamples before its end.
  const int64_t end = linear->played.next;
  for (int i = 0; i < kEchoBlockSamples; ++i) {
    const int64_t s = from + i;
    const bool held =
        linear->played.state == TrackState::kRunning && s < end && s >= end - kLineSamples;
    linear->window[i] = held ? linear->line[Slot(s)] : 0;
  }
  for (int i = 0; i < kEchoBlockSamples; ++i) {
    linear->in[i] = Prefilter(&linear->prefilter, block[i]);
    linear->estimate[i] = Notch(&linear->prefilter, linear->in[i]);
  }
  speex_echo_cancellation(linear->filter, linear->in, linear->window, block);
  // What the filter saw less what came out.
  for (int i = 0; i < kEchoBlockSamples; ++i) linear->estimate[i] -= static_cast<float>(block[i]);
}

void EchoLinearEstimate(const EchoLinear* linear, float* echo) {
  for (int i = 0; i < kEchoBlockSamples; ++i) echo[i] = linear == nullptr ? 0 : linear->estimate[i];
}

}  // namespace audiolink
