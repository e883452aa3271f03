// Sound devices that go away and come back while two linkctl programs talk,
// through PulseAudio servers of the test's own (sound_server.h):
//
//   A captures a 440 Hz WAV (file:) and plays through ALSA's pulse plugin
//     into the sink a_spk, the only sink of server one;
//   B captures through the pulse plugin from the monitor of b_mic, the only
//     sink of server two, which the test plays a 600 Hz tone into, and
//     plays into a WAV (file:).
//
// A's playback and B's capture hang on the servers; the direction A -> B
// does not, and must never stop. Each server has one sink so that a sink
// that goes away ends the streams into it: with another sink there, the
// server would move them over (and not back), which no ALSA client sees.
// Then (1) a_spk's module is unloaded and loaded again under its name, and
// (2) both servers are killed and started again. After each, what a_spk
// plays is recorded: B's tone must be there again. Judged loosely (the
// recorders and the machine stall); the gaps' lengths are printed from the
// logs, not judged.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "link_process.h"
#include "sound_server.h"
#include "wav_tools.h"

namespace {

constexpr double kAmplitude = 8000;
constexpr double kAToB = 440, kBToA = 600;
constexpr size_t kWindow = kRate / 40;  // 25 ms

// Records what a sink plays, for ms, into directory/name.stdout.
bool Record(const SoundServer& server, const std::string& sink, const std::string& directory,
            const std::string& name, int ms, std::vector<int16_t>* out) {
  LinkProcess recorder;
  if (!StartSoundClient(server,
                        {"pacat", "--record", "--raw", "--device=" + sink + ".monitor",
                         "--format=s16le", "--rate=48000", "--channels=1", "--latency-msec=20"},
                        directory, name, &recorder)) {
    return false;
  }
  SleepMs(ms);
  EndSoundClient(&recorder);
  *out = ReadRawSamples(recorder.outputPath);
  return true;
}

// Windows of 25 ms where the tone stands out: loud enough, and well above
// the other tone.
std::vector<bool> ToneWindows(const std::vector<int16_t>& samples, double hertz, double other,
                              double floor) {
  const std::vector<double> levels = ToneLevels(samples, hertz, kWindow);
  const std::vector<double> others = ToneLevels(samples, other, kWindow);
  std::vector<bool> tone(levels.size());
  for (size_t w = 0; w < levels.size(); ++w) {
    tone[w] = levels[w] >= floor && levels[w] >= 4 * others[w];
  }
  return tone;
}

// The share of the last `seconds` of a recording that holds the tone.
double ToneShareAtTheEnd(const std::vector<bool>& tone, double seconds) {
  const size_t windows = static_cast<size_t>(seconds * kRate / kWindow);
  if (tone.size() < windows) return 0;
  return static_cast<double>(
             std::count(tone.end() - static_cast<ptrdiff_t>(windows), tone.end(), true)) /
         static_cast<double>(windows);
}

// The longest run of windows without the tone, between the first and the
// last window that has it.
size_t LongestHole(const std::vector<bool>& tone) {
  const auto first = std::find(tone.begin(), tone.end(), true);
  const auto last = std::find(tone.rbegin(), tone.rend(), true).base();
  size_t longest = 0, run = 0;
  for (auto w = first; w < last; ++w) {
    run = *w ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return longest;
}

// The lines of a log that hold `what`.
std::string LinesWith(const std::string& log, const std::string& what) {
  std::istringstream lines(log);
  std::string found;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(what) != std::string::npos) found += line + "\n";
  }
  return found;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

double Stat(const std::map<std::string, double>& stats, const char* key) {
  const auto found = stats.find(key);
  return found == stats.end() ? -1 : found->second;
}

TEST(DeviceReturn, AudioComesBackAfterASinkReturnsAndAfterTheServerRestarts) {
  const std::string directory = MakeTempDirectory();
  SoundServer server, other;
  ASSERT_EQ(mkdir((directory + "/one").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((directory + "/two").c_str(), 0700), 0);
  ASSERT_TRUE(server.Start({directory + "/one", {"a_spk"}})) << server.Log();
  ASSERT_TRUE(other.Start({directory + "/two", {"b_mic"}})) << other.Log();

  const std::string aTone = directory + "/a-tone.wav", bHeard = directory + "/b-heard.wav";
  const std::string bTone = directory + "/b-tone.wav";
  ASSERT_TRUE(WriteToneWav(aTone, kAToB, kAmplitude, 60));
  ASSERT_TRUE(WriteToneWav(bTone, kBToA, kAmplitude, 60));
  LinkProcess bSays;
  ASSERT_TRUE(
      StartSoundClient(other, {"paplay", "--device=b_mic", bTone}, directory, "b-says", &bSays));
  const int aPort = FreePort(), bPort = FreePort();
  std::vector<std::string> aEnvironment = server.ClientEnvironment("a_spk", "");
  for (const char* variable :
       {"AUDIOLINK_PLAYBACK=pulse", "AUDIOLINK_AEC=off", "AUDIOLINK_NS=off"}) {
    aEnvironment.push_back(variable);
  }
  aEnvironment.push_back("AUDIOLINK_CAPTURE=file:" + aTone);
  aEnvironment.push_back("AUDIOLINK_LOG=" + directory + "/a.log");
  aEnvironment.push_back("AUDIOLINK_STATS=" + directory + "/a.stats");
  std::vector<std::string> bEnvironment = other.ClientEnvironment("", "b_mic.monitor");
  for (const char* variable :
       {"AUDIOLINK_CAPTURE=pulse", "AUDIOLINK_AEC=off", "AUDIOLINK_NS=off"}) {
    bEnvironment.push_back(variable);
  }
  bEnvironment.push_back("AUDIOLINK_PLAYBACK=file:" + bHeard);
  bEnvironment.push_back("AUDIOLINK_LOG=" + directory + "/b.log");
  bEnvironment.push_back("AUDIOLINK_STATS=" + directory + "/b.stats");
  LinkProcess a, b;
  ASSERT_TRUE(StartLink(50, 50, aPort, "127.0.0.1:" + std::to_string(bPort), aEnvironment,
                        directory, "a", &a));
  ASSERT_TRUE(StartLink(50, 50, bPort, "127.0.0.1:" + std::to_string(aPort), bEnvironment,
                        directory, "b", &b));
  ASSERT_TRUE(AwaitStarted(&a, 10000));
  ASSERT_TRUE(AwaitStarted(&b, 10000));
  // A monitor gives its first samples a second or so after a client
  // connects: B's tone reaches A once A has received some of it.
  for (int i = 0; i < 100 && Stat(LastStats(directory + "/a.stats"), "received") < 100; ++i) {
    SleepMs(100);
  }

  // Before anything goes: B's tone reaches a_spk (the test's own check).
  std::vector<int16_t> before, afterSink, afterServer;
  ASSERT_TRUE(Record(server, "a_spk", directory, "before", 4000, &before));
  const double floor = kAmplitude / 8;
  EXPECT_GT(ToneShareAtTheEnd(ToneWindows(before, kBToA, kAToB, floor), 1.5), 0.8)
      << "B's tone does not reach a_spk to begin with\n"
      << ReadFile(directory + "/a.log") << ReadFile(directory + "/b.log");

  // (1) The sink goes for two seconds and comes back under its name.
  const int64_t unloadNs = NowNs();
  ASSERT_TRUE(server.UnloadSink("a_spk")) << server.Log();
  SleepMs(2000);
  const int64_t loadNs = NowNs();
  ASSERT_TRUE(server.LoadSink("a_spk")) << server.Log();
  ASSERT_TRUE(Record(server, "a_spk", directory, "after-sink", 5000, &afterSink));

  // (2) The servers die and come back; the tone B hears is played anew.
  const int64_t killNs = NowNs();
  ASSERT_TRUE(server.Restart()) << server.Log();
  ASSERT_TRUE(other.Restart()) << other.Log();
  const int64_t restartedNs = NowNs();
  EndSoundClient(&bSays);
  ASSERT_TRUE(
      StartSoundClient(other, {"paplay", "--device=b_mic", bTone}, directory, "b-says", &bSays));
  ASSERT_TRUE(Record(server, "a_spk", directory, "after-server", 5000, &afterServer));

  SendWord(&a, "stop");
  SendWord(&b, "stop");
  EXPECT_EQ(FinishLink(&a, 10000), 0);
  EXPECT_EQ(FinishLink(&b, 10000), 0);
  EndSoundClient(&bSays);
  server.Stop();
  other.Stop();

  const std::string aLog = ReadFile(directory + "/a.log"), bLog = ReadFile(directory + "/b.log");
  std::printf("(unloaded at 0, loaded at %.3f s, killed at %.3f s, restarted at %.3f s)\n%s%s",
              (loadNs - unloadNs) / 1e9, (killNs - unloadNs) / 1e9, (restartedNs - unloadNs) / 1e9,
              LinesWith(aLog, "playback 'pulse'").c_str(),
              LinesWith(bLog, "capture 'pulse'").c_str());

  // A's speaker plays B's tone again after each return, to the end of the
  // recording.
  for (auto [name, samples] : {std::pair{"after the sink's return", &afterSink},
                               std::pair{"after the server's restart", &afterServer}}) {
    SCOPED_TRACE(name);
    const std::vector<bool> tone = ToneWindows(*samples, kBToA, kAToB, floor);
    std::printf("(%s: %.2f s recorded, the tone in %.0f%% of the last 1.5 s)\n", name,
                static_cast<double>(samples->size()) / kRate, 100 * ToneShareAtTheEnd(tone, 1.5));
    EXPECT_GT(ToneShareAtTheEnd(tone, 1.5), 0.8) << aLog << bLog;
  }

  // A -> B never depended on the server: B's file has A's tone throughout,
  // with no hole a stall could not explain.
  const std::vector<bool> heard = ToneWindows(ReadWav(bHeard), kAToB, kBToA, floor);
  const size_t hole = LongestHole(heard);
  std::printf("(B heard A's tone in %zu windows; the longest hole %zu windows of 25 ms)\n",
              static_cast<size_t>(std::count(heard.begin(), heard.end(), true)), hole);
  EXPECT_GT(std::count(heard.begin(), heard.end(), true),
            static_cast<ptrdiff_t>((killNs - unloadNs + 4000000000) / 25000000))
      << "A -> B stopped";
  EXPECT_LT(hole, 20u) << "A -> B stopped for half a second or more";

  // Each gap is logged at its start and its end, and counted; the devices
  // that never went have no gaps.
  const std::map<std::string, double> aStats = LastStats(directory + "/a.stats");
  const std::map<std::string, double> bStats = LastStats(directory + "/b.stats");
  EXPECT_GE(Stat(aStats, "playback_gaps"), 2) << aLog;
  EXPECT_EQ(Stat(aStats, "capture_gaps"), 0);
  EXPECT_GE(Stat(bStats, "capture_gaps"), 1) << bLog;
  EXPECT_EQ(Stat(bStats, "playback_gaps"), 0);
  EXPECT_EQ(Count(aLog, "playback 'pulse' lost"),
            static_cast<size_t>(Stat(aStats, "playback_gaps")));
  EXPECT_EQ(Count(aLog, "playback 'pulse' back after"), Count(aLog, "playback 'pulse' lost"));
  EXPECT_EQ(Count(bLog, "capture 'pulse' lost"), static_cast<size_t>(Stat(bStats, "capture_gaps")));
  EXPECT_EQ(Count(bLog, "capture 'pulse' back after"), Count(bLog, "capture 'pulse' lost"));
  if (!::testing::Test::HasFailure()) std::filesystem::remove_all(directory);
}

}  // namespace
