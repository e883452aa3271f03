// Whether a packet carries in-band FEC, judged against the decoder.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "playout/opus_fec.h"

namespace audiolink {
namespace {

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

// How a failing case names itself (gtest would print its bytes).
void PrintTo(const FecCase& c, std::ostream* os) {
  *os << c.name << " (" << c.channels << " ch, " << c.frameMs << " ms, " << c.bitrateKbps
      << " kb/s, FEC " << (c.fec ? "on" : "off") << ")";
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

}  // namespace
}  // namespace audiolink
