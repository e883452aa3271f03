#include "voice/echo_delay.h"

#include <algorithm>
#include <cmath>

namespace audiolink {
namespace {

constexpr int64_t kSlotNs = 2000000;
constexpr int kWindowSlots = 500;   // 1 s compared
constexpr int kEverySlots = 50;     // estimate every 100 ms
constexpr double kClearPeak = 0.5;  // normalised correlation needed
constexpr int kSettleMs = 20;       // a smaller change is left alone

float LogEnergy(const int16_t* pcm) {
  double sum = 0;
  for (int i = 0; i < kEnvelopeSamples; ++i) sum += double(pcm[i]) * pcm[i];
  return static_cast<float>(std::log10(sum / kEnvelopeSamples + 100));
}

int64_t SlotOf(int64_t ns) {
  return ns >= 0 ? (ns + kSlotNs / 2) / kSlotNs : -((-ns + kSlotNs / 2) / kSlotNs);
}

int Index(int64_t slot) {
  return static_cast<int>(slot & (kEnvelopeSlots - 1));
}

// The first peak of the normalised correlation that comes within 20% of the
// best (a voice's rhythm repeats its envelope, and the direct path comes
// first), and that correlation; -1 when there is none.
int BestLag(const EchoDelay* d, double* peak) {
  double correlation[kMaxEchoLagSlots + 1];
  const int64_t newest = d->lastCaptured;
  *peak = 0;
  static_assert(kWindowSlots + kMaxEchoLagSlots < kEnvelopeSlots);
  // Means over the window, for the capture once and the reference per lag.
  double cm = 0;
  for (int i = 0; i < kWindowSlots; ++i) {
    const int64_t s = newest - i;
    if (d->capturedStamp[Index(s)] != s) return -1;
    cm += d->captured[Index(s)];
  }
  cm /= kWindowSlots;
  for (int lag = 0; lag <= kMaxEchoLagSlots; ++lag) {
    correlation[lag] = 0;
    double pm = 0;
    int have = 0;
    for (int i = 0; i < kWindowSlots; ++i) {
      const int64_t s = newest - i - lag;
      if (d->playedStamp[Index(s)] == s) {
        pm += d->played[Index(s)];
        ++have;
      }
    }
    if (have < kWindowSlots * 9 / 10) continue;
    pm /= have;
    double cp = 0, cc = 0, pp = 0;
    for (int i = 0; i < kWindowSlots; ++i) {
      const int64_t s = newest - i - lag;
      const double p = d->playedStamp[Index(s)] == s ? d->played[Index(s)] - pm : 0;
      const double c = d->captured[Index(newest - i)] - cm;
      cp += c * p;
      cc += c * c;
      pp += p * p;
    }
    if (cc <= 0 || pp <= 1e-3 * kWindowSlots) continue;  // a silent far end says nothing
    correlation[lag] = cp / std::sqrt(cc * pp);
    *peak = std::max(*peak, correlation[lag]);
  }
  // The first local maximum near the best.
  for (int lag = 0; lag <= kMaxEchoLagSlots; ++lag) {
    const bool rising = lag == 0 || correlation[lag] >= correlation[lag - 1];
    const bool falling = lag == kMaxEchoLagSlots || correlation[lag] >= correlation[lag + 1];
    if (*peak > 0 && rising && falling && correlation[lag] >= 0.8 * *peak) {
      *peak = correlation[lag];
      return lag;
    }
  }
  return -1;
}

}  // namespace

void EchoDelayReset(EchoDelay* delay) {
  for (int i = 0; i < kEnvelopeSlots; ++i) {
    delay->playedStamp[i] = INT64_MIN;
    delay->capturedStamp[i] = INT64_MIN;
  }
  delay->lastCaptured = 0;
  delay->sinceEstimate = 0;
  delay->candidateLag = -1;
  delay->estimateMs = -1;
}

void EchoDelayPlayed(EchoDelay* delay, const int16_t* pcm, int64_t heardAtNs) {
  const int64_t slot = SlotOf(heardAtNs);
  delay->played[Index(slot)] = LogEnergy(pcm);
  delay->playedStamp[Index(slot)] = slot;
}

void EchoDelayCaptured(EchoDelay* delay, const int16_t* pcm, int64_t capturedAtNs) {
  const int64_t slot = SlotOf(capturedAtNs);
  delay->captured[Index(slot)] = LogEnergy(pcm);
  delay->capturedStamp[Index(slot)] = slot;
  delay->lastCaptured = slot;
  ++delay->sinceEstimate;
}

int EchoDelayMs(EchoDelay* delay) {
  if (delay->sinceEstimate < kEverySlots) return delay->estimateMs;
  delay->sinceEstimate = 0;
  double peak = 0;
  const int lag = BestLag(delay, &peak);
  if (lag < 0 || peak < kClearPeak) return delay->estimateMs;
  const int ms = static_cast<int>(lag * kSlotNs / 1000000);
  // Each move makes the canceller start over: only for a clear change.
  if (delay->candidateLag >= 0 && std::abs(lag - delay->candidateLag) <= 2 &&
      (delay->estimateMs < 0 || std::abs(ms - delay->estimateMs) > kSettleMs)) {
    delay->estimateMs = ms;
  }
  delay->candidateLag = lag;
  return delay->estimateMs;
}

}  // namespace audiolink
