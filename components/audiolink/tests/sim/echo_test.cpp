// Echo cancellation and noise suppression, judged in virtual time: the far
// end's voice comes over the simulated network (Opus, RTP, jitter buffer) and
// plays at the near end, whose microphone hears it through a simulated room
// (echo_room.h) beside the near end's own voice and noise; the near end's TX
// processing (echo_path.h) takes what was played and what was captured, as
// the playout and TX threads hand them over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <ostream>
#include <vector>

#include "sim_link.h"
#include "voice/echo_path.h"
#include "wav_tools.h"

namespace audiolink {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Speech-like signals: syllables (a raised-cosine envelope with pauses) of
// a voiced sound (a fundamental with falling harmonics) or of shaped noise.
struct Noise {
  uint64_t state;
  double Next() {  // uniform in [-1, 1)
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) / 4503599627370496.0 - 1;
  }
};

// 1 in a syllable's middle, 0 in the pauses: syllables of `on` seconds
// every `every` seconds.
double Syllable(double seconds, double on, double every) {
  const double phase = std::fmod(seconds, every);
  if (phase >= on) return 0;
  return 0.5 - 0.5 * std::cos(2 * kPi * phase / on);
}

// A fundamental and its harmonics up to about 4 kHz, falling by 1/k, with a
// slow vibrato so that no harmonic sits still.
double Voiced(double seconds, double hertz, double vibratoHz) {
  const double phase = 2 * kPi * hertz * seconds + 8 * std::sin(2 * kPi * vibratoHz * seconds);
  double sum = 0;
  for (int k = 1; k * hertz <= 4000; ++k) sum += std::sin(k * phase + k) / k;
  return sum;
}

// The far end: syllables (250 ms every 330 ms) of a voice at 140 Hz with a
// breath of low-passed noise.
std::function<double(int64_t)> FarTalker(double amplitude) {
  auto noise = std::make_shared<Noise>(Noise{0x9E3779B97F4A7C15ull});
  auto smooth = std::make_shared<double>(0);
  return [=](int64_t k) {
    const double t = static_cast<double>(k) / kSampleRate;
    *smooth += 0.2 * (noise->Next() - *smooth);
    // The rhythm wanders, as a talker's does.
    const double warped = t + 0.08 * std::sin(2 * kPi * 0.37 * t);
    return amplitude * (0.6 * Voiced(t, 140, 3) + 0.5 * *smooth) * Syllable(warped, 0.25, 0.33);
  };
}

struct NearEnd {
  double voiceHz = 0;     // 0: no near-end voice
  bool pureTone = false;  // a sine rather than a voiced sound
  double voiceAmplitude = 0;
  double voiceOn = 0.3, voiceEvery = 0.45;
  double noiseAmplitude = 0;  // stationary white noise (uniform)
  double voiceFrom = 0;       // seconds: when the voice begins
};

struct EchoRun {
  std::vector<int16_t> voice;     // the near end's own voice alone
  std::vector<int16_t> noise;     // the noise alone
  std::vector<int16_t> captured;  // what its microphone delivered
  std::vector<int16_t> sent;      // what TX encodes
};

// How the capture device hands frames over. A sound server's capture comes
// in bursts: through PulseAudio's null-sink monitors two 20 ms frames at a
// time, each then stamped by when the TX thread read it (less a frame), so
// all but the last of a burst carry a stamp up to a frame late or more.
struct CaptureTiming {
  int burstFrames = 1;  // frames read together
  // The played reference's stamps off by stampedWrongNs from
  // stampedWrongFromNs to stampedWrongToNs (the room hears it when it is
  // heard).
  int64_t stampedWrongNs = 0;
  int64_t stampedWrongFromNs = 0, stampedWrongToNs = 0;
};

EchoRun RunEcho(const EchoPath& room, const EchoSettings& settings, const NearEnd& near,
                double farAmplitude, int64_t durationNs, const CaptureTiming& timing = {},
                std::function<double(int64_t)> far = nullptr) {  // FarTalker's by default
  EchoPathState state;
  OpenEchoPath(&state, settings, &room);
  EchoRun run;
  Noise noise{0xD1B54A32D192ED03ull};
  SimConfig config;
  config.durationNs = durationNs;
  config.jitterNs = 2 * kMs;
  config.signal = far ? far : FarTalker(farAmplitude);
  std::vector<std::vector<int16_t>> pending;  // captured, not read yet
  config.played = [&](const int16_t* pcm, int count, int64_t heardAtNs) {
    const bool wrong =
        heardAtNs >= timing.stampedWrongFromNs && heardAtNs < timing.stampedWrongToNs;
    RoomPlay(state.room, pcm, count, heardAtNs);
    EchoPushReference(state.canceller, pcm, count, heardAtNs + (wrong ? timing.stampedWrongNs : 0));

    // The TX thread's frame that ended as this one began to be heard.
    const int64_t capturedAtNs = heardAtNs - int64_t{count} * kSecond / kSampleRate;
    std::vector<int16_t> frame(static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
      const double t = static_cast<double>(capturedAtNs) / 1e9 + double(n) / kSampleRate;
      const double v = near.voiceHz > 0 && t >= near.voiceFrom
                           ? near.voiceAmplitude *
                                 (near.pureTone ? std::sin(2 * kPi * near.voiceHz * t)
                                                : Voiced(t, near.voiceHz, 4.3)) *
                                 Syllable(t, near.voiceOn, near.voiceEvery)
                           : 0;
      const double w = near.noiseAmplitude * noise.Next();
      run.voice.push_back(static_cast<int16_t>(std::lrint(v)));
      run.noise.push_back(static_cast<int16_t>(std::lrint(w)));
      frame[static_cast<size_t>(n)] = static_cast<int16_t>(std::lrint(v + w));
    }
    RoomHear(state.room, frame.data(), count, capturedAtNs);
    run.captured.insert(run.captured.end(), frame.begin(), frame.end());
    pending.push_back(std::move(frame));
    if (static_cast<int>(pending.size()) < timing.burstFrames) return;
    // The burst is read as its last frame ends: each frame stamped as that
    // one was captured.
    for (std::vector<int16_t>& read : pending) {
      EchoProcessCapture(state.canceller, read.data(), count, capturedAtNs);
      run.sent.insert(run.sent.end(), read.begin(), read.end());
    }
    pending.clear();
  };
  RunSim(config);
  CloseEchoPath(&state);
  return run;
}

size_t At(double seconds) {
  return static_cast<size_t>(seconds * kSampleRate);
}

double Energy(const std::vector<int16_t>& s, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to && i < s.size(); ++i) sum += double(s[i]) * s[i];
  return sum;
}

double Db(double ratio) {
  return 10 * std::log10(ratio);
}

// How much of the near end's voice is in what was sent over the samples
// `keep` selects: the processing delays it a little (its filter banks), so
// at the lag within 20 ms where it shows most.
struct VoiceKept {
  double levelDb;      // of the part of what is sent that is the voice
  double correlation;  // of what is sent with the voice
  int lag;
};
VoiceKept KeptVoice(const EchoRun& run, size_t from, size_t to,
                    const std::function<bool(size_t)>& keep) {
  VoiceKept best{-1e9, -1, 0};
  for (int lag = 0; lag <= kSampleRate / 50; ++lag) {
    double vv = 0, sv = 0, ss = 0;
    for (size_t i = from; i < to; ++i) {
      if (!keep(i)) continue;
      const double v = run.voice[i];
      const double s = run.sent[i + static_cast<size_t>(lag)];
      vv += v * v;
      sv += s * v;
      ss += s * s;
    }
    const double correlation = sv / std::sqrt(vv * ss + 1);
    if (correlation > best.correlation) {
      best = {20 * std::log10(std::max(sv, 1e-9) / vv), correlation, lag};
    }
  }
  return best;
}

// --- Echo return loss enhancement -----------------------------------------
struct ErleCase {
  const char* name;
  EchoPath room;
};

void PrintTo(const ErleCase& c, std::ostream* out) {
  *out << c.name;
}

class EchoReturnLoss : public ::testing::TestWithParam<ErleCase> {};

// The far end talks alone; from 3 s on, what TX sends holds at least 30 dB
// less of its echo than the microphone picked up. With cancellation off
// nothing is taken away, so the measure itself is sound.
TEST_P(EchoReturnLoss, EchoIsCancelledWithinThreeSeconds) {
  const EchoPath room = GetParam().room;
  const EchoRun on = RunEcho(room, EchoSettings{}, NearEnd{}, 8000, 8 * kSecond);
  const double erle = Db(Energy(on.captured, At(3), At(8)) / (Energy(on.sent, At(3), At(8)) + 1));
  std::printf("ERLE %s: %.1f dB\n", GetParam().name, erle);

  EXPECT_GE(erle, 30.0);
  EchoSettings off;
  off.echo = Feature::kOff;
  off.noise = Feature::kOff;
  const EchoRun bypass = RunEcho(room, off, NearEnd{}, 8000, 4 * kSecond);
  const double none =
      Db(Energy(bypass.captured, At(1), At(4)) / (Energy(bypass.sent, At(1), At(4)) + 1));
  EXPECT_NEAR(none, 0.0, 0.1);
  // The room gave an echo worth cancelling.
  EXPECT_GT(Energy(on.captured, At(3), At(8)), Energy(on.voice, At(3), At(8)) + 1e9);
}

INSTANTIATE_TEST_SUITE_P(
    Rooms, EchoReturnLoss,
    ::testing::Values(ErleCase{"Delay10", {10, -6, 0}}, ErleCase{"Delay30", {30, -6, 0}},
                      ErleCase{"Delay60", {60, -6, 0}}, ErleCase{"Delay100", {100, -6, 0}},
                      ErleCase{"Delay150", {150, -6, 0}}, ErleCase{"Delay60Loud", {60, 0, 0}},
                      ErleCase{"Delay60Tail", {60, -6, 40}},
                      ErleCase{"Delay120Tail", {120, -10, 30}}),
    [](const ::testing::TestParamInfo<ErleCase>& info) { return info.param.name; });

// The same rooms with the capture in bursts, as a sound server hands it
// over (CaptureTiming): the frames' stamps jump by up to two frames, the
// samples do not. Placed by the stamps, the capture moved under the linear
// filter and the delay estimate found holes in its envelope: 1.5 to 7.4 dB
// before the canceller reckoned the capture's time by its count
// (echo_timeline.h). Judged from 4 s: the first burst's first frame has no
// place of its own, so the estimate and the filter come 100 ms later than
// with punctual stamps, and in the 60 ms rooms the filter then takes a
// second longer to converge (about 20 dB from 2 s to 4 s, over 40 dB
// after).
struct BurstCase {
  const char* name;
  EchoPath room;
  int burstFrames;
};

void PrintTo(const BurstCase& c, std::ostream* out) {
  *out << c.name;
}

class EchoBurstyCapture : public ::testing::TestWithParam<BurstCase> {};

TEST_P(EchoBurstyCapture, EchoIsCancelledWithinFourSeconds) {
  const BurstCase& c = GetParam();
  const EchoRun on =
      RunEcho(c.room, EchoSettings{}, NearEnd{}, 8000, 9 * kSecond, CaptureTiming{c.burstFrames});
  const double erle = Db(Energy(on.captured, At(4), At(9)) / (Energy(on.sent, At(4), At(9)) + 1));
  std::printf("ERLE %s: %.1f dB\n", c.name, erle);
  EXPECT_GE(erle, 30.0);
  EXPECT_GT(Energy(on.captured, At(4), At(9)), 1e9);  // the room gave an echo
}

INSTANTIATE_TEST_SUITE_P(Bursts, EchoBurstyCapture,
                         ::testing::Values(BurstCase{"Delay60Pairs", {60, -6, 0}, 2},
                                           BurstCase{"Delay30Pairs", {30, -6, 0}, 2},
                                           BurstCase{"Delay100Threes", {100, -6, 0}, 3},
                                           BurstCase{"Delay60TailPairs", {60, -6, 40}, 2}),
                         [](const ::testing::TestParamInfo<BurstCase>& info) {
                           return info.param.name;
                         });

// --- Double talk -----------------------------------------------------------
// Both ends talk at once, the far end's echo a few dB under the near end's
// voice: once converged, what TX sends still carries the near end's voice
// within 2 dB of its level and in its shape (correlation), while the echo
// goes. The near end's voice and the far end's (140 Hz) overlap in time and
// in most of their harmonics' bands.
struct DoubleTalkCase {
  const char* name;
  EchoPath room;
  double voiceHz;
  int burstFrames = 1;  // CaptureTiming
};

void PrintTo(const DoubleTalkCase& c, std::ostream* out) {
  *out << c.name;
}

class EchoDoubleTalk : public ::testing::TestWithParam<DoubleTalkCase> {};

TEST_P(EchoDoubleTalk, NearEndVoiceIsKeptWhileTheFarEndTalks) {
  const DoubleTalkCase& c = GetParam();
  NearEnd near;
  near.voiceHz = c.voiceHz;
  near.voiceAmplitude = 6000;
  near.noiseAmplitude = 30;  // a quiet room's floor
  near.voiceFrom = 3;
  const EchoRun run =
      RunEcho(c.room, EchoSettings{}, near, 8000, 8 * kSecond, CaptureTiming{c.burstFrames});
  const size_t from = At(4), to = At(7.9);
  const VoiceKept kept = KeptVoice(run, from, to, [](size_t) { return true; });
  double echo = 0;
  for (size_t i = from; i < to; ++i) {
    const double e = double(run.captured[i]) - run.voice[i] - run.noise[i];
    echo += e * e;
  }
  const double echoDb = Db(echo / Energy(run.voice, from, to));
  std::printf(
      "double talk %s: voice kept at %.2f dB, correlation %.3f (lag %d), echo %.1f dB to it\n",
      c.name, kept.levelDb, kept.correlation, kept.lag, echoDb);
  EXPECT_GT(echoDb, c.room.gainDb - 6);  // the echo was there
  EXPECT_NEAR(kept.levelDb, 0.0, 2.0);
  EXPECT_GT(kept.correlation, 0.9);
}

// The far end at 8000, the near end at 6000: its voice 8 dB over the echo
// through a room 6 dB down, 16 dB over it through one 14 dB down.
INSTANTIATE_TEST_SUITE_P(Cases, EchoDoubleTalk,
                         ::testing::Values(DoubleTalkCase{"Delay10", {10, -6, 0}, 220},
                                           DoubleTalkCase{"Delay60", {60, -6, 0}, 220},
                                           DoubleTalkCase{"Delay150", {150, -6, 0}, 220},
                                           DoubleTalkCase{"Voice110", {60, -6, 0}, 110},
                                           DoubleTalkCase{"Voice320", {60, -6, 0}, 320},
                                           DoubleTalkCase{"EchoUnder16", {60, -14, 0}, 220},
                                           DoubleTalkCase{"Delay60Pairs", {60, -6, 0}, 220, 2}),
                         [](const ::testing::TestParamInfo<DoubleTalkCase>& info) {
                           return info.param.name;
                         });

// The played reference's stamps off for six seconds (from 4 s to 10 s), as
// a sound server's delay through ALSA's pulse plugin can put them on a busy
// machine, then right again: to the canceller the echo moved twice. Each
// move costs the linear filter its fit (0.6 to 2.4 dB in the second after it,
// whether 10 ms or 40), and it fits again where the echo now lies: within
// two to three seconds when the echo stays within the filter's reach,
// within five when it left it (40 ms earlier: the filter is moved by the
// delay estimate once its leakage has crept up). Judged over the last
// second before the stamps come right, and from 5 s after.
struct MoveCase {
  const char* name;
  int64_t stampedWrongMs;
};

void PrintTo(const MoveCase& c, std::ostream* out) {
  *out << c.name;
}

class EchoReferenceMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(EchoReferenceMoves, TheEchoIsFoundAgainWhereItNowLies) {
  const MoveCase& c = GetParam();
  CaptureTiming timing;
  timing.stampedWrongNs = c.stampedWrongMs * kMs;
  timing.stampedWrongFromNs = 4 * kSecond;
  timing.stampedWrongToNs = 10 * kSecond;
  const EchoRun on = RunEcho({60, -6, 0}, EchoSettings{}, NearEnd{}, 8000, 20 * kSecond, timing);
  const auto erle = [&](double from, double to) {
    return Db(Energy(on.captured, At(from), At(to)) / (Energy(on.sent, At(from), At(to)) + 1));
  };
  std::printf(
      "stamped %+lld ms from 4 s to 10 s: %.1f dB over 3-4 s, %.1f dB 4-5 s, %.1f over 9-10 s, "
      "%.1f dB 10-11 s, %.1f over 15-20 s\n",
      static_cast<long long>(c.stampedWrongMs), erle(3, 4), erle(4, 5), erle(9, 10), erle(10, 11),
      erle(15, 20));
  EXPECT_GE(erle(9, 10), 25.0);
  EXPECT_GE(erle(15, 20), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Stamps, EchoReferenceMoves,
                         ::testing::Values(MoveCase{"Late20", 20}, MoveCase{"Early20", -20},
                                           MoveCase{"Late40", 40}),
                         [](const ::testing::TestParamInfo<MoveCase>& info) {
                           return info.param.name;
                         });

// --- Syllables of tones, as on a sound server's loopback ------------------
// The far end's syllables of 1 kHz and a near talker's of 440 Hz, as the
// real-path test (echo_sound_test.cpp) sends them, judged the same way: a
// tone's level in 25 ms windows, the 75th percentile. A narrowband far end
// leaves the linear filter's taps ambiguous, and its misfit at each
// syllable's onset and end is what remains; the suppressor takes it as the
// filter's own error (OwnError). Before it did, 35.2 dB here (26 to 28 on
// the loopback); after, 44.1 dB (49 on the loopback).
double SyllableLevel(const std::vector<int16_t>& s, double from, double to, double hertz) {
  std::vector<double> levels = ToneLevels(
      std::vector<int16_t>(s.begin() + static_cast<std::ptrdiff_t>(At(from)),
                           s.begin() + static_cast<std::ptrdiff_t>(std::min(At(to), s.size()))),
      hertz, At(0.025));
  std::sort(levels.begin(), levels.end());
  return levels[levels.size() * 3 / 4];
}

TEST(EchoToneSyllables, TheFiltersMisfitGoesAndTheNearTalkerStays) {
  NearEnd near;
  near.voiceHz = 440;
  near.pureTone = true;
  near.voiceAmplitude = 4000;
  near.voiceOn = 0.25;
  near.voiceEvery = 0.41;
  near.noiseAmplitude = 3;
  const auto far = [](int64_t k) {
    const double t = static_cast<double>(k) / kSampleRate;
    return 10000 * Syllable(t, 0.25, 0.33) * std::sin(2 * kPi * 1000 * t);
  };
  const EchoSettings settings{Feature::kOn, Feature::kOff};
  const EchoRun run = RunEcho({60, -6, 0}, settings, near, 0, 20 * kSecond, CaptureTiming{2}, far);
  const double erle = 20 * std::log10(SyllableLevel(run.captured, 10, 19, 1000) /
                                      SyllableLevel(run.sent, 10, 19, 1000));
  const double kept =
      20 * std::log10(SyllableLevel(run.sent, 10, 19, 440) / SyllableLevel(run.voice, 10, 19, 440));
  std::printf("tone syllables: the echo %.1f dB down, the near talker at %.2f dB\n", erle, kept);
  EXPECT_GE(erle, 40.0);
  EXPECT_NEAR(kept, 0.0, 1.0);
}

// --- Noise suppression ----------------------------------------------------
// A near-end voice over a stationary noise floor, the far end silent: in
// the voice's pauses the noise is at least 10 dB lower once the suppressor
// has learnt it, and the voice keeps its level (within 2 dB) and shape.
TEST(NoiseSuppression, StationaryNoiseFloorGoesAndTheVoiceStays) {
  NearEnd near;
  near.voiceHz = 180;
  near.voiceAmplitude = 3000;
  near.voiceOn = 0.4;
  near.voiceEvery = 0.8;
  near.noiseAmplitude = 400;  // -38 dB of full scale (uniform)
  const EchoRun run = RunEcho(EchoPath{60, -100, 0}, EchoSettings{}, near, 0, 8 * kSecond);
  // The capture frames start 20 ms before the ticks, at -20 ms.
  auto phase = [&](size_t i) {
    return std::fmod(static_cast<double>(i) / kSampleRate - 0.02, near.voiceEvery);
  };
  double noiseIn = 0, noiseOut = 0;
  for (size_t i = At(3); i < At(7.9); ++i) {
    if (phase(i) > near.voiceOn + 0.05 && phase(i) < near.voiceEvery - 0.05) {  // a pause
      noiseIn += double(run.captured[i]) * run.captured[i];
      noiseOut += double(run.sent[i]) * run.sent[i];
    }
  }
  const VoiceKept kept = KeptVoice(run, At(3), At(7.9), [&](size_t i) {
    return phase(i) > 0.1 && phase(i) < near.voiceOn - 0.1;  // syllables' middles
  });
  const double reductionDb = Db(noiseIn / (noiseOut + 1));
  std::printf("noise floor down %.1f dB; voice at %.2f dB, correlation %.3f (lag %d)\n",
              reductionDb, kept.levelDb, kept.correlation, kept.lag);
  EXPECT_GE(reductionDb, 10.0);
  EXPECT_NEAR(kept.levelDb, 0.0, 2.0);
  EXPECT_GT(kept.correlation, 0.95);
  // Without it the floor stays.
  EchoSettings off;
  off.noise = Feature::kOff;
  const EchoRun plain = RunEcho(EchoPath{60, -100, 0}, off, near, 0, 4 * kSecond);
  EXPECT_NEAR(Db(Energy(plain.captured, At(1), At(4)) / Energy(plain.sent, At(1), At(4))), 0.0,
              0.5);
}

}  // namespace
}  // namespace audiolink
