// The AudioLink component for Windows (linkctl-audiolink.dll) under Wine:
// registered by regsvr32 for the machine and for the user, and driven by
// linkctl.exe against the Linux build's linkctl over loopback, a tone each
// way through WAV files at level and pitch, in the clear and with SRTP on
// one key, the volume word heard; a wrong key heard as nothing and counted
// at both ends. The stats, log and SDP files are named by Windows
// paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "case_runner.h"
#include "child_process.h"
#include "contract/audio_link.h"
#include "link_process.h"
#include "pair_relay.h"
#include "wav_tools.h"
#include "wine_machine.h"

namespace {

constexpr int kRunTimeoutMs = 120000;

std::string ClassText() {
  const CLSID& c = CLSID_AudioLink;
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(c.Data1), c.Data2, c.Data3, c.Data4[0], c.Data4[1],
                c.Data4[2], c.Data4[3], c.Data4[4], c.Data4[5], c.Data4[6], c.Data4[7]);
  return text;
}

// A Windows program of the prefix (regsvr32, reg, ...) run to its end.
ChildResult RunInPrefix(const std::string& prefix, std::vector<std::string> words) {
  words.insert(words.begin(), {WINE_ENV, WINE_PROGRAM});
  ChildProcess program(words, WineEnvironment(prefix));
  return program.Finish("", kRunTimeoutMs);
}

// The server the class key under root (HKLM or HKCU) names, read by Wine's
// own reg; empty when there is no such key.
std::string RegisteredServer(const std::string& prefix, const std::string& root) {
  const ChildResult query = RunInPrefix(
      prefix, {"reg", "query",
               root + "\\Software\\Classes\\CLSID\\" + ClassText() + "\\InprocServer32", "/ve"});
  const size_t type = query.out.find("REG_SZ");
  if (query.status != 0 || type == std::string::npos) return {};
  const size_t begin = query.out.find_first_not_of(' ', type + 6);
  const size_t end = query.out.find_first_of("\r\n", begin);
  return query.out.substr(begin, end - begin);
}

// linkctl.exe started and closed with null devices: 0 when the class was
// created and ran.
int StartAndClose(const std::string& prefix, const std::string& directory) {
  const int port = FreePortPair();
  std::vector<std::string> environment = WineEnvironment(prefix);
  environment.insert(environment.end(), {"AUDIOLINK_CAPTURE=null", "AUDIOLINK_PLAYBACK=null",
                                         "AUDIOLINK_LOG=" + WindowsPath(directory + "/start.log")});
  ChildProcess program({WINE_ENV, WINE_PROGRAM, LINKCTL_EXE, "50", "50", std::to_string(port),
                        "127.0.0.1:" + std::to_string(port)},
                       environment);
  return program.Finish("close\n", kRunTimeoutMs).status;
}

bool Usable() {
  if (!std::filesystem::exists(AUDIOLINK_DLL)) {
    ADD_FAILURE() << AUDIOLINK_DLL << " is missing (the Windows build had no Opus?)";
    return false;
  }
  return true;
}

// regsvr32 for the machine (what an administrator runs), and /n /i:user for
// the user alone; unregistering takes away only our own registration.
TEST(WindowsAudioLink, RegistersForTheMachineAndForTheUser) {
  if (!Usable()) return;
  if (!MachineRuns32BitCode()) GTEST_SKIP() << kNo32BitCode;
  const std::string prefix = "registration";
  const std::string dll = WindowsPath(AUDIOLINK_DLL);
  const std::string directory = MakeTempDirectory();

  EXPECT_EQ(RunInPrefix(prefix, {"regsvr32", "/s", dll}).status, 0);
  EXPECT_EQ(RegisteredServer(prefix, "HKLM"), dll);
  // The class is ours now: the program creates and drives it.
  EXPECT_EQ(StartAndClose(prefix, directory), 0);
  EXPECT_NE(ReadFile(directory + "/start.log").find("closed"), std::string::npos);
  EXPECT_EQ(RunInPrefix(prefix, {"regsvr32", "/s", "/u", dll}).status, 0);
  EXPECT_EQ(RegisteredServer(prefix, "HKLM"), "");

  // For the user: the key under HKEY_CURRENT_USER alone. (Wine's COM reads
  // only the machine's classes, so the program is not run on it here.)
  EXPECT_EQ(RunInPrefix(prefix, {"regsvr32", "/s", "/n", "/i:user", dll}).status, 0);
  EXPECT_EQ(RegisteredServer(prefix, "HKCU"), dll);
  EXPECT_EQ(RegisteredServer(prefix, "HKLM"), "");
  EXPECT_EQ(RunInPrefix(prefix, {"regsvr32", "/s", "/u", "/n", "/i:user", dll}).status, 0);
  EXPECT_EQ(RegisteredServer(prefix, "HKCU"), "");
  // A scope DllInstall does not know is refused.
  EXPECT_NE(RunInPrefix(prefix, {"regsvr32", "/s", "/n", "/i:everyone", dll}).status, 0);

  // Another server registered for the class since stays registered.
  const std::string other = "Z:\\elsewhere\\other-audiolink.dll";
  const std::string key = "HKLM\\Software\\Classes\\CLSID\\" + ClassText() + "\\InprocServer32";
  ASSERT_EQ(RunInPrefix(prefix, {"reg", "add", key, "/ve", "/d", other, "/f"}).status, 0);
  EXPECT_EQ(RunInPrefix(prefix, {"regsvr32", "/s", "/u", dll}).status, 0);
  EXPECT_EQ(RegisteredServer(prefix, "HKLM"), other);
  RunInPrefix(prefix, {"reg", "delete", "HKLM\\Software\\Classes\\CLSID\\" + ClassText(), "/f"});
  if (!HasFailure()) std::filesystem::remove_all(directory);
}

struct EndsCase {
  const char* name;
  bool linuxKeyed;
  bool windowsKeyed;
  bool windowsKeyWrong;
};

constexpr int kRate = 48000;
constexpr double kAmplitude = 8000;

// The whole second of samples where the tone at hertz is loudest: where
// the stream ran, whenever the other end came up.
size_t LoudestSecond(const std::vector<int16_t>& samples, double hertz) {
  size_t best = 0;
  double bestLevel = -1;
  for (size_t at = 0; at + kRate <= samples.size(); at += kRate / 4) {
    const double level = ToneAmplitude(samples, at, kRate, hertz);
    if (level > bestLevel) bestLevel = level, best = at;
  }
  return best;
}

double Db(double level, double reference) {
  return 20 * std::log10(std::max(level, 1.0) / reference);
}

class WindowsAndLinuxEnds : public testing::TestWithParam<EndsCase> {};

// A Windows end (linkctl.exe and the component, in the prefix where it is
// registered) and a Linux end over loopback, about seven seconds, each
// sending its tone from a WAV file (Windows 600 Hz, Linux 440 Hz) and
// playing the other's into one. With one key or none each hears the
// other's tone at its level and pitch, and the Windows end's speaker
// volume, lowered by its word half way, lowers what it plays from then on;
// with another key each counts the other's packets as unauthentic and
// plays nothing.
TEST_P(WindowsAndLinuxEnds, EachHearsTheOther) {
  if (!Usable()) return;
  if (!MachineRuns32BitCode()) GTEST_SKIP() << kNo32BitCode;
  const EndsCase& c = GetParam();
  const std::string directory = MakeTempDirectory();
  const int linuxPort = FreePortPair();
  const int windowsPort = FreePortPair();
  ASSERT_NE(linuxPort, 0);
  ASSERT_NE(windowsPort, 0);
  ASSERT_NE(linuxPort, windowsPort);
  ASSERT_TRUE(WriteToneWav(directory + "/linux-440.wav", 440, kAmplitude, 30));
  ASSERT_TRUE(WriteToneWav(directory + "/windows-600.wav", 600, kAmplitude, 30));

  // 30 bytes of key and salt in base64, the owner's only.
  const auto writeKey = [&](const std::string& name, const std::string& text) {
    const std::string path = directory + "/" + name;
    std::ofstream(path) << text << "\n";
    chmod(path.c_str(), 0600);
    return path;
  };
  const std::string key = writeKey("key", "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk");
  const std::string otherKey = writeKey("other-key", "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXpBQkNE");

  std::vector<std::string> linuxEnvironment = {
      "AUDIOLINK_CAPTURE=file:" + directory + "/linux-440.wav",
      "AUDIOLINK_PLAYBACK=file:" + directory + "/linux-out.wav", "AUDIOLINK_AEC=off",
      "AUDIOLINK_NS=off", "AUDIOLINK_STATS=" + directory + "/linux.stats"};
  if (c.linuxKeyed) linuxEnvironment.push_back("AUDIOLINK_SRTP_KEY_FILE=" + key);
  LinkProcess linuxEnd;
  ASSERT_TRUE(StartLink(50, 50, linuxPort, "127.0.0.1:" + std::to_string(windowsPort),
                        linuxEnvironment, directory, "linux", &linuxEnd));
  ASSERT_TRUE(AwaitStarted(&linuxEnd, 20000));

  std::vector<std::string> windowsEnvironment = WineEnvironment("audiolink");
  windowsEnvironment.insert(
      windowsEnvironment.end(),
      {"AUDIOLINK_CAPTURE=file:" + WindowsPath(directory + "/windows-600.wav"),
       "AUDIOLINK_PLAYBACK=file:" + WindowsPath(directory + "/windows-out.wav"),
       "AUDIOLINK_STATS=" + WindowsPath(directory + "/windows.stats"),
       "AUDIOLINK_LOG=" + WindowsPath(directory + "/windows.log"),
       "AUDIOLINK_SDP=" + WindowsPath(directory + "/windows.sdp")});
  if (c.windowsKeyed) {
    windowsEnvironment.push_back("AUDIOLINK_SRTP_KEY_FILE=" +
                                 WindowsPath(c.windowsKeyWrong ? otherKey : key));
  }
  ChildProcess windowsEnd({WINE_ENV, WINE_PROGRAM, LINKCTL_EXE, "50", "50",
                           std::to_string(windowsPort), "127.0.0.1:" + std::to_string(linuxPort)},
                          windowsEnvironment);
  // The answer comes once the start sequence is done: both ways run.
  windowsEnd.Send("GetSpeakerVolume\n");
  ASSERT_EQ(windowsEnd.Expect(3, 60000), "50\r") << "the Windows end did not start";
  SleepMs(3500);
  windowsEnd.Send("SetSpeakerVolume 25\n");
  SleepMs(3500);
  const ChildResult windowsRun = windowsEnd.Finish("close\n", kRunTimeoutMs);
  SendWord(&linuxEnd, "close");
  EXPECT_EQ(FinishLink(&linuxEnd, 10000), 0);
  EXPECT_EQ(windowsRun.status, 0) << windowsRun.err;

  const std::string windowsLog = ReadFile(directory + "/windows.log");
  EXPECT_NE(windowsLog.find(c.windowsKeyed ? ", SRTP," : ", in the clear,"), std::string::npos)
      << windowsLog;
  // The SDP file describes what the Windows end sends: to the Linux end's
  // port, keyed as the end is.
  const std::string sdp = ReadFile(directory + "/windows.sdp");
  EXPECT_NE(sdp.find("m=audio " + std::to_string(linuxPort) +
                     (c.windowsKeyed ? " RTP/SAVP" : " RTP/AVP")),
            std::string::npos)
      << sdp;
  EXPECT_EQ(sdp.find("a=crypto:") != std::string::npos, c.windowsKeyed) << sdp;
  const auto windowsStats = LastStats(directory + "/windows.stats");
  const auto linuxStats = LastStats(directory + "/linux.stats");
  ASSERT_FALSE(windowsStats.empty());
  ASSERT_FALSE(linuxStats.empty());
  // Written by our own WAV writer on Windows, read here by libsndfile; and
  // the other way.
  const std::vector<int16_t> windowsHeard = ReadWav(directory + "/windows-out.wav");
  const std::vector<int16_t> linuxHeard = ReadWav(directory + "/linux-out.wav");
  ASSERT_GE(windowsHeard.size(), size_t{5 * kRate});
  ASSERT_GE(linuxHeard.size(), size_t{5 * kRate});
  std::printf(
      "%s: Windows sent %.0f received %.0f unauthentic %.0f; Linux sent %.0f "
      "received %.0f unauthentic %.0f\n",
      c.name, windowsStats.at("sent"), windowsStats.at("received"), windowsStats.at("unauthentic"),
      linuxStats.at("sent"), linuxStats.at("received"), linuxStats.at("unauthentic"));
  EXPECT_GE(windowsStats.at("sent"), 150);
  EXPECT_GE(linuxStats.at("sent"), 150);
  if (c.windowsKeyWrong) {
    EXPECT_EQ(windowsStats.at("received"), 0);
    EXPECT_EQ(linuxStats.at("received"), 0);
    EXPECT_GE(windowsStats.at("unauthentic"), 150);
    EXPECT_GE(linuxStats.at("unauthentic"), 150);
    EXPECT_LT(Rms(windowsHeard, 0, windowsHeard.size()), 30);
    EXPECT_LT(Rms(linuxHeard, 0, linuxHeard.size()), 30);
    if (!HasFailure()) std::filesystem::remove_all(directory);
    return;
  }
  EXPECT_GE(windowsStats.at("received"), 150);
  EXPECT_GE(linuxStats.at("received"), 150);
  EXPECT_EQ(windowsStats.at("unauthentic"), 0);
  EXPECT_EQ(linuxStats.at("unauthentic"), 0);

  // The Windows end's tone, heard on Linux at its level and pitch.
  const size_t linuxBest = LoudestSecond(linuxHeard, 600);
  const double linuxLevel = ToneAmplitude(linuxHeard, linuxBest, kRate, 600);
  const double linuxPitch = ToneFrequency(linuxHeard, linuxBest, kRate, 600);
  // The Linux end's tone on Windows: at full volume from its first second
  // on, a quarter (-12 dB) in its last second and a half, after the word.
  // Before the word, the median quarter second of [1 s, 3 s): a stall at
  // the start once left a gap of a fifth of a second there (one quarter
  // second at -2.3 dB, the whole second at -1.8).
  const size_t lastSpan = kRate * 3 / 2;
  std::vector<double> earlyQuarters;
  for (size_t at = kRate; at + kRate / 4 <= 3 * kRate; at += kRate / 4) {
    earlyQuarters.push_back(ToneAmplitude(windowsHeard, at, kRate / 4, 440));
  }
  std::nth_element(earlyQuarters.begin(), earlyQuarters.begin() + earlyQuarters.size() / 2,
                   earlyQuarters.end());
  const double windowsLevel = earlyQuarters[earlyQuarters.size() / 2];
  const double windowsPitch = ToneFrequency(windowsHeard, kRate, kRate, 440);
  // The playback file runs on in silence until the device is closed, which
  // a slow close makes late: the span is taken before the tone's end. And it
  // is judged by its loudest quarter second, as a stall of either process
  // can leave a gap in what is played, which is not what this measures.
  size_t windowsToneEnd = windowsHeard.size();
  while (windowsToneEnd >= kRate / 4 && ToneAmplitude(windowsHeard, windowsToneEnd - kRate / 4,
                                                      kRate / 4, 440) < kAmplitude / 100) {
    windowsToneEnd -= kRate / 4;
  }
  ASSERT_GE(windowsToneEnd, lastSpan + kRate * 3 / 2) << "the tone on Windows ended early";
  const size_t windowsLastAt = windowsToneEnd - lastSpan - kRate / 4;
  double windowsLater = 0;
  std::string laterBlocks;
  for (size_t at = windowsLastAt; at + kRate / 4 <= windowsLastAt + lastSpan; at += kRate / 4) {
    const double level = ToneAmplitude(windowsHeard, at, kRate / 4, 440);
    windowsLater = std::max(windowsLater, level);
    laterBlocks += " " + std::to_string(static_cast<int>(std::lround(Db(level, kAmplitude))));
  }
  std::printf(
      "%s: on Linux %.1f dB at %.2f Hz; on Windows %.1f dB at %.2f Hz, then %.1f dB "
      "(quarter seconds:%s)\n",
      c.name, Db(linuxLevel, kAmplitude), linuxPitch, Db(windowsLevel, kAmplitude), windowsPitch,
      Db(windowsLater, kAmplitude), laterBlocks.c_str());
  EXPECT_NEAR(Db(linuxLevel, kAmplitude), 0, 1);
  EXPECT_NEAR(linuxPitch, 600, 2);
  EXPECT_NEAR(Db(windowsLevel, kAmplitude), 0, 1);
  EXPECT_NEAR(windowsPitch, 440, 2);
  EXPECT_NEAR(Db(windowsLater, kAmplitude), -12, 1.5);
  if (!HasFailure()) std::filesystem::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(Keys, WindowsAndLinuxEnds,
                         testing::Values(EndsCase{"clear", false, false, false},
                                         EndsCase{"srtp", true, true, false},
                                         EndsCase{"wrong_key", true, true, true}),
                         [](const testing::TestParamInfo<EndsCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
