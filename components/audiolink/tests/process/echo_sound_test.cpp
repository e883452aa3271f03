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
// once, stamped as the TX thread read them): 3.7 to 8 dB here before the
// canceller reckoned the capture's time by its sample count
// (voice/echo_timeline.h); 17 to 29 dB after, with the near talker. What
// was left then was the linear filter's own misfit at each syllable's onset
// and end (a far end of one tone leaves its taps ambiguous), in phase with
// its echo estimate: the suppressor now takes that as the filter's error
// (OwnError, voice/echo_suppressor.h), and the echo went 49.3 and 49.5 dB
// down in two runs on a quiet machine, webrtcdsp's 48.5 dB in the same
// run, the near voice within 0.3 dB.
//
// webrtcdsp is measured and printed, not judged against: on this path its
// figure is within a dB or two of ours, and a stall moves either by more;
// it also takes the near voice down (5 to 7 dB in double talk, where this
// test allows 2); on a busy machine its pipeline sometimes sends nothing.
//
// The component as the server's own client (`pulse`) did worse here before
// (16.9 to 20.9 dB in three runs; its played reference is stamped from the
// server's interpolated latency, not ALSA's delay); A goes through ALSA's
// `default`, as most desktops do.
//
// Judged as far as a stall allows: the 75th percentile of 25 ms windows,
// over the last 9 s of a 20 s run (the loopback's rate control settles in
// the first seconds, the canceller after it) and over its best 3 s. A
// machine that stalls upsets the server, both ends and the loopback, and
// each upset costs the linear filter seconds: with every process of the
// path frozen for 50 to 80 ms three times a second (SIGSTOP and SIGCONT
// from a loop, harsher than the worst this kind of machine does), 14.4 dB
// over the 9 s and 31.3 dB over the best 3 s (webrtcdsp 37.2 dB); before
// the filter's error was told apart, 7.3 to 13.2 dB and 12.4 to 17.0. So
// the test asks for 25 dB over the best 3 s and 10 dB over the 9 s. The
// exact figures are the virtual-time suite's (EchoReturnLoss,
// EchoBurstyCapture, EchoToneSyllables); here, that the echo of a real
// path goes well down and the near voice stays.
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
  // What the stalls above leave: at its best it takes the echo down by
  // 25 dB, and it holds it down over the whole stretch (a canceller that
  // diverges, as one placed by each frame's stamp once did, ends louder
  // than off).
  EXPECT_GE(bestErle, 25.0);
  EXPECT_GE(erle, 10.0);
  // The near talker goes out at its level while the far end talks over it.
  EXPECT_GT(off.voice, 1000);
  EXPECT_NEAR(20 * std::log10(on.voice / off.voice), 0.0, 2.0);
  if (!::testing::Test::HasFailure()) {
    for (const Heard* run : {&off, &on, &dsp}) std::filesystem::remove_all(run->directory);
  }
}

}  // namespace
