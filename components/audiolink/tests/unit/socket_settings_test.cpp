// The sockets' marking and group settings: the variables' parsing, the
// options as the kernel reads them back after the link's socket is opened,
// port sharing for groups, and the destination each datagram reports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "hresults.h"
#include "net/socket_settings.h"
#include "net/udp_socket.h"
#include "tests/support/loopback_udp.h"

namespace audiolink {
namespace {

TEST(SocketSettings, NumbersParseWithinTheirRanges) {
  const struct {
    const char* text;
    SettingVerdict dscp, hops;
    int value;  // when valid
  } cases[] = {
      {nullptr, SettingVerdict::kUnset, SettingVerdict::kUnset, 0},
      {"", SettingVerdict::kUnset, SettingVerdict::kUnset, 0},
      {"0", SettingVerdict::kValid, SettingVerdict::kValid, 0},
      {"46", SettingVerdict::kValid, SettingVerdict::kValid, 46},
      {"046", SettingVerdict::kValid, SettingVerdict::kValid, 46},
      {"63", SettingVerdict::kValid, SettingVerdict::kValid, 63},
      {"64", SettingVerdict::kInvalid, SettingVerdict::kValid, 64},
      {"255", SettingVerdict::kInvalid, SettingVerdict::kValid, 255},
      {"256", SettingVerdict::kInvalid, SettingVerdict::kInvalid, 0},
      {"0046", SettingVerdict::kInvalid, SettingVerdict::kInvalid, 0},
      {"-1", SettingVerdict::kInvalid, SettingVerdict::kInvalid, 0},
      {"+4", SettingVerdict::kInvalid, SettingVerdict::kInvalid, 0},
      {" 4", SettingVerdict::kInvalid, SettingVerdict::kInvalid, 0},
      {"4 ", SettingVerdict::kInvalid, SettingVerdict::kInvalid, 0},
      {"EF", SettingVerdict::kInvalid, SettingVerdict::kInvalid, 0},
      {"0x2e", SettingVerdict::kInvalid, SettingVerdict::kInvalid, 0},
      {"4.0", SettingVerdict::kInvalid, SettingVerdict::kInvalid, 0},
  };
  for (const auto& c : cases) {
    const char* shown = c.text == nullptr ? "(null)" : c.text;
    int dscp = -7, hops = -7;
    EXPECT_EQ(ParseDscp(c.text, &dscp), c.dscp) << shown;
    EXPECT_EQ(dscp, c.dscp == SettingVerdict::kValid ? c.value : -7) << shown;
    EXPECT_EQ(ParseMulticastHops(c.text, &hops), c.hops) << shown;
    EXPECT_EQ(hops, c.hops == SettingVerdict::kValid ? c.value : -7) << shown;
  }
}

TEST(SocketSettings, InterfaceNamesAreNamesAnInterfaceCanHave) {
  const struct {
    const char* text;
    SettingVerdict verdict;
  } cases[] = {
      {nullptr, SettingVerdict::kUnset},
      {"", SettingVerdict::kUnset},
      {"lo", SettingVerdict::kValid},
      {"eth0", SettingVerdict::kValid},
      {"enp0s31f6.100", SettingVerdict::kValid},
      {"fifteen-bytes-a", SettingVerdict::kValid},
      {"sixteen-bytes-ab", SettingVerdict::kInvalid},
      {"eth 0", SettingVerdict::kInvalid},
      {"eth0\n", SettingVerdict::kInvalid},
      {"../lo", SettingVerdict::kInvalid},
      {".", SettingVerdict::kInvalid},
      {"..", SettingVerdict::kInvalid},
  };
  for (const auto& c : cases) {
    const char* shown = c.text == nullptr ? "(null)" : c.text;
    std::string name = "kept";
    EXPECT_EQ(ParseInterfaceName(c.text, &name), c.verdict) << shown;
    EXPECT_EQ(name, c.verdict == SettingVerdict::kValid ? std::string(c.text) : "kept") << shown;
  }
}

// Bad values keep the defaults, one variable at a time.
TEST(SocketSettings, EnvironmentKeepsDefaultsForBadValues) {
  const struct {
    const char *dscp, *hops, *interface;
    int wantDscp, wantHops;
    const char* wantInterface;
  } cases[] = {
      {nullptr, nullptr, nullptr, 46, 1, ""},
      {"0", "0", "lo", 0, 0, "lo"},
      {"34", "16", "eth0", 34, 16, "eth0"},
      {"64", "300", "no/such", 46, 1, ""},
      {"ef", "-1", "", 46, 1, ""},
  };
  for (const auto& c : cases) {
    const auto set = [](const char* name, const char* value) {
      if (value == nullptr) {
        unsetenv(name);
      } else {
        setenv(name, value, 1);
      }
    };
    set("AUDIOLINK_DSCP", c.dscp);
    set("AUDIOLINK_MULTICAST_TTL", c.hops);
    set("AUDIOLINK_MULTICAST_IF", c.interface);
    const SocketSettings settings = SocketSettingsFromEnvironment();
    EXPECT_EQ(settings.dscp, c.wantDscp);
    EXPECT_EQ(settings.multicastHops, c.wantHops);
    EXPECT_EQ(settings.multicastInterface, c.wantInterface);
  }
  unsetenv("AUDIOLINK_DSCP");
  unsetenv("AUDIOLINK_MULTICAST_TTL");
  unsetenv("AUDIOLINK_MULTICAST_IF");
}

TEST(SocketSettings, UnknownInterfaceLeavesTheChoiceToTheSystem) {
  SocketSettings settings;
  EXPECT_EQ(MulticastInterfaceIndex(settings), 0u);
  settings.multicastInterface = "lo";
  EXPECT_NE(MulticastInterfaceIndex(settings), 0u);
  settings.multicastInterface = "nosuchif0";
  EXPECT_EQ(MulticastInterfaceIndex(settings), 0u);
}

int IntOption(int fd, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  if (getsockopt(fd, level, name, &value, &length) != 0) return -2;
  return value;
}

// The link's socket as it is opened, the options read back from the
// kernel: both families are marked and limited on a socket that maps
// IPv4, its own on one that does not.
TEST(SocketSettings, OptionsReadBackAfterOpen) {
  const struct {
    const char* what;
    SocketSettings settings;
    int tos, hops;
  } cases[] = {
      {"defaults", SocketSettings{}, 46 << 2, 1},
      {"AF41, 8 hops", SocketSettings{.dscp = 34, .multicastHops = 8, .multicastInterface = ""},
       34 << 2, 8},
      {"unmarked, this host only",
       SocketSettings{.dscp = 0, .multicastHops = 0, .multicastInterface = ""}, 0, 0},
      {"CS1, 255 hops", SocketSettings{.dscp = 8, .multicastHops = 255, .multicastInterface = ""},
       8 << 2, 255},
  };
  for (const auto& c : cases) {
    UdpSocket socket;
    ASSERT_EQ(OpenUdpSocket(0, PortSharing::kExclusive, &socket), S_OK) << c.what;
    EXPECT_EQ(ApplySocketSettings(socket, c.settings, 0), 0) << c.what;
    const bool four = socket.family == IpFamily::kIpv4 || socket.mapsIpv4;
    const bool six = socket.family == IpFamily::kIpv6;
    if (four) {
      EXPECT_EQ(IntOption(socket.handle.get(), IPPROTO_IP, IP_TOS), c.tos) << c.what;
      EXPECT_EQ(IntOption(socket.handle.get(), IPPROTO_IP, IP_MULTICAST_TTL), c.hops) << c.what;
      EXPECT_EQ(IntOption(socket.handle.get(), IPPROTO_IP, IP_MULTICAST_LOOP), 1) << c.what;
    }
    if (six) {
      EXPECT_EQ(IntOption(socket.handle.get(), IPPROTO_IPV6, IPV6_TCLASS), c.tos) << c.what;
      EXPECT_EQ(IntOption(socket.handle.get(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS), c.hops)
          << c.what;
      EXPECT_EQ(IntOption(socket.handle.get(), IPPROTO_IPV6, IPV6_MULTICAST_LOOP), 1) << c.what;
    }
    CloseUdpSocket(&socket);
  }
}

TEST(SocketSettings, NamedInterfaceIsWhereGroupPacketsLeave) {
  SocketSettings settings;
  settings.multicastInterface = "lo";
  const unsigned index = MulticastInterfaceIndex(settings);
  ASSERT_NE(index, 0u);
  UdpSocket socket;
  ASSERT_EQ(OpenUdpSocket(0, PortSharing::kExclusive, &socket), S_OK);
  EXPECT_EQ(ApplySocketSettings(socket, settings, index), 0);
  if (socket.family == IpFamily::kIpv6) {
    EXPECT_EQ(IntOption(socket.handle.get(), IPPROTO_IPV6, IPV6_MULTICAST_IF),
              static_cast<int>(index));
  }
  CloseUdpSocket(&socket);
}

// Two sockets on one port only when both share it (a group's); a port
// kept to itself stays taken.
TEST(SocketSettings, OnlyGroupSocketsSharePorts) {
  UdpSocket first, second, third;
  ASSERT_EQ(OpenUdpSocket(0, PortSharing::kShared, &first), S_OK);
  const uint16_t port = BoundPort(first);
  ASSERT_NE(port, 0);
  EXPECT_EQ(OpenUdpSocket(port, PortSharing::kShared, &second), S_OK);
  EXPECT_EQ(OpenUdpSocket(port, PortSharing::kExclusive, &third), kPortInUse);
  EXPECT_EQ(IntOption(first.handle.get(), SOL_SOCKET, SO_REUSEADDR), 1);
  CloseUdpSocket(&first);
  CloseUdpSocket(&second);

  UdpSocket alone, intruder;
  ASSERT_EQ(OpenUdpSocket(port, PortSharing::kExclusive, &alone), S_OK);
  EXPECT_EQ(IntOption(alone.handle.get(), SOL_SOCKET, SO_REUSEADDR), 0);
  EXPECT_EQ(OpenUdpSocket(port, PortSharing::kShared, &intruder), kPortInUse);
  CloseUdpSocket(&alone);
}

// What RX's group rule needs: each datagram says where it was sent.
TEST(SocketSettings, DatagramsTellWhereTheyWereSent) {
  UdpSocket socket;
  ASSERT_EQ(OpenUdpSocket(0, PortSharing::kExclusive, &socket), S_OK);
  const uint16_t port = BoundPort(socket);
  ASSERT_NE(port, 0);
  const char* destinations[] = {"127.0.0.1", "::1"};
  for (const char* text : destinations) {
    Address to{};
    auto* four = reinterpret_cast<sockaddr_in*>(&to.storage);
    auto* six = reinterpret_cast<sockaddr_in6*>(&to.storage);
    if (inet_pton(AF_INET, text, &four->sin_addr) == 1) {
      four->sin_family = AF_INET;
      four->sin_port = htons(port);
      to.length = sizeof *four;
    } else {
      if (socket.family != IpFamily::kIpv6) continue;  // a machine without IPv6
      ASSERT_EQ(inet_pton(AF_INET6, text, &six->sin6_addr), 1);
      six->sin6_family = AF_INET6;
      six->sin6_port = htons(port);
      to.length = sizeof *six;
    }
    const uint8_t hello[] = {1, 2, 3};
    ASSERT_TRUE(SendDatagram(socket, to, hello, sizeof hello).ok()) << text;
    uint8_t buffer[16];
    Address from{}, seen{};
    long size = -1;
    for (int tries = 0; tries < 200 && size < 0; ++tries) {
      size = ReceiveDatagram(socket, buffer, sizeof buffer, &from, &seen);
      if (size < 0) usleep(1000);
    }
    ASSERT_EQ(size, 3) << text;
    ASSERT_NE(seen.length, 0u) << text;
    EXPECT_TRUE(SameAddress(seen, to, false)) << text;
  }
  CloseUdpSocket(&socket);
}

}  // namespace
}  // namespace audiolink
