// Picking the sound server's devices by the names linkctl-devices shows:
// with a PulseAudio server of the test's own (sound_server.h), the listing
// shows the test's null sinks and their monitors, and linkctl given
// AUDIOLINK_CAPTURE=pulse:SOURCE and AUDIOLINK_PLAYBACK=pulse:SINK (and no
// PULSE_SINK or PULSE_SOURCE) captures from that source and plays into that
// sink, not the server's defaults. Judged by levels over seconds, which a
// stall of the machine cannot move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "pair.h"
#include "sound_server.h"
#include "wav_tools.h"

namespace {

constexpr double kAmplitude = 8000;
constexpr double kChosenTone = 440, kOtherTone = 600;  // whole cycles in 25 ms
constexpr size_t kWindow = kRate / 40;
constexpr int kRunMs = 6000;

std::string RunDevices(const SoundServer& server, const std::string& directory, int* status) {
  LinkProcess program;
  *status = -2;
  if (!StartProgram({LINKCTL_DEVICES_PROGRAM}, server.ClientEnvironment(), directory, "devices",
                    &program)) {
    return "";
  }
  *status = FinishLink(&program, 20000);
  return ReadFile(program.outputPath);
}

// The lines from the one starting with `title` to the next that is not
// indented further than four spaces.
std::vector<std::string> Part(const std::string& text, const std::string& title) {
  std::istringstream lines(text);
  std::vector<std::string> part;
  bool in = false;
  for (std::string line; std::getline(lines, line);) {
    if (in && line.rfind("    ", 0) != 0) break;
    if (line.find(title) != std::string::npos) in = true;
    if (in) part.push_back(line);
  }
  return part;
}

bool Lists(const std::vector<std::string>& part, const std::string& name) {
  return std::any_of(part.begin(), part.end(), [&](const std::string& line) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "*") words >> word;
    return word == name;
  });
}

// The default sink as the listing marks it.
std::string Marked(const std::vector<std::string>& part) {
  for (const std::string& line : part) {
    std::istringstream words(line);
    std::string mark, name;
    words >> mark >> name;
    if (mark == "*") return name;
  }
  return "";
}

double MedianLevel(const std::vector<int16_t>& samples, double hertz, size_t from, size_t to) {
  std::vector<double> levels = ToneLevels(samples, hertz, kWindow);
  if (to > levels.size()) to = levels.size();
  if (from >= to) return 0;
  std::vector<double> span(levels.begin() + static_cast<ptrdiff_t>(from),
                           levels.begin() + static_cast<ptrdiff_t>(to));
  std::nth_element(span.begin(), span.begin() + static_cast<ptrdiff_t>(span.size() / 2),
                   span.end());
  return span[span.size() / 2];
}

TEST(SoundServerDevices, ListedNamesPickTheSinkAndSource) {
  const std::string directory = MakeTempDirectory();
  SoundServer server;
  ASSERT_TRUE(server.Start({directory, {"mic_one", "mic_two", "spk_one", "spk_two"}}))
      << server.Log();

  int status = 0;
  const std::string listing = RunDevices(server, directory, &status);
  EXPECT_EQ(status, 0) << listing;
  EXPECT_NE(listing.find("Sound server: pulseaudio"), std::string::npos) << listing;
  const std::vector<std::string> sinks = Part(listing, "AUDIOLINK_PLAYBACK=pulse:NAME");
  const std::vector<std::string> sources = Part(listing, "AUDIOLINK_CAPTURE=pulse:NAME");
  for (const char* sink : {"mic_one", "mic_two", "spk_one", "spk_two"}) {
    EXPECT_TRUE(Lists(sinks, sink)) << sink << "\n" << listing;
    EXPECT_TRUE(Lists(sources, std::string(sink) + ".monitor")) << sink << "\n" << listing;
    EXPECT_FALSE(Lists(sources, sink)) << "a null sink has no source of its name\n" << listing;
  }
  // Picked by name, not by being the default: the sink and source chosen
  // are the ones the server would not use unasked.
  const std::string defaultSink = Marked(sinks);
  ASSERT_FALSE(defaultSink.empty()) << listing;
  const std::string chosenSink = defaultSink == "spk_two" ? "spk_one" : "spk_two";
  const std::string otherSink = chosenSink == "spk_two" ? "spk_one" : "spk_two";
  const std::string defaultSource = Marked(sources);
  const std::string chosenMic = defaultSource == "mic_two.monitor" ? "mic_one" : "mic_two";
  const std::string otherMic = chosenMic == "mic_two" ? "mic_one" : "mic_two";

  // The chosen microphone sink carries the chosen tone, the other one the
  // other tone; each speaker sink is recorded.
  LinkProcess chosenSays, otherSays, chosenHeard, otherHeard;
  SoundClients clients{{&chosenSays, &otherSays, &chosenHeard, &otherHeard}};
  ASSERT_TRUE(StartSinkRecorder(server, chosenSink, directory, "chosen-heard", &chosenHeard));
  ASSERT_TRUE(StartSinkRecorder(server, otherSink, directory, "other-heard", &otherHeard));
  const std::string chosenTone = directory + "/chosen.wav", otherTone = directory + "/other.wav";
  ASSERT_TRUE(WriteToneWav(chosenTone, kChosenTone, kAmplitude, 20));
  ASSERT_TRUE(WriteToneWav(otherTone, kOtherTone, kAmplitude, 20));
  ASSERT_TRUE(StartSoundClient(server, {"paplay", "--device=" + chosenMic, chosenTone}, directory,
                               "chosen-says", &chosenSays));
  ASSERT_TRUE(StartSoundClient(server, {"paplay", "--device=" + otherMic, otherTone}, directory,
                               "other-says", &otherSays));
  // A null sink's monitor gives its first samples a second or so after a
  // recorder connects.
  const int64_t due = NowNs() + int64_t{5000} * 1000000;
  while (NowNs() < due &&
         (ReadFile(chosenHeard.outputPath).empty() || ReadFile(otherHeard.outputPath).empty())) {
    SleepMs(20);
  }

  // A captures from the chosen source, B plays into the chosen sink, each
  // by the name the listing shows, with no PULSE_SINK or PULSE_SOURCE.
  PairRun run;
  run.directory = directory;
  run.aEnvironment = server.ClientEnvironment();
  run.aEnvironment.push_back("AUDIOLINK_CAPTURE=pulse:" + chosenMic + ".monitor");
  run.bEnvironment = server.ClientEnvironment();
  run.bEnvironment.push_back("AUDIOLINK_PLAYBACK=pulse:" + chosenSink);
  run.bEnvironment.push_back("AUDIOLINK_LOG=" + directory + "/b.log");
  run.runMs = kRunMs;
  const bool ran = RunPair(&run);
  clients.End();
  ASSERT_TRUE(ran) << "a program did not start\n" << server.Log();
  EXPECT_EQ(run.aExit, 0);
  EXPECT_EQ(run.bExit, 0);

  const std::vector<int16_t> chosen = ReadRawSamples(chosenHeard.outputPath);
  const std::vector<int16_t> other = ReadRawSamples(otherHeard.outputPath);
  // The chosen sink has the chosen tone for most of the run at the level
  // the volumes give (the median of its windows, over the whole recording:
  // more than half of it is the link's), and not the other tone; the other
  // sink has neither.
  const size_t windows = chosen.size() / kWindow;
  ASSERT_GE(windows, static_cast<size_t>(kRunMs / 25)) << ReadFile(directory + "/b.log");
  const double heard = MedianLevel(chosen, kChosenTone, 0, windows);
  EXPECT_NEAR(20 * std::log10(std::max(heard, 1.0) / kAmplitude), 0, 1.5) << heard;
  EXPECT_LT(ToneAmplitude(chosen, 0, chosen.size(), kOtherTone), kAmplitude / 100);
  EXPECT_LT(Rms(other, 0, other.size()), kAmplitude / 100) << "the other sink got sound";

  // Without the server, only a note.
  server.Stop();
  const std::string alone = RunDevices(server, directory, &status);
  EXPECT_NE(alone.find("No sound server"), std::string::npos) << alone;
  EXPECT_EQ(alone.find("Sinks"), std::string::npos) << alone;
  if (!::testing::Test::HasFailure()) std::filesystem::remove_all(directory);
}

}  // namespace
