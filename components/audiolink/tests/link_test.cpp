// Two linkctl programs with the AudioLink component on loopback: A sends a
// 440 Hz tone from a WAV, B writes what it hears to a WAV.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "pair.h"
#include "wav_tools.h"

namespace {

constexpr double kTone = 440;
constexpr double kAmplitude = 8000;

class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_.directory = MakeTempDirectory();
    run_.capturePath = run_.directory + "/tone.wav";
    ASSERT_TRUE(WriteToneWav(run_.capturePath, kTone, kAmplitude, 20));
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(run_.directory);
  }
  void Run() {
    // These tests read the sound window by window: a run during which the
    // machine stood still (a virtual machine may, for tens of milliseconds
    // every minute or two) is run again, five times at most.
    constexpr int kAttempts = 6;
    for (int attempt = 1;; ++attempt) {
      ASSERT_TRUE(RunPair(&run_));
      if (!StalledBetween(run_, 0, run_.runMs / 1000.0 + 0.4)) break;
      if (attempt == kAttempts) {
        std::printf("(the machine stood still in each of %d runs: judging the last)\n", kAttempts);
        break;
      }
      std::printf("(the machine stood still while the pair ran: running it again)\n");
    }
    EXPECT_EQ(run_.aExit, 0);
    EXPECT_EQ(run_.bExit, 0);
    // The component says nothing unless asked to log.
    EXPECT_EQ(run_.aError, "");
    EXPECT_EQ(run_.bError, "");
    ASSERT_FALSE(run_.output.empty());
    ASSERT_GT(run_.outputStartNs, 0);
  }
  PairRun run_;
};

double Gain(int volume) {
  const double clamped = volume < 0 ? 0 : volume > 100 ? 100 : volume;
  return (clamped / 50) * (clamped / 50);
}

struct VolumeCase {
  int microphone;
  int speaker;
};

class VolumeTest : public LinkTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(VolumeTest, ToneArrivesAtTheLevelTheVolumesImply) {
  run_.microphone = GetParam().microphone;
  run_.speaker = GetParam().speaker;
  Run();
  const double expected = kAmplitude * Gain(run_.microphone) * Gain(run_.speaker);
  const double level = LevelBetween(run_, kTone, 0.8, 2.3);
  if (expected == 0) {
    EXPECT_LT(PeakLevelBetween(run_, kTone, 0.8, 2.3), 5);
  } else {
    EXPECT_NEAR(20 * std::log10(level / expected), 0, 1.0) << level << " vs " << expected;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, VolumeTest,
    ::testing::Values(VolumeCase{50, 50}, VolumeCase{25, 50}, VolumeCase{50, 25},
                      VolumeCase{100, 20}, VolumeCase{0, 50}, VolumeCase{50, 0}, VolumeCase{-5, 50},
                      VolumeCase{150, 10}),
    [](const ::testing::TestParamInfo<VolumeCase>& info) {
      auto name = [](int v) { return v < 0 ? "minus" + std::to_string(-v) : std::to_string(v); };
      return "mic" + name(info.param.microphone) + "_speaker" + name(info.param.speaker);
    });

bool HasIpv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return bound;
}

// Each names the other as [::1]:port: the tone crosses IPv6, and B takes it
// from the address its target names.
TEST_F(LinkTest, ToneCrossesIpv6Loopback) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  run_.aPort = FreePort();
  run_.bPort = FreePort();
  run_.aTarget = "[::1]:" + std::to_string(run_.bPort);
  run_.bTarget = "[::1]:" + std::to_string(run_.aPort);
  Run();
  const double level = LevelBetween(run_, kTone, 0.8, 2.3);
  EXPECT_NEAR(20 * std::log10(std::max(level, 1.0) / kAmplitude), 0, 1.0) << level;
  EXPECT_GT(run_.bStats["received"], 0);
  EXPECT_EQ(run_.bStats["stranger"], 0);
}

// Each word shows in B's output where it was sent: silence while a
// direction is stopped, the tone again after it restarts.
TEST_F(LinkTest, WordsShowWhereTheyWereSent) {
  run_.steps = {{1500, 'A', "StopTX"},
                {2500, 'A', "StartTX"},
                {3500, 'B', "StopRX"},
                {4000, 'B', "StartRX"},
                {5000, 'B', "pause"},
                {5700, 'B', "resume"},
                {6500, 'B', "SetSpeakerVolume 25"},
                {7200, 'A', "pause"},
                {7700, 'A', "resume"}};
  run_.runMs = 8600;
  Run();
  auto at = [&](int step) { return static_cast<double>(run_.sentNs[step] - run_.aStartNs) / 1e9; };
  const double full = kAmplitude;
  struct Span {
    double from, to, level;
    const char* what;
  };
  // Margins: the link's latency after a start or a stop of A. After a change
  // at B itself, B still plays the frame it took on just before the word came
  // (its sound ends at most two frames, 40 ms, after the word), plus as much
  // again for the word to reach the component on a busy machine. With three
  // busy loops on two cores the sound ended at most 40 ms after the word.
  constexpr double kAtB = 0.08;
  const Span spans[] = {
      {0.5, at(0), full, "before StopTX"},
      {at(0) + 0.3, at(1), 0, "TX stopped"},
      {at(1) + 0.25, at(2), full, "TX restarted"},
      {at(2) + kAtB, at(3), 0, "RX stopped"},
      {at(3) + 0.25, at(4), full, "RX restarted"},
      {at(4) + kAtB, at(5), 0, "B paused"},
      {at(5) + 0.25, at(6), full, "B resumed"},
      {at(6) + kAtB, at(7), full * Gain(25), "speaker volume 25"},
      {at(7) + 0.3, at(8), 0, "A paused"},
      {at(8) + 0.25, 8.5, full * Gain(25), "A resumed"},
  };
  for (const Span& span : spans) {
    SCOPED_TRACE(span.what);
    ASSERT_LT(span.from + 0.1, span.to);
    if (span.level == 0) {
      EXPECT_LT(PeakLevelBetween(run_, kTone, span.from, span.to), 5);
    } else {
      // Every 25 ms of it, so that a gap or a late change shows.
      for (double t = span.from; t + 0.025 <= span.to; t += 0.025) {
        const double level = LevelBetween(run_, kTone, t, t + 0.025);
        EXPECT_NEAR(20 * std::log10(std::max(level, 1.0) / span.level), 0, 1.5) << "at " << t;
      }
    }
  }
}

// A's clock 0.2% fast or slow: once B has settled it neither conceals nor
// drops a frame, its latency holds, and the tone runs on at its level.
class LinkClockDriftTest : public LinkTest, public ::testing::WithParamInterface<int> {};

TEST_P(LinkClockDriftTest, NothingIsConcealedOrDroppedAndLatencyHolds) {
  run_.aEnvironment = {"AUDIOLINK_CLOCK_PPM=" + std::to_string(GetParam())};
  run_.runMs = 16000;
  Run();
  // B's lines at 4 s and at 15 s of its own time (A starts 0.2 s after B
  // and stops at 16.2 s).
  std::map<std::string, double> settled, late;
  for (const auto& line : AllStats(run_.directory + "/b.stats")) {
    if (line.at("t") <= 4.5) settled = line;
    if (line.at("t") <= 15.5) late = line;
  }
  ASSERT_GE(settled["t"], 3.5);
  ASSERT_GE(late["t"], 14.5);
  EXPECT_GT(late["received"], settled["received"] + 500);
  EXPECT_EQ(late["concealed"], settled["concealed"]);
  EXPECT_EQ(late["dropped"], settled["dropped"]);
  EXPECT_EQ(late["lost"], settled["lost"]);
  // Without compensation it moves by 2 ms a second.
  EXPECT_NEAR(late["latency_ms"], settled["latency_ms"], 5);
  for (double t = 4.0; t + 0.025 <= 15.8; t += 0.025) {
    const double level = LevelBetween(run_, kTone, t, t + 0.025);
    ASSERT_NEAR(20 * std::log10(std::max(level, 1.0) / kAmplitude), 0, 1.5) << "at " << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Clocks, LinkClockDriftTest, ::testing::Values(-2000, 2000),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param < 0 ? "slower" : "faster") +
                                  std::to_string(std::abs(info.param)) + "ppm";
                         });

}  // namespace
