/*
 * Drives a linkctl child process through one case and checks the result with GoogleTest. RunCase
 * builds the command and environment from a Launcher plus the case, plays the dialog exchanges
 * while standard input stays open, then hands over the remaining input and collects the output,
 * the status and the recorder's log from a fresh scratch directory. ExpectCaseOutcome compares all
 * of these, escaping bytes through Visible and splitting the log into operations (OperationLines)
 * and object lifetime (LifetimeFault).
 */
#include "case_runner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {
// Time limits in milliseconds: one for each dialog answer, and one for the whole run after the
// last exchange.
constexpr int kAnswerTimeoutMs = 10000;
constexpr int kRunTimeoutMs = 60000;

// Shows control bytes, so that a wrong "\r" or a missing byte is visible.
std::string Visible(const std::string& bytes) {
  std::string shown;
  for (unsigned char c : bytes) {
    // A backslash is escaped too, so a literal "\x0D" in the text can't be mistaken for a carriage
    // return; "70\r" shows as "70\x0D".
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      shown += code;
    }
  }
  return shown;
}
}  // namespace

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path, std::ios::binary);
  std::string line;
  while (std::getline(file, line)) lines.push_back(line);
  return lines;
}

std::string MakeScratchDirectory() {
  const char* base = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string pattern =
      std::string(base != nullptr && *base ? base : "/tmp") + "/linkctl-test-XXXXXX";
  std::vector<char> path(pattern.begin(), pattern.end());
  path.push_back('\0');
  // mkdtemp rewrites the XXXXXX in place, hence the NUL-terminated mutable copy; when it fails,
  // the shared /tmp itself is returned rather than a new directory.
  if (mkdtemp(path.data()) == nullptr) return "/tmp";
  return path.data();
}

std::vector<std::string> InheritedEnvironment() {
  std::vector<std::string> kept;
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR"}) {
    if (const char* value = std::getenv(name)) kept.push_back(std::string(name) + "=" + value);
  }
  return kept;
}

CaseOutcome RunCase(const ProcessCase& testCase, const Launcher& launcher) {
  const std::string log = MakeScratchDirectory() + "/calls.log";
  std::vector<std::string> command = launcher.Command();
  command.insert(command.end(), testCase.args.begin(), testCase.args.end());
  std::vector<std::string> environment = launcher.Environment(testCase.mode, log);
  environment.insert(environment.end(), testCase.environment.begin(), testCase.environment.end());

  CaseOutcome outcome;
  ChildProcess child(command, environment, testCase.closedStreams);
  // Each answer is read by the length of its expected text, and exactly one answer is pushed per
  // exchange, so ExpectCaseOutcome can index dialogAnswers by the dialog's positions.
  for (const Exchange& exchange : testCase.dialog) {
    child.Send(exchange.send);
    outcome.dialogAnswers.push_back(child.Expect(exchange.expect.size(), kAnswerTimeoutMs));
  }
  outcome.result = child.Finish(testCase.input, kRunTimeoutMs);
  outcome.log = ReadLines(log);
  return outcome;
}

void ExpectCaseOutcome(const ProcessCase& testCase, const CaseOutcome& outcome) {
  for (size_t i = 0; i < testCase.dialog.size(); ++i) {
    EXPECT_EQ(Visible(outcome.dialogAnswers[i]), Visible(testCase.dialog[i].expect))
        << "answer to exchange " << i << " while standard input is open";
  }
  EXPECT_FALSE(outcome.result.timedOut);
  EXPECT_EQ(Visible(outcome.result.out), Visible(testCase.out));
  EXPECT_EQ(Visible(outcome.result.err), Visible(testCase.err));
  EXPECT_EQ(outcome.result.status, testCase.status);
  EXPECT_EQ(OperationLines(outcome.log), testCase.calls);
  EXPECT_EQ(LifetimeFault(outcome.log, testCase.destroyed), "");
}

void ExpectCarriesOnWithoutAReader(const Launcher& launcher, int timeoutMs) {
  const std::string log = MakeScratchDirectory() + "/calls.log";
  std::vector<std::string> command = launcher.Command();
  command.insert(command.end(), {"70", "30", "600", "abc"});
  ChildProcess child(command, launcher.Environment("ok", log));
  child.AbandonOutput();
  const ChildResult result =
      child.Finish("GetSpeakerVolume\nGetMicrophoneVolume\npause\nstop\n", timeoutMs);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> operations = OperationLines(ReadLines(log));
  // This guards the subtraction below. Only the last five calls are checked, not the start calls
  // before them: pause gives StopRX StopTX, and stop gives StopRX StopTX Close.
  ASSERT_GE(operations.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(operations.end() - 5, operations.end()),
            (std::vector<std::string>{"StopRX", "StopTX", "StopRX", "StopTX", "Close"}));
}
