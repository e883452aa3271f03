// Two linkctl programs with the AudioLink component on loopback: A sends a
// 440 Hz tone from a WAV, B writes what it hears to a WAV.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>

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
  // One run, judged by what a stall of the machine cannot break; the stalls
  // the probe saw are printed, to read a failure by.
  void Run() {
    ASSERT_TRUE(RunPair(&run_));
    int64_t longest = 0, longestAt = 0;
    for (const auto& [from, to] : run_.stalls) {
      if (to - from > longest) longest = to - from, longestAt = from - run_.aStartNs;
    }
    std::printf("(the machine stalled %zu times, longest %.0f ms at %.2f s)\n", run_.stalls.size(),
                static_cast<double>(longest) / 1e6, static_cast<double>(longestAt) / 1e9);
    if (run_.aProgram.empty()) {
      EXPECT_EQ(run_.aExit, 0);
      EXPECT_EQ(run_.aError, "");
    }
    EXPECT_EQ(run_.bExit, 0);
    // The component says nothing unless asked to log.
    EXPECT_EQ(run_.bError, "");
    ASSERT_FALSE(run_.output.empty());
    ASSERT_GT(run_.outputStartNs, 0);
  }
  // Holds B three times for 100 ms, 3 s apart, while A plays the tone, and
  // judges B's output and latency (below).
  void HoldBThriceAndJudge();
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

// "mic50_speaker25"; a negative volume as "minus5".
std::string VolumeName(const VolumeCase& c) {
  auto name = [](int v) { return v < 0 ? "minus" + std::to_string(-v) : std::to_string(v); };
  return "mic" + name(c.microphone) + "_speaker" + name(c.speaker);
}

void PrintTo(const VolumeCase& c, std::ostream* out) {
  *out << VolumeName(c);
}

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

INSTANTIATE_TEST_SUITE_P(Volumes, VolumeTest,
                         ::testing::Values(VolumeCase{50, 50}, VolumeCase{25, 50},
                                           VolumeCase{50, 25}, VolumeCase{100, 20},
                                           VolumeCase{0, 50}, VolumeCase{50, 0}, VolumeCase{-5, 50},
                                           VolumeCase{150, 10}),
                         [](const ::testing::TestParamInfo<VolumeCase>& info) {
                           return VolumeName(info.param);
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
// direction is stopped, the tone again after it restarts, the new level
// after a volume change.
TEST_F(LinkTest, WordsShowWhereTheyWereSent) {
  run_.steps = {{1500, 'A', "StopTX"},
                {2700, 'A', "StartTX"},
                {3700, 'B', "StopRX"},
                {4500, 'B', "StartRX"},
                {5500, 'B', "pause"},
                {6300, 'B', "resume"},
                {7300, 'B', "SetSpeakerVolume 25"},
                {8100, 'A', "pause"},
                {9100, 'A', "resume"}};
  run_.runMs = 10000;
  Run();
  // The link's own delay before a word shows (EffectFrom adds a stall's):
  // after a word at A, the latency and five concealed frames; after a stop
  // at B, the frame it took on just before the word (it plays on at most two
  // frames); after a start, the latency and the buffer's first frame.
  constexpr double kStopAtA = 0.3, kAtB = 0.08, kStart = 0.25;
  // A frame is written once its first sample is due, so sound a word
  // starts may show up to a frame before the word in the file.
  constexpr double kBeforeStart = 0.03;
  auto at = [&](int step) { return SentAt(run_, step); };
  const double full = kAmplitude, quarter = kAmplitude * Gain(25);
  struct Span {
    double margin;  // after the word that opens it
    int opens, closes;
    double level;
    const char* what;
  };
  const Span spans[] = {
      {kStopAtA, 0, 1, 0, "TX stopped"},
      {kStart, 1, 2, full, "TX restarted"},
      {kAtB, 2, 3, 0, "RX stopped"},
      {kStart, 3, 4, full, "RX restarted"},
      {kAtB, 4, 5, 0, "B paused"},
      {kStart, 5, 6, full, "B resumed"},
      {kAtB, 6, 7, quarter, "speaker volume 25"},
      {kStopAtA, 7, 8, 0, "A paused"},
      {kStart, 8, -1, quarter, "A resumed"},
  };
  auto dB = [](double level, double expected) {
    return 20 * std::log10(std::max(level, 1.0) / expected);
  };
  EXPECT_NEAR(dB(LevelBetween(run_, kTone, 0.5, at(0)), full), 0, 1.5) << "before StopTX";
  for (const Span& span : spans) {
    SCOPED_TRACE(span.what);
    const double from = EffectFrom(run_, at(span.opens), span.margin);
    const double to = span.closes < 0 ? run_.runMs / 1000.0 - 0.1 : at(span.closes);
    if (from + 0.2 > to) {
      std::printf("(%s: a stall left too little of it to judge)\n", span.what);
      continue;
    }
    if (span.level == 0) {
      // A stall cannot make sound where the direction has long been stopped:
      // every window counts.
      EXPECT_LT(PeakLevelBetween(run_, kTone, from, to - kBeforeStart), 5);
    } else {
      EXPECT_NEAR(dB(LevelBetween(run_, kTone, from, to), span.level), 0, 1.5);
      // And already in its first 200 ms: the word took effect within the
      // margin. A stall there may cut a gap: those windows are left out.
      const double early = LevelOutsideStalls(run_, kTone, from, from + 0.2, 0.1);
      if (!std::isnan(early)) {
        EXPECT_NEAR(dB(early, span.level), 0, 1.5) << "from " << from;
      }
    }
  }
}

// The median of B's latency_ms over the stats lines in [from, to) seconds
// of A's timeline (one a second); NaN if there is none.
double MedianLatency(const PairRun& run, const std::vector<StatsLine>& lines, double from,
                     double to) {
  std::vector<double> values;
  for (const StatsLine& line : lines) {
    const double at = static_cast<double>(line.atNs - run.aStartNs) / 1e9;
    if (at >= from && at < to) values.push_back(line.values.at("latency_ms"));
  }
  if (values.empty()) return NAN;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// The tone's frequency in B's output, piece by piece: [from, to) of A's
// timeline in pieces of `piece` seconds.
struct Piece {
  double at;
  double hertz;
};
std::vector<Piece> PitchPieces(const PairRun& run, double from, double to, double piece) {
  std::vector<Piece> pieces;
  for (double t = from; t + piece <= to + 1e-9; t += piece) {
    const size_t begin = OutputIndex(run, t);
    pieces.push_back(
        {t, ToneFrequency(run.output, begin, OutputIndex(run, t + piece) - begin, kTone)});
  }
  return pieces;
}

// How far latency b is from a. When B adapted its buffer in between (it
// concealed: a packet came later than its buffer allowed for, the machine
// stalled or was too busy to run B in time; or it dropped a frame it had
// spare), whole 20 ms frames do not count, only what is left beyond them.
double LatencyMoved(double a, double b, bool bAdapted) {
  const double moved = b - a;
  if (!bAdapted) return std::abs(moved);
  return std::abs(moved - 20 * std::round(moved / 20));
}

// Whether B's counter moved between seconds from and to of A's timeline.
bool CountedBetween(const PairRun& run, const std::vector<StatsLine>& lines, const char* counter,
                    double from, double to) {
  double first = -1, last = -1;
  for (const StatsLine& line : lines) {
    const double at = static_cast<double>(line.atNs - run.aStartNs) / 1e9;
    if (at <= from || first < 0) first = line.values.at(counter);
    if (at <= to) last = line.values.at(counter);
  }
  return last > first;
}

double MedianHertz(std::vector<Piece> pieces) {
  std::vector<double> values;
  for (const Piece& piece : pieces) {
    if (!std::isnan(piece.hertz)) values.push_back(piece.hertz);
  }
  if (values.empty()) return NAN;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// A's clock 0.2% fast or slow. B plays A's stream at A's pace: the tone
// comes out 0.2% higher or lower (B resamples to take A's frames as fast as
// they come), its latency does not creep, and its level holds. Exact
// figures (nothing concealed or dropped once settled) are the virtual-time
// suite's: here a stall may cost a frame.
class LinkClockDriftTest : public LinkTest, public ::testing::WithParamInterface<int> {};

TEST_P(LinkClockDriftTest, PitchFollowsTheSenderAndLatencyHolds) {
  const int ppm = GetParam();
  run_.aEnvironment = {"AUDIOLINK_CLOCK_PPM=" + std::to_string(ppm)};
  run_.runMs = 16000;
  Run();
  const std::vector<StatsLine> lines = TimedStats(run_);
  // Settled (the loop takes a few seconds) against the last seconds, 9 s
  // apart: a loop that runs away moves it further than 8 ms, and a stall's
  // backlog in one line moves no median of four. (With no compensation the
  // jitter buffer's own drops keep it within a frame: the pitch tells that.)
  const double settled = MedianLatency(run_, lines, 3.5, 7.5);
  const double late = MedianLatency(run_, lines, 12, 16);
  ASSERT_FALSE(std::isnan(settled) || std::isnan(late)) << lines.size() << " stats lines";
  // B may have grown its buffer by a frame for a late packet (concealing)
  // or let a spare one go (dropping it): whole frames then do not count.
  const bool adapted = CountedBetween(run_, lines, "concealed", 3.5, 16) ||
                       CountedBetween(run_, lines, "dropped", 3.5, 16);
  EXPECT_LT(LatencyMoved(settled, late, adapted), 8)
      << "latency crept from " << settled << " to " << late << " ms";
  // Uncompensated, B would play the tone at 440 Hz exactly and drop (or
  // conceal) a frame every 10 s: 0.88 Hz from what is expected here.
  const double expected = kTone * (1 + ppm / 1e6);
  const double pitch = MedianHertz(PitchPieces(run_, 6, 15.5, 0.25));
  EXPECT_NEAR(pitch, expected, 0.3) << "B does not follow A's clock";
  std::printf("(latency %.1f ms settled, %.1f ms late; pitch %.3f Hz, %.3f Hz expected)\n", settled,
              late, pitch, expected);
  const double level = LevelBetween(run_, kTone, 4, 15.8);
  EXPECT_NEAR(20 * std::log10(std::max(level, 1.0) / kAmplitude), 0, 1.5);
  EXPECT_GT(run_.bStats["received"], 700);
}

INSTANTIATE_TEST_SUITE_P(Clocks, LinkClockDriftTest, ::testing::Values(-2000, 2000),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param < 0 ? "slower" : "faster") +
                                  std::to_string(std::abs(info.param)) + "ppm";
                         });

// B is held back three times for 100 ms (SIGSTOP, then SIGCONT), as a busy
// machine may hold it, while A keeps its own pace. A stall is no clock
// drift: B must not resample its backlog away as if it were. Outside the
// second after each stall, the tone's pitch is 440 Hz within 0.1%; few
// pieces anywhere are off by more than 0.5%; and 2 s after each stall,
// B's latency is back within 5 ms of what it was before (whole frames
// aside, when B had to conceal meanwhile: a packet came too late for it).
void LinkTest::HoldBThriceAndJudge() {
  constexpr int kStallMs = 100;
  for (int at : {3000, 6000, 9000}) {
    run_.steps.push_back({at, 'B', "", StepKind::kSuspend, kStallMs});
  }
  run_.runMs = 12000;
  Run();
  struct Held {
    double from, to;  // seconds of A's timeline
  };
  std::vector<Held> held;
  for (const auto& [step, resumed] : run_.resumedNs) {
    held.push_back({SentAt(run_, step), static_cast<double>(resumed - run_.aStartNs) / 1e9});
    std::printf("(B held from %.3f s to %.3f s)\n", held.back().from, held.back().to);
  }
  ASSERT_EQ(held.size(), 3u);

  const std::vector<Piece> pieces = PitchPieces(run_, 1.0, 11.75, 0.25);
  int farOff = 0, judged = 0, strictFails = 0;
  for (const Piece& piece : pieces) {
    const double off = std::isnan(piece.hertz) ? 1 : std::abs(piece.hertz / kTone - 1);
    if (off > 0.005) ++farOff;
    bool recovering = false;
    for (const Held& stall : held) {
      recovering |= piece.at < stall.to + 1.0 && piece.at + 0.25 > stall.from;
    }
    if (recovering || StalledBetween(run_, piece.at, piece.at + 0.25)) continue;
    ++judged;
    if (off > 0.001) {
      ++strictFails;
      ADD_FAILURE() << "pitch " << piece.hertz << " Hz at " << piece.at << " s";
    }
  }
  std::printf(
      "(%zu pieces: %d judged strictly, %d of them off by more than 0.1%%; %d off by "
      "more than 0.5%%)\n",
      pieces.size(), judged, strictFails, farOff);
  // On a machine that stalls often few pieces are free of it; the checks
  // below hold for every piece.
  EXPECT_LE(farOff, static_cast<int>(pieces.size() * 8 / 100)) << "pieces off by more than 0.5%";
  const size_t begin = OutputIndex(run_, 1.0);
  const double peak =
      PeakFrequency(run_.output, begin, OutputIndex(run_, 11.75) - begin, 435, 445, 0.01);
  EXPECT_NEAR(peak, kTone, 0.5) << "the spectrum's peak";

  // Latency (one stats line a second): the last line before each stall
  // against the first at least 2 s after it.
  const std::vector<StatsLine> lines = TimedStats(run_);
  for (const Held& stall : held) {
    const StatsLine* before = nullptr;
    const StatsLine* after = nullptr;
    for (const StatsLine& line : lines) {
      const double at = static_cast<double>(line.atNs - run_.aStartNs) / 1e9;
      if (at < stall.from) before = &line;
      if (at >= stall.to + 2.0 && after == nullptr) after = &line;
    }
    ASSERT_TRUE(before != nullptr && after != nullptr) << lines.size() << " stats lines";
    const auto seconds = [&](const StatsLine* line) {
      return static_cast<double>(line->atNs - run_.aStartNs) / 1e9;
    };
    // B adapted by whole frames if it concealed in between (a packet came
    // too late for it), or dropped a frame once the stall's backlog was
    // shed (a frame it had spare): the stall's own shedding is over within
    // a few ticks of its end, well before the line half a second later.
    const StatsLine* shed = nullptr;
    for (const StatsLine& line : lines) {
      if (shed == nullptr && seconds(&line) >= stall.to + 0.5) shed = &line;
    }
    const bool adapted =
        CountedBetween(run_, lines, "concealed", seconds(before), seconds(after)) ||
        (shed != nullptr && after->values.at("dropped") > shed->values.at("dropped"));
    const double moved =
        LatencyMoved(before->values.at("latency_ms"), after->values.at("latency_ms"), adapted);
    EXPECT_LT(moved, 5) << "latency " << after->values.at("latency_ms") << " ms at "
                        << seconds(after) << " s against " << before->values.at("latency_ms")
                        << " ms at " << seconds(before) << " s, around the stall at " << stall.from
                        << " s";
  }
}

TEST_F(LinkTest, ReceiverStallsRecoverPitchAndLatency) {
  HoldBThriceAndJudge();
}

// The same with a sender that is not linkctl and keeps its own pace:
// GStreamer (filesrc ! wavparse ! opusenc frame-size=20 ! rtpopuspay pt=111
// ! udpsink), sending from the port B names as its target. At most 8% of the
// pieces more than 0.5% off pitch, the spectrum's peak within 0.5 Hz of
// 440, and the latency back.
TEST_F(LinkTest, GStreamerSenderWhileReceiverStalls) {
  const std::string launch = FindProgram("gst-launch-1.0");
  const std::string inspect = FindProgram("gst-inspect-1.0");
  // The inspection also builds GStreamer's plugin cache, so that the sender
  // starts at once.
  if (launch.empty() || inspect.empty() ||
      std::system((inspect + " rtpopuspay >/dev/null 2>&1").c_str()) != 0 ||
      std::system((inspect + " opusenc >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "GStreamer with its Opus and RTP elements is not installed";
  }
  std::istringstream pipeline(
      "-q filesrc location={capture} ! wavparse ! audioconvert ! audioresample ! "
      "audio/x-raw,rate=48000,channels=1 ! opusenc frame-size=20 ! rtpopuspay pt=111 ! "
      "udpsink host=127.0.0.1 port={bPort} bind-port={aPort}");
  run_.aProgram = {launch};
  for (std::string word; pipeline >> word;) run_.aProgram.push_back(word);
  HoldBThriceAndJudge();
  EXPECT_EQ(run_.bStats["junk"], 0);
  EXPECT_EQ(run_.bStats["stranger"], 0);
  EXPECT_GT(run_.bStats["received"], 400);
}

}  // namespace
