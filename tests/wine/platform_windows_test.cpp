// The component's socket layer on Winsock (tests/platform-windows/), run
// under Wine: udp_check.exe checks address text, a taken port, the wait on
// two sockets and a cut datagram over IPv4 and IPv6 loopback, as the Linux
// side's own tests do.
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

TEST(PlatformWindows, SocketsAndAddressesBehaveAsOnLinux) {
  ASSERT_TRUE(std::filesystem::exists(UDP_CHECK_EXE)) << UDP_CHECK_EXE << " is missing";
  if (!MachineRuns32BitCode()) GTEST_SKIP() << kNo32BitCode;
  std::vector<std::string> environment = InheritedEnvironment();
  for (const char* name : {"HOME", "USER"}) {
    if (const char* value = std::getenv(name))
      environment.push_back(std::string(name) + "=" + value);
  }
  environment.push_back(std::string("WINEPREFIX=") + WINE_PREFIXES + "/unregistered");
  ChildProcess program({WINE_ENV, WINE_PROGRAM, UDP_CHECK_EXE}, environment);
  const ChildResult run = program.Finish("", kRunTimeoutMs);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "ok\r\n") << run.err;
}

}  // namespace
