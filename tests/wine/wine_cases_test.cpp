// The process cases against the Windows program under Wine, with the
// recording component registered in the prefix's HKEY_CLASSES_ROOT; plus the
// cases on the target text that only the Windows code page can answer.
#include <gtest/gtest.h>

#include "case_runner.h"
#include "wine_machine.h"

namespace {

class WineLauncher : public Launcher {
 public:
  std::vector<std::string> Command() const override {
    return {WINE_ENV, WINE_PROGRAM, LINKCTL_EXE};
  }
  std::vector<std::string> Environment(const std::string& mode,
                                       const std::string& logPath) const override {
    std::vector<std::string> environment =
        WineEnvironment(mode == "unregistered" ? "unregistered" : "registered");
    environment.push_back("LINKREC_LOG=" + WindowsPath(logPath));
    environment.push_back("LINKREC_MODE=" + mode);
    return environment;
  }
};

void RunUnderWine(const ProcessCase& testCase) {
  if (!MachineRuns32BitCode()) GTEST_SKIP() << kNo32BitCode;
  const WineLauncher launcher;
  ExpectCaseOutcome(testCase, RunCase(testCase, launcher));
}

// The table less the cases on the Linux locale's code set, which ask what
// only the Linux build does: here the ANSI code page is Wine's own.
std::vector<ProcessCase> WineCaseTable() {
  std::vector<ProcessCase> cases;
  for (const ProcessCase& testCase : ProcessCases()) {
    if (!testCase.linuxLocale) cases.push_back(testCase);
  }
  return cases;
}

std::string CaseName(const testing::TestParamInfo<ProcessCase>& info) {
  return info.param.name;
}

class WineCases : public testing::TestWithParam<ProcessCase> {};

TEST_P(WineCases, UserSeesExactly) {
  RunUnderWine(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, WineCases, testing::ValuesIn(WineCaseTable()), CaseName);

// Wine hands the program its UTF-8 arguments in code page 1252 (its ANSI
// code page under LANG=C.UTF-8): "é" arrives as the byte 0xE9 and "€" as
// 0x80, and CP_ACP must turn them back into U+00E9 and U+20AC, one unit each
// (as UTF-8, each would be an invalid byte).
TEST(WineCodePage, TargetThroughTheAnsiCodePage) {
  RunUnderWine(
      TargetTextCase("Cp1252", "caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\" 6"));
}

// Writes to a pipe whose reader has gone away fail on Windows (no signal):
// the program carries on reading commands and shuts down as usual.
TEST(WineProgram, AReaderThatGoesAwayDoesNotEndTheProgram) {
  if (!MachineRuns32BitCode()) GTEST_SKIP() << kNo32BitCode;
  ExpectCarriesOnWithoutAReader(WineLauncher(), 60000);
}

}  // namespace
