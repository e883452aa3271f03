// The pieces whose faults the process tests cannot point at: the jitter
// buffer's decisions, drift compensation over minutes, the RTP parser, the gain curve and ramp, the
// target text and the option ranges.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "audio_device.h"
#include "clock_ppm.h"
#include "drift.h"
#include "gain.h"
#include "jitter_buffer.h"
#include "options.h"
#include "opus_fec.h"
#include "rtp.h"
#include "stats.h"
#include "target.h"
#include "transit_floor.h"
#include "udp_socket.h"

namespace audiolink {
namespace {

// --- Jitter buffer -------------------------------------------------------
// A script of words: "iN" inserts sequence N now (carrying FEC), "nN"
// inserts it without FEC data (CELT-only, or SILK without LBRR), "t" advances 20 ms and
// asks for a frame. The frames come out as "S" (silence), "DN" (decode N),
// "FN" (FEC out of N) and "C" (concealment).
struct JitterCase {
  const char* name;
  const char* script;
  const char* frames;
  JitterCounters counters;
};

std::string Play(JitterBuffer* buffer, const std::string& script) {
  std::istringstream words(script);
  std::string word, frames;
  int64_t now = 1000000000;
  const uint8_t payload[3] = {1, 2, 3};
  while (words >> word) {
    if (word[0] == 'i' || word[0] == 'n') {
      const int sequence = std::stoi(word.substr(1));
      JitterInsert(buffer, static_cast<uint16_t>(sequence), static_cast<uint32_t>(sequence * 960),
                   payload, sizeof payload, word[0] == 'i', now);
      continue;
    }
    now += 20000000;
    const RenderStep step = JitterNext(buffer, now);
    if (!frames.empty()) frames += ' ';
    switch (step.what) {
      case Render::kSilence:
        frames += "S";
        break;
      case Render::kConceal:
        frames += "C";
        break;
      case Render::kDecode:
        frames += "D" + std::to_string(step.slot->sequence);
        break;
      case Render::kFec:
        frames += "F" + std::to_string(step.slot->sequence);
        break;
    }
  }
  return frames;
}

class JitterVectors : public ::testing::TestWithParam<JitterCase> {};

TEST_P(JitterVectors, RendersAndCounts) {
  JitterBuffer* buffer = new JitterBuffer;
  JitterInit(buffer, JitterConfig{20000000, 1, 8, 10, 20000000});
  EXPECT_EQ(Play(buffer, GetParam().script), GetParam().frames);
  const JitterCounters& got = buffer->counters;
  const JitterCounters& want = GetParam().counters;
  EXPECT_EQ(got.received, want.received);
  EXPECT_EQ(got.duplicated, want.duplicated);
  EXPECT_EQ(got.late, want.late);
  EXPECT_EQ(got.lost, want.lost);
  EXPECT_EQ(got.fec, want.fec);
  EXPECT_EQ(got.concealed, want.concealed);
  EXPECT_EQ(got.dropped, want.dropped);
  delete buffer;
}

// Counters: received, duplicated, late, lost, fec, concealed, dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, JitterVectors,
    ::testing::Values(
        JitterCase{"InOrder", "i10 i11 t i12 t t", "D10 D11 D12", {3, 0, 0, 0, 0, 0, 0}},
        JitterCase{"WaitsForTheCushion", "i10 i11 t", "D10", {2, 0, 0, 0, 0, 0, 0}},
        JitterCase{"NothingYet", "t t", "S S", {}},
        JitterCase{
            "SingleLossUsesFec", "i10 i12 t i13 t t t", "D10 F12 D12 D13", {3, 0, 0, 1, 1, 0, 0}},
        // The packet after a loss cannot rebuild it: concealment, not FEC.
        JitterCase{"SingleLossBeforeAPacketWithoutFecIsConcealed",
                   "i10 n12 t i13 t t t",
                   "D10 C D12 D13",
                   {3, 0, 0, 1, 0, 1, 0}},
        JitterCase{"DoubleLossConcealsThenFec",
                   "i10 i13 t i14 t t t t",
                   "D10 C F13 D13 D14",
                   {3, 0, 0, 2, 1, 1, 0}},
        JitterCase{"Reordered", "i10 i12 i11 t t t", "D10 D11 D12", {3, 0, 0, 0, 0, 0, 0}},
        JitterCase{"ReorderedBeforeTheFirst", "i11 i10 t t", "D10 D11", {2, 0, 0, 0, 0, 0, 0}},
        JitterCase{"Duplicates", "i10 i10 i11 t i11 t i10", "D10 D11", {2, 3, 0, 0, 0, 0, 0}},
        JitterCase{
            "LateAfterItsTurn", "i10 i12 t i13 t i11 t", "D10 F12 D12", {3, 0, 1, 1, 1, 0, 0}},
        JitterCase{
            "UnderrunWaitsForTheLatePacket", "i10 t t i11 t", "D10 C D11", {2, 0, 0, 0, 0, 1, 0}},
        // A dry tick's concealment stands for a packet still missing when
        // later ones come: no second frame for it, play goes on at once.
        JitterCase{"DryTickStandsForTheLostPacket",
                   "i10 t t i12 t t",
                   "D10 C D12 C",
                   {2, 0, 0, 1, 0, 2, 0}},
        JitterCase{"DryTicksStandForABurst",
                   "i10 t t t i13 t i14 t",
                   "D10 C C D13 D14",
                   {3, 0, 0, 2, 0, 2, 0}},
        JitterCase{"DryTickThenTheRestOfALongerBurst",
                   "i10 t t i13 t t t",
                   "D10 C F13 D13 C",
                   {2, 0, 0, 2, 1, 2, 0}},
        // Twice a dry tick stood for a packet the next one could have
        // rebuilt: at the third, the buffer waits for FEC, the concealment
        // having added a frame (jitter_buffer.h).
        JitterCase{"MissedFecTwiceThenItIsWaitedFor",
                   "i10 t t i12 t i13 t t i15 t i16 t t i18 t i19 t t",
                   "D10 C D12 D13 C D15 D16 C F18 D18 D19",
                   {7, 0, 0, 3, 1, 3, 0}},
        JitterCase{"NothingToWaitForWithoutFec",
                   "n10 t t n12 t n13 t t n15 t n16 t t n18 t n19 t",
                   "D10 C D12 D13 C D15 D16 C D18 D19",
                   {7, 0, 0, 3, 0, 3, 0}},
        JitterCase{"PauseThenTheSequenceGoesOn",
                   "i10 t t t t t t t i11 t t",
                   "D10 C C C C C S D11 C",
                   {2, 0, 0, 0, 0, 6, 0}},
        JitterCase{"GapAcrossAPauseIsLost",
                   "i10 t t t t t t t i14 t t",
                   "D10 C C C C C S D14 C",
                   {2, 0, 0, 3, 0, 6, 0}},
        JitterCase{"Wraparound",
                   "i65534 i65535 t i0 t i1 t t",
                   "D65534 D65535 D0 D1",
                   {4, 0, 0, 0, 0, 0, 0}},
        JitterCase{"JumpStartsOver", "i10 t i600 t t", "D10 D600 C", {2, 0, 0, 0, 0, 1, 0}},
        // Two packets a tick for a while: more than the cushion plus one
        // frame for a whole window, so one frame goes.
        JitterCase{"SurplusIsDropped",
                   "i1 i2 i3 t i4 t i5 t i6 t i7 t i8 t i9 t i10 t i11 t i12 t",
                   "D1 D2 D3 D4 D5 D6 D7 D8 D9 D11",
                   {12, 0, 0, 0, 0, 0, 1}},
        JitterCase{
            "OverflowIsDropped", "i1 i2 i3 i4 i5 i6 i7 i8 i9 i10 t", "D3", {10, 0, 0, 0, 0, 0, 2}}),
    [](const ::testing::TestParamInfo<JitterCase>& info) { return info.param.name; });

// --- In-band FEC in real packets -----------------------------------------
// Packets from libopus's encoder, judged by OpusPacketCarriesFec and, as
// the truth, by a decoder: a packet carries FEC when decoding it with
// decode_fec gives something else than concealment from the same state.
struct FecCase {
  const char* name;
  int application;
  int channels;
  int frameMs;
  int bitrateKbps;
  bool fec;
  enum Signal { kVoice, kTone } signal;
  // Which packets carry FEC: most, none, or none once the encoder has taken
  // a steady tone for background (its VAD then sees no speech, and SILK
  // sends LBRR data only for active frames).
  enum Carrying { kMost, kNone, kNoneOnceSteady } carrying;
};

// A voiced sound: harmonics of 150 Hz, swelling at 3 Hz, with some noise;
// or a steady 440 Hz tone, as the process tests send.
std::vector<int16_t> Sound(FecCase::Signal signal, int samples, int channels) {
  std::vector<int16_t> pcm(static_cast<size_t>(samples) * channels);
  uint32_t noise = 1;
  for (int i = 0; i < samples; ++i) {
    const double t = i / 48000.0;
    double v = 0;
    for (int h = 1; h <= 8; ++h) v += std::sin(2 * M_PI * 150 * h * t) / h;
    v *= 0.6 + 0.4 * std::sin(2 * M_PI * 3 * t);
    if (signal == FecCase::kTone) v = std::sin(2 * M_PI * 440 * t);
    noise = noise * 1664525u + 1013904223u;
    v += ((noise >> 16) % 2001 - 1000) / 20000.0;
    for (int c = 0; c < channels; ++c)
      pcm[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(v * 6000);
  }
  return pcm;
}

class FecCases : public ::testing::TestWithParam<FecCase> {};

TEST_P(FecCases, PacketsAreJudgedAsTheDecoderUsesThem) {
  const FecCase& c = GetParam();
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, c.channels, c.application, &error);
  ASSERT_EQ(error, OPUS_OK);
  // As the link sets its encoder up.
  opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(5));
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(c.bitrateKbps * 1000));
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(c.fec ? 1 : 0));
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(c.fec ? 10 : 0));
  OpusDecoder* decoder = opus_decoder_create(48000, c.channels, &error);
  const int frame = 48 * c.frameMs;
  const int packets = 3000 / c.frameMs;
  const std::vector<int16_t> voice = Sound(c.signal, frame * packets, c.channels);
  const size_t stateSize = static_cast<size_t>(opus_decoder_get_size(c.channels));
  std::vector<unsigned char> saved(stateSize);
  std::vector<int16_t> rebuilt(static_cast<size_t>(frame) * c.channels);
  std::vector<int16_t> concealed(rebuilt.size());
  std::vector<int16_t> played(rebuilt.size());
  int carrying = 0, carryingLate = 0, compared = 0;
  int lastConfig = -1;  // TOC config and stereo bit of the packet decoded last
  for (int k = 0; k < packets; ++k) {
    uint8_t packet[1500];
    const int size =
        opus_encode(encoder, voice.data() + static_cast<size_t>(k) * frame * c.channels, frame,
                    packet, sizeof packet);
    ASSERT_GT(size, 0);
    const bool judged = OpusPacketCarriesFec(packet, static_cast<size_t>(size));
    // A change of mode or bandwidth alone makes an FEC decode differ from
    // concealment, FEC or not: only packets like the last one are compared.
    if (packet[0] >> 2 == lastConfig) {
      ++compared;
      // FEC decode and concealment from the same state.
      std::memcpy(saved.data(), decoder, stateSize);
      ASSERT_EQ(opus_decode(decoder, packet, size, rebuilt.data(), frame, 1), frame);
      // A packet of several Opus frames rebuilds only the last frame's worth
      // of the lost one (from its first frame); the decoder conceals the rest
      // first, so the concealment compared with is cut the same way.
      const int last = opus_packet_get_samples_per_frame(packet, 48000);
      std::memcpy(decoder, saved.data(), stateSize);
      if (last < frame) {
        ASSERT_EQ(opus_decode(decoder, nullptr, 0, concealed.data(), frame - last, 0),
                  frame - last);
      }
      ASSERT_EQ(
          opus_decode(decoder, nullptr, 0,
                      concealed.data() + static_cast<size_t>(frame - last) * c.channels, last, 0),
          last);
      std::memcpy(decoder, saved.data(), stateSize);
      const bool used = rebuilt != concealed;
      EXPECT_EQ(judged, used) << "packet " << k << " TOC " << int{packet[0]} << " first byte "
                              << int{packet[1]};
    }
    if (judged) ++carrying;
    if (judged && k >= packets / 2) ++carryingLate;
    ASSERT_EQ(opus_decode(decoder, packet, size, played.data(), frame, 0), frame);
    lastConfig = packet[0] >> 2;
  }
  EXPECT_GE(compared, packets / 2);
  switch (c.carrying) {
    case FecCase::kMost:
      EXPECT_GT(carrying, packets / 2);
      break;
    case FecCase::kNone:
      EXPECT_EQ(carrying, 0);
      break;
    case FecCase::kNoneOnceSteady:
      EXPECT_GT(carrying, 0);
      EXPECT_EQ(carryingLate, 0);
      break;
  }
  opus_encoder_destroy(encoder);
  opus_decoder_destroy(decoder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FecCases,
    ::testing::Values(FecCase{"VoipFecOn", OPUS_APPLICATION_VOIP, 1, 20, 32, true, FecCase::kVoice,
                              FecCase::kMost},
                      FecCase{"VoipFecOff", OPUS_APPLICATION_VOIP, 1, 20, 32, false,
                              FecCase::kVoice, FecCase::kNone},
                      FecCase{"WidebandFecOn", OPUS_APPLICATION_VOIP, 1, 20, 24, true,
                              FecCase::kVoice, FecCase::kMost},
                      // Asked for, but the encoder finds no room for it at this rate.
                      FecCase{"TooLowARateForFec", OPUS_APPLICATION_VOIP, 1, 20, 12, true,
                              FecCase::kVoice, FecCase::kNone},
                      FecCase{"LongFramesFecOn", OPUS_APPLICATION_VOIP, 1, 60, 32, true,
                              FecCase::kVoice, FecCase::kMost},
                      FecCase{"StereoFecOn", OPUS_APPLICATION_VOIP, 2, 20, 32, true,
                              FecCase::kVoice, FecCase::kMost},
                      FecCase{"SteadyToneFecOn", OPUS_APPLICATION_VOIP, 1, 20, 32, true,
                              FecCase::kTone, FecCase::kNoneOnceSteady},
                      FecCase{"CeltOnly", OPUS_APPLICATION_RESTRICTED_LOWDELAY, 1, 20, 32, true,
                              FecCase::kVoice, FecCase::kNone}),
    [](const ::testing::TestParamInfo<FecCase>& info) { return info.param.name; });

TEST(Fec, OddBytesCarryNoFec) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    bool fec;
  } cases[] = {
      {"empty", {}, false},
      {"TOC only", {0x08}, false},
      {"one-byte frame (DTX)", {0x08, 0xFF}, false},
      {"SILK 20 ms, LBRR bit set", {0x08, 0x40, 0x00}, true},
      {"SILK 20 ms, VAD only", {0x08, 0x80, 0x00}, false},
      {"SILK 60 ms, LBRR after three VAD bits", {0x18, 0x10, 0x00}, true},
      {"SILK 60 ms, only VAD bits", {0x18, 0xE0, 0x00}, false},
      {"stereo SILK 20 ms, side LBRR", {0x0C, 0x10, 0x00}, true},
      {"hybrid 20 ms, LBRR bit set", {0x68, 0x40, 0x00}, true},
      {"CELT with those bits", {0x80, 0x40, 0x00}, false},
      {"two frames, first empty", {0x0A, 0x00, 0x40}, false},
      {"code 3 count byte past end", {0x0B}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpusPacketCarriesFec(c.bytes.data(), c.bytes.size()), c.fec) << c.name;
  }
}

// --- Drift compensation --------------------------------------------------
// The jitter buffer and the compensator fed a simulated sender whose clock
// runs ppm fast (negative: slow), each packet delayed by up to jitterNs, and
// played at exactly 20 ms a tick.
constexpr int kFrame = 960;
constexpr int64_t kFrameNs = 20000000;
constexpr double kSine = 1000;
constexpr double kSineAmplitude = 10000;

// Sample idx of the sender's stream: a sine, or (for the exactness check)
// a hash that any interpolation would change.
bool gNoise = false;
int16_t SentSample(int64_t idx) {
  if (gNoise)
    return static_cast<int16_t>((static_cast<uint32_t>(idx) * 2654435761u >> 16) % 20001 - 10000);
  return static_cast<int16_t>(
      std::lrint(kSineAmplitude * std::sin(2 * 3.14159265358979323846 * kSine * idx / 48000)));
}

void RenderSent(void*, const RenderStep& step, int16_t* pcm, int frame) {
  int64_t first = -1;
  if (step.what == Render::kDecode) first = step.slot->sequence;
  if (step.what == Render::kFec) first = step.slot->sequence - 1;
  for (int i = 0; i < frame; ++i) pcm[i] = first < 0 ? 0 : SentSample(first * frame + i);
}

struct DriftRun {
  JitterCounters steady;  // counted after the first 30 s
  JitterCounters total;
  int maxDepth = 0;  // after the first 30 s
  int64_t minLatencyNs = INT64_MAX, maxLatencyNs = 0;
  double firstMinuteMs = 0, lastMinuteMs = 0;  // mean latency after 30 s, and at the end
  std::vector<int16_t> output;
};

JitterCounters Since(const JitterCounters& now, const JitterCounters& then) {
  return {now.received - then.received, now.duplicated - then.duplicated,
          now.late - then.late,         now.lost - then.lost,
          now.fec - then.fec,           now.concealed - then.concealed,
          now.dropped - then.dropped};
}

DriftRun SimulateDrift(double ppm, int64_t jitterNs, int seconds, int64_t offsetNs) {
  JitterBuffer* jitter = new JitterBuffer;
  DriftCompensator* drift = new DriftCompensator;
  JitterInit(jitter, JitterConfig{kFrameNs, 1, 10, 100, kFrameNs});
  DriftInit(drift, kFrame, 48000);
  const double period = kFrameNs / (1 + ppm / 1e6);
  const int64_t start = 1000000000;
  uint32_t random = 12345;
  auto arrival = [&](int k) {
    random = random * 1664525u + 1013904223u;
    return start + offsetNs + static_cast<int64_t>(k * period) +
           (jitterNs > 0 ? static_cast<int64_t>(random >> 8) % jitterNs : 0);
  };
  DriftRun run;
  int sent = 0;
  int64_t due = arrival(0);
  const uint8_t payload[1] = {0};
  JitterCounters atSteady;
  double firstSum = 0, lastSum = 0;
  int firstCount = 0, lastCount = 0;
  const int ticks = seconds * 50;
  std::vector<int16_t> frame(kFrame);
  for (int tick = 0; tick < ticks; ++tick) {
    const int64_t now = start + int64_t{tick} * kFrameNs;
    while (due <= now) {
      const JitterSlot* stored = nullptr;
      JitterInsert(jitter, static_cast<uint16_t>(sent), static_cast<uint32_t>(sent * kFrame),
                   payload, sizeof payload, true, due, &stored);
      if (stored != nullptr) DriftNoteArrival(drift, stored->arrivalNs, stored->media);
      due = arrival(++sent);
    }
    DriftPlay(drift, jitter, now, RenderSent, nullptr, frame.data());
    run.output.insert(run.output.end(), frame.begin(), frame.end());
    if (tick == 30 * 50) atSteady = jitter->counters;
    if (tick < 30 * 50) continue;
    run.maxDepth = std::max(run.maxDepth, JitterDepth(jitter));
    const int64_t latency = DriftLatencyNs(drift);
    run.minLatencyNs = std::min(run.minLatencyNs, latency);
    run.maxLatencyNs = std::max(run.maxLatencyNs, latency);
    if (tick < 90 * 50) {
      firstSum += latency / 1e6;
      ++firstCount;
    }
    if (tick >= ticks - 60 * 50) {
      lastSum += latency / 1e6;
      ++lastCount;
    }
  }
  run.steady = Since(jitter->counters, atSteady);
  run.total = jitter->counters;
  run.firstMinuteMs = firstSum / std::max(firstCount, 1);
  run.lastMinuteMs = lastSum / std::max(lastCount, 1);
  delete drift;
  delete jitter;
  return run;
}

struct DriftCase {
  const char* name;
  double ppm;
  int64_t jitterNs;
};

class JitterDriftCases : public ::testing::TestWithParam<DriftCase> {};

// Minutes of drift either way: once settled, nothing is concealed or
// dropped, the buffer stays shallow, the latency does not creep and the tone
// runs on without a break.
TEST_P(JitterDriftCases, HoldsLatencyWithoutConcealingOrDropping) {
  gNoise = false;
  const DriftRun run = SimulateDrift(GetParam().ppm, GetParam().jitterNs, 300, 5000000);
  EXPECT_EQ(run.steady.concealed, 0u);
  EXPECT_EQ(run.steady.dropped, 0u);
  EXPECT_EQ(run.steady.lost, 0u);
  EXPECT_LE(run.total.concealed, 1u);
  EXPECT_LE(run.maxDepth, 3);
  EXPECT_GT(run.minLatencyNs, kFrameNs);
  EXPECT_LT(run.maxLatencyNs - run.minLatencyNs, 12000000);
  // It may wander within the loop's deadband; drift alone would move it by
  // a quarter of a second.
  EXPECT_NEAR(run.lastMinuteMs, run.firstMinuteMs, 5.0);
  // The resampled sine moves by at most its steepest slope a sample (a
  // skipped or repeated piece of it, or concealment, jumps further).
  const double slope =
      kSineAmplitude * 2 * 3.14159265358979323846 * kSine / 48000 * (1 + kDriftMaxCorrection);
  double steepest = 0;
  for (size_t n = 30 * 48000; n < run.output.size(); ++n) {
    steepest = std::max(steepest, std::abs(static_cast<double>(run.output[n]) - run.output[n - 1]));
  }
  EXPECT_LT(steepest, slope + 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, JitterDriftCases,
                         ::testing::Values(DriftCase{"Slower0_1", -1000, 0},
                                           DriftCase{"Faster0_1", 1000, 0},
                                           DriftCase{"Slower0_1Jittery", -1000, 2000000},
                                           DriftCase{"Faster0_1Jittery", 1000, 2000000},
                                           DriftCase{"Slower0_5Jittery", -5000, 2000000},
                                           DriftCase{"Faster0_5Jittery", 5000, 2000000}),
                         [](const ::testing::TestParamInfo<DriftCase>& info) {
                           return info.param.name;
                         });

// Without drift or jitter the ratio stays 1 and the audio passes untouched,
// only delayed.
TEST(JitterDrift, NoDriftLeavesTheAudioExact) {
  gNoise = true;
  const DriftRun run = SimulateDrift(0, 0, 60, 5000000);
  EXPECT_EQ(run.total.concealed, 0u);
  EXPECT_EQ(run.total.dropped, 0u);
  size_t first = 0;
  while (first < run.output.size() && run.output[first] == 0) ++first;
  ASSERT_LT(first, size_t{48000});
  size_t differ = 0;
  for (size_t n = first; n < run.output.size(); ++n) {
    if (run.output[n] != SentSample(static_cast<int64_t>(n - first))) ++differ;
  }
  gNoise = false;
  EXPECT_EQ(differ, 0u);
}

// --- Transit floor --------------------------------------------------------
// Packets every 20 ms for 10 s from a sender whose clock runs ppm off, with
// late arrivals of a given kind: the floor's drift is the sender's, and a
// late arrival never moves the floor at the end.
struct FloorCase {
  const char* name;
  double ppm;
  int64_t jitterNs;  // every packet 0..jitterNs late
  int64_t stallNs;   // every 2 s, the packets of this long arrive at its end
};

class FloorCases : public ::testing::TestWithParam<FloorCase> {};

TEST_P(FloorCases, DriftAndFloorIgnoreLateArrivals) {
  const FloorCase& c = GetParam();
  TransitFloor floor;
  FloorReset(&floor);
  uint32_t random = 99;
  const double rate = 1 + c.ppm / 1e6;
  int64_t last = 0;
  for (int k = 0; k < 500; ++k) {
    const int64_t media = int64_t{k} * 20000000;
    int64_t arrival = 5000000 + static_cast<int64_t>(static_cast<double>(media) / rate);
    const int64_t into = arrival % 2000000000;
    if (c.stallNs > 0 && into < c.stallNs) arrival += c.stallNs - into;
    random = random * 1664525u + 1013904223u;
    if (c.jitterNs > 0) arrival += static_cast<int64_t>(random >> 8) % c.jitterNs;
    arrival = std::max(arrival, last);
    last = arrival;
    FloorAdd(&floor, arrival, arrival - media);
  }
  EXPECT_NEAR(FloorDrift(&floor) * 1e6, c.ppm, 20 + c.jitterNs / 1e5);
  // The fastest path at the end: 5 ms plus what the drift did to it.
  const double expected = 5e6 + 10e9 * (1 / rate - 1);
  EXPECT_NEAR(FloorAtNs(&floor, last), expected, 300000 + c.jitterNs / 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, FloorCases,
                         ::testing::Values(FloorCase{"Steady", 0, 0, 0},
                                           FloorCase{"Fast", 5000, 0, 0},
                                           FloorCase{"SlowJittery", -5000, 10000000, 0},
                                           FloorCase{"StallsOnly", 0, 0, 200000000},
                                           FloorCase{"StallsAndDrift", 1000, 2000000, 150000000}),
                         [](const ::testing::TestParamInfo<FloorCase>& info) {
                           return info.param.name;
                         });

// --- RTP parsing ---------------------------------------------------------
struct RtpCase {
  const char* name;
  std::vector<uint8_t> bytes;
  bool valid;
  size_t payloadOffset;
  size_t payloadSize;
};

std::vector<uint8_t> Packet(uint8_t first, std::vector<uint8_t> rest) {
  std::vector<uint8_t> bytes = {first, 0xEF, 0x12, 0x34, 0, 0, 0x03, 0xC0, 0xAA, 0xBB, 0xCC, 0xDD};
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

class RtpCases : public ::testing::TestWithParam<RtpCase> {};

TEST_P(RtpCases, AcceptsOnlyWellFormed) {
  const RtpCase& c = GetParam();
  RtpPacket packet{};
  ASSERT_EQ(ParseRtp(c.bytes.data(), c.bytes.size(), &packet), c.valid);
  if (!c.valid) return;
  EXPECT_EQ(packet.payload - c.bytes.data(), static_cast<ptrdiff_t>(c.payloadOffset));
  EXPECT_EQ(packet.payloadSize, c.payloadSize);
  EXPECT_TRUE(packet.marker);
  EXPECT_EQ(packet.payloadType, 111);
  EXPECT_EQ(packet.sequence, 0x1234);
  EXPECT_EQ(packet.timestamp, 0x3C0u);
  EXPECT_EQ(packet.ssrc, 0xAABBCCDDu);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtpCases,
    ::testing::Values(
        RtpCase{"Plain", Packet(0x80, {7, 8}), true, 12, 2},
        RtpCase{"TwoCsrc", Packet(0x82, {0, 0, 0, 1, 0, 0, 0, 2, 9}), true, 20, 1},
        RtpCase{"Extension", Packet(0x90, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 9, 9}), true, 20, 2},
        RtpCase{"Padding", Packet(0xA0, {5, 6, 7, 0, 0, 3}), true, 12, 3},
        RtpCase{"HeaderOnly", Packet(0x80, {}), false, 0, 0},
        RtpCase{"Short", {0x80, 0xEF, 0, 0}, false, 0, 0},
        RtpCase{"Version1", Packet(0x40, {7}), false, 0, 0},
        RtpCase{"CsrcPastEnd", Packet(0x83, {0, 0, 0, 1, 0, 0, 0, 2}), false, 0, 0},
        RtpCase{"ExtensionCut", Packet(0x90, {0xBE, 0xDE}), false, 0, 0},
        RtpCase{"ExtensionPastEnd", Packet(0x90, {0xBE, 0xDE, 0, 2, 1, 2, 3, 4, 9}), false, 0, 0},
        RtpCase{"ExtensionLeavesNoPayload", Packet(0x90, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4}), false, 0,
                0},
        RtpCase{"PaddingZero", Packet(0xA0, {5, 0}), false, 0, 0},
        RtpCase{"PaddingPastPayload", Packet(0xA0, {5, 9}), false, 0, 0},
        RtpCase{"PaddingIsAll", Packet(0xA0, {5, 2}), false, 0, 0},
        RtpCase{"Oversized", Packet(0x80, std::vector<uint8_t>(kMaxDatagram - 11, 1)), false, 0,
                0}),
    [](const ::testing::TestParamInfo<RtpCase>& info) { return info.param.name; });

TEST(Rtp, WrittenHeaderParsesBack) {
  uint8_t bytes[13] = {};
  WriteRtpHeader(bytes, true, 111, 0xFFFE, 0xDEADBEEF, 0x01020304);
  RtpPacket packet{};
  ASSERT_TRUE(ParseRtp(bytes, sizeof bytes, &packet));
  EXPECT_EQ(packet.sequence, 0xFFFE);
  EXPECT_EQ(packet.timestamp, 0xDEADBEEFu);
  EXPECT_EQ(packet.ssrc, 0x01020304u);
  EXPECT_TRUE(packet.marker);
}

// The RTP clock across a stop of any length: only the value modulo 2^32
// matters, but the product of nanoseconds and rate overflows int64 after
// about 53 hours.
TEST(Rtp, TicksForAnySpan) {
  constexpr int64_t kHourNs = int64_t{3600} * 1000000000;
  struct {
    const char* name;
    int64_t elapsedNs;
    uint32_t ticks;
  } cases[] = {
      {"negative", -20000000, 0},
      {"zero", 0, 0},
      {"under a tick", 20833, 0},
      {"one tick", 20834, 1},
      {"a frame", 20000000, 960},
      {"a second less a nanosecond", 999999999, 47999},
      {"53 hours", 53 * kHourNs, 568465408u},
      {"54 hours", 54 * kHourNs, 741265408u},
      {"1000 hours", 1000 * kHourNs, 1001308160u},
      {"1e18 ns", 1000000000000000000, 3740467200u},
      {"the longest span", INT64_MAX, 923864645u},
  };
  for (const auto& c : cases) EXPECT_EQ(RtpTicks(c.elapsedNs, 48000), c.ticks) << c.name;
}

// --- Gain ----------------------------------------------------------------
TEST(Gain, CurveIsMonotonicFromSilenceAndClamps) {
  EXPECT_EQ(VolumeGain(0), 0.0f);
  EXPECT_EQ(VolumeGain(50), 1.0f);
  EXPECT_NEAR(VolumeGain(25), 0.25f, 1e-6);
  EXPECT_EQ(VolumeGain(100), 4.0f);
  for (int v = 1; v <= 100; ++v) EXPECT_GT(VolumeGain(v), VolumeGain(v - 1)) << v;
  EXPECT_EQ(ClampVolume(-7), 0);
  EXPECT_EQ(ClampVolume(101), 100);
  EXPECT_EQ(ClampVolume(2147483647), 100);
}

TEST(Gain, ChangeRampsAcrossOneFrameThenHolds) {
  std::atomic<int> volume{50};
  GainRamp ramp;
  std::vector<int16_t> frame(960, 10000);
  ApplyGain(&ramp, volume, frame.data(), 960);
  EXPECT_EQ(frame.front(), 10000);  // no ramp from nothing at the start
  volume = 25;
  frame.assign(960, 10000);
  ApplyGain(&ramp, volume, frame.data(), 960);
  for (int i = 1; i < 960; ++i) ASSERT_LE(frame[i], frame[i - 1]);
  EXPECT_GT(frame.front(), 9980);  // starts where the last frame ended
  EXPECT_EQ(frame.back(), 2500);   // ends on the new gain
  frame.assign(960, 10000);
  ApplyGain(&ramp, volume, frame.data(), 960);
  EXPECT_EQ(frame.front(), 2500);
  EXPECT_EQ(frame.back(), 2500);
  volume = 100;
  frame.assign(960, 20000);
  ApplyGain(&ramp, volume, frame.data(), 960);
  EXPECT_EQ(frame.back(), 32767);  // clipped, not wrapped
}

// --- Clocked capture -----------------------------------------------------
// A clock that stands still but for what the test moves, and for sleeps,
// which end at once at their deadline.
int64_t gFakeNowNs = 0;
// Time that moves only when slept through, or when the test moves it.
class FakeClock final : public Clock {
 public:
  int64_t NowNs() override { return gFakeNowNs; }
  void SleepUntilNs(int64_t deadlineNs) override { gFakeNowNs = std::max(gFakeNowNs, deadlineNs); }
};

// The playout judges a frame's latency by when the device plays it. A
// playout thread that woke a little late still has its frames played back
// to back, so that time is the frame's slot, not the moment of waking; only
// after the device ran dry (more than a frame behind, silence written) is it
// the present again.
TEST(ClockedPlayback, HeardAtIsTheFramesSlotNotTheWakeUp) {
  unsetenv("AUDIOLINK_CLOCK_PPM");
  FakeClock clock;
  gFakeNowNs = 2000000000;
  PlaybackDevice* playback = OpenClockedPlayback(std::string(), 960, &clock);
  ASSERT_NE(playback, nullptr);
  const std::vector<int16_t> frame(960);
  const int64_t start = gFakeNowNs;
  struct Step {
    int64_t busyNs;   // time the thread spends elsewhere before waiting
    int64_t heardNs;  // expected, after start
  };
  const Step steps[] = {
      {0, 0},                  // on time
      {0, 20000000},           // the next slot
      {35000000, 40000000},    // wakes at 55 ms, 15 ms after its slot: still its slot
      {0, 60000000},           // and the next one, back on time
      {130000000, 190000000},  // at 190 ms, 110 ms after its slot: the device ran dry
      {0, 210000000},
  };
  for (const Step& step : steps) {
    gFakeNowNs += step.busyNs;
    ASSERT_EQ(playback->WaitReady(960), 1);
    EXPECT_EQ(playback->HeardAtNs() - start, step.heardNs) << "at " << gFakeNowNs - start;
    playback->Write(frame.data(), 960);
  }
  delete playback;
}

// A file capture that fell behind (the thread stalled) skips to the
// present, as a live microphone's overrun does, and says how many samples
// went: exactly as many as the media moved on by.
TEST(ClockedCapture, ReportsTheSamplesAStallSkipped) {
  unsetenv("AUDIOLINK_CLOCK_PPM");
  const std::string path = testing::TempDir() + "audiolink_ramp.wav";
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  std::vector<int16_t> ramp(48000);  // a second: sample i is i / 2
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i / 2);
  sf_write_short(file, ramp.data(), static_cast<sf_count_t>(ramp.size()));
  sf_close(file);

  gFakeNowNs = 1000000000;
  FakeClock clock;
  CaptureDevice* capture = OpenClockedCapture(path, 960, &clock);
  ASSERT_NE(capture, nullptr);
  std::vector<int16_t> frame(960);
  int64_t position = 0;  // where the media stands, by what the device said
  for (int read = 0; read < 8; ++read) {
    if (read == 3) gFakeNowNs += 100000000;  // a 100 ms stall
    if (read == 5) gFakeNowNs += 10000000;   // within a frame: nothing lost
    ASSERT_EQ(capture->Read(frame.data(), 960), 960);
    const int64_t lost = capture->TakeLostSamples();
    if (read == 3) {
      EXPECT_NEAR(lost, 4800 - 960, 1);  // all but the frame it then read
    } else {
      EXPECT_EQ(lost, 0) << "read " << read;
    }
    position += lost;
    EXPECT_EQ(frame[0], static_cast<int16_t>(position / 2)) << "read " << read;
    position += 960;
  }
  EXPECT_EQ(capture->TakeLostSamples(), 0);
  // Stopped and started again: the time stopped is skipped, not lost (TX
  // moves its timestamp on by the time stopped already).
  capture->Pause();
  gFakeNowNs += 300000000;
  capture->Resume();
  ASSERT_EQ(capture->Read(frame.data(), 960), 960);
  EXPECT_EQ(capture->TakeLostSamples(), 0);
  EXPECT_NEAR(frame[0], (position + 14400 - 960) / 2, 1);  // the frame ending now
  delete capture;
  std::remove(path.c_str());
}

// --- Clock rate for trying drift -----------------------------------------
// A device paced by a NaN or infinite rate would spin; a number with junk
// after it is a typo, not a rate.
TEST(ClockPpm, OnlyAWholeFiniteNumberInRangeIsTaken) {
  struct {
    const char* text;
    PpmVerdict verdict;
    double ppm;
  } cases[] = {
      {nullptr, PpmVerdict::kUnset, 0},
      {"2000", PpmVerdict::kValid, 2000},
      {"-2000", PpmVerdict::kValid, -2000},
      {"0.5", PpmVerdict::kValid, 0.5},
      {"+7", PpmVerdict::kValid, 7},
      {"100000", PpmVerdict::kValid, 100000},
      {"-100000", PpmVerdict::kValid, -100000},
      {"nan", PpmVerdict::kInvalid, 0},
      {"NAN", PpmVerdict::kInvalid, 0},
      {"-nan", PpmVerdict::kInvalid, 0},
      {"inf", PpmVerdict::kInvalid, 0},
      {"-inf", PpmVerdict::kInvalid, 0},
      {"infinity", PpmVerdict::kInvalid, 0},
      {"1e400", PpmVerdict::kInvalid, 0},
      {"-1e400", PpmVerdict::kInvalid, 0},
      {"12abc", PpmVerdict::kInvalid, 0},
      {"", PpmVerdict::kInvalid, 0},
      {"  5", PpmVerdict::kInvalid, 0},
      {"5 ", PpmVerdict::kInvalid, 0},
      {"-100001", PpmVerdict::kInvalid, 0},
      {"100000.5", PpmVerdict::kInvalid, 0},
      {"-", PpmVerdict::kInvalid, 0},
      {"abc", PpmVerdict::kInvalid, 0},
  };
  for (const auto& c : cases) {
    const char* shown = c.text != nullptr ? c.text : "(unset)";
    double ppm = 123;
    EXPECT_EQ(ParseClockPpm(c.text, &ppm), c.verdict) << shown;
    EXPECT_EQ(ppm, c.ppm) << shown;
  }
}

// --- Stats line ----------------------------------------------------------
// Scripts read this line: its keys, order and number formats stay put.
TEST(Stats, LineFormatIsPinned) {
  LinkStats stats;
  uint64_t value = 1;
  for (std::atomic<uint64_t>* counter :
       {&stats.sent, &stats.received, &stats.lost, &stats.late, &stats.duplicated, &stats.fec,
        &stats.concealed, &stats.dropped, &stats.junk, &stats.stranger, &stats.foreign,
        &stats.overflow, &stats.unauthentic}) {
    counter->store(value);
    value = value * 10 + 1;
  }
  stats.sent = 18446744073709551615u;
  stats.jitterUs = 1234;
  stats.depthMs = 40;
  stats.latencyUs = 66149;
  stats.captureStartNs = 9223372036854775807;
  stats.playbackStartNs = -5;
  stats.unconfirmed = 7;
  char line[kStatsLineMax];
  const size_t length = FormatStatsLine(stats, 12345678901, line, sizeof line);
  EXPECT_EQ(std::string(line, length),
            "t=12.346 sent=18446744073709551615 received=11 lost=111 late=1111 duplicated=11111 "
            "fec=111111 concealed=1111111 dropped=11111111 junk=111111111 stranger=1111111111 "
            "foreign=11111111111 overflow=111111111111 jitter_ms=1.23 depth_ms=40 "
            "latency_ms=66.1 capture_t0=9223372036854775807 playback_t0=-5 unconfirmed=7 "
            "unauthentic=1111111111111\n");
  char small[16];
  EXPECT_EQ(FormatStatsLine(stats, 0, small, sizeof small), length - 1);  // t=0.000
  EXPECT_EQ(small[15], '\0');
}

// --- Target text and options ---------------------------------------------
struct TargetCase {
  const char* text;
  int32_t port;
  bool valid;
  const char* host;
  uint16_t gotPort;
};

class TargetCases : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetCases, Splits) {
  const TargetCase& c = GetParam();
  TargetText got{};
  ASSERT_EQ(SplitTarget(c.text, c.port, &got), c.valid) << c.text;
  if (!c.valid) return;
  EXPECT_EQ(got.host, c.host);
  EXPECT_EQ(got.port, c.gotPort);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TargetCases,
    ::testing::Values(
        TargetCase{"peer.example", 6666, true, "peer.example", 6666},
        TargetCase{"10.1.2.3", 6666, true, "10.1.2.3", 6666},
        TargetCase{"10.1.2.3:5002", 6666, true, "10.1.2.3", 5002},
        TargetCase{"::1", 6666, true, "::1", 6666},
        TargetCase{"fe80::1:2", 7, true, "fe80::1:2", 7},
        TargetCase{"[::1]", 6666, true, "::1", 6666},
        TargetCase{"[::1]:5002", 6666, true, "::1", 5002},
        TargetCase{"host:65535", 0, true, "host", 65535}, TargetCase{"", 6666, false, "", 0},
        TargetCase{"host:", 6666, false, "", 0}, TargetCase{":5002", 6666, false, "", 0},
        TargetCase{"host:0", 6666, false, "", 0}, TargetCase{"host:65536", 6666, false, "", 0},
        TargetCase{"host:50x2", 6666, false, "", 0}, TargetCase{"host", 0, false, "", 0},
        TargetCase{"host", 70000, false, "", 0}, TargetCase{"[::1", 6666, false, "", 0},
        TargetCase{"[::1]5002", 6666, false, "", 0}, TargetCase{"[host]:5002", 6666, false, "", 0},
        TargetCase{"a b", 6666, false, "", 0}),
    [](const ::testing::TestParamInfo<TargetCase>& info) {
      return "case" + std::to_string(info.index);
    });

TEST(Target, Utf16BecomesUtf8AndBadSurrogatesAreRefused) {
  struct {
    std::u16string units;
    bool valid;
    std::string text;
  } cases[] = {{u"h\u00e9\u20ac", true, "h\xC3\xA9\xE2\x82\xAC"},
               {std::u16string{0xD83D, 0xDE00}, true, "\xF0\x9F\x98\x80"},
               {std::u16string{0xD83D}, false, ""},
               {std::u16string{0xDE00, 'a'}, false, ""}};
  for (const auto& c : cases) {
    // A BSTR by hand: byte length, units, terminator.
    std::vector<char16_t> storage(c.units.size() + 3);
    const uint32_t bytes = static_cast<uint32_t>(c.units.size() * 2);
    std::memcpy(storage.data(), &bytes, sizeof bytes);
    std::copy(c.units.begin(), c.units.end(), storage.begin() + 2);
    std::string got;
    EXPECT_EQ(Utf8FromBstr(storage.data() + 2, &got), c.valid);
    if (c.valid) {
      EXPECT_EQ(got, c.text);
    }
  }
  std::string got;
  EXPECT_FALSE(Utf8FromBstr(nullptr, &got));
}

// Which targets each kind of socket the link may get can send to.
TEST(Target, SocketReachesOnlyTheFamiliesItCanSendTo) {
  Address four{}, six{};
  four.storage.ss_family = AF_INET;
  six.storage.ss_family = AF_INET6;
  const struct {
    const char* socket;
    UdpSocket udp;
    bool reachesFour, reachesSix;
  } cases[] = {
      {"dual stack", {3, AF_INET6, true, 1}, true, true},
      {"IPv6 only", {3, AF_INET6, false, 1}, false, true},
      {"IPv4", {3, AF_INET, false, 1}, true, false},
      {"IPv4 claiming mapping", {3, AF_INET, true, 1}, true, false},
      {"not opened", {-1, 0, false, 0}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SocketReaches(c.udp, four), c.reachesFour) << c.socket;
    EXPECT_EQ(SocketReaches(c.udp, six), c.reachesSix) << c.socket;
  }
}

TEST(Options, LinkctlsValuesAreExactAndOutOfRangeFallsBack) {
  TxOptions tx;
  EXPECT_TRUE(MakeTxOptions(2, 20, 0, 0, &tx));
  EXPECT_EQ(tx.frameMs, 20);
  EXPECT_EQ(tx.bitrateKbps, 32);
  EXPECT_EQ(tx.lossPercent, 10);
  EXPECT_FALSE(MakeTxOptions(9, 7, -1, 1000, &tx));
  EXPECT_EQ(tx.frameMs, 20);
  EXPECT_EQ(tx.bitrateKbps, 32);
  EXPECT_EQ(tx.lossPercent, 10);
  EXPECT_TRUE(MakeTxOptions(2, 60, 64, 25, &tx));
  EXPECT_EQ(tx.frameMs, 60);
  EXPECT_EQ(tx.bitrateKbps, 64);
  RxOptions rx;
  EXPECT_TRUE(MakeRxOptions(2, 20, 0, 0, 0, 0, &rx));
  EXPECT_EQ(rx.minDelayMs, 5);
  EXPECT_EQ(rx.maxDelayMs, 200);
  EXPECT_EQ(rx.accept, Accept::kTargetAddressAndPort);
  EXPECT_FALSE(MakeRxOptions(2, 20, 100, 50, 5, 3, &rx));
  EXPECT_GE(rx.maxDelayMs, rx.minDelayMs + rx.frameMs);
  EXPECT_EQ(rx.relockMs, 1000);
  EXPECT_EQ(rx.accept, Accept::kTargetAddressAndPort);
}

}  // namespace
}  // namespace audiolink
