// How late a stream starts to play, judged in virtual time: the first
// packet's frame plays the cushion (minDelayMs) after the packet could have
// arrived, plus a frame on a device of whole periods, to the sample,
// whatever the phase of the receiver's ticks against the arrivals; jitter
// beyond the cushion costs a frame more, once. Every case runs on both
// kinds of device (playout.h's TickLength).
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>

#include "sim_link.h"

namespace audiolink {
namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000000000;

// L (now - media played - transit floor) as the component reports it, in ms:
// the stats line counts to the end of the frame, so a frame less.
double PlayoutLatencyMs(const SimTick& tick, const SimConfig& config) {
  return static_cast<double>(tick.reportedUs) / 1000 - config.rx.frameMs;
}

constexpr TickLength kDevices[] = {TickLength::kWholeFrames, TickLength::kAnyLength};

const char* Name(TickLength length) {
  return length == TickLength::kWholeFrames ? "whole frames" : "any length";
}

// Where L starts and settles on a quiet path.
double StartLevelMs(const SimConfig& config) {
  return config.rx.minDelayMs +
         (config.tickLength == TickLength::kWholeFrames ? config.rx.frameMs : 0);
}

JitterCounters Since(const SimResult& run, int64_t from) {
  const JitterCounters& a = TickAt(run, from).counters;
  const JitterCounters& b = run.ticks.back().counters;
  JitterCounters d;
  d.lost = b.lost - a.lost;
  d.concealed = b.concealed - a.concealed;
  d.dropped = b.dropped - a.dropped;
  return d;
}

// --- Start phase -------------------------------------------------------------
// The network's delay sets where arrivals fall between the receiver's ticks
// (every 20 ms from 0): a table of phases across a whole tick.
struct PhaseCase {
  const char* name;
  int64_t delayNs;
};

void PrintTo(const PhaseCase& c, std::ostream* out) {
  *out << c.name;
}

class VirtualStartPhase : public ::testing::TestWithParam<PhaseCase> {};

// On a quiet path the latency is a frame plus the cushion, within a
// millisecond, at any phase, and it holds with nothing concealed.
TEST_P(VirtualStartPhase, LatencyIsTheStartLevel) {
  for (TickLength device : kDevices) {
    SCOPED_TRACE(Name(device));
    SimConfig config;
    config.durationNs = 6 * kSecond;
    config.delayNs = GetParam().delayNs;
    config.rx.minDelayMs = 4;
    config.tickLength = device;
    const SimResult run = RunSim(config);
    const double target = StartLevelMs(config);
    for (int64_t at : {kSecond, 3 * kSecond, 5900 * kMs}) {
      SCOPED_TRACE(at / 1e9);
      const double latency = PlayoutLatencyMs(TickAt(run, at), config);
      EXPECT_GE(latency, target - 0.1);
      EXPECT_LE(latency, target + 1.0);
    }
    const JitterCounters& c = run.ticks.back().counters;
    EXPECT_EQ(c.concealed, 0u);
    EXPECT_EQ(c.dropped, 0u);
    EXPECT_EQ(c.lost, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, VirtualStartPhase,
    ::testing::Values(PhaseCase{"Delay1", 1 * kMs}, PhaseCase{"Delay3_5", 3500000},
                      PhaseCase{"Delay5", 5 * kMs}, PhaseCase{"Delay8", 8 * kMs},
                      PhaseCase{"Delay11", 11 * kMs}, PhaseCase{"Delay14_2", 14200000},
                      PhaseCase{"Delay17", 17 * kMs}, PhaseCase{"Delay19_9", 19900000},
                      PhaseCase{"Delay20", 20 * kMs}, PhaseCase{"Delay33", 33 * kMs}),
    [](const ::testing::TestParamInfo<PhaseCase>& info) { return info.param.name; });

// --- Jitter ------------------------------------------------------------------
struct JitterCase {
  const char* name;
  int64_t jitterNs;  // uniform 0..jitterNs on every packet
  int64_t delayNs;
};

void PrintTo(const JitterCase& c, std::ostream* out) {
  *out << c.name;
}

class VirtualStartJitter : public ::testing::TestWithParam<JitterCase> {};

// Jitter within the cushion costs nothing; beyond it the first late packet
// raises the latency by one frame, and then nothing more is concealed.
TEST_P(VirtualStartJitter, SettlesAtTheStartLevelOrAFrameMore) {
  const JitterCase& c = GetParam();
  for (TickLength device : kDevices) {
    SCOPED_TRACE(Name(device));
    SimConfig config;
    config.durationNs = 20 * kSecond;
    config.delayNs = c.delayNs;
    config.jitterNs = c.jitterNs;
    config.rx.minDelayMs = 4;
    config.tickLength = device;
    const SimResult run = RunSim(config);
    const double start = StartLevelMs(config);
    // (Until the fastest transit has come, the floor is a little high: L
    // reads up to the jitter more once it has.)
    const double allowed = start + c.jitterNs / 1e6 +
                           (c.jitterNs / 1e6 < config.rx.minDelayMs ? 0 : config.rx.frameMs);
    double high = 0;
    for (const SimTick& tick : run.ticks) {
      if (tick.atNs >= 5 * kSecond) high = std::max(high, PlayoutLatencyMs(tick, config));
    }
    EXPECT_LE(high, allowed + 1.0);
    EXPECT_GE(PlayoutLatencyMs(run.ticks.back(), config), start - 0.1);
    const JitterCounters late = Since(run, 5 * kSecond);
    // With ticks on frame boundaries a frame of latency is all the jitter
    // room there is: beyond the cushion, a calm 3 s window can take the
    // frame back (its frames waited three quarters of a frame more than a
    // start gives) and the next late packet costs a concealment to raise
    // it again. Not more than once every few seconds.
    const bool beyond = c.jitterNs / 1e6 >= config.rx.minDelayMs;
    EXPECT_LE(late.concealed, device == TickLength::kAnyLength && beyond ? 3u : 0u);
    EXPECT_EQ(late.lost, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Jitter, VirtualStartJitter,
                         ::testing::Values(JitterCase{"Within2", 2 * kMs, 5 * kMs},
                                           JitterCase{"Within3Phase13", 3 * kMs, 13 * kMs},
                                           JitterCase{"Beyond10", 10 * kMs, 5 * kMs},
                                           JitterCase{"Beyond15Phase17", 15 * kMs, 17 * kMs}),
                         [](const ::testing::TestParamInfo<JitterCase>& info) {
                           return info.param.name;
                         });

// --- Stall after a start at a low cushion --------------------------------------
// A receiver's stall of a length that moves its ticks' phase (and more
// than half a frame late: a gap): the latency is back at the start level
// within a second, and only the stall's own frames are concealed.
TEST(VirtualStartStall, ReceiverStallComesBackToTheStartLevel) {
  for (TickLength device : kDevices) {
    for (int64_t length : {33 * kMs, 47 * kMs, 91 * kMs}) {
      SCOPED_TRACE(length / 1e6);
      SCOPED_TRACE(Name(device));
      SimConfig config;
      config.durationNs = 8 * kSecond;
      config.delayNs = 7 * kMs;
      config.rx.minDelayMs = 4;
      config.tickLength = device;
      config.receiverStalls.push_back({4 * kSecond + 3 * kMs, length});
      const SimResult run = RunSim(config);
      const double after = PlayoutLatencyMs(TickAt(run, 5 * kSecond + length), config);
      EXPECT_NEAR(after, StartLevelMs(config), 1.0);
      EXPECT_EQ(Since(run, 5 * kSecond).concealed, 0u);
    }
  }
}

// --- Loss at a low cushion ----------------------------------------------------
// With a cushion under a frame the next packet is not there yet at a lost
// one's turn: the dry tick's concealment stands for the lost packet, and
// when the next one comes it plays on at once. A steady tone's packets
// carry no FEC (the encoder spends nothing on it), so there is nothing to
// wait for: one concealed frame per loss, nothing dropped, no latency added.
TEST(VirtualLossAtLowCushion, EachLossIsOneConcealedFrame) {
  for (TickLength device : kDevices) {
    SCOPED_TRACE(Name(device));
    SimConfig config;
    config.tickLength = device;
    config.durationNs = 20 * kSecond;
    config.rx.minDelayMs = 4;
    config.loseSequences = SpacedLosses(40, 23);
    const SimResult run = RunSim(config);
    const JitterCounters& c = run.ticks.back().counters;
    EXPECT_EQ(run.lostOnTheWay, 40u);
    EXPECT_EQ(run.recoverableLosses, 0u);
    EXPECT_EQ(c.lost, 40u);
    EXPECT_EQ(c.concealed, 40u);
    EXPECT_EQ(c.fec, 0u);
    EXPECT_EQ(c.dropped, 0u);
    const double cushion = StartLevelMs(config);
    // (The tick after a concealment reads a frame more: its measure comes
    // before the lost packet is known lost and skipped.)
    for (size_t i = 2; i < run.ticks.size(); ++i) {
      const SimTick& tick = run.ticks[i];
      if (tick.atNs < kSecond ||
          run.ticks[i - 2].counters.concealed != run.ticks[i - 1].counters.concealed) {
        continue;
      }
      ASSERT_NEAR(PlayoutLatencyMs(tick, config), cushion, 1.0) << tick.atNs / 1e9;
    }
  }
}

// Speech-like sound carries FEC. After two losses it could have rebuilt,
// the buffer waits for it: latency rises by one frame, once, and the
// losses after that are rebuilt from FEC. Half a minute after the last
// loss the frame is taken back.
TEST(VirtualLossAtLowCushion, FecIsWaitedForWhileLossesLast) {
  for (TickLength device : kDevices) {
    SCOPED_TRACE(Name(device));
    SimConfig config;
    config.tickLength = device;
    config.durationNs = 60 * kSecond;
    config.syllableHz = 3;
    config.rx.minDelayMs = 4;
    config.loseSequences = SpacedLosses(40, 23);  // from 1.2 s to 19.6 s
    const SimResult run = RunSim(config);
    const JitterCounters& c = run.ticks.back().counters;
    EXPECT_EQ(c.lost, 40u);
    EXPECT_GE(run.recoverableLosses, 25u);
    // All but the two it learnt from, and any in the first moments.
    EXPECT_GE(c.fec + 3, run.recoverableLosses);
    EXPECT_LE(c.fec, run.recoverableLosses);
    EXPECT_EQ(c.fec + c.concealed, 40u + 1);  // the concealed frame that raised it
    const double cushion = StartLevelMs(config);
    EXPECT_NEAR(PlayoutLatencyMs(TickAt(run, 15 * kSecond), config), cushion + config.rx.frameMs,
                1.0);
    EXPECT_NEAR(PlayoutLatencyMs(TickAt(run, 55 * kSecond), config), cushion, 1.0);
    EXPECT_LE(c.dropped, 1u);
  }
}

}  // namespace
}  // namespace audiolink
