// The component's virtual-time tests on its Windows link core
// (tests/audiolink-windows/audiolink_sim.exe), run under Wine: every case
// the Linux build's audiolink_virtual_time_tests has, but those that
// measure echo cancellation and noise suppression (not in the Windows
// build), plus the Windows cases that check their absence, the devices
// the Windows build has, its own WAV files and the raw devices on regular
// files (the Linux unit tests' cases); each must pass.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "case_runner.h"
#include "child_process.h"
#include "wine_machine.h"

namespace {

constexpr int kListTimeoutMs = 60000;
constexpr int kRunTimeoutMs = 540000;

// The suites of tests/sim/echo_test.cpp, which the Windows program leaves
// out, and those it has of its own (tests/audiolink-windows/): the voice
// path without processing, and the devices it has.
const std::set<std::string> kEchoSuites = {"Rooms/EchoReturnLoss", "Bursts/EchoBurstyCapture",
                                           "Cases/EchoDoubleTalk", "Stamps/EchoReferenceMoves",
                                           "EchoToneSyllables",    "NoiseSuppression"};
const std::set<std::string> kWindowsSuites = {"Settings/VoiceAbsent", "WindowsDevices",
                                              "Names/RefusedName",    "WindowsWavFiles",
                                              "RawPlayback",          "RawCaptureFile"};

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> environment = WineEnvironment("unregistered");
  environment.insert(environment.end(), extra.begin(), extra.end());
  return environment;
}

ChildResult RunUnderWine(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& extra, int timeoutMs) {
  std::vector<std::string> line = {WINE_ENV, WINE_PROGRAM, AUDIOLINK_SIM_EXE};
  line.insert(line.end(), arguments.begin(), arguments.end());
  ChildProcess program(line, Environment(extra));
  return program.Finish("", timeoutMs);
}

struct CaseName {
  std::string suite;
  std::string test;
  bool operator<(const CaseName& other) const {
    return suite != other.suite ? suite < other.suite : test < other.test;
  }
  bool operator==(const CaseName& other) const {
    return suite == other.suite && test == other.test;
  }
};

// googletest's --gtest_list_tests: "Suite." lines, then "  Test" lines
// (with "  # GetParam() = ..." after a parameterized one's name).
std::set<CaseName> ParseList(const std::string& text) {
  std::set<CaseName> cases;
  std::istringstream lines(text);
  std::string line, suite;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] != ' ') {
      suite = line.substr(0, line.find('.'));
      continue;
    }
    const size_t begin = line.find_first_not_of(' ');
    const size_t end = line.find_first_of(" #", begin);
    cases.insert({suite, line.substr(begin, end == std::string::npos ? end : end - begin)});
  }
  return cases;
}

std::string Names(const std::set<CaseName>& cases) {
  std::string text;
  for (const CaseName& c : cases) text += " " + c.suite + "." + c.test;
  return text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(AudioLinkSimWindows, RunsEveryLinuxCaseButTheEchoOnes) {
  ASSERT_TRUE(std::filesystem::exists(AUDIOLINK_SIM_EXE)) << AUDIOLINK_SIM_EXE << " is missing";
  if (!MachineRuns32BitCode()) GTEST_SKIP() << kNo32BitCode;
  ChildProcess linuxTests({LINUX_SIM_TESTS, "--gtest_list_tests"}, InheritedEnvironment());
  const ChildResult linuxList = linuxTests.Finish("", kListTimeoutMs);
  ASSERT_EQ(linuxList.status, 0) << linuxList.err;
  const ChildResult windowsList = RunUnderWine({"--gtest_list_tests"}, {}, kListTimeoutMs);
  ASSERT_FALSE(windowsList.timedOut);
  ASSERT_EQ(windowsList.status, 0) << windowsList.err;

  std::set<CaseName> expected;
  for (const CaseName& c : ParseList(linuxList.out)) {
    if (kEchoSuites.count(c.suite) == 0) expected.insert(c);
  }
  std::set<CaseName> windows = ParseList(windowsList.out);
  std::set<std::string> windowsSuites;
  for (auto it = windows.begin(); it != windows.end();) {
    if (kWindowsSuites.count(it->suite) != 0) {
      windowsSuites.insert(it->suite);
      it = windows.erase(it);
    } else {
      ++it;
    }
  }
  EXPECT_EQ(windowsSuites, kWindowsSuites) << windowsList.out;
  std::set<CaseName> missing, extra;
  std::set_difference(expected.begin(), expected.end(), windows.begin(), windows.end(),
                      std::inserter(missing, missing.end()));
  std::set_difference(windows.begin(), windows.end(), expected.begin(), expected.end(),
                      std::inserter(extra, extra.end()));
  EXPECT_TRUE(missing.empty()) << "not run on Windows:" << Names(missing);
  EXPECT_TRUE(extra.empty()) << "on Windows only:" << Names(extra);
  // The whole of the component's virtual-time suite, not a few cases.
  EXPECT_GT(expected.size(), 20u);
}

// Every case passes on the Windows link core; the log says once per Open
// that the voice processing is not there.
TEST(AudioLinkSimWindows, EveryCasePassesUnderWine) {
  ASSERT_TRUE(std::filesystem::exists(AUDIOLINK_SIM_EXE)) << AUDIOLINK_SIM_EXE << " is missing";
  if (!MachineRuns32BitCode()) GTEST_SKIP() << kNo32BitCode;
  const ChildResult list = RunUnderWine({"--gtest_list_tests"}, {}, kListTimeoutMs);
  ASSERT_EQ(list.status, 0) << list.err;
  const size_t count = ParseList(list.out).size();
  ASSERT_GT(count, 0u);

  char pattern[] = "/tmp/linkctl-sim-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string log = folder + "/audiolink.log";
  const ChildResult run =
      RunUnderWine({"--gtest_brief=1"}, {"AUDIOLINK_LOG=" + WindowsPath(log)}, kRunTimeoutMs);
  const std::string logged = ReadFile(log);
  std::filesystem::remove_all(folder);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] " + std::to_string(count) + " tests."), std::string::npos)
      << run.out;
  EXPECT_NE(logged.find("echo cancellation, noise suppression and gain control are not in this "
                        "build; AUDIOLINK_AEC, AUDIOLINK_NS and AUDIOLINK_AGC are taken and "
                        "ignored"),
            std::string::npos)
      << logged.substr(0, 2000);
}

}  // namespace
