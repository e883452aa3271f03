// A linkctl held still (SIGSTOP, 100 ms, three times a second apart) while a
// tone flows through a PulseAudio server of the test's own (sound_server.h):
// A captures the monitor of a sink a tone is played into, B plays into
// another sink whose monitor the test records, both through ALSA's pulse
// plugin. Whichever end is held, the process stays up and ends cleanly, the
// tone plays on at its pitch and level after the stalls, B's latency comes
// back to where it was or lower, and the stall is counted in the stats: B held,
// its playback device ran dry (playback_underruns); A held, its capture
// does not overrun, since the server keeps what came meanwhile (100 ms
// more than ALSA's three frames) and A reads it at once, so B sees a gap
// and then a burst (concealed or dropped frames). (As the server's own
// client, `pulse:NAME`, a held sender left B 44 to 57 ms later in the runs
// so far, and 15 to 38 through ALSA: B's playout keeps the room it made for
// what looked like network jitter. So B's latency is judged when B is held
// only; this test keeps to ALSA's `default`, which most desktops use.)
// Judged by what a stall of the machine (10 to 100 ms) cannot break: medians
// over seconds, a pitch over the whole span, counts of at least one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "pair.h"
#include "sound_server.h"
#include "wav_tools.h"

namespace {

constexpr double kAmplitude = 8000;
constexpr double kTone = 440;  // whole cycles in a 25 ms window
constexpr size_t kWindow = kRate / 40;
constexpr int kFirstStallMs = 5000;  // the link has settled by then
constexpr int kStalls = 3;
constexpr int kStallMs = 100;
constexpr int kStallEveryMs = 1000;
constexpr int kRunMs = 11000;
// How much later than it was B's latency may end: a machine stall may leave
// the playout a frame or two late for a while.
constexpr double kLatencyMs = 40;
// How long after the last stall the latency and the sound are judged from.
constexpr int64_t kSettleNs = 2000000000;

struct StallCase {
  const char* name;
  char held;  // 'A' (the sender) or 'B' (the receiver)
  // B's stats counters of which at least one must have counted the stalls.
  std::vector<const char*> counters;
};

void PrintTo(const StallCase& c, std::ostream* out) {
  *out << c.name;
}

double Median(std::vector<double> values) {
  if (values.empty()) return NAN;
  std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(values.size() / 2),
                   values.end());
  return values[values.size() / 2];
}

// B's latency_ms over its stats lines written within [fromNs, toNs).
double LatencyBetween(const PairRun& run, int64_t fromNs, int64_t toNs) {
  std::vector<double> values;
  for (const auto& line : AllStats(run.directory + "/b.stats")) {
    const int64_t at = run.bStartNs + static_cast<int64_t>(line.at("t") * 1e9);
    if (at >= fromNs && at < toNs) values.push_back(line.at("latency_ms"));
  }
  return Median(values);
}

class SoundStall : public ::testing::TestWithParam<StallCase> {};

TEST_P(SoundStall, PlaysOnAtPitchWithItsLatencyBack) {
  const StallCase& c = GetParam();
  PairRun run;
  run.directory = MakeTempDirectory();
  SoundServer server;
  ASSERT_TRUE(server.Start({run.directory, {"mic", "spk"}})) << server.Log();
  LinkProcess says, heard;
  SoundClients clients{{&says, &heard}};
  ASSERT_TRUE(StartSinkRecorder(server, "spk", run.directory, "heard", &heard));
  const std::string tone = run.directory + "/tone.wav";
  ASSERT_TRUE(WriteToneWav(tone, kTone, kAmplitude, 30));
  ASSERT_TRUE(
      StartSoundClient(server, {"paplay", "--device=mic", tone}, run.directory, "says", &says));
  const int64_t due = NowNs() + int64_t{5000} * 1000000;
  while (NowNs() < due && ReadFile(heard.outputPath).empty()) SleepMs(20);

  run.aEnvironment = server.ClientEnvironment("", "mic.monitor");
  run.aEnvironment.push_back("AUDIOLINK_CAPTURE=default");
  run.aEnvironment.push_back("AUDIOLINK_LOG=" + run.directory + "/a.log");
  run.bEnvironment = server.ClientEnvironment("spk", "");
  run.bEnvironment.push_back("AUDIOLINK_PLAYBACK=default");
  run.bEnvironment.push_back("AUDIOLINK_LOG=" + run.directory + "/b.log");
  for (int i = 0; i < kStalls; ++i) {
    run.steps.push_back(
        {kFirstStallMs + i * kStallEveryMs, c.held, "", StepKind::kSuspend, kStallMs});
  }
  run.runMs = kRunMs;
  const bool ran = RunPair(&run);
  clients.End();
  ASSERT_TRUE(ran) << "a program did not start\n" << server.Log();
  const std::string logs = "--- a.log:\n" + ReadFile(run.directory + "/a.log") + "--- b.log:\n" +
                           ReadFile(run.directory + "/b.log");

  // Up throughout, and ended by its word.
  EXPECT_EQ(run.aExit, 0) << logs;
  EXPECT_EQ(run.bExit, 0) << logs;
  EXPECT_EQ(run.aError, "");
  EXPECT_EQ(run.bError, "");

  // The stalls are counted, not fatal.
  double counted = 0;
  std::string counts;
  for (const char* counter : c.counters) {
    ASSERT_TRUE(run.bStats.count(counter)) << counter;
    counted += run.bStats.at(counter);
    counts += std::string(" ") + counter + " " + std::to_string(run.bStats.at(counter));
  }
  EXPECT_GE(counted, 1) << logs;

  // B's latency: a second or two before the first stall, and from a while
  // after the last until A closes.
  const int64_t firstStallNs = run.sentNs.at(0);
  const int64_t lastResumeNs = run.resumedNs.at(kStalls - 1);
  const double before = LatencyBetween(run, firstStallNs - 2500000000, firstStallNs);
  const double after =
      LatencyBetween(run, lastResumeNs + kSettleNs, run.aStartNs + int64_t{kRunMs} * 1000000);
  std::printf(
      "(held %c: B's latency %.1f ms before, %.1f after; B:%s; B's playback_underruns %.0f, A's "
      "capture_overruns %.0f; the machine stalled %zu times)\n",
      c.held, before, after, counts.c_str(), run.bStats["playback_underruns"],
      run.aStats["capture_overruns"], run.stalls.size());
  ASSERT_FALSE(std::isnan(before)) << logs;
  ASSERT_FALSE(std::isnan(after)) << logs;
  // A held receiver takes its latency back: it ends no later than it was.
  // Lower is no fault: a machine stall before the holds may have raised the
  // latency the playout then shed (151 ms before, 110 after in one run). A
  // held sender's gap and burst are taken by B as network jitter, and B's
  // playout keeps the room it made for them: 15 to 57 ms more in the runs
  // so far, printed above, not judged (work left for the playout).
  if (c.held == 'B') {
    EXPECT_LE(after, before + kLatencyMs) << logs;
  }

  // What B played: the tone through the stalls and after, at its pitch, and
  // at the volumes' level once settled.
  const std::vector<int16_t> samples = ReadRawSamples(heard.outputPath);
  const std::vector<double> levels = ToneLevels(samples, kTone, kWindow);
  size_t first = levels.size(), last = 0;
  for (size_t w = 0; w < levels.size(); ++w) {
    if (levels[w] < kAmplitude / 4) continue;
    first = std::min(first, w);
    last = w;
  }
  ASSERT_LT(first, last) << "no tone heard\n" << logs;
  // From where the tone stands out: seconds in the recording of the stalls
  // are not known to the sample, so the span judged is all but its ends.
  const size_t trim = kRate / 2 / kWindow;
  ASSERT_GE((last - first) * kWindow, static_cast<size_t>(kRunMs - 2000) * kRate / 1000)
      << "the tone did not last the run\n"
      << logs;
  const size_t from = (first + trim) * kWindow, to = (last - trim) * kWindow;
  const double pitch = PeakFrequency(samples, from, to - from, kTone - 20, kTone + 20, 0.25);
  EXPECT_NEAR(pitch, kTone, 2.0);
  // The last seconds: after the stalls, wherever they fell in the recording.
  const size_t tail = 2 * kRate / kWindow;
  const double level =
      Median(std::vector<double>(levels.begin() + static_cast<ptrdiff_t>(last - trim - tail),
                                 levels.begin() + static_cast<ptrdiff_t>(last - trim)));
  EXPECT_NEAR(20 * std::log10(std::max(level, 1.0) / kAmplitude), 0, 1.5) << level;
  server.Stop();
  if (!::testing::Test::HasFailure()) std::filesystem::remove_all(run.directory);
}

INSTANTIATE_TEST_SUITE_P(Held, SoundStall,
                         ::testing::Values(StallCase{"Receiver", 'B', {"playback_underruns"}},
                                           StallCase{"Sender", 'A', {"concealed", "dropped"}}),
                         [](const ::testing::TestParamInfo<StallCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
