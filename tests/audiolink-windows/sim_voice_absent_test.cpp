// The Windows build's voice path without echo cancellation, noise
// suppression or gain control (voice/echo_absent.cpp): whatever
// AUDIOLINK_AEC, AUDIOLINK_NS and AUDIOLINK_AGC say, no processing is made
// and the captured voice goes on as it came, the simulated room's echo
// included. On Linux each of these would fail: the processing changes the
// frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <vector>

#include "voice/echo_path.h"

namespace audiolink {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kFrame = 960;  // 20 ms at 48 kHz
constexpr int kFrames = 100;
constexpr int64_t kFrameNs = 20000000;

struct SettingsCase {
  const char* name;
  EchoSettings settings;
};

void PrintTo(const SettingsCase& c, std::ostream* out) {
  *out << c.name;
}

// A tone with a little noise of a fixed draw: something a noise
// suppressor or a gain control would change.
std::vector<int16_t> Voice(int frame, double hertz, double amplitude) {
  std::vector<int16_t> pcm(kFrame);
  uint32_t state = 12345u + static_cast<uint32_t>(frame);
  for (int i = 0; i < kFrame; ++i) {
    state = state * 1664525u + 1013904223u;
    const double noise = static_cast<double>(state >> 20) - 2048.0;
    const double t = static_cast<double>(frame * kFrame + i) / 48000.0;
    pcm[i] = static_cast<int16_t>(amplitude * std::sin(2 * kPi * hertz * t) + noise / 8);
  }
  return pcm;
}

// The frames TX would send: the far end's tone played, the near end's
// captured, frame by frame, as the two audio threads hand them over.
std::vector<int16_t> RunVoicePath(const EchoSettings& settings, const EchoPath* room,
                                  EchoPathState* state) {
  OpenEchoPath(state, settings, room);
  std::vector<int16_t> sent;
  for (int frame = 0; frame < kFrames; ++frame) {
    const std::vector<int16_t> far = Voice(frame, 440, 8000);
    EchoPlayed(state, far.data(), kFrame, frame * kFrameNs);
    std::vector<int16_t> near = Voice(frame, 1000, 3000);
    EchoCaptured(state, near.data(), kFrame, frame * kFrameNs);
    sent.insert(sent.end(), near.begin(), near.end());
  }
  return sent;
}

std::vector<int16_t> NearEndAlone() {
  std::vector<int16_t> all;
  for (int frame = 0; frame < kFrames; ++frame) {
    const std::vector<int16_t> near = Voice(frame, 1000, 3000);
    all.insert(all.end(), near.begin(), near.end());
  }
  return all;
}

class VoiceAbsent : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(VoiceAbsent, TheCapturedVoiceGoesOutAsItCame) {
  EchoPathState state;
  const std::vector<int16_t> sent = RunVoicePath(GetParam().settings, nullptr, &state);
  EXPECT_EQ(state.canceller, nullptr);
  CloseEchoPath(&state);
  EXPECT_EQ(sent, NearEndAlone());
}

TEST_P(VoiceAbsent, TheRoomsEchoIsLeftIn) {
  const EchoPath room{60, -6, 0};
  EchoSettings off;
  off.echo = Feature::kOff;
  off.noise = Feature::kOff;
  off.gain = Feature::kOff;
  EchoPathState bare;
  const std::vector<int16_t> unprocessed = RunVoicePath(off, &room, &bare);
  CloseEchoPath(&bare);
  EchoPathState state;
  const std::vector<int16_t> sent = RunVoicePath(GetParam().settings, &room, &state);
  CloseEchoPath(&state);
  EXPECT_EQ(sent, unprocessed);
  // The room did add an echo, so the comparison says something.
  EXPECT_NE(sent, NearEndAlone());
}

EchoSettings Only(Feature echo, Feature noise, Feature gain) {
  EchoSettings settings;
  settings.echo = echo;
  settings.noise = noise;
  settings.gain = gain;
  return settings;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, VoiceAbsent,
    ::testing::Values(SettingsCase{"Defaults", EchoSettings{}},
                      SettingsCase{"AllOn", Only(Feature::kOn, Feature::kOn, Feature::kOn)},
                      SettingsCase{"EchoOnly", Only(Feature::kOn, Feature::kOff, Feature::kOff)},
                      SettingsCase{"NoiseOnly", Only(Feature::kOff, Feature::kOn, Feature::kOff)},
                      SettingsCase{"GainOnly", Only(Feature::kOff, Feature::kOff, Feature::kOn)}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace audiolink
