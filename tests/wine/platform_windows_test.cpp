// The component's platform on Windows (tests/platform-windows/), run under
// Wine, checking what the Linux side's own tests check: udp_check.exe the
// socket layer (address text, a taken port, the wait on two sockets and a
// cut datagram over IPv4 and IPv6 loopback); platform_check.exe the clocks,
// thread names, random bytes, regular files and name lookups.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "case_runner.h"
#include "child_process.h"
#include "wine_machine.h"

namespace {

constexpr int kRunTimeoutMs = 120000;

// A check program run under Wine in the unregistered prefix: it prints
// "ok" and ends with 0 when every check held, or says on standard error
// which did not.
ChildResult RunCheck(const std::vector<std::string>& command) {
  std::vector<std::string> environment = WineEnvironment("unregistered");
  std::vector<std::string> line = {WINE_ENV, WINE_PROGRAM};
  line.insert(line.end(), command.begin(), command.end());
  ChildProcess program(line, environment);
  return program.Finish("", kRunTimeoutMs);
}

TEST(PlatformWindows, SocketsAndAddressesBehaveAsOnLinux) {
  ASSERT_TRUE(std::filesystem::exists(UDP_CHECK_EXE)) << UDP_CHECK_EXE << " is missing";
  if (!MachineRuns32BitCode()) GTEST_SKIP() << kNo32BitCode;
  const ChildResult run = RunCheck({UDP_CHECK_EXE});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "ok\r\n") << run.err;
}

// The wall clock is compared with this one, read just before the start; a
// sleep or lookup that never ended shows as the run's time limit. The check
// works in a folder of this machine's, removed here.
TEST(PlatformWindows, ClocksNamesRandomFilesAndLookupsBehaveAsOnLinux) {
  ASSERT_TRUE(std::filesystem::exists(PLATFORM_CHECK_EXE)) << PLATFORM_CHECK_EXE << " is missing";
  if (!MachineRuns32BitCode()) GTEST_SKIP() << kNo32BitCode;
  char pattern[] = "/tmp/linkctl-platform-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  const ChildResult run =
      RunCheck({PLATFORM_CHECK_EXE, std::to_string(wall.count()), WindowsPath(folder)});
  std::filesystem::remove_all(folder);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "ok\r\n") << run.err;
}

}  // namespace
