// The linear echo canceller (echo_linear.h): where blocks and the filter go,
// what it cancels and what it leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "voice/echo_canceller.h"
#include "voice/echo_linear.h"

namespace audiolink {
namespace {

constexpr int64_t kMs = 1000000;

// A block follows the one before it when its stamp is within 2 ms of
// where that one ended, whatever its own rounding; elsewhere it goes where
// its stamp (rounded down to a sample) puts it.
TEST(EchoLinearPlace, KeepsBlocksContiguousUnlessTheyJump) {
  struct Case {
    Track track;
    int64_t stampNs;
    Placement placement;
    int64_t at;
  };
  const Track empty{};
  const Track running{TrackState::kRunning, 480};  // the last block began at 0
  const Case cases[] = {
      {empty, 0, Placement::kReanchored, 0},
      {empty, 10 * kMs, Placement::kReanchored, 480},
      {empty, 1, Placement::kReanchored, 0},
      {empty, -1, Placement::kReanchored, -1},
      {empty, -20 * kMs, Placement::kReanchored, -960},
      {running, 10 * kMs, Placement::kContinuous, 480},
      {running, 10 * kMs + 20833, Placement::kContinuous, 480},  // a sample late
      {running, 12 * kMs, Placement::kContinuous, 480},
      {running, 8 * kMs, Placement::kContinuous, 480},
      {running, 12 * kMs + 20834, Placement::kReanchored, 577},
      {running, 8 * kMs - 20833, Placement::kReanchored, 383},
      {running, 0, Placement::kReanchored, 0},  // the same block again
      {running, 1000 * kMs, Placement::kReanchored, 48000},
      {empty, std::numeric_limits<int64_t>::max(), Placement::kReanchored, 442721857769029},
      {empty, std::numeric_limits<int64_t>::min(), Placement::kReanchored, -442721857769030},
      {{TrackState::kRunning, -480}, -10 * kMs, Placement::kContinuous, -480},
  };
  for (const Case& c : cases) {
    const PlacedBlock placed = PlaceBlock(c.track, c.stampNs);
    EXPECT_EQ(placed.placement, c.placement) << c.stampNs;
    EXPECT_EQ(placed.at, c.at) << c.stampNs;
  }
}

// A noise played and heard back `echoMs` later, half as loud: the filter
// takes it away (by 25 dB over the last second of four) when the echo is
// within its reach (leadMs .. leadMs + kLinearFilterMs), and not when it
// is not. The played blocks' stamps jitter by up to 1 ms, as a device's
// do.
TEST(EchoLinear, CancelsAnEchoWithinItsReach) {
  struct Case {
    int echoMs;
    int leadMs;
    bool reached;
  };
  const Case cases[] = {
      {33, 10, true},   {133, 110, true}, {13, 0, true},
      {93, 0, true},    {33, 40, false},  // before the filter
      {133, 10, false},                   // after it
  };
  for (const Case& c : cases) {
    EchoLinear* linear = CreateEchoLinear();
    ASSERT_NE(linear, nullptr);
    EchoLinearReset(linear);
    const int blocks = 400;
    const int echoSamples = c.echoMs * 48;
    std::vector<int16_t> played(static_cast<size_t>(blocks * kEchoBlockSamples));
    uint32_t draw = 99;
    double smooth = 0;
    for (int16_t& s : played) {
      draw = draw * 1103515245u + 12345u;
      smooth += 0.5 * (static_cast<double>(draw >> 16) / 32768.0 - 1 - smooth);
      s = static_cast<int16_t>(std::lrint(12000 * smooth));
    }
    double in = 0, out = 0, estimateOff = 0;
    for (int b = 0; b < blocks; ++b) {
      const int64_t startNs = b * 10 * kMs;
      // As the canceller feeds it: what is heard up to a block ahead.
      for (int ahead = b == 0 ? 0 : 1; ahead <= 1 && b + ahead < blocks; ++ahead) {
        const int p = b + ahead;
        const int64_t jitterNs = (p * 7919 % 3 - 1) * kMs;
        EchoLinearPlayed(linear, &played[static_cast<size_t>(p * kEchoBlockSamples)],
                         p * 10 * kMs + jitterNs);
      }
      std::vector<int16_t> block(kEchoBlockSamples);
      for (int i = 0; i < kEchoBlockSamples; ++i) {
        const int k = b * kEchoBlockSamples + i - echoSamples;
        block[static_cast<size_t>(i)] =
            k >= 0 ? static_cast<int16_t>(played[static_cast<size_t>(k)] / 2) : 0;
      }
      const std::vector<int16_t> captured = block;
      EchoLinearCancel(linear, block.data(), startNs, c.leadMs);
      float estimate[kEchoBlockSamples];
      EchoLinearEstimate(linear, estimate);
      if (b >= blocks - 100) {
        for (int i = 0; i < kEchoBlockSamples; ++i) {
          const double x = captured[static_cast<size_t>(i)], y = block[static_cast<size_t>(i)];
          in += x * x;
          out += y * y;
          // The estimate is what was taken away, but for the trace the DC
          // blocker and the library's notch leave under 30 Hz.
          estimateOff += (estimate[i] - (x - y)) * (estimate[i] - (x - y));
        }
      }
    }
    const double db = 10 * std::log10(in / (out + 1));
    EXPECT_LT(estimateOff, in / 100) << c.echoMs << " ms, lead " << c.leadMs;
    if (c.reached) {
      EXPECT_GE(db, 25.0) << c.echoMs << " ms, lead " << c.leadMs;
    } else {
      EXPECT_LT(db, 3.0) << c.echoMs << " ms, lead " << c.leadMs;
    }
    DestroyEchoLinear(linear);
  }
}

// With nothing played, a voice's tones pass as they came: the level within
// 0.2 dB and, at the same instant, correlation near 1 (the filter's own
// DC notch would turn a 220 Hz fundamental by 30 degrees: 0.84).
TEST(EchoLinear, LeavesTheNearVoiceAsItCame) {
  struct Case {
    double hertz;
    double correlation;
  };
  const Case cases[] = {{110, 0.98}, {220, 0.99}, {1000, 0.999}, {4000, 0.999}};
  for (const Case& c : cases) {
    EchoLinear* linear = CreateEchoLinear();
    ASSERT_NE(linear, nullptr);
    EchoLinearReset(linear);
    const std::vector<int16_t> silence(kEchoBlockSamples, 0);
    double vv = 0, ss = 0, sv = 0;
    for (int b = 0; b < 300; ++b) {
      EchoLinearPlayed(linear, silence.data(), b * 10 * kMs);
      std::vector<int16_t> block(kEchoBlockSamples), voice(kEchoBlockSamples);
      for (int i = 0; i < kEchoBlockSamples; ++i) {
        const double t = (b * kEchoBlockSamples + i) / 48000.0;
        voice[static_cast<size_t>(i)] =
            static_cast<int16_t>(std::lrint(8000 * std::sin(2 * 3.14159265358979 * c.hertz * t)));
      }
      block = voice;
      EchoLinearCancel(linear, block.data(), b * 10 * kMs, 40);
      if (b < 100) continue;
      for (int i = 0; i < kEchoBlockSamples; ++i) {
        const double v = voice[static_cast<size_t>(i)], s = block[static_cast<size_t>(i)];
        vv += v * v;
        ss += s * s;
        sv += s * v;
      }
    }
    EXPECT_NEAR(10 * std::log10(ss / vv), 0.0, 0.2) << c.hertz;
    EXPECT_GT(sv / std::sqrt(vv * ss), c.correlation) << c.hertz;
    DestroyEchoLinear(linear);
  }
}

// A microphone with a DC offset: the offset goes (its mean over the last
// second near 0) and the voice stays (correlation), with no burst at the
// start (the capture's own peak is not exceeded). The inverse notch alone
// would raise the offset a hundredfold and clip the voice away.
TEST(EchoLinear, TakesADcOffsetAwayWithoutABurst) {
  for (int offset : {-3000, 300, 3000}) {
    EchoLinear* linear = CreateEchoLinear();
    ASSERT_NE(linear, nullptr);
    EchoLinearReset(linear);
    const std::vector<int16_t> silence(kEchoBlockSamples, 0);
    int peak = 0;
    double sum = 0, vv = 0, ss = 0, sv = 0;
    for (int b = 0; b < 300; ++b) {
      EchoLinearPlayed(linear, silence.data(), b * 10 * kMs);
      std::vector<int16_t> block(kEchoBlockSamples);
      std::vector<double> voice(kEchoBlockSamples);
      for (int i = 0; i < kEchoBlockSamples; ++i) {
        const double t = (b * kEchoBlockSamples + i) / 48000.0;
        voice[static_cast<size_t>(i)] = 4000 * std::sin(2 * 3.14159265358979 * 220 * t);
        block[static_cast<size_t>(i)] =
            static_cast<int16_t>(std::lrint(offset + voice[static_cast<size_t>(i)]));
      }
      EchoLinearCancel(linear, block.data(), b * 10 * kMs, 0);
      for (int i = 0; i < kEchoBlockSamples; ++i) {
        const double s = block[static_cast<size_t>(i)], v = voice[static_cast<size_t>(i)];
        peak = std::max(peak, static_cast<int>(std::abs(s)));
        if (b < 200) continue;
        sum += s;
        vv += v * v;
        ss += s * s;
        sv += s * v;
      }
    }
    EXPECT_LE(peak, 4000 + std::abs(offset)) << offset;
    EXPECT_LT(std::abs(sum / (100 * kEchoBlockSamples)), 30.0) << offset;
    EXPECT_GT(sv / std::sqrt(vv * ss + 1), 0.99) << offset;
    DestroyEchoLinear(linear);
  }
}

// Where the filter goes: it stays while it cancels, or while the estimate
// lies in its first kLeadSlackMs; else it moves to the estimate less the
// margin, not before 0.
TEST(EchoLinearLead, MovesOnlyWhenTheEchoLeavesAFilterThatMisses) {
  struct Case {
    int currentMs, estimateMs;
    FilterFit fit;
    int expectedMs;
  };
  constexpr FilterFit kMiss = FilterFit::kMissing, kHit = FilterFit::kCancelling;
  constexpr int kReach = kLeadSlackMs;
  const Case cases[] = {
      {0, -1, kMiss, 0},                                   // unknown
      {40, -1, kMiss, 40},                                 //
      {0, 20, kMiss, 0},                                   // within
      {0, kReach, kMiss, 0},                               // its last
      {0, kReach + 1, kMiss, kReach + 1 - kLeadMarginMs},  // beyond
      {68, 67, kMiss, 67 - kLeadMarginMs},                 // before it
      {68, 68, kMiss, 68},                                 //
      {0, 5, kMiss, 0},                                    //
      {30, 5, kMiss, 0},                                   // not below 0
      {0, 300, kHit, 0},                                   // it cancels
      {90, 10, kHit, 90},                                  //
      {0, 500, kMiss, 500 - kLeadMarginMs},
      {0, 48, kMiss, 48 - kLeadMarginMs},  //
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinearLeadMs(c.currentMs, c.estimateMs, c.fit), c.expectedMs)
        << c.currentMs << " " << c.estimateMs << " " << static_cast<int>(c.fit);
  }
}

}  // namespace
}  // namespace audiolink
