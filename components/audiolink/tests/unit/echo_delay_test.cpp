// The echo-delay estimate (echo_delay.h): found for an echo, none without.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "voice/echo_delay.h"

namespace audiolink {
namespace {

constexpr int64_t kMs = 1000000;

// Played bursts of irregular length and the same bursts captured `delay`
// later: the estimate finds the delay within 4 ms, and a capture that does
// not follow the played sound gives none.
TEST(EchoDelayEstimate, FindsTheDelayOfAnEcho) {
  for (int delayMs : {0, 20, 60, 150, 300}) {
    auto* delay = new EchoDelay;
    EchoDelayReset(delay);
    uint32_t draw = 12345;
    std::vector<int16_t> loudness;  // per 2 ms piece
    int estimate = -1;
    for (int piece = 0; piece < 2000; ++piece) {
      if (piece % 40 == 0) draw = draw * 1103515245u + 12345u;
      const int16_t level = ((draw >> 16) + piece / 40) % 3 == 0 ? 0 : 8000;
      loudness.push_back(level);
      std::vector<int16_t> pcm(kEnvelopeSamples);
      for (int i = 0; i < kEnvelopeSamples; ++i) {
        pcm[i] = static_cast<int16_t>(level * std::sin(i * 0.3));
      }
      EchoDelayPlayed(delay, pcm.data(), piece * 2 * kMs);
      const int back = piece - delayMs / 2;
      const int16_t heard = back >= 0 ? loudness[static_cast<size_t>(back)] / 2 : 0;
      for (int i = 0; i < kEnvelopeSamples; ++i) {
        pcm[i] = static_cast<int16_t>(heard * std::sin(i * 0.3) + 50 * std::sin(i * 1.7));
      }
      EchoDelayCaptured(delay, pcm.data(), piece * 2 * kMs);
      estimate = EchoDelayMs(delay);
    }
    EXPECT_NEAR(estimate, delayMs, 4) << delayMs;
    delete delay;
  }
}

TEST(EchoDelayEstimate, NoneWithoutAnEcho) {
  auto* delay = new EchoDelay;
  EchoDelayReset(delay);
  uint32_t a = 1, b = 2;
  for (int piece = 0; piece < 2000; ++piece) {
    if (piece % 37 == 0) a = a * 1103515245u + 12345u;
    if (piece % 53 == 0) b = b * 22695477u + 1u;
    std::vector<int16_t> pcm(kEnvelopeSamples, static_cast<int16_t>((a >> 16) % 2 * 8000));
    EchoDelayPlayed(delay, pcm.data(), piece * 2 * kMs);
    std::fill(pcm.begin(), pcm.end(), static_cast<int16_t>((b >> 16) % 2 * 8000));
    EchoDelayCaptured(delay, pcm.data(), piece * 2 * kMs);
    ASSERT_EQ(EchoDelayMs(delay), -1) << piece;
  }
  delete delay;
}

}  // namespace
}  // namespace audiolink
