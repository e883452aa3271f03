// The simulated room (echo_room.h): its setting's parser, and what it adds
// to a capture.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "devices/echo_room.h"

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

}  // namespace
}  // namespace audiolink
