// SRTP between real programs on loopback: GStreamer's srtpenc sending to
// linkctl, ffmpeg receiving linkctl's stream from the SDP file it wrote,
// and two linkctl programs finding each other's port by authentication.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pair.h"
#include "wav_tools.h"

namespace {

constexpr double kTone = 440;
constexpr double kAmplitude = 8000;

// 30 bytes of key and salt as linkctl's key file holds them (40 base64
// characters, which need no padding) and as GStreamer takes them (hex).
constexpr std::string_view kBase64 =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
std::string KeyText(int seed) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += kBase64[static_cast<size_t>(seed * 13 + i * 29) % 64];
  return text;
}
std::string KeyHex(const std::string& text) {
  std::string hex;
  uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    bits = bits << 6 | static_cast<uint32_t>(kBase64.find(c));
    for (held += 6; held >= 4; held -= 4) hex += "0123456789abcdef"[bits >> (held - 4) & 15];
  }
  return hex;
}

bool HasElements(std::initializer_list<const char*> elements) {
  const std::string inspect = FindProgram("gst-inspect-1.0");
  if (FindProgram("gst-launch-1.0").empty() || inspect.empty()) return false;
  for (const char* element : elements) {
    if (std::system((inspect + " " + element + " >/dev/null 2>&1").c_str()) != 0) return false;
  }
  return true;
}

// The median of the tone's level in 25 ms windows of samples [begin, end).
double MedianLevel(const std::vector<int16_t>& samples, size_t begin, size_t end) {
  if (end > samples.size()) end = samples.size();
  if (end <= begin) return 0;
  const std::vector<int16_t> span(samples.begin() + static_cast<long>(begin),
                                  samples.begin() + static_cast<long>(end));
  std::vector<double> levels = ToneLevels(span, kTone, kRate / 40);
  if (levels.empty()) return 0;
  std::nth_element(levels.begin(), levels.begin() + static_cast<long>(levels.size() / 2),
                   levels.end());
  return levels[levels.size() / 2];
}

class SrtpLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_.directory = MakeTempDirectory();
    run_.capturePath = run_.directory + "/tone.wav";
    ASSERT_TRUE(WriteToneWav(run_.capturePath, kTone, kAmplitude, 20));
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(run_.directory);
  }
  // A key file of the owner's only, named as the environment names it.
  std::string KeyFile(const std::string& name, const std::string& text) {
    const std::string path = run_.directory + "/" + name;
    std::ofstream(path) << text << "\n";
    chmod(path.c_str(), 0600);
    return "AUDIOLINK_SRTP_KEY_FILE=" + path;
  }
  PairRun run_;
};

// GStreamer (opusenc frame-size=20 ! rtpopuspay pt=111 ! srtpenc with the
// key in hex) sends the tone to linkctl: heard at its level with the same
// key, nothing but silence with another (no noise from ciphertext played
// as Opus), every packet then counted as unauthentic.
class GStreamerSrtpTest : public SrtpLinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GStreamerSrtpTest, HeardOnlyWithTheSameKey) {
  if (!HasElements({"opusenc", "rtpopuspay", "srtpenc"})) {
    GTEST_SKIP() << "GStreamer with its Opus, RTP and SRTP elements is not installed";
  }
  const bool sameKey = GetParam();
  const std::string key = KeyText(1);
  run_.bEnvironment = {KeyFile("key", key)};
  std::istringstream pipeline(
      "-q filesrc location={capture} ! wavparse ! audioconvert ! audioresample ! "
      "audio/x-raw,rate=48000,channels=1 ! opusenc frame-size=20 ! rtpopuspay pt=111 ! "
      "srtpenc key=" +
      KeyHex(sameKey ? key : KeyText(2)) +
      " rtp-cipher=aes-128-icm rtp-auth=hmac-sha1-80 rtcp-cipher=aes-128-icm "
      "rtcp-auth=hmac-sha1-80 ! udpsink host=127.0.0.1 port={bPort} bind-port={aPort}");
  run_.aProgram = {FindProgram("gst-launch-1.0")};
  for (std::string word; pipeline >> word;) run_.aProgram.push_back(word);
  run_.runMs = 4000;
  ASSERT_TRUE(RunPair(&run_));
  EXPECT_EQ(run_.bExit, 0);
  EXPECT_EQ(run_.bError, "");
  ASSERT_FALSE(run_.output.empty());
  EXPECT_EQ(run_.bStats["stranger"], 0);
  if (sameKey) {
    const double level = LevelBetween(run_, kTone, 1.0, 3.5);
    std::printf("(level %.0f, %.2f dB; received %.0f)\n", level,
                20 * std::log10(std::max(level, 1.0) / kAmplitude), run_.bStats["received"]);
    EXPECT_NEAR(20 * std::log10(std::max(level, 1.0) / kAmplitude), 0, 1.0) << level;
    EXPECT_GT(run_.bStats["received"], 100);
    EXPECT_EQ(run_.bStats["unauthentic"], 0);
    EXPECT_EQ(run_.bStats["junk"], 0);
  } else {
    EXPECT_LT(PeakLevelBetween(run_, kTone, 0.5, 3.5), 5);
    const size_t begin = OutputIndex(run_, 0.5);
    EXPECT_EQ(Rms(run_.output, begin, OutputIndex(run_, 3.5) - begin), 0) << "noise was played";
    EXPECT_EQ(run_.bStats["received"], 0);
    EXPECT_GT(run_.bStats["unauthentic"], 100);
    std::printf("(unauthentic %.0f)\n", run_.bStats["unauthentic"]);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, GStreamerSrtpTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "same_key" : "another_key";
                         });

// Two free ports, port and port + 1 (ffmpeg takes the next one for RTCP).
int FreePortPair() {
  for (int i = 0; i < 50; ++i) {
    const int port = FreePort();
    if (port > 0 && port < 65535 && port % 2 == 0) {
      // FreePort hands out what the kernel gave; ask for the next one too.
      const int fd = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port + 1));
      const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(fd);
      if (free) return port;
    }
  }
  return 0;
}

// linkctl sends the tone to a port where ffmpeg, given only the SDP file
// linkctl wrote, receives it: decoded to a WAV at the tone's level, with the
// key (RTP/SAVP and its a=crypto line) and in the clear (RTP/AVP).
class FfmpegSdpTest : public SrtpLinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FfmpegSdpTest, ReceivesTheStreamFromTheSdpFileAlone) {
  const std::string ffmpeg = FindProgram("ffmpeg");
  if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed";
  const bool keyed = GetParam();
  const int port = FreePortPair();
  ASSERT_NE(port, 0);
  const std::string sdp = run_.directory + "/a.sdp";
  // A steady tone, which noise suppression would take for noise.
  std::vector<std::string> environment = {"AUDIOLINK_CAPTURE=file:" + run_.capturePath,
                                          "AUDIOLINK_PLAYBACK=null", "AUDIOLINK_SDP=" + sdp,
                                          "AUDIOLINK_AEC=off", "AUDIOLINK_NS=off"};
  if (keyed) environment.push_back(KeyFile("key", KeyText(3)));
  LinkProcess a, reader;
  ASSERT_TRUE(StartLink(50, 50, FreePort(), "127.0.0.1:" + std::to_string(port), environment,
                        run_.directory, "a", &a));
  ASSERT_TRUE(AwaitStarted(&a, 20000));
  const std::string text = ReadFile(sdp);
  EXPECT_NE(text.find(keyed ? " RTP/SAVP 111" : " RTP/AVP 111"), std::string::npos) << text;
  EXPECT_EQ(text.find("a=crypto") != std::string::npos, keyed) << text;
  const std::string wav = run_.directory + "/ffmpeg.wav";
  ASSERT_TRUE(StartProgram(
      {ffmpeg, "-nostdin", "-loglevel", "error", "-protocol_whitelist", "file,udp,rtp,srtp,crypto",
       "-i", sdp, "-t", "3", "-ar", "48000", "-ac", "1", "-y", wav},
      {}, run_.directory, "ffmpeg", &reader));
  // ffmpeg ends by itself after 3 s of audio; it is killed after 15 s.
  const int readerExit = FinishLink(&reader, 15000);
  SendWord(&a, "close");
  EXPECT_EQ(FinishLink(&a, 5000), 0);
  EXPECT_EQ(readerExit, 0) << ReadFile(reader.errorPath);
  const std::vector<int16_t> heard = ReadWav(wav);
  ASSERT_GE(heard.size(), static_cast<size_t>(2 * kRate)) << ReadFile(reader.errorPath);
  const double level = MedianLevel(heard, kRate / 2, heard.size() - kRate / 4);
  std::printf("(ffmpeg wrote %.2f s, level %.0f, %.2f dB)\n",
              static_cast<double>(heard.size()) / kRate, level,
              20 * std::log10(std::max(level, 1.0) / kAmplitude));
  EXPECT_NEAR(20 * std::log10(std::max(level, 1.0) / kAmplitude), 0, 1.0) << level;
}

INSTANTIATE_TEST_SUITE_P(Profiles, FfmpegSdpTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "srtp" : "clear";
                         });

// With the key, B's target names A's address but not the port A sends
// from: B still takes A's stream (authenticated, from the target's
// address), and B's packets follow A's real port, so A hears B.
TEST_F(SrtpLinkTest, PeersWithTheKeyFindEachOtherFromAnyPort) {
  const std::string key = KeyFile("key", KeyText(4));
  run_.aEnvironment = {key};
  run_.bEnvironment = {key};
  run_.aPort = FreePort();
  run_.bPort = FreePort();
  run_.bTarget = "127.0.0.1:" + std::to_string(FreePort());  // nobody there
  run_.runMs = 3000;
  ASSERT_TRUE(RunPair(&run_));
  EXPECT_EQ(run_.aExit, 0);
  EXPECT_EQ(run_.bExit, 0);
  EXPECT_EQ(run_.aError, "");
  EXPECT_EQ(run_.bError, "");
  const double level = LevelBetween(run_, kTone, 0.8, 2.5);
  std::printf("(B's level %.0f; A received %.0f)\n", level, run_.aStats["received"]);
  EXPECT_NEAR(20 * std::log10(std::max(level, 1.0) / kAmplitude), 0, 1.0) << level;
  EXPECT_EQ(run_.bStats["stranger"], 0);
  EXPECT_EQ(run_.bStats["unauthentic"], 0);
  // B sends from its start; once it has heard A, to A's port.
  EXPECT_GT(run_.aStats["received"], 50) << "B's packets did not follow A's port";
  EXPECT_EQ(run_.aStats["unauthentic"], 0);
}

}  // namespace
