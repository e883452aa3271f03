// linkctl's RTCP with GStreamer's rtpbin as a user runs it (gst-launch-1.0,
// docs/rtcp.md "Peers"): Opus RTP both ways, RTCP on the port after RTP,
// through a relay that delays every datagram 30 ms each way. Each side reads
// the other's reports: linkctl's stats line, and the session stats rtpbin
// prints with -v. Both read the relay's round trip, and the same one.
//
// Judged on the smallest round trip each side read over the run: a stall of
// the machine only lengthens a round trip (a report held on its way, or read
// late), never shortens one, and one stall of up to 100 ms holds back at
// most one report of each side, which reports every second (linkctl) or
// every 2.5 to 7.5 s (rtpbin). A median would do as well, but needs more
// reports than rtpbin sends in a run this short.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "link_process.h"
#include "pair.h"
#include "pair_relay.h"
#include "wav_tools.h"

namespace {

bool HasElements(std::initializer_list<const char*> elements) {
  const std::string inspect = FindProgram("gst-inspect-1.0");
  if (FindProgram("gst-launch-1.0").empty() || inspect.empty()) return false;
  for (const char* element : elements) {
    if (std::system((inspect + " " + element + " >/dev/null 2>&1").c_str()) != 0) return false;
  }
  return true;
}

// The pipelines docs/rtcp.md gives a user, with a test tone for the sound
// card's microphone and fakesink for its speaker. {port} is where rtpbin
// receives RTP (RTCP on the next port), {peer} and {peerPort} where linkctl
// does. Both ways, rtpbin sends from the port it receives on, as linkctl in
// the clear wants of its target: udpsrc binds the address, so that the
// peer's packets reach it rather than udpsink's socket on the same port.
constexpr const char* kBothWays =
    "-v rtpbin name=rtp "
    "audiotestsrc is-live=true wave=sine freq=440 volume=0.25 ! audioconvert ! audioresample ! "
    "audio/x-raw,rate=48000,channels=1 ! opusenc frame-size=20 ! rtpopuspay pt=111 ! "
    "rtp.send_rtp_sink_0 "
    "rtp.send_rtp_src_0 ! udpsink host={peer} port={peerPort} bind-port={port} "
    "rtp.send_rtcp_src_0 ! udpsink host={peer} port={peerRtcpPort} sync=false async=false "
    "udpsrc address=127.0.0.1 port={port} "
    "caps=application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=111 ! "
    "rtp.recv_rtp_sink_0 "
    "udpsrc port={rtcpPort} ! rtp.recv_rtcp_sink_0 "
    "rtp. ! rtpopusdepay ! opusdec ! audioconvert ! fakesink";
// Only receiving (a listener): it sends no RTP, and reports under an SSRC
// of its own.
constexpr const char* kReceiveOnly =
    "-v rtpbin name=rtp "
    "udpsrc port={port} "
    "caps=application/x-rtp,media=audio,clock-rate=48000,encoding-name=OPUS,payload=111 ! "
    "rtp.recv_rtp_sink_0 "
    "udpsrc port={rtcpPort} ! rtp.recv_rtcp_sink_0 "
    "rtp.send_rtcp_src_0 ! udpsink host={peer} port={peerRtcpPort} sync=false async=false "
    "rtp. ! rtpopusdepay ! opusdec ! audioconvert ! fakesink";

std::vector<std::string> RtpbinPipeline(const char* pipeline, int port, const std::string& peer,
                                        int peerPort) {
  const std::pair<std::string, std::string> values[] = {
      {"{port}", std::to_string(port)},
      {"{rtcpPort}", std::to_string(port + 1)},
      {"{peer}", peer},
      {"{peerPort}", std::to_string(peerPort)},
      {"{peerRtcpPort}", std::to_string(peerPort + 1)}};
  std::vector<std::string> words = {FindProgram("gst-launch-1.0")};
  std::istringstream split(pipeline);
  for (std::string word; split >> word;) {
    for (const auto& [name, value] : values) {
      for (size_t at; (at = word.find(name)) != std::string::npos;)
        word.replace(at, name.size(), value);
    }
    words.push_back(word);
  }
  return words;
}

// A field of a source's stats as gst-launch -v prints them
// (", rb-round-trip=(uint)3932"), once its escapes are gone; -1 when absent.
// Whole names: "rb-lsr" is not "sent-rb-lsr" (the block rtpbin sends).
double Field(const std::string& source, const std::string& name) {
  const std::string key = ", " + name + "=(";
  const size_t at = source.find(key);
  if (at == std::string::npos) return -1;
  const size_t value = source.find(')', at);
  if (value == std::string::npos) return -1;
  if (source.compare(value + 1, 4, "true") == 0) return 1;
  if (source.compare(value + 1, 5, "false") == 0) return 0;
  return std::strtod(source.c_str() + value + 1, nullptr);
}

// What rtpbin's session said of linkctl's stream (its SSRC) in each stats
// notice: the round trip of each distinct report of ours it had taken
// (told apart by their LSR and DLSR; none before one came back with the
// LSR of an SR of rtpbin), in ms.
struct RtpbinView {
  int notices = 0;
  bool heardUs = false;    // an SR of ours read (have-sr)
  bool reportsUs = false;  // it sends a block about our stream (sent-rb)
  std::vector<double> rttMs;
};

RtpbinView ReadRtpbin(const std::string& output, uint32_t ourSsrc) {
  RtpbinView view;
  std::set<std::pair<double, double>> seen;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("GstRtpSession:") == std::string::npos ||
        line.find(": stats = ") == std::string::npos) {
      continue;
    }
    ++view.notices;
    line.erase(std::remove(line.begin(), line.end(), '\\'), line.end());
    const std::string ssrc = "ssrc=(uint)" + std::to_string(ourSsrc) + ",";
    const size_t at = line.find(ssrc);
    if (at == std::string::npos) continue;
    const std::string source = line.substr(at, line.find(';', at) - at);
    view.heardUs = view.heardUs || Field(source, "have-sr") == 1;
    view.reportsUs = view.reportsUs || Field(source, "sent-rb") == 1;
    const double lsr = Field(source, "rb-lsr"), dlsr = Field(source, "rb-dlsr");
    if (Field(source, "have-rb") != 1 || lsr <= 0 || !seen.insert({lsr, dlsr}).second) continue;
    view.rttMs.push_back(Field(source, "rb-round-trip") * 1000 / 65536);
  }
  return view;
}

// linkctl's SSRC, from its log ("opened, SSRC 1a2b3c4d").
uint32_t LoggedSsrc(const std::string& log) {
  const size_t at = log.find("SSRC ");
  return at == std::string::npos
             ? 0
             : static_cast<uint32_t>(std::strtoul(log.c_str() + at + 5, nullptr, 16));
}

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Smallest(const std::vector<double>& values) {
  return values.empty() ? -1 : *std::min_element(values.begin(), values.end());
}

struct RtpbinCase {
  const char* name;
  const char* pipeline;
  bool sends;  // rtpbin sends RTP (and SRs) to linkctl
};

class RtpbinPeer : public ::testing::TestWithParam<RtpbinCase> {};

TEST_P(RtpbinPeer, EachSideReadsTheOthersReportsAndTheSameRoundTrip) {
  const RtpbinCase c = GetParam();
  if (!HasElements({"rtpbin", "opusenc", "opusdec", "rtpopuspay", "rtpopusdepay", "udpsrc",
                    "udpsink", "audiotestsrc"})) {
    GTEST_SKIP() << "GStreamer with rtpbin and its Opus and UDP elements is not installed";
  }
  constexpr int kDelayMs = 30;
  constexpr int kRunMs = 24000;
  const std::string directory = MakeTempDirectory();
  const int aPort = FreePortPair(), bPort = FreePortPair();
  ASSERT_NE(aPort, 0);
  ASSERT_NE(bPort, 0);
  PairRelay relay;
  ASSERT_TRUE(StartPairRelay(&relay, aPort, bPort, {.delayMs = kDelayMs}));
  LinkProcess a, b;
  ASSERT_TRUE(StartLink(
      50, 50, aPort, "127.0.0.1:" + std::to_string(relay.portFacingA),
      {"AUDIOLINK_CAPTURE=null", "AUDIOLINK_PLAYBACK=null", "AUDIOLINK_AEC=off", "AUDIOLINK_NS=off",
       "AUDIOLINK_STATS=" + directory + "/a.stats", "AUDIOLINK_LOG=" + directory + "/a.log"},
      directory, "a", &a));
  ASSERT_TRUE(AwaitStarted(&a, 20000));
  ASSERT_TRUE(StartProgram(RtpbinPipeline(c.pipeline, bPort, "127.0.0.1", relay.portFacingB), {},
                           directory, "rtpbin", &b));
  SleepMs(kRunMs);
  // Ctrl-C, as a user stops gst-launch: it writes out what it printed.
  InterruptLink(&b);
  const int bExit = FinishLink(&b, 5000);
  SendWord(&a, "close");
  EXPECT_EQ(FinishLink(&a, 5000), 0);
  StopPairRelay(&relay);
  EXPECT_EQ(bExit, 0) << ReadFile(b.errorPath);

  // linkctl's view: each report of rtpbin's taken, with the round trip.
  const auto lines = AllStats(directory + "/a.stats");
  ASSERT_FALSE(lines.empty());
  std::vector<double> aRtt;
  double received = 0;
  for (const auto& line : lines) {
    if (line.at("rtcp_received") > received && line.at("rtt_ms") > 0)
      aRtt.push_back(line.at("rtt_ms"));
    received = line.at("rtcp_received");
  }
  const auto& last = lines.back();
  const uint32_t ssrc = LoggedSsrc(ReadFile(directory + "/a.log"));
  ASSERT_NE(ssrc, 0u);
  const RtpbinView rtpbin = ReadRtpbin(ReadFile(b.outputPath), ssrc);
  std::printf(
      "relay: RTCP %d from linkctl, %d from rtpbin. linkctl: rtcp received %.0f refused %.0f, "
      "%zu round trips, smallest %.1f ms, median %.1f; peer_lost %.0f, received %.0f. rtpbin: %d "
      "stats notices, %zu round trips of our reports, smallest %.1f ms, median %.1f\n",
      relay.counts.rtcpFromA, relay.counts.rtcpFromB, last.at("rtcp_received"),
      last.at("rtcp_refused"), aRtt.size(), Smallest(aRtt), Median(aRtt), last.at("peer_lost"),
      last.at("received"), rtpbin.notices, rtpbin.rttMs.size(), Smallest(rtpbin.rttMs),
      Median(rtpbin.rttMs));

  // rtpbin's reports taken, every one, and ours read by rtpbin.
  EXPECT_GE(last.at("rtcp_received"), 3);
  EXPECT_EQ(last.at("rtcp_refused"), 0);
  // A clean relay: nothing of our stream lost (rtpbin counts -1 or 0 for a
  // clean stream, by when it starts counting).
  EXPECT_LE(std::abs(last.at("peer_lost")), 1);
  EXPECT_TRUE(rtpbin.heardUs);
  EXPECT_TRUE(rtpbin.reportsUs);
  // The relay's 2 x 30 ms as linkctl reads it.
  ASSERT_GE(aRtt.size(), 2u);
  const double aSmallest = Smallest(aRtt);
  EXPECT_GE(aSmallest, 2 * kDelayMs - 1);
  EXPECT_LE(aSmallest, 2 * kDelayMs + 5);
  if (c.sends) {
    // rtpbin's stream heard, and the same round trip read on its side.
    EXPECT_GT(last.at("received"), 500);
    ASSERT_GE(rtpbin.rttMs.size(), 2u);
    const double bSmallest = Smallest(rtpbin.rttMs);
    EXPECT_GE(bSmallest, 2 * kDelayMs - 1);
    EXPECT_LE(bSmallest, 2 * kDelayMs + 5);
    EXPECT_NEAR(aSmallest, bSmallest, 5);
  } else {
    // With no SR of rtpbin's, it has no round trip to read, nor we a
    // stream to report on.
    EXPECT_EQ(last.at("received"), 0);
    EXPECT_TRUE(rtpbin.rttMs.empty());
  }
  if (!HasFailure()) std::filesystem::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(Pipelines, RtpbinPeer,
                         ::testing::Values(RtpbinCase{"both_ways", kBothWays, true},
                                           RtpbinCase{"receive_only", kReceiveOnly, false}),
                         [](const ::testing::TestParamInfo<RtpbinCase>& info) {
                           return info.param.name;
                         });

// ffmpeg streaming a file to linkctl (docs/rtcp.md "Peers"), in the clear
// and with the key (SRTP and SRTCP): its RTP muxer sends an SR with SDES as
// it starts and about every 5 s, and with -rtpflags send_bye a BYE as it
// ends. linkctl takes every one (the first before its stream is locked, from
// the host it sends to), and the BYE ends the stream at once. ffmpeg reads
// no reports, and as a receiver sends none (docs/rtcp.md), so this is the
// one way ffmpeg talks RTCP with linkctl.
class FfmpegSenderPeer : public ::testing::TestWithParam<bool> {};

TEST_P(FfmpegSenderPeer, ItsSenderReportsAndItsByeAreTaken) {
  const std::string ffmpeg = FindProgram("ffmpeg");
  if (ffmpeg.empty() ||
      std::system((ffmpeg + " -hide_banner -h encoder=libopus >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "ffmpeg with libopus is not installed";
  }
  const bool keyed = GetParam();
  PairRun run;
  run.directory = MakeTempDirectory();
  run.capturePath = run.directory + "/tone.wav";
  ASSERT_TRUE(WriteToneWav(run.capturePath, 440, 8000, 10));
  // ffmpeg's RTCP goes from the port after its RTP port.
  run.aPort = FreePortPair();
  run.bPort = FreePortPair();
  ASSERT_NE(run.aPort, 0);
  ASSERT_NE(run.bPort, 0);
  std::vector<std::string> words = {ffmpeg,      "-nostdin",
                                    "-loglevel", "error",
                                    "-re",       "-i",
                                    "{capture}", "-t",
                                    "7",         "-ac",
                                    "1",         "-ar",
                                    "48000",     "-c:a",
                                    "libopus",   "-b:a",
                                    "32k",       "-frame_duration",
                                    "20",        "-payload_type",
                                    "111",       "-rtpflags",
                                    "send_bye",  "-f",
                                    "rtp"};
  const std::string key = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk";  // 30 bytes in base64
  if (keyed) {
    const std::string path = run.directory + "/key";
    std::ofstream(path) << key << "\n";
    chmod(path.c_str(), 0600);
    run.bEnvironment = {"AUDIOLINK_SRTP_KEY_FILE=" + path};
    for (const char* word : {"-srtp_out_suite", "AES_CM_128_HMAC_SHA1_80", "-srtp_out_params"}) {
      words.push_back(word);
    }
    words.push_back(key);
  }
  words.push_back(std::string(keyed ? "srtp" : "rtp") + "://127.0.0.1:{bPort}?localport={aPort}");
  run.aProgram = words;
  run.runMs = 9000;
  ASSERT_TRUE(RunPair(&run));
  EXPECT_EQ(run.bExit, 0);
  std::printf("(linkctl: received %.0f, rtcp received %.0f refused %.0f, bye %.0f)\n",
              run.bStats["received"], run.bStats["rtcp_received"], run.bStats["rtcp_refused"],
              run.bStats["bye"]);
  EXPECT_GT(run.bStats["received"], 250) << ReadFile(run.directory + "/a.stderr");
  EXPECT_EQ(run.bStats["unauthentic"], 0);
  // At 0 s and about 5 s, and the BYE's compound at 7 s.
  EXPECT_GE(run.bStats["rtcp_received"], 2);
  EXPECT_EQ(run.bStats["rtcp_refused"], 0);
  EXPECT_EQ(run.bStats["bye"], 1);
  if (!HasFailure()) std::filesystem::remove_all(run.directory);
}

INSTANTIATE_TEST_SUITE_P(Protection, FfmpegSenderPeer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "srtp" : "clear";
                         });

}  // namespace
