// A coarse estimate of the echo's delay: how long after a sound is heard
// from the speaker it comes back in the capture. The linear canceller's
// filter is placed by it (LinearLeadMs, echo_linear.h), to get the echo
// within reach in the first seconds.
//
// How: the energy of each 2 ms piece of what was played (by the time it was
// heard) and of what was captured (by the time it was captured), as log
// envelopes; the first lag at which the two correlate (nearly) best over the
// last second is the delay, taken when the correlation is clear and the
// same lag wins twice in a row (so a near-end talker or noise does not move
// it), and only when it moved by more than 20 ms.
//
// Owned and used by one thread (the TX thread, through the canceller). Valid
// inputs: pieces of kEnvelopeSamples samples; times on one clock.
#pragma once

#include <cstdint>

namespace audiolink {

constexpr int kEnvelopeSamples = 96;   // 2 ms at 48 kHz
constexpr int kEnvelopeSlots = 2048;   // 4 s
constexpr int kMaxEchoLagSlots = 250;  // 500 ms

struct EchoDelay {
  float played[kEnvelopeSlots];
  int64_t playedStamp[kEnvelopeSlots];
  float captured[kEnvelopeSlots];
  int64_t capturedStamp[kEnvelopeSlots];
  int64_t lastCaptured = 0;  // slot number of the newest capture piece
  int64_t sinceEstimate = 0;
  int candidateLag = -1;
  int estimateMs = -1;  // -1: not known yet
};

void EchoDelayReset(EchoDelay* delay);
// One piece each, kEnvelopeSamples long, with when it starts.
void EchoDelayPlayed(EchoDelay* delay, const int16_t* pcm, int64_t heardAtNs);
void EchoDelayCaptured(EchoDelay* delay, const int16_t* pcm, int64_t capturedAtNs);
// The estimate in ms, or -1 while unknown; renewed every 100 ms of capture.
int EchoDelayMs(EchoDelay* delay);

}  // namespace audiolink
