// Echo over real processes: B's microphone hears B's own speaker through the
// simulated room (AUDIOLINK_ECHO_PATH), A talks in syllables of a 1 kHz
// tone, and what comes back to A is B's echo of it. With B's echo
// cancellation on, the echo A hears is far weaker than with it off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "pair.h"
#include "wav_tools.h"

namespace {

constexpr double kTone = 1000;  // A's voice
constexpr double kVoice = 440;  // B's, in another rhythm

// A tone's level in A's playback from `from` seconds to the end less half
// a second: the 75th percentile of its 25 ms windows, so syllables count
// and the pauses between them do not, nor the windows a stall of the
// machine may have upset (the canceller takes a second or so to settle
// again after one; the span is 7.5 s).
double SyllableLevel(const std::vector<int16_t>& heard, double hertz, double from) {
  std::vector<double> levels = ToneLevels(heard, hertz, kRate / 40);
  const size_t first = static_cast<size_t>(from * 40);
  const size_t last = levels.size() > 20 ? levels.size() - 20 : 0;
  if (first >= last) return NAN;
  std::vector<double> span(levels.begin() + static_cast<long>(first),
                           levels.begin() + static_cast<long>(last));
  std::sort(span.begin(), span.end());
  return span[span.size() * 3 / 4];
}

struct Heard {
  double echo = NAN;   // A's own voice coming back
  double voice = NAN;  // B's voice
};

Heard RunWithCancellation(const std::string& aec, std::string* directory) {
  PairRun run;
  run.directory = MakeTempDirectory();
  *directory = run.directory;
  run.capturePath = run.directory + "/syllables.wav";
  const std::string near = run.directory + "/near.wav";
  if (!WriteSyllablesWav(run.capturePath, kTone, 10000, 0.33, 20) ||
      !WriteSyllablesWav(near, kVoice, 4000, 0.41, 20)) {
    return {};
  }
  const std::string heard = run.directory + "/a-heard.wav";
  // A's capture is a file, with no room around it, and its voice
  // processing stays off: its canceller would take the echo of its own
  // voice coming back for its voice. B's noise suppression is on in both
  // runs, as by default.
  run.aEnvironment = {"AUDIOLINK_PLAYBACK=file:" + heard};
  run.bEnvironment = {"AUDIOLINK_ECHO_PATH=60,-6", "AUDIOLINK_AEC=" + aec, "AUDIOLINK_NS=on",
                      "AUDIOLINK_CAPTURE=file:" + near};
  run.runMs = 12000;
  if (!RunPair(&run) || run.aExit != 0 || run.bExit != 0) return {};
  const std::vector<int16_t> samples = ReadWav(heard);
  return {SyllableLevel(samples, kTone, 4), SyllableLevel(samples, kVoice, 4)};
}

TEST(EchoProcess, CancellationTakesTheEchoFarDown) {
  std::string onDirectory, offDirectory;
  const Heard off = RunWithCancellation("off", &offDirectory);
  const Heard on = RunWithCancellation("on", &onDirectory);
  std::printf(
      "echo back to A: %.1f with cancellation off, %.2f on: %.1f dB less; "
      "B's voice %.0f and %.0f\n",
      off.echo, on.echo, 20 * std::log10(off.echo / std::max(on.echo, 1e-3)), off.voice, on.voice);
  // Off, the echo is there: the tone at 10000, -6 dB in the room, the
  // volumes at 50 (unity).
  EXPECT_GT(off.echo, 1000);
  // A quiet machine gives 30 to 39 dB here (48 since the linear filter's
  // own error is told apart, echo_suppressor.h); a sanitizer build on a loaded
  // one gave 23 to 24, its threads late often enough that the canceller
  // kept settling again. The figure itself is judged in virtual time (at
  // least 30 dB); here the bound is one a stall cannot break and a
  // canceller that does nothing (0 to 4 dB) cannot reach.
  EXPECT_GT(20 * std::log10(off.echo / std::max(on.echo, 1e-3)), 15.0);
  // B's own voice still goes out: the canceller does not mute the line. (It
  // costs the voice some level while A talks too: see the virtual-time
  // double-talk test.)
  EXPECT_GT(off.voice, 1000);
  EXPECT_GT(on.voice, off.voice / 10);
  if (!::testing::Test::HasFailure()) {
    std::filesystem::remove_all(onDirectory);
    std::filesystem::remove_all(offDirectory);
  }
}

}  // namespace
