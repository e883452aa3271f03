// Echo over a real echo path with a sound server's own timing: a PulseAudio
// server of the test's own (sound_server.h) with null sinks `spk` and `mic`
// and its loopback module from spk's monitor into mic, 60 ms behind and
// 6 dB down. A, the near end, plays into spk and captures mic's monitor
// through ALSA's pulse plugin; a near talker (440 Hz syllables) plays into
// mic beside the echo. B, the far end, talks in syllables of 1 kHz and
// records what A sends back. The echo B hears with A's cancellation on is
// judged against the same run with it off, and GStreamer's webrtcdsp in
// A's place is measured on the same path for comparison.
//
// The capture comes through the server in bursts (two 20 ms frames at
// once, stamped as the TX thread read them), which the simulated room
// never did: 3.7 to 8 dB here, and the echo louder than with cancellation
// off after a while, before the canceller reckoned the capture's time by
// its sample count (voice/echo_timeline.h); 25 to 34 dB after without the
// near talker, 20.5 to 28.0 dB with it (five runs; docs/echo.md). What
// still breaks it: on a busy machine the playback underruns, and the
// played reference's stamps (snd_pcm_delay through the pulse plugin) then
// put the echo 10 to 30 ms away for seconds; and the capture's timeline
// moves by 6 to 20 ms a few times a run (echo_timeline.h's window rule),
// each move a shift the linear filter learns again. (The loopback itself
// holds its delay: clicks through it stayed within 0.04 ms over 25 s; the
// reference's stamps on a quiet machine within 0.14 ms of its count.)
//
// webrtcdsp is measured, not judged against: on this path it takes the
// echo down by far more (48.7 to 49.2 dB) but the near voice with it (6 dB
// down in double talk, where this test allows 2); on a busy machine its
// pipeline sometimes sends nothing at all.
//
// The component as the server's own client (`pulse`) does worse here
// (16.9 to 20.9 dB in three runs, not yet traced; its played reference is
// stamped from the server's interpolated latency, not ALSA's delay); A goes
// through ALSA's `default`, as most desktops do.
//
// Judged as far as a stall allows: the 75th percentile of 25 ms windows,
// over the last 9 s of a 20 s run (the loopback's rate control settles in
// the first seconds, the canceller after it) and over its best 3 s. Quiet
// runs give 17 to 29 dB over the 9 s (best 3 s: 21 to 31). A machine that
// stalls (a shared virtual one: tens of 10-100 ms gaps a minute) upsets
// the server, both ends and the loopback, and each upset costs the
// canceller seconds: a CI run gave 13.8 dB; with every process of the path
// frozen for 50 to 80 ms two to four times a second, 7.3 to 13.2 dB (best
// 3 s: 12.4 to 17.0). The exact figures are the virtual-time suite's
// (EchoReturnLoss, EchoBurstyCapture); here, that the echo of a real path
// goes well down and the near voice stays.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "pair.h"
#include "sound_server.h"
#include "wav_tools.h"

namespace {

constexpr double kTone = 1000;  // B's voice, whose echo comes back
constexpr double kVoice = 440;  // A's near talker
constexpr int kRunMs = 20000;
constexpr double kJudgedFrom = 10, kJudgedTo = 19;  // seconds of A's timeline
constexpr double kSpansFrom = 6, kSpan = 3;         // the best span, from 6 s on
constexpr int kLoopbackMs = 60;
constexpr double kLoopbackDb = -6;

// The 75th percentile of a tone's level in 25 ms windows of B's output over
// [from, to) seconds of A's timeline: the syllables count, the pauses and
// the windows a stall upset do not.
double SyllableLevel(const PairRun& run, double hertz, double from, double to) {
  std::vector<double> levels;
  for (double t = from; t + 0.025 <= to; t += 0.025) {
    const size_t begin = OutputIndex(run, t);
    const size_t end = OutputIndex(run, t + 0.025);
    if (end > run.output.size() || end <= begin) break;
    levels.push_back(ToneAmplitude(run.output, begin, end - begin, hertz));
  }
  if (levels.size() < 40) return NAN;
  std::sort(levels.begin(), levels.end());
  return levels[levels.size() * 3 / 4];
}

enum class NearEnd { kLinkctlOff, kLinkctlOn, kWebRtcDsp };

struct Heard {
  bool ran = false;
  PairRun run;         // B's output, for spans of it
  double echo = NAN;   // B's tone coming back
  double voice = NAN;  // A's near talker
  std::string directory;
  std::string why;  // when it did not run
};

// GStreamer in A's place: what it receives plays into spk through
// webrtcechoprobe, what mic's monitor gives goes through webrtcdsp (echo
// cancellation only) to B. Empty when its elements are missing.
std::vector<std::string> WebRtcDspProgram(const SoundServer& server) {
  const std::string launch = FindProgram("gst-launch-1.0");
  const std::string inspect = FindProgram("gst-inspect-1.0");
  const std::string env = FindProgram("env");
  if (launch.empty() || inspect.empty() || env.empty()) return {};
  for (const char* element : {"webrtcdsp", "webrtcechoprobe", "pulsesrc", "pulsesink", "opusenc",
                              "opusdec", "rtpopuspay", "rtpopusdepay"}) {
    if (std::system((inspect + " " + element + " >/dev/null 2>&1").c_str()) != 0) return {};
  }
  std::vector<std::string> words = {env};
  for (const std::string& variable : server.ClientEnvironment()) words.push_back(variable);
  words.push_back(launch);
  std::istringstream pipeline(
      "-q udpsrc port={aPort} "
      "caps=application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111 ! "
      "rtpjitterbuffer latency=40 ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
      "audio/x-raw,rate=48000,channels=1 ! webrtcechoprobe ! pulsesink device=spk "
      "pulsesrc device=mic.monitor ! audioconvert ! audioresample ! "
      "audio/x-raw,rate=48000,channels=1 ! webrtcdsp noise-suppression=false "
      "gain-control=false ! audioconvert ! opusenc frame-size=20 ! rtpopuspay pt=111 ! "
      "udpsink host=127.0.0.1 port={bPort} bind-port={aPort} sync=false");
  for (std::string word; pipeline >> word;) words.push_back(word);
  return words;
}

Heard RunNearEnd(NearEnd near) {
  Heard heard;
  PairRun run;
  run.directory = MakeTempDirectory();
  heard.directory = run.directory;
  SoundServer server;
  if (!server.Start({run.directory, {"spk", "mic"}}) ||
      !server.AddLoopback("spk.monitor", "mic", kLoopbackMs, kLoopbackDb)) {
    heard.why = server.Log();
    return heard;
  }
  const std::string far = run.directory + "/far.wav", voice = run.directory + "/near.wav";
  if (!WriteSyllablesWav(far, kTone, 10000, 0.33, 30) ||
      !WriteSyllablesWav(voice, kVoice, 4000, 0.41, 30)) {
    heard.why = "cannot write the talkers' WAVs";
    return heard;
  }
  LinkProcess talker;
  if (!StartSoundClient(server, {"paplay", "--device=mic", voice}, run.directory, "talker",
                        &talker)) {
    heard.why = "cannot start paplay";
    return heard;
  }
  run.capturePath = far;  // unused by A, which captures from the server
  run.bEnvironment = {"AUDIOLINK_CAPTURE=file:" + far};
  if (near == NearEnd::kWebRtcDsp) {
    run.aProgram = WebRtcDspProgram(server);
    if (run.aProgram.empty()) {
      heard.why = "GStreamer's webrtcdsp, pulse or Opus elements are missing";
      return heard;
    }
  } else {
    run.aEnvironment = server.ClientEnvironment("spk", "mic.monitor");
    for (const std::string& variable :
         {std::string("AUDIOLINK_CAPTURE=default"), std::string("AUDIOLINK_PLAYBACK=default"),
          std::string("AUDIOLINK_NS=off"), "AUDIOLINK_LOG=" + run.directory + "/a.log",
          std::string("AUDIOLINK_AEC=") + (near == NearEnd::kLinkctlOn ? "on" : "off")}) {
      run.aEnvironment.push_back(variable);
    }
  }
  run.runMs = kRunMs;
  const bool ran = RunPair(&run);
  kill(talker.pid, SIGINT);
  FinishLink(&talker, 2000);
  server.Stop();
  if (!ran || (run.aProgram.empty() && run.aExit != 0) || run.bExit != 0) {
    heard.why = "a program did not run through (A " + std::to_string(run.aExit) + ", B " +
                std::to_string(run.bExit) + ")";
    return heard;
  }
  heard.ran = true;
  heard.run = run;
  heard.echo = SyllableLevel(run, kTone, kJudgedFrom, kJudgedTo);
  heard.voice = SyllableLevel(run, kVoice, kJudgedFrom, kJudgedTo);
  return heard;
}

double LessDb(double off, double on) {
  return 20 * std::log10(off / std::max(on, 1e-3));
}

TEST(EchoSoundServer, CancellationOnARealPathTakesTheEchoDownAndKeepsTheNearVoice) {
  const Heard off = RunNearEnd(NearEnd::kLinkctlOff);
  ASSERT_TRUE(off.ran) << off.why;
  const Heard on = RunNearEnd(NearEnd::kLinkctlOn);
  ASSERT_TRUE(on.ran) << on.why;
  const Heard dsp = RunNearEnd(NearEnd::kWebRtcDsp);
  const double erle = LessDb(off.echo, on.echo);
  // Against the echo with cancellation off over the same stretch of the
  // run, so that one span's upset in the run without it does not count.
  double bestErle = -INFINITY, bestFrom = 0;
  for (double from = kSpansFrom; from + kSpan <= kJudgedTo; from += 1) {
    const double spanErle = LessDb(SyllableLevel(off.run, kTone, kSpansFrom, kJudgedTo),
                                   SyllableLevel(on.run, kTone, from, from + kSpan));
    if (spanErle > bestErle) bestErle = spanErle, bestFrom = from;
  }
  std::printf("the best %.0f s: from %.0f s, %.1f dB less\n", kSpan, bestFrom, bestErle);
  std::printf(
      "echo back to B: %.1f with A's cancellation off, %.2f on: %.1f dB less; the near voice "
      "%.0f and %.0f (%.2f dB)\n",
      off.echo, on.echo, erle, off.voice, on.voice, 20 * std::log10(on.voice / off.voice));
  if (dsp.ran && !(dsp.voice > 100)) {
    // GStreamer's pipeline sometimes sends nothing on a busy machine.
    std::printf("webrtcdsp in A's place sent nothing back (the near voice at %.0f)\n", dsp.voice);
  } else if (dsp.ran) {
    std::printf("webrtcdsp in A's place: echo %.2f, %.1f dB less; the near voice %.0f (%.2f dB)\n",
                dsp.echo, LessDb(off.echo, dsp.echo), dsp.voice,
                20 * std::log10(dsp.voice / off.voice));
  } else {
    std::printf("webrtcdsp not measured: %s\n", dsp.why.c_str());
  }
  // Off, the echo is there: B's tone at 10000, 6 dB down in the loopback.
  EXPECT_GT(off.echo, 1000);
  // What the stalls above leave: at its best it converges, and it holds
  // the echo down over the whole stretch (a canceller that diverges, as
  // one placed by each frame's stamp once did, ends louder than off).
  EXPECT_GE(bestErle, 12.0);
  EXPECT_GE(erle, 6.0);
  // The near talker goes out at its level while the far end talks over it.
  EXPECT_GT(off.voice, 1000);
  EXPECT_NEAR(20 * std::log10(on.voice / off.voice), 0.0, 2.0);
  if (!::testing::Test::HasFailure()) {
    for (const Heard* run : {&off, &on, &dsp}) std::filesystem::remove_all(run->directory);
  }
}

}  // namespace
