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
    UdpSocket udp;
    bool reachesFour, reachesSix;
  } cases[] = {
      {"dual stack", {3, AF_INET6, true, 1}, true, true},
      {"IPv6 only", {3, AF_INET6, false, 1}, false, true},
      {"IPv4", {3, AF_INET, false, 1}, true, false},
      {"IPv4 claiming mapping", {3, AF_INET, true, 1}, true, false},
      {"not opened", {-1, 0, false, 0}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SocketReaches(c.udp, four), c.reachesFour) << c.socket;
    EXPECT_EQ(SocketReaches(c.udp, six), c.reachesSix) << c.socket;
  }
}

}  // namespace
}  // namespace audiolink
