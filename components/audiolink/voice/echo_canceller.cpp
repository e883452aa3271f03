#include "voice/echo_canceller.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "log.h"
#include "voice/echo_delay.h"
#include "voice/echo_linear.h"
#include "voice/echo_suppressor.h"
#include "voice/echo_timeline.h"

namespace audiolink {

namespace {

constexpr int kRingBlocks = 64;  // 640 ms of reference
constexpr int64_t kBlockNs = 10000000;
constexpr int64_t kMsNs = 1000000;
// Reference is fed at most this far ahead of the capture being processed:
// more than any playback buffer we open, far less than the linear stage's
// line holds.
constexpr int64_t kLeadNs = 20 * kMsNs;
// The linear filter cancels where it is while what it leaves of the echo
// is this much under its estimate (-10 dB).
constexpr double kCancellingLeak = 0.1;

struct ReferenceBlock {
  int64_t heardAtNs;
  int16_t samples[kEchoBlockSamples];
};

void ToFloat(const int16_t* in, float* out) {
  for (int i = 0; i < kEchoBlockSamples; ++i) out[i] = static_cast<float>(in[i]) / 32768.0f;
}

void ToShort(const float* in, int16_t* out) {
  for (int i = 0; i < kEchoBlockSamples; ++i) {
    const float scaled = std::clamp(in[i] * 32768.0f, -32768.0f, 32767.0f);
    out[i] = static_cast<int16_t>(std::lrint(scaled));
  }
}

}  // namespace

// Whether the cancellation runs: only while a reference flows.
enum class Cancelling { kIdle, kActive };

struct EchoCanceller {
  EchoSettings settings;
  std::unique_ptr<webrtc::AudioProcessing> apm;
  // The linear stage and what takes its residue; null when cancellation
  // is off.
  std::unique_ptr<EchoLinear, void (*)(EchoLinear*)> linear{nullptr, DestroyEchoLinear};
  std::unique_ptr<EchoSuppressor, void (*)(EchoSuppressor*)> suppressor{nullptr,
                                                                        DestroyEchoSuppressor};
  EchoCounters counters;
  // The hand-over, under mutex.
  std::mutex mutex;
  ReferenceBlock ring[kRingBlocks];
  int head = 0;  // oldest
  int size = 0;
  // The TX thread's.
  Cancelling cancelling = Cancelling::kIdle;
  int64_t lastReferenceNs = 0;  // heard time of the last block fed
  Timeline capture;             // the capture's time, by its count
  EchoDelay delay;
  ReferenceBlock taken[kRingBlocks];
  float in[kEchoBlockSamples];
  float out[kEchoBlockSamples];
  float echo[kEchoBlockSamples];  // the linear stage's estimate
  int echoMs = 0;                 // where the linear stage's filter is placed
};

namespace {

EchoCanceller* CreateOrThrow(const EchoSettings& settings) {
  std::unique_ptr<EchoCanceller> canceller(new (std::nothrow) EchoCanceller);
  if (canceller == nullptr) return nullptr;
  canceller->settings = settings;
  // The library's noise suppression and gain control only: its echo
  // canceller's nonlinear processing took the near end's voice with the
  // echo's residue in double talk, and has no switch to leave it out.
  canceller->apm.reset(webrtc::AudioProcessing::Create());
  webrtc::AudioProcessing* apm = canceller->apm.get();
  const webrtc::StreamConfig mono(48000, 1);
  webrtc::ProcessingConfig streams = {{mono, mono, mono, mono}};
  bool ok = apm != nullptr && apm->Initialize(streams) == webrtc::AudioProcessing::kNoError;
  if (ok) {
    ok = apm->echo_cancellation()->Enable(false) == 0 &&
         apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh) == 0 &&
         apm->noise_suppression()->Enable(settings.noise == Feature::kOn) == 0 &&
         apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital) == 0 &&
         apm->gain_control()->Enable(settings.gain == Feature::kOn) == 0;
  }
  if (ok && settings.echo == Feature::kOn) {
    canceller->linear.reset(CreateEchoLinear());
    canceller->suppressor.reset(CreateEchoSuppressor(SuppressorConfig{}));
    ok = canceller->linear != nullptr && canceller->suppressor != nullptr;
  }
  if (!ok) {
    Log("audio processing cannot be set up");
    return nullptr;
  }
  return canceller.release();
}

}  // namespace

EchoCanceller* CreateEchoCanceller(const EchoSettings& settings) {
  // The library allocates with plain new: out of memory, the link goes on
  // without it rather than failing its Open.
  try {
    return CreateOrThrow(settings);
  } catch (const std::bad_alloc&) {
    Log("audio processing cannot be set up: out of memory");
    return nullptr;
  }
}

void DestroyEchoCanceller(EchoCanceller* canceller) {
  delete canceller;
}

void EchoPushReference(EchoCanceller* canceller, const int16_t* pcm, int count, int64_t heardAtNs) {
  if (canceller == nullptr || canceller->settings.echo == Feature::kOff ||
      count % kEchoBlockSamples != 0) {
    return;
  }
  std::lock_guard<std::mutex> hold(canceller->mutex);
  for (int at = 0; at < count; at += kEchoBlockSamples) {
    if (canceller->size == kRingBlocks) {  // the TX thread is not taking them
      canceller->head = (canceller->head + 1) % kRingBlocks;
      --canceller->size;
      canceller->counters.referenceDropped.fetch_add(1, std::memory_order_relaxed);
    }
    ReferenceBlock& block = canceller->ring[(canceller->head + canceller->size) % kRingBlocks];
    block.heardAtNs = heardAtNs + at / kEchoBlockSamples * kBlockNs;
    std::memcpy(block.samples, pcm + at, sizeof block.samples);
    ++canceller->size;
  }
}

namespace {

// The reference heard by untilNs, oldest first; returns how many.
int TakeReference(EchoCanceller* canceller, int64_t untilNs) {
  std::lock_guard<std::mutex> hold(canceller->mutex);
  int taken = 0;
  while (canceller->size > 0 && canceller->ring[canceller->head].heardAtNs <= untilNs) {
    canceller->taken[taken++] = canceller->ring[canceller->head];
    canceller->head = (canceller->head + 1) % kRingBlocks;
    --canceller->size;
  }
  return taken;
}

void SetCancelling(EchoCanceller* canceller, Cancelling state) {
  if (canceller->cancelling == state) return;
  canceller->cancelling = state;
  if (state == Cancelling::kActive) {
    EchoDelayReset(&canceller->delay);
    EchoLinearReset(canceller->linear.get());
    EchoSuppressorReset(canceller->suppressor.get());
    canceller->echoMs = 0;
  }
}

void FeedReference(EchoCanceller* canceller, int64_t capturedAtNs) {
  const int taken = TakeReference(canceller, capturedAtNs + kLeadNs);
  for (int i = 0; i < taken; ++i) {
    const ReferenceBlock& block = canceller->taken[i];
    if (block.heardAtNs < capturedAtNs - kStaleReferenceMs * kMsNs) {
      canceller->counters.referenceDropped.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    SetCancelling(canceller, Cancelling::kActive);
    for (int at = 0; at < kEchoBlockSamples; at += kEnvelopeSamples) {
      EchoDelayPlayed(&canceller->delay, block.samples + at,
                      block.heardAtNs + int64_t{at} * 1000000000 / 48000);
    }
    EchoLinearPlayed(canceller->linear.get(), block.samples, block.heardAtNs);
    canceller->lastReferenceNs = block.heardAtNs;
  }
  if (canceller->cancelling == Cancelling::kActive &&
      canceller->lastReferenceNs < capturedAtNs - kStaleReferenceMs * kMsNs) {
    SetCancelling(canceller, Cancelling::kIdle);
  }
}

}  // namespace

void EchoProcessCapture(EchoCanceller* canceller, int16_t* pcm, int count, int64_t stampNs) {
  if (canceller == nullptr || count % kEchoBlockSamples != 0) return;
  // By the count, not by each frame's stamp (echo_timeline.h).
  const int64_t capturedAtNs = TimelineNext(&canceller->capture, stampNs, count).atNs;
  const webrtc::StreamConfig mono(48000, 1);
  webrtc::AudioProcessing* apm = canceller->apm.get();
  for (int at = 0; at < count; at += kEchoBlockSamples) {
    const int64_t blockNs = capturedAtNs + at / kEchoBlockSamples * kBlockNs;
    if (canceller->settings.echo == Feature::kOn) FeedReference(canceller, blockNs);
    if (canceller->cancelling == Cancelling::kActive) {
      for (int piece = 0; piece < kEchoBlockSamples; piece += kEnvelopeSamples) {
        EchoDelayCaptured(&canceller->delay, pcm + at + piece,
                          blockNs + int64_t{piece} * 1000000000 / 48000);
      }
      // Where the linear filter starts: by the echo's estimated delay, and
      // where it is while it cancels.
      const FilterFit fit = EchoSuppressorLeak(canceller->suppressor.get()) < kCancellingLeak
                                ? FilterFit::kCancelling
                                : FilterFit::kMissing;
      const int echoMs = LinearLeadMs(canceller->echoMs, EchoDelayMs(&canceller->delay), fit);
      EchoLinearCancel(canceller->linear.get(), pcm + at, blockNs, echoMs);
      EchoLinearEstimate(canceller->linear.get(), canceller->echo);
      // The linear filter starts afresh there, and what it leaves is no
      // longer what the suppressor learnt.
      if (echoMs != canceller->echoMs) {
        EchoSuppressorReset(canceller->suppressor.get());
        Log("echo delay estimated at %d ms: the linear filter moves from %d ms to %d ms",
            canceller->delay.estimateMs, canceller->echoMs, echoMs);
      }
      canceller->echoMs = echoMs;
      canceller->counters.delayMs.store(echoMs, std::memory_order_relaxed);
      canceller->counters.blocksCancelled.fetch_add(1, std::memory_order_relaxed);
    } else {
      std::fill(std::begin(canceller->echo), std::end(canceller->echo), 0.0f);
    }
    // Always, while cancellation is on, so that the capture's delay
    // through it stays the same.
    EchoSuppress(canceller->suppressor.get(), pcm + at, canceller->echo);
    ToFloat(pcm + at, canceller->in);
    const float* source[] = {canceller->in};
    float* destination[] = {canceller->out};
    if (apm->ProcessStream(source, mono, mono, destination) == 0) {
      ToShort(canceller->out, pcm + at);
    }
  }
}

void EchoCaptureLost(EchoCanceller* canceller, int64_t count) {
  if (canceller != nullptr) TimelineSkip(&canceller->capture, count);
}

const EchoCounters& EchoCountersOf(const EchoCanceller* canceller) {
  return canceller->counters;
}

}  // namespace audiolink
