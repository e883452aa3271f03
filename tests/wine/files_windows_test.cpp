// The component's private file read, whole-file replacement, byte pipes and
// error text on Windows (tests/platform-windows/files_check.cpp), run under
// Wine: the same refusals as the Linux side's tests (privacy judged on the
// file's DACL), and named pipes that never hold the thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "case_runner.h"
#include "child_process.h"
#include "wine_machine.h"

namespace {

constexpr int kRunTimeoutMs = 120000;

TEST(PlatformWindows, PrivateFilesAndPipesBehaveAsOnLinux) {
  ASSERT_TRUE(std::filesystem::exists(FILES_CHECK_EXE)) << FILES_CHECK_EXE << " is missing";
  if (!MachineRuns32BitCode()) GTEST_SKIP() << kNo32BitCode;
  std::vector<std::string> environment = WineEnvironment("unregistered");
  ChildProcess program({WINE_ENV, WINE_PROGRAM, FILES_CHECK_EXE}, environment);
  const ChildResult run = program.Finish("", kRunTimeoutMs);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "ok\r\n") << run.err;
}

}  // namespace
