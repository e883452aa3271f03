// The link's timing, judged in virtual time: a sender and a receiver
// pipeline on a simulated clock and network (sim_link.h), minutes of audio
// in milliseconds, the same every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "sim_link.h"

namespace audiolink {
namespace {

constexpr double kTone = 440;

// The tone's frequency in each 250 ms piece of [from, to).
struct Piece {
  int64_t atNs;
  double hertz;
};
std::vector<Piece> Pitch(const SimResult& run, int64_t from, int64_t to) {
  std::vector<Piece> pieces;
  for (int64_t t = from; t + 250 * kMs <= to; t += 250 * kMs) {
    pieces.push_back({t, ToneFrequency(run.output, SampleAt(t), SampleAt(250 * kMs), kTone)});
  }
  return pieces;
}

JitterCounters Between(const SimResult& run, int64_t from, int64_t to) {
  const JitterCounters& a = TickAt(run, from).counters;
  const JitterCounters& b = TickAt(run, to).counters;
  return {
      b.received - a.received, b.duplicated - a.duplicated, b.late - a.late,      b.lost - a.lost,
      b.fec - a.fec,           b.concealed - a.concealed,   b.dropped - a.dropped};
}

double LatencyMs(const SimResult& run, int64_t at) {
  return TickAt(run, at).latencyNs / 1e6;
}

// --- Clock drift -----------------------------------------------------------
struct DriftCase {
  const char* name;
  double ppm;
  int64_t jitterNs;
};

void PrintTo(const DriftCase& c, std::ostream* out) {
  *out << c.name;
}

class VirtualDrift : public ::testing::TestWithParam<DriftCase> {};

// Ten minutes with the sender's clock off: once settled nothing is concealed,
// dropped or lost, latency holds, and the tone keeps the sender's pitch.
TEST_P(VirtualDrift, TrackedWithNothingConcealedAndLatencyHolding) {
  SimConfig config;
  config.durationNs = 600 * kSecond;
  config.senderPpm = GetParam().ppm;
  config.jitterNs = GetParam().jitterNs;
  const SimResult run = RunSim(config);
  const int64_t settled = 20 * kSecond;
  const JitterCounters steady = Between(run, settled, config.durationNs);
  EXPECT_EQ(steady.concealed, 0u);
  EXPECT_EQ(steady.dropped, 0u);
  EXPECT_EQ(steady.lost, 0u);
  double low = 1e18, high = 0;
  for (const SimTick& tick : run.ticks) {
    if (tick.atNs < settled) continue;
    low = std::min(low, tick.latencyNs);
    high = std::max(high, tick.latencyNs);
  }
  // Uncompensated, 0.1% alone would move it by 600 ms.
  EXPECT_LT((high - low) / 1e6, 6.0) << low / 1e6 << " .. " << high / 1e6;
  EXPECT_LT(high / 1e6, 80.0);
  const double expected = kTone * (1 + GetParam().ppm / 1e6);
  for (const Piece& piece : Pitch(run, settled, config.durationNs)) {
    ASSERT_NEAR(piece.hertz, expected, expected * 0.001) << "at " << piece.atNs / 1e9;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, VirtualDrift,
    ::testing::Values(DriftCase{"Slower0_1", -1000, 2 * kMs}, DriftCase{"Faster0_1", 1000, 2 * kMs},
                      DriftCase{"Slower0_5", -5000, 2 * kMs}, DriftCase{"Faster0_5", 5000, 2 * kMs},
                      DriftCase{"Slower1", -10000, 2 * kMs}, DriftCase{"Faster1", 10000, 2 * kMs},
                      DriftCase{"Faster0_5Jitter10", 5000, 10 * kMs}),
    [](const ::testing::TestParamInfo<DriftCase>& info) { return info.param.name; });

// A minute over a path whose delay wanders by up to 40 ms (sim_link.h):
// each move up runs the buffer dry and each move down is shed, but no move
// is clock drift. Read as drift, they played the tone at 431.3 Hz here,
// 2% flat in 195 of 220 pieces, as one run through PipeWire under load
// played both ways.
TEST(VirtualWander, AWanderingPathKeepsThePitch) {
  SimConfig config;
  config.durationNs = 60 * kSecond;
  config.jitterNs = 2 * kMs;
  config.wanderNs = 40 * kMs;
  config.seed = 3;
  const SimResult run = RunSim(config);
  std::vector<double> pitches;
  int off = 0;
  for (const Piece& piece : Pitch(run, 5 * kSecond, config.durationNs)) {
    pitches.push_back(piece.hertz);
    // Pieces with a gap in them read anything; a drift read wrongly holds a
    // piece after piece as far off.
    if (std::fabs(piece.hertz - kTone) > kTone * 0.005) ++off;
  }
  std::sort(pitches.begin(), pitches.end());
  EXPECT_NEAR(pitches[pitches.size() / 2], kTone, kTone * 0.001);
  EXPECT_LT(off, static_cast<int>(pitches.size()) / 10) << off << " of " << pitches.size();
}

// --- Stalls ----------------------------------------------------------------
enum class Stalled { kReceiver, kSenderBursts, kSenderSkips, kBoth };

struct StallCase {
  const char* name;
  Stalled who;
  int64_t lengthNs;
  double ppm;
};

void PrintTo(const StallCase& c, std::ostream* out) {
  *out << c.name;
}

class VirtualStall : public ::testing::TestWithParam<StallCase> {};

// Three stalls of one end: within 2 s of each the latency is back within
// 5 ms of where it was, and outside the second after each the pitch stays
// within 0.1%.
TEST_P(VirtualStall, LatencyComesBackAndPitchHolds) {
  const StallCase& c = GetParam();
  SimConfig config;
  config.durationNs = 30 * kSecond;
  config.senderPpm = c.ppm;
  config.jitterNs = 2 * kMs;
  const int64_t at[] = {8 * kSecond + 3 * kMs, 15 * kSecond + 7 * kMs, 22 * kSecond + 11 * kMs};
  const bool receiver = c.who == Stalled::kReceiver || c.who == Stalled::kBoth;
  for (int64_t t : at) {
    if (receiver) config.receiverStalls.push_back({t, c.lengthNs});
    if (c.who != Stalled::kReceiver) config.senderStalls.push_back({t, c.lengthNs});
  }
  config.senderSkipsStalls = c.who != Stalled::kSenderBursts;
  const SimResult run = RunSim(config);
  for (int64_t t : at) {
    SCOPED_TRACE(t / 1e9);
    const double before = LatencyMs(run, t - 100 * kMs);
    // A receiver's stall is shed at once; a sender's burst looks like jitter
    // at first, and the frame of latency it added goes once a window of
    // frames showed it spare.
    const int64_t within = receiver ? 2 * kSecond : 6 * kSecond;
    EXPECT_NEAR(LatencyMs(run, t + c.lengthNs + within), before, receiver ? 5.0 : 10.0);
    EXPECT_LT(before, 70.0);
  }
  const double expected = kTone * (1 + c.ppm / 1e6);
  int off = 0, total = 0;
  for (const Piece& piece : Pitch(run, 6 * kSecond, config.durationNs)) {
    // A sender's stall may leave one more skip: the spare frame, when it
    // goes.
    const int64_t settles = receiver ? kSecond : 6 * kSecond;
    const bool afterStall = std::any_of(std::begin(at), std::end(at), [&](int64_t t) {
      return piece.atNs + 250 * kMs > t && piece.atNs < t + c.lengthNs + settles;
    });
    ++total;
    if (std::abs(piece.hertz - expected) > expected * 0.001) {
      ++off;
      EXPECT_TRUE(afterStall) << "off pitch at " << piece.atNs / 1e9 << ": " << piece.hertz;
    }
  }
  EXPECT_LE(off, total * 8 / 100);
  // Nothing went missing but what the stall itself cost.
  EXPECT_EQ(Between(run, 6 * kSecond, config.durationNs).lost, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, VirtualStall,
    ::testing::Values(StallCase{"Receiver20", Stalled::kReceiver, 20 * kMs, 0},
                      StallCase{"Receiver100", Stalled::kReceiver, 100 * kMs, 0},
                      StallCase{"Receiver200", Stalled::kReceiver, 200 * kMs, 0},
                      StallCase{"Receiver100Drift", Stalled::kReceiver, 100 * kMs, 3000},
                      StallCase{"Sender20", Stalled::kSenderBursts, 20 * kMs, 0},
                      StallCase{"Sender100", Stalled::kSenderBursts, 100 * kMs, 0},
                      StallCase{"Sender200", Stalled::kSenderBursts, 200 * kMs, 0},
                      StallCase{"Sender100Drift", Stalled::kSenderBursts, 100 * kMs, -3000},
                      StallCase{"SenderSkips100", Stalled::kSenderSkips, 100 * kMs, 0},
                      StallCase{"SenderSkips200Drift", Stalled::kSenderSkips, 200 * kMs, 2000},
                      StallCase{"Both100", Stalled::kBoth, 100 * kMs, 0},
                      StallCase{"Both200Drift", Stalled::kBoth, 200 * kMs, -2000}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return info.param.name; });

// A stall of 20-200 ms every second for a minute, of one end or the other
// (the sender's captured audio going out in a burst) or of the whole
// machine at once (the sender's device overrunning, its timestamps
// jumping): latency stays bounded, the tone plays on at its level and at
// the sender's pitch (the median piece: a stall is no drift), and once the
// stalls stop the latency comes back to where it started.
struct EverySecondCase {
  const char* name;
  bool wholeMachine;
  double ppm;
};

void PrintTo(const EverySecondCase& c, std::ostream* out) {
  *out << c.name;
}

class VirtualStalls : public ::testing::TestWithParam<EverySecondCase> {};

TEST_P(VirtualStalls, EverySecondForAMinute) {
  SimConfig config;
  config.durationNs = 80 * kSecond;
  config.jitterNs = 2 * kMs;
  config.senderPpm = GetParam().ppm;
  config.senderSkipsStalls = GetParam().wholeMachine;
  unsigned x = 7;
  for (int s = 2; s < 62; ++s) {
    x = x * 1103515245u + 12345u;
    const int64_t length = (20 + static_cast<int64_t>((x >> 8) % 181)) * kMs;
    const SimStall stall{s * kSecond + static_cast<int64_t>((x >> 4) % 500) * kMs, length};
    if (GetParam().wholeMachine || s % 2 == 0) config.receiverStalls.push_back(stall);
    if (GetParam().wholeMachine || s % 2 == 1) config.senderStalls.push_back(stall);
  }
  const SimResult run = RunSim(config);
  double worst = 0;
  for (const SimTick& tick : run.ticks) worst = std::max(worst, tick.latencyNs);
  EXPECT_LT(worst / 1e6, 500.0);
  const double start = LatencyMs(run, 1900 * kMs);
  const double calm = LatencyMs(run, 79 * kSecond);
  EXPECT_GT(start, 0);
  EXPECT_NEAR(calm, start, 5.0);
  // Sound throughout: the median 250 ms piece is at the tone's level, and
  // at the sender's pitch.
  std::vector<double> levels;
  for (int64_t t = 2 * kSecond; t + 250 * kMs <= 62 * kSecond; t += 250 * kMs) {
    levels.push_back(ToneLevel(run.output, SampleAt(t), SampleAt(250 * kMs), kTone));
  }
  std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
  EXPECT_NEAR(levels[levels.size() / 2], 8000, 800);
  const double expected = kTone * (1 + GetParam().ppm / 1e6);
  std::vector<double> pitches;
  for (const Piece& piece : Pitch(run, 2 * kSecond, 62 * kSecond)) pitches.push_back(piece.hertz);
  std::nth_element(pitches.begin(), pitches.begin() + pitches.size() / 2, pitches.end());
  EXPECT_NEAR(pitches[pitches.size() / 2], expected, expected * 0.001);
  for (const Piece& piece : Pitch(run, 76 * kSecond, 80 * kSecond)) {
    EXPECT_NEAR(piece.hertz, expected, expected * 0.001) << "at " << piece.atNs / 1e9;
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, VirtualStalls,
                         ::testing::Values(EverySecondCase{"EitherEnd", false, 0},
                                           EverySecondCase{"WholeMachine", true, 0},
                                           EverySecondCase{"WholeMachineDrift", true, 2000}),
                         [](const ::testing::TestParamInfo<EverySecondCase>& info) {
                           return info.param.name;
                         });

// --- Loss ------------------------------------------------------------------
// A single loss is rebuilt from the next packet's FEC exactly when that
// packet carries FEC data, and concealed (and counted so) otherwise: in
// speech-like sound nearly always, in a steady tone, which the encoder soon
// hears as background, hardly ever.
struct FecCase {
  const char* name;
  double syllableHz;
  uint64_t leastRecoverable, mostRecoverable;
};

void PrintTo(const FecCase& c, std::ostream* out) {
  *out << c.name;
}

class VirtualFec : public ::testing::TestWithParam<FecCase> {};

TEST_P(VirtualFec, CountsWhatWasReallyRecovered) {
  SimConfig config;
  config.durationNs = 20 * kSecond;
  // FEC needs the next packet there at a lost one's turn: a cushion of a
  // frame. Under that, the turn finds the buffer dry and conceals, and the
  // next packet then plays on (VirtualLossAtLowCushion).
  config.rx.minDelayMs = 20;
  config.syllableHz = GetParam().syllableHz;
  config.loseSequences = SpacedLosses(40, 23);
  const SimResult run = RunSim(config);
  const JitterCounters& c = run.ticks.back().counters;
  EXPECT_EQ(run.lostOnTheWay, 40u);
  EXPECT_EQ(c.lost, 40u);
  EXPECT_EQ(c.fec + c.concealed, 40u);
  EXPECT_EQ(c.fec, run.recoverableLosses);
  EXPECT_GE(run.recoverableLosses, GetParam().leastRecoverable);
  EXPECT_LE(run.recoverableLosses, GetParam().mostRecoverable);
  EXPECT_EQ(c.dropped, 0u);
}

INSTANTIATE_TEST_SUITE_P(Signals, VirtualFec,
                         ::testing::Values(FecCase{"Speechlike", 3, 25, 40},
                                           FecCase{"SteadyTone", 0, 0, 5}),
                         [](const ::testing::TestParamInfo<FecCase>& info) {
                           return info.param.name;
                         });

// Bursts of three, concealed (at the default cushion, under a frame, the
// next packet is not there at a lost one's turn, so FEC seldom helps);
// nothing dropped and latency holds.
TEST(VirtualLoss, BurstsAreConcealedAndLatencyHolds) {
  SimConfig config;
  config.durationNs = 30 * kSecond;
  config.burstEveryNs = 2 * kSecond;
  config.burstPackets = 3;
  const SimResult run = RunSim(config);
  const JitterCounters& c = run.ticks.back().counters;
  EXPECT_EQ(c.lost, run.lostOnTheWay);
  EXPECT_EQ(c.lost, 45u);
  // Until later packets come, a burst looks like lateness: the buffer runs
  // dry and conceals, and sheds that time again once they are there.
  EXPECT_LE(c.fec, 15u);
  EXPECT_GE(c.concealed, 30u);
  EXPECT_LE(c.concealed, 75u);
  EXPECT_NEAR(LatencyMs(run, 29 * kSecond), LatencyMs(run, 3 * kSecond), 2.0);
}

// A single lost packet of a steady voiced sound (a low tone, which the
// encoder codes with its long-term predictor) costs one concealed frame
// and nothing after it: no 20 ms of the output falls 15 dB under the
// tone's level (the concealed frame itself fades, 7 dB down on average),
// with or without the cushion that lets FEC in, on either kind of device.
// (Concealing from the decoder's own state left the frame after it 24 dB
// down, and the next one 6 dB.)
TEST(VirtualLoss, OneLossLeavesTheSoundAfterItWhole) {
  for (TickLength device : {TickLength::kWholeFrames, TickLength::kAnyLength}) {
    for (int cushionMs : {5, 20}) {
      SCOPED_TRACE(cushionMs);
      SCOPED_TRACE(device == TickLength::kWholeFrames ? "whole frames" : "any length");
      SimConfig config;
      config.tickLength = device;
      config.durationNs = 12 * kSecond;
      config.toneHz = 300;
      config.amplitude = 2000;
      config.jitterNs = 1 * kMs;
      config.rx.minDelayMs = cushionMs;
      config.loseSequences = SpacedLosses(20, 23);
      const SimResult run = RunSim(config);
      EXPECT_EQ(run.ticks.back().counters.lost, 20u);
      const double tone = config.amplitude / std::sqrt(2.0);
      int weak = 0;
      for (size_t at = SampleAt(kSecond); at + 960 <= run.output.size(); at += 240) {
        double sum = 0;
        for (size_t i = at; i < at + 960; ++i) sum += double(run.output[i]) * run.output[i];
        if (std::sqrt(sum / 960) < tone / std::sqrt(30.0)) ++weak;
      }
      EXPECT_EQ(weak, 0);
    }
  }
}

// Duplicates, reordering within the cushion and jitter: every duplicate
// counted, nothing lost, every packet played.
TEST(VirtualLoss, DuplicatesAndReorderingCostNothing) {
  SimConfig config;
  config.durationNs = 30 * kSecond;
  config.duplicate = 0.05;
  config.reorder = 0.05;
  config.reorderNs = 15 * kMs;
  config.jitterNs = 4 * kMs;
  const SimResult run = RunSim(config);
  const JitterCounters steady = Between(run, 5 * kSecond, config.durationNs);
  const JitterCounters& c = run.ticks.back().counters;
  EXPECT_EQ(c.duplicated, run.duplicatedOnTheWay);
  EXPECT_GT(c.duplicated, 0u);
  EXPECT_EQ(steady.lost, 0u);
  // The first packets held back longer than any before raise the latency
  // once; then it holds.
  EXPECT_LE(steady.concealed, 2u);
  const JitterCounters late = Between(run, 15 * kSecond, config.durationNs);
  EXPECT_EQ(late.concealed, 0u);
  EXPECT_EQ(late.dropped, 0u);
}

// --- Words -----------------------------------------------------------------
// A volume change is complete within the frame after it; the sender
// stopping gives silence after the concealment fades, and after it starts
// again the tone is back at the latency it had.
TEST(VirtualWords, VolumeWithinAFrameAndAPauseKeepsTheLatency) {
  SimConfig config;
  config.durationNs = 12 * kSecond;
  config.events = {{3 * kSecond, SimEvent::What::kSpeakerVolume, 25},
                   {5 * kSecond, SimEvent::What::kSenderStops},
                   {7 * kSecond, SimEvent::What::kSenderStarts},
                   {10 * kSecond, SimEvent::What::kMicrophoneVolume, 100}};
  const SimResult run = RunSim(config);
  const auto level = [&](int64_t from, int64_t length) {
    return ToneLevel(run.output, SampleAt(from), SampleAt(length), kTone);
  };
  EXPECT_NEAR(level(2 * kSecond, 500 * kMs), 8000, 400);
  // The tick at 3 s ramps; the one after plays at a quarter.
  EXPECT_NEAR(level(3 * kSecond + 20 * kMs, 20 * kMs), 2000, 150);
  EXPECT_NEAR(level(4 * kSecond, 500 * kMs), 2000, 100);
  EXPECT_LT(level(5 * kSecond + 300 * kMs, 1500 * kMs), 5);
  const double before = LatencyMs(run, 4900 * kMs);
  EXPECT_NEAR(LatencyMs(run, 7500 * kMs), before, 2.0);
  EXPECT_NEAR(level(7500 * kMs, 2 * kSecond), 2000, 100);
  // The microphone's change travels with the audio: within a frame of its
  // arrival (the latency after 10 s).
  const int64_t heard = 10 * kSecond + static_cast<int64_t>(before * 1e6);
  EXPECT_NEAR(level(heard + 40 * kMs, 500 * kMs), 8000, 400);
  const JitterCounters& c = run.ticks.back().counters;
  EXPECT_EQ(c.lost, 0u);
  EXPECT_EQ(c.dropped, 0u);
}

// The sender stops before the receiver has learnt the path's floor, and the
// first packet after it starts again completes that knowledge: the latency
// comes back to what it was, not to the second of silence between.
TEST(VirtualWords, APauseBeforeTheFloorIsKnown) {
  SimConfig config;
  config.durationNs = 8 * kSecond;
  config.events = {{1800 * kMs, SimEvent::What::kSenderStops},
                   {3000 * kMs, SimEvent::What::kSenderStarts}};
  const SimResult run = RunSim(config);
  const double before = LatencyMs(run, 1700 * kMs);
  EXPECT_GT(before, 0);
  EXPECT_NEAR(LatencyMs(run, 3500 * kMs), before, 2.0);
  EXPECT_NEAR(LatencyMs(run, 7 * kSecond), before, 2.0);
  EXPECT_NEAR(ToneLevel(run.output, SampleAt(3500 * kMs), SampleAt(4 * kSecond), kTone), 8000, 400);
}

// --- SRTP --------------------------------------------------------------
// With the key, the link sounds as in the clear, and the network's copies
// of packets are refused as replays and counted.
TEST(VirtualSrtp, SoundsAsInTheClearAndRefusesCopies) {
  SimConfig config;
  config.durationNs = 6 * kSecond;
  config.duplicate = 0.05;
  const SimResult clear = RunSim(config);
  config.srtp = true;
  const SimResult keyed = RunSim(config);
  const auto level = [](const SimResult& run) {
    return ToneLevel(run.output, SampleAt(kSecond), SampleAt(4 * kSecond), kTone);
  };
  EXPECT_NEAR(level(keyed), 8000, 400);
  EXPECT_NEAR(level(keyed), level(clear), 100);
  EXPECT_GT(keyed.duplicatedOnTheWay, 0u);
  EXPECT_EQ(keyed.unauthentic, keyed.duplicatedOnTheWay);
  EXPECT_EQ(keyed.ticks.back().counters.duplicated, 0u);
  EXPECT_EQ(keyed.ticks.back().counters.lost, 0u);
  EXPECT_EQ(clear.unauthentic, 0u);
}

// Forgers without the key, sending from the sender's address and port. The
// sender pauses from 2 s to 4.5 s, long enough for RX to take a new stream.
struct ForgeryCase {
  const char* name;
  SimForger forgery;
};

void PrintTo(const ForgeryCase& c, std::ostream* out) {
  *out << c.name;
}

class VirtualForgery : public ::testing::TestWithParam<ForgeryCase> {};

SimConfig ForgeryRun() {
  SimConfig config;
  config.durationNs = 7 * kSecond;
  config.events = {{2 * kSecond, SimEvent::What::kSenderStops},
                   {4500 * kMs, SimEvent::What::kSenderStarts}};
  return config;
}

// With the key they change nothing: the receiver plays, sample for sample,
// what it plays without them, and each forged packet is counted. In the
// clear the same forgers do change what is played (the test can tell).
TEST_P(VirtualForgery, ChangesNothingWithTheKeyAndIsCounted) {
  SimConfig config = ForgeryRun();
  config.srtp = true;
  const SimResult clean = RunSim(config);
  config.forgers = {GetParam().forgery};
  const SimResult forged = RunSim(config);
  EXPECT_GT(forged.forged, 20u);
  EXPECT_EQ(forged.unauthentic, forged.forged);
  EXPECT_EQ(forged.junk + forged.foreign, clean.junk + clean.foreign);
  ASSERT_EQ(forged.output.size(), clean.output.size());
  EXPECT_TRUE(forged.output == clean.output) << "the forger changed what was played";
  EXPECT_LT(ToneLevel(forged.output, 0, forged.output.size(), GetParam().forgery.toneHz), 5);

  SimConfig open = ForgeryRun();
  const SimResult openClean = RunSim(open);
  open.forgers = {GetParam().forgery};
  const SimResult openForged = RunSim(open);
  EXPECT_FALSE(openForged.output == openClean.output) << "a forger the clear does not notice";
}

INSTANTIATE_TEST_SUITE_P(
    Forgers, VirtualForgery,
    ::testing::Values(
        ForgeryCase{
            "far_ahead_in_sequence",
            {500 * kMs, 6900 * kMs, SimForger::Ssrc::kSenders, SimForger::Sequence::kFarAhead}},
        ForgeryCase{"injecting_the_next_sequence_numbers",
                    {500 * kMs, 6900 * kMs, SimForger::Ssrc::kSenders, SimForger::Sequence::kNext}},
        ForgeryCase{"next_sequence_numbers_under_another_key",
                    {500 * kMs, 6900 * kMs, SimForger::Ssrc::kSenders, SimForger::Sequence::kNext,
                     SimForger::Tag::kOtherKey}},
        ForgeryCase{"taking_over_after_a_pause",
                    {3200 * kMs, 4400 * kMs, SimForger::Ssrc::kOwn, SimForger::Sequence::kNext}},
        ForgeryCase{
            "taking_over_as_the_sender_after_a_pause",
            {3200 * kMs, 4400 * kMs, SimForger::Ssrc::kSenders, SimForger::Sequence::kFarAhead}},
        ForgeryCase{"keeping_the_lock_after_the_sender_resumes",
                    {3200 * kMs, 6900 * kMs, SimForger::Ssrc::kOwn, SimForger::Sequence::kNext,
                     SimForger::Tag::kOtherKey}}),
    [](const ::testing::TestParamInfo<ForgeryCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace audiolink
