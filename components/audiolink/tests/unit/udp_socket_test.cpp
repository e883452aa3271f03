// Which targets each kind of socket the link may get can send to.
#include <gtest/gtest.h>

#include "net/udp_socket.h"

namespace audiolink {
namespace {

TEST(UdpSocket, SocketReachesOnlyTheFamiliesItCanSendTo) {
  Address four{}, six{};
  four.storage.ss_family = AF_INET;
  six.storage.ss_family = AF_INET6;
  const struct {
    const char* socket;
    IpFamily family;
    bool mapsIpv4;
    bool reachesFour, reachesSix;
  } cases[] = {
      {"dual stack", IpFamily::kIpv6, true, true, true},
      {"IPv6 only", IpFamily::kIpv6, false, false, true},
      {"IPv4", IpFamily::kIpv4, false, true, false},
      {"IPv4 claiming mapping", IpFamily::kIpv4, true, true, false},
      {"not opened", IpFamily::kNone, false, false, false},
  };
  for (const auto& c : cases) {
    // Reaching is decided by the family alone; no socket needs to be open.
    UdpSocket udp;
    udp.family = c.family;
    udp.mapsIpv4 = c.mapsIpv4;
    udp.port = 1;
    EXPECT_EQ(SocketReaches(udp, four), c.reachesFour) << c.socket;
    EXPECT_EQ(SocketReaches(udp, six), c.reachesSix) << c.socket;
  }
}

}  // namespace
}  // namespace audiolink
