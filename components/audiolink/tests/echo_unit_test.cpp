// The pieces of the echo path that are pure or single-threaded: the
// settings' parsers, the simulated room, the echo-delay estimate, the
// linear canceller and the residual echo suppressor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

#include "devices/echo_room.h"
#include "voice/echo_delay.h"
#include "voice/echo_fft.h"
#include "voice/echo_linear.h"
#include "voice/echo_path.h"
#include "voice/echo_suppressor.h"

namespace audiolink {
namespace {

struct EchoPathCase {
  const char* text;
  EchoPathVerdict verdict;
  EchoPath path;
};

TEST(EchoPathParse, TakesOnlyPlainNumbersInRange) {
  const EchoPathCase cases[] = {
      {nullptr, EchoPathVerdict::kUnset, {}},
      {"", EchoPathVerdict::kUnset, {}},
      {"60,-6", EchoPathVerdict::kValid, {60, -6, 0}},
      {"60,-6,40", EchoPathVerdict::kValid, {60, -6, 40}},
      {"0,0", EchoPathVerdict::kValid, {0, 0, 0}},
      {"1000,-100,200", EchoPathVerdict::kValid, {1000, -100, 200}},
      {"12.5,+3.25", EchoPathVerdict::kValid, {12.5, 3.25, 0}},
      {"60", EchoPathVerdict::kInvalid, {}},
      {"60,", EchoPathVerdict::kInvalid, {}},
      {",-6", EchoPathVerdict::kInvalid, {}},
      {"60,-6,", EchoPathVerdict::kInvalid, {}},
      {"60,-6,40,1", EchoPathVerdict::kInvalid, {}},
      {"60;-6", EchoPathVerdict::kInvalid, {}},
      {" 60,-6", EchoPathVerdict::kInvalid, {}},
      {"60,-6 ", EchoPathVerdict::kInvalid, {}},
      {"nan,-6", EchoPathVerdict::kInvalid, {}},
      {"60,inf", EchoPathVerdict::kInvalid, {}},
      {"1e2,-6", EchoPathVerdict::kInvalid, {}},
      {"0x10,-6", EchoPathVerdict::kInvalid, {}},
      {".,-6", EchoPathVerdict::kInvalid, {}},
      {"-1,-6", EchoPathVerdict::kInvalid, {}},
      {"1000.1,-6", EchoPathVerdict::kInvalid, {}},
      {"60,20.5", EchoPathVerdict::kInvalid, {}},
      {"60,-100.5", EchoPathVerdict::kInvalid, {}},
      {"60,-6,200.5", EchoPathVerdict::kInvalid, {}},
      {"60,-6,-1", EchoPathVerdict::kInvalid, {}},
      {"99999999999999999999999999999999999,-6", EchoPathVerdict::kInvalid, {}},
  };
  for (const EchoPathCase& c : cases) {
    const EchoPath untouched{-7, -7, -7};
    EchoPath path = untouched;
    EXPECT_EQ(ParseEchoPath(c.text, &path), c.verdict) << (c.text ? c.text : "(null)");
    const EchoPath expected = c.verdict == EchoPathVerdict::kValid ? c.path : untouched;
    EXPECT_EQ(path.delayMs, expected.delayMs) << (c.text ? c.text : "(null)");
    EXPECT_EQ(path.gainDb, expected.gainDb) << (c.text ? c.text : "(null)");
    EXPECT_EQ(path.tailMs, expected.tailMs) << (c.text ? c.text : "(null)");
  }
}

TEST(EchoSwitchParse, OnAndOffExactly) {
  const struct {
    const char* text;
    SwitchVerdict verdict;
  } cases[] = {{nullptr, SwitchVerdict::kUnset}, {"", SwitchVerdict::kUnset},
               {"on", SwitchVerdict::kOn},       {"off", SwitchVerdict::kOff},
               {"OFF", SwitchVerdict::kInvalid}, {"off ", SwitchVerdict::kInvalid},
               {"0", SwitchVerdict::kInvalid},   {"onn", SwitchVerdict::kInvalid}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParseSwitch(c.text), c.verdict) << (c.text ? c.text : "(null)");
  }
}

constexpr int64_t kMs = 1000000;

// What the room adds: the played sound, delayed and scaled; silence where
// nothing was played, and what is captured is kept.
TEST(EchoRoom, AddsThePlayedSoundDelayedAndAttenuated) {
  EchoRoom* room = CreateEchoRoom(EchoPath{10, -6, 0});
  ASSERT_NE(room, nullptr);
  const int64_t t0 = 1000 * kMs;
  std::vector<int16_t> played(960);
  for (size_t i = 0; i < played.size(); ++i) played[i] = static_cast<int16_t>(i * 10);
  RoomPlay(room, played.data(), 960, t0);
  std::vector<int16_t> captured(960, 100);
  RoomHear(room, captured.data(), 960, t0);  // 10 ms (480 samples) before the echo
  const double gain = std::pow(10.0, -6.0 / 20);
  for (size_t i = 0; i < captured.size(); ++i) {
    const double echo = i < 480 ? 0 : gain * played[i - 480];
    ASSERT_NEAR(captured[i], 100 + echo, 1.0) << i;
  }
  // Long after: nothing played then, nothing heard.
  std::vector<int16_t> later(960, 0);
  RoomHear(room, later.data(), 960, t0 + 5000 * kMs);
  for (int16_t s : later) ASSERT_EQ(s, 0);
  DestroyEchoRoom(room);
}

TEST(EchoRoom, SaturatesInsteadOfWrapping) {
  EchoRoom* room = CreateEchoRoom(EchoPath{0, 6, 0});
  ASSERT_NE(room, nullptr);
  std::vector<int16_t> loud(480, 30000), captured(480, 30000);
  RoomPlay(room, loud.data(), 480, 0);
  RoomHear(room, captured.data(), 480, 0);
  for (int16_t s : captured) ASSERT_EQ(s, 32767);
  DestroyEchoRoom(room);
}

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

// The transform against its definition, both ways, on sizes from the
// smallest to the suppressor's; sizes that are no power of two give an
// empty table, which leaves the data alone.
TEST(EchoFft, MatchesTheDefinitionBothWays) {
  for (int n : {2, 8, 64, kSuppressorFft}) {
    const FftTable table = MakeFftTable(n);
    ASSERT_EQ(table.size, n);
    std::vector<std::complex<float>> x(static_cast<size_t>(n));
    uint32_t draw = 7;
    for (auto& v : x) {
      draw = draw * 1103515245u + 12345u;
      const float re = static_cast<float>(draw >> 16) / 32768.0f - 1;
      draw = draw * 1103515245u + 12345u;
      v = {re, static_cast<float>(draw >> 16) / 32768.0f - 1};
    }
    std::vector<std::complex<float>> y = x;
    Fft(table, y.data(), FftDirection::kForward);
    double worst = 0;
    for (int k = 0; k < n; ++k) {
      std::complex<double> sum = 0;
      for (int t = 0; t < n; ++t) {
        sum += std::complex<double>(x[static_cast<size_t>(t)]) *
               std::polar(1.0, -2 * 3.14159265358979323846 * k * t / n);
      }
      worst = std::max(worst, std::abs(sum - std::complex<double>(y[static_cast<size_t>(k)])));
    }
    EXPECT_LT(worst, 1e-4 * n) << n;
    Fft(table, y.data(), FftDirection::kInverse);
    worst = 0;
    for (int t = 0; t < n; ++t) {
      worst = std::max(worst, double(std::abs(y[static_cast<size_t>(t)] / float(n) -
                                              x[static_cast<size_t>(t)])));
    }
    EXPECT_LT(worst, 1e-5 * n) << n;
  }
  for (int n : {0, 1, 3, 6, 480, 1 << 17, -8}) {
    const FftTable table = MakeFftTable(n);
    EXPECT_EQ(table.size, 0) << n;
    std::complex<float> data[2] = {{1, 2}, {3, 4}};
    Fft(table, data, FftDirection::kForward);
    EXPECT_EQ(data[0], std::complex<float>(1, 2)) << n;
    EXPECT_EQ(data[1], std::complex<float>(3, 4)) << n;
  }
}

TEST(EchoSuppressorGain, TakesThePredictedResidualWithinTheFloor) {
  const SuppressorConfig config;  // floor -15 dB, over-subtraction 2
  const double floor = std::pow(10.0, config.floorDb / 20);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double output, residual, gain;
  };
  const Case cases[] = {
      {1000, 0, 1},         // no echo predicted
      {0, 0, 1},            //
      {1000, nan, 1},       // not a number counts as none
      {1000, 1, 0.998},     // the near end dominates
      {1000, 125, 0.75},    //
      {1000, 250, 0.5},     //
      {1000, 500, floor},   // all of it echo
      {1000, 5000, floor},  //
      {1000, inf, floor},   //
      {0, 10, floor},       // nothing but predicted echo
      {nan, 10, floor},     //
      {-5, 10, floor},      //
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(SuppressionGain(c.output, c.residual, config.overSubtraction, floor), c.gain, 1e-9)
        << c.output << " " << c.residual;
  }
}

TEST(EchoSuppressorTalk, TellsWhoTalksFromTheLinearStagesPowers) {
  const SuppressorConfig config;  // near factor 2, far silent under 100
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double output, echo, leak;
    Talk talk;
  };
  const Case cases[] = {
      {5000, 99, 0.01, Talk::kFarSilent},  // no echo to speak of
      {5000, nan, 0.01, Talk::kFarSilent}, {0, 0, 0.01, Talk::kFarSilent},
      {10, 1000, 0.01, Talk::kFarOnly},  // what the leakage predicts
      {20, 1000, 0.01, Talk::kFarOnly},    {21, 1000, 0.01, Talk::kNearToo},  // more: the near end
      {50000, 1e6, 0.001, Talk::kNearToo}, {nan, 1000, 0.01, Talk::kNearToo},
      {900, 1000, 1, Talk::kFarOnly},  // before the filter converged
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyHop(c.output, c.echo, c.leak, config), c.talk)
        << c.output << " " << c.echo << " " << c.leak;
  }
}

// The suppressor over a stream: what the linear stage left of the echo (a
// noise 30 dB under its estimate, as shaped) goes down by 10 dB or so once
// learnt (the floor is 15: a bin's power is unsteady), a near voice over it keeps its level, and
// with no echo estimate the output is the input a hop later, untouched.
TEST(EchoSuppressor, TakesTheResidualAndKeepsTheNearVoice) {
  struct Case {
    const char* name;
    double echo;                  // amplitude of the linear stage's echo estimate
    double residual;              // of what it left
    double voice;                 // of a near voice (420 Hz) from 2 s on
    double minDownDb, maxDownDb;  // how much less comes out, from 2 s on
  };
  const Case cases[] = {
      {"far alone", 6000, 190, 0, 8, 16},
      {"double talk", 6000, 190, 3000, -0.3, 0.5},
      {"no echo", 0, 0, 3000, -0.01, 0.01},
  };
  for (const Case& c : cases) {
    EchoSuppressor* suppressor = CreateEchoSuppressor(SuppressorConfig{});
    ASSERT_NE(suppressor, nullptr);
    uint32_t draw = 5;
    auto next = [&] {
      draw = draw * 1103515245u + 12345u;
      return static_cast<double>(draw >> 16) / 32768.0 - 1;
    };
    std::vector<int16_t> in, out;
    for (int b = 0; b < 400; ++b) {
      int16_t block[kEchoBlockSamples];
      float echo[kEchoBlockSamples];
      for (int i = 0; i < kEchoBlockSamples; ++i) {
        const double t = (b * kEchoBlockSamples + i) / 48000.0;
        const double voice = t >= 2 ? c.voice * std::sin(2 * 3.14159265358979323846 * 420 * t) : 0;
        echo[i] = static_cast<float>(c.echo * next());
        block[i] = static_cast<int16_t>(std::lrint(c.residual * next() + voice));
      }
      in.insert(in.end(), block, block + kEchoBlockSamples);
      EchoSuppress(suppressor, block, echo);
      out.insert(out.end(), block, block + kEchoBlockSamples);
    }
    double inEnergy = 0, outEnergy = 0, exact = 0;
    for (size_t i = 96000; i + kSuppressorHop < in.size(); ++i) {
      inEnergy += double(in[i]) * in[i];
      outEnergy += double(out[i + kSuppressorHop]) * out[i + kSuppressorHop];
      exact = std::max(exact, std::abs(double(in[i]) - out[i + kSuppressorHop]));
    }
    const double downDb = 10 * std::log10(inEnergy / outEnergy);
    EXPECT_GE(downDb, c.minDownDb) << c.name;
    EXPECT_LE(downDb, c.maxDownDb) << c.name;
    if (c.echo == 0) {
      EXPECT_LE(exact, 1.0) << c.name;
    }
    DestroyEchoSuppressor(suppressor);
  }
}

}  // namespace
}  // namespace audiolink
