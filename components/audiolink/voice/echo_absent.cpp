// echo_canceller.h where neither the WebRTC audio processing library nor
// speexdsp is built (Windows): no processing at all. The settings are
// still read and logged at Open (echo_path.cpp), and this says once, at
// Open, that they change nothing; the captured voice goes to Opus as it
// came.
#include "log.h"
#include "voice/echo_canceller.h"

namespace audiolink {

EchoCanceller* CreateEchoCanceller(const EchoSettings& /*settings*/) {
  Log("voice processing: echo cancellation, noise suppression and gain control are not in this "
      "build; AUDIOLINK_AEC, AUDIOLINK_NS and AUDIOLINK_AGC are taken and ignored");
  return nullptr;
}

void DestroyEchoCanceller(EchoCanceller* /*canceller*/) {}

void EchoPushReference(EchoCanceller* /*canceller*/, const int16_t* /*pcm*/, int /*count*/,
                       int64_t /*heardAtNs*/) {}

void EchoProcessCapture(EchoCanceller* /*canceller*/, int16_t* /*pcm*/, int /*count*/,
                        int64_t /*capturedAtNs*/) {}

void EchoCaptureLost(EchoCanceller* /*canceller*/, int64_t /*count*/) {}

const EchoCounters& EchoCountersOf(const EchoCanceller* /*canceller*/) {
  // No canceller is ever made, so nothing is counted.
  static const EchoCounters none;
  return none;
}

}  // namespace audiolink
