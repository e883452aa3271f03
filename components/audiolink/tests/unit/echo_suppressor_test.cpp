// The residual echo suppressor (echo_suppressor.h): its gain, who talks,
// and what it does to a stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "voice/echo_canceller.h"
#include "voice/echo_suppressor.h"

namespace audiolink {
namespace {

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

TEST(EchoSuppressorOwnError, TakesAPhaseKeptAndNoLouderOutputForTheFiltersError) {
  const SuppressorConfig config;  // agreement 0.6, output up to 6 dB over the estimate
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double agreement, output, echo;
    bool own;
  };
  const Case cases[] = {
      {0.9, 100, 1000, true},    // in step and under the estimate
      {0.6, 3981, 1000, true},   // at both limits
      {0.59, 100, 1000, false},  // the phase wanders: a near voice
      {0.26, 100, 1000, false},  //
      {0.9, 4000, 1000, false},  // louder than any misfit of the estimate
      {0.9, 100, 0, false},      // no estimate
      {nan, 100, 1000, false},   // not a number counts as wandering
      {0.9, nan, 1000, false},   //
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OwnError(c.agreement, c.output, c.echo, config), c.own)
        << c.agreement << " " << c.output << " " << c.echo;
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
    double misfit = 0;            // what it left in step with its estimate, as a share of it
  };
  const Case cases[] = {
      {"far alone", 6000, 190, 0, 8, 16},
      {"double talk", 6000, 190, 3000, -0.3, 0.5},
      {"no echo", 0, 0, 3000, -0.01, 0.01},
      // The filter's own error, in phase with its estimate, goes beyond the
      // floor (15 dB before it was told apart); a near voice over it stays.
      {"misfit", 6000, 0, 0, 30, 45, -0.1},
      {"misfit in double talk", 6000, 0, 3000, -0.3, 1.0, -0.1},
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
        block[i] =
            static_cast<int16_t>(std::lrint(c.residual * next() + c.misfit * echo[i] + voice));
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
