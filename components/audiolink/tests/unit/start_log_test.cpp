// Every start that fails says why in the log, once, naming the device, the
// port or the target: linkctl programs started into each failure (their
// log files read afterwards), and the failures only a link of the test's
// own can be put into (a socket of one family, a target of the other).
// Its own program: the component's log is opened once per process, from
// AUDIOLINK_LOG as it is at the first line.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "hresults.h"
#include "link_process.h"
#include "link_state.h"
#include "tx_path.h"

namespace audiolink {
namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// --- linkctl started into a failure ---------------------------------------
struct StartCase {
  const char* name;
  // NAME=VALUE for the program; "DIR" stands for the case's directory.
  std::vector<std::string> environment;
  std::string target;  // "DIR" as above
  bool holdPort;       // another socket holds the link's port
  // The lines the log must hold once each ("PORT" and "DIR" stand for
  // those), and no other that says a start failed.
  std::vector<std::string> lines;
};

const StartCase kStartCases[] = {
    {"PortTaken",
     {},
     "127.0.0.1:9",
     true,
     {"RX cannot start: UDP port PORT is taken by another socket",
      "TX cannot start: UDP port PORT is taken by another socket"}},
    {"CaptureMissing",
     {"AUDIOLINK_CAPTURE=file:DIR/missing.wav"},
     "127.0.0.1:9",
     false,
     {"TX cannot start: capture 'file:DIR/missing.wav' cannot be opened"}},
    {"PlaybackMissing",
     {"AUDIOLINK_PLAYBACK=file:DIR/no/such/place.wav"},
     "127.0.0.1:9",
     false,
     {"RX cannot start: playback 'file:DIR/no/such/place.wav' cannot be opened"}},
    // A name under .invalid never resolves (RFC 6761); a machine whose name
    // server does not answer says so instead, naming the target all the same.
    {"NameNotResolved",
     {},
     "nosuch.invalid",
     false,
     {"TX cannot start: no target (target 'nosuch.invalid'"}},
};

void PrintTo(const StartCase& c, std::ostream* out) {
  *out << c.name;
}

std::string Fill(std::string text, const std::string& directory, int port) {
  for (size_t at = text.find("DIR"); at != std::string::npos; at = text.find("DIR")) {
    text.replace(at, 3, directory);
  }
  for (size_t at = text.find("PORT"); at != std::string::npos; at = text.find("PORT")) {
    text.replace(at, 4, std::to_string(port));
  }
  return text;
}

// An IPv4 socket on every address holding port (0: any); its port in *port.
int HoldPort(int* port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(*port));
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "no UDP port";
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

class StartLog : public testing::TestWithParam<StartCase> {};

TEST_P(StartLog, SaysWhyOnce) {
  const StartCase& c = GetParam();
  const std::string directory = MakeTempDirectory();
  const std::string log = directory + "/link.log";
  int port = 0;
  const int holder = HoldPort(&port);
  if (!c.holdPort) close(holder);
  // The first of two entries of a name is the one a program sees.
  std::vector<std::string> environment;
  for (const std::string& variable : c.environment) {
    environment.push_back(Fill(variable, directory, port));
  }
  for (const char* variable : {"AUDIOLINK_CAPTURE=null", "AUDIOLINK_PLAYBACK=null"}) {
    environment.push_back(variable);
  }
  environment.push_back("AUDIOLINK_LOG=" + log);
  LinkProcess link;
  ASSERT_TRUE(StartLink(50, 50, port, Fill(c.target, directory, port), environment, directory,
                        "link", &link));
  EXPECT_TRUE(AwaitStarted(&link, 10000));
  SendWord(&link, "stop");
  EXPECT_EQ(FinishLink(&link, 10000), 0);
  if (c.holdPort) close(holder);
  const std::string text = ReadFile(log);
  for (const std::string& line : c.lines) {
    EXPECT_EQ(Count(text, Fill(line, directory, port)), 1u) << line << "\n" << text;
  }
  EXPECT_EQ(Count(text, "cannot start"), c.lines.size()) << text;
  if (!HasFailure()) std::filesystem::remove_all(directory);
}

INSTANTIATE_TEST_SUITE_P(Cases, StartLog, testing::ValuesIn(kStartCases),
                         [](const testing::TestParamInfo<StartCase>& info) {
                           return info.param.name;
                         });

// --- a link of the test's own ---------------------------------------------
// This process's log, set before the component logs anything.
const std::string kOwnLog = [] {
  const std::string path = MakeTempDirectory() + "/own.log";
  setenv("AUDIOLINK_LOG", path.c_str(), 1);
  return path;
}();

// What the log gained while `call` ran.
std::string LoggedBy(const std::function<void()>& call) {
  const size_t before = ReadFile(kOwnLog).size();
  call();
  return ReadFile(kOwnLog).substr(before);
}

TEST(StartLogOwnLink, EachFailureIsSaidOnce) {
  setenv("AUDIOLINK_CAPTURE", "null", 1);
  setenv("AUDIOLINK_PLAYBACK", "null", 1);
  LinkState link;
  const PartsConfig parts{
      .playout = {.jitter = {.frameNs = 20000000,
                             .minFrames = 1,
                             .maxFrames = 10,
                             .windowFrames = 100,
                             .startNs = 20000000},
                  .frame = 960,
                  .sampleRate = kSampleRate},
  };
  ASSERT_EQ(AcquireLinkParts(&link, parts), S_OK);
  std::string logged = LoggedBy([&] { EXPECT_EQ(StartTransmit(&link, -1), kNotOpen); });
  EXPECT_EQ(Count(logged, "TX cannot start: the link is not open"), 1u) << logged;
  EXPECT_EQ(Count(logged, "cannot start"), 1u) << logged;
  link.open = true;
  logged = LoggedBy([&] { EXPECT_EQ(StartTransmit(&link, -2), E_INVALIDARG); });
  EXPECT_EQ(Count(logged, "TX cannot start: -2 is no device index"), 1u) << logged;
  EXPECT_EQ(Count(logged, "cannot start"), 1u) << logged;
  logged = LoggedBy([&] { EXPECT_EQ(StartTransmit(&link, -1), kNoTarget); });
  EXPECT_EQ(Count(logged, "TX cannot start: no target (none was set)"), 1u) << logged;
  EXPECT_EQ(Count(logged, "cannot start"), 1u) << logged;

  // An IPv4 socket, as a machine without IPv6 gets, and an IPv6 target.
  int port = 0;
  link.socket.handle.reset(HoldPort(&port));
  link.socket.family = IpFamily::kIpv4;
  link.socket.port = static_cast<uint16_t>(port);
  link.localPort = static_cast<uint16_t>(port);
  {
    std::lock_guard<std::mutex> hold(link.target.mutex);
    auto* six = reinterpret_cast<sockaddr_in6*>(&link.target.address.storage);
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(9);
    six->sin6_addr = in6addr_loopback;
    link.target.address.length = sizeof *six;
    link.target.valid = true;
  }
  logged = LoggedBy([&] { EXPECT_EQ(StartTransmit(&link, -1), kFamilyUnsupported); });
  EXPECT_EQ(Count(logged,
                  "TX cannot start: the target is an IPv6 address and the socket on UDP "
                  "port " +
                      std::to_string(port) + " sends only to IPv4"),
            1u)
      << logged;
  EXPECT_EQ(Count(logged, "cannot start"), 1u) << logged;
  logged = LoggedBy([&] { EXPECT_EQ(StartTransmit(&link, 999), kDeviceUnavailable); });
  EXPECT_EQ(Count(logged, "TX cannot start: there is no capture device 999"), 1u) << logged;
  EXPECT_EQ(Count(logged, "cannot start"), 1u) << logged;
  ReleaseLinkParts(&link);
}

}  // namespace
}  // namespace audiolink
