// Echo cancellation, noise suppression and (optional) gain control of the
// captured voice. The echo: a linear canceller of our own placing
// (echo_linear.h) takes most of it away, then a residual echo suppressor
// (echo_suppressor.h) takes what it leaves, bin by bin of a short-time
// spectrum, sparing the bins the near end's voice dominates, so that in
// double talk the voice keeps its level. Noise suppression and gain control
// are the WebRTC audio processing library's, which only this header's
// implementation sees (its own echo canceller is off: its nonlinear
// processing took the near end's voice with the echo in double talk).
// Where those libraries are not built (Windows), voice/echo_absent.cpp
// stands behind this header: Create logs that the settings change nothing
// and makes no object, and the link sends the voice as captured.
//
// Lifecycle: CreateEchoCanceller on the caller's thread (at Open), then any
// number of TX and RX runs, then DestroyEchoCanceller on the caller's thread
// once neither audio thread runs (at Close). The caller owns the object.
//
// Threads: the playout thread pushes what it plays (EchoPushReference); the
// TX thread processes what it captures (EchoProcessCapture) and is the only
// thread that runs the processing. Between them is a bounded ring of 10 ms
// reference blocks under a short lock (a copy of a frame in, a copy of a
// few blocks out); when it is full the oldest block goes and is counted.
//
// Alignment: each reference block carries when it is heard (the playback
// device's HeardAtNs), each capture frame when it was captured, as its
// reader stamped it; the capture's time is then reckoned by its sample
// count from those stamps (echo_timeline.h), since a sound server hands
// capture over in bursts and the stamps jump by a frame or more. Before a
// capture block is processed, the reference heard up to 20 ms after the
// block's start goes in. The linear stage's filter is placed by the echo's
// delay as echo_delay.h estimates it (LinearLeadMs: it stays where it is
// while it cancels). Reference heard more than kStaleReferenceMs before the
// capture is dropped as stale.
//
// Cancellation runs only while a reference flows (both directions run): after
// kStaleReferenceMs of capture without any, the canceller is switched off
// and starts afresh when the reference comes back. While echo cancellation
// is on, every captured frame goes through the suppressor (with no echo
// estimate while no reference flows), so that its delay (kSuppressorHop,
// 5 ms) stays the same. Noise suppression and gain control run on every
// captured frame.
//
// Valid inputs: frames of a whole number of 10 ms blocks at 48 kHz mono
// (480 samples each); other lengths pass through untouched.
#pragma once

#include <atomic>
#include <cstdint>

namespace audiolink {

constexpr int kEchoBlockSamples = 480;  // 10 ms at 48 kHz
constexpr int64_t kStaleReferenceMs = 500;

enum class Feature { kOff, kOn };

struct EchoSettings {
  Feature echo = Feature::kOn;
  Feature noise = Feature::kOn;
  // Off by default: the microphone volume is the user's, and a gain that
  // follows the level would also lift the residual echo and the noise.
  Feature gain = Feature::kOff;
};

// What the canceller did, for tests and the stats line (the TX thread
// copies them there: PublishEchoCounters, tx_path.h); atomics, read anywhere.
struct EchoCounters {
  std::atomic<uint64_t> referenceDropped{0};  // ring full or stale
  std::atomic<uint64_t> blocksCancelled{0};   // capture blocks with a reference
  std::atomic<int64_t> delayMs{0};            // where the linear filter starts
};

struct EchoCanceller;

// Null when the library cannot be set up (out of memory, refused settings).
EchoCanceller* CreateEchoCanceller(const EchoSettings& settings);
void DestroyEchoCanceller(EchoCanceller* canceller);

// Playout thread: count samples that start to be heard at heardAtNs.
void EchoPushReference(EchoCanceller* canceller, const int16_t* pcm, int count, int64_t heardAtNs);

// TX thread: count samples captured from capturedAtNs on, processed in place.
void EchoProcessCapture(EchoCanceller* canceller, int16_t* pcm, int count, int64_t capturedAtNs);

// TX thread: count samples the capture device lost (an overrun) before the
// next frame; the capture's time moves on by them (echo_timeline.h).
void EchoCaptureLost(EchoCanceller* canceller, int64_t count);

const EchoCounters& EchoCountersOf(const EchoCanceller* canceller);

}  // namespace audiolink
