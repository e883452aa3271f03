// The component's socket layer on Linux: address text both ways, the
// owning handle, the error a taken port gives, waiting on several sockets,
// and a cut datagram's real size.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/address.h"
#include "platform/udp.h"

namespace audiolink {
namespace {

TEST(PlatformAddress, TextRoundTripsAndOnlyNumbersAreTaken) {
  const struct {
    const char* text;
    IpFamily family;  // kNone: refused
    const char* written;
    bool ipv4;  // Ipv4Of finds an IPv4 address in it
  } cases[] = {
      {"127.0.0.1", IpFamily::kIpv4, "127.0.0.1", true},
      {"239.255.7.7", IpFamily::kIpv4, "239.255.7.7", true},
      {"::1", IpFamily::kIpv6, "::1", false},
      {"ff15:0:0::7:7", IpFamily::kIpv6, "ff15::7:7", false},
      {"::ffff:10.1.2.3", IpFamily::kIpv6, "::ffff:10.1.2.3", true},
      {"2001:DB8::1", IpFamily::kIpv6, "2001:db8::1", false},
      {"", IpFamily::kNone, nullptr, false},
      {"localhost", IpFamily::kNone, nullptr, false},
      {"[::1]", IpFamily::kNone, nullptr, false},
      {"1.2.3.4:5", IpFamily::kNone, nullptr, false},
      {"1.2.3", IpFamily::kNone, nullptr, false},
      {"256.1.1.1", IpFamily::kNone, nullptr, false},
      {" 1.2.3.4", IpFamily::kNone, nullptr, false},
  };
  for (const auto& c : cases) {
    Address address{};
    const bool taken = AddressFromText(c.text, 5004, &address);
    ASSERT_EQ(taken, c.family != IpFamily::kNone) << "'" << c.text << "'";
    if (!taken) {
      EXPECT_EQ(FamilyOf(address), IpFamily::kNone) << c.text << ": left untouched";
      continue;
    }
    EXPECT_EQ(FamilyOf(address), c.family) << c.text;
    EXPECT_EQ(PortOf(address), 5004) << c.text;
    EXPECT_EQ(AddressText(address), c.written) << c.text;
    uint8_t four[4];
    EXPECT_EQ(Ipv4Of(address, four), c.ipv4) << c.text;
    Address again{};
    ASSERT_TRUE(AddressFromText(AddressText(address).c_str(), 5004, &again)) << c.text;
    EXPECT_TRUE(SameAddress(address, again, true)) << c.text;
  }
  EXPECT_EQ(AddressText(Address{}), "?");
  EXPECT_EQ(PortOf(Address{}), 0);
  Address none{};
  EXPECT_FALSE(SetPortOf(&none, 1));
}

// What the handle holds is closed when the handle goes, once, and a moved
// handle hands it on.
TEST(PlatformUdp, HandleClosesWhatItOwnsOnce) {
  SocketHandle first;
  ASSERT_TRUE(OpenUdp(IpFamily::kIpv4, &first).ok());
  const NativeSocket native = first.get();
  ASSERT_GE(fcntl(native, F_GETFD), 0);
  EXPECT_NE(fcntl(native, F_GETFD) & FD_CLOEXEC, 0) << "children must not inherit it";
  {
    SocketHandle second = std::move(first);
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), native);
    EXPECT_GE(fcntl(native, F_GETFD), 0) << "a move closes nothing";
  }
  errno = 0;
  EXPECT_EQ(fcntl(native, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

// A taken port is told apart from other failures, in the system's words.
TEST(PlatformUdp, TakenPortSaysSoInTheSystemsWords) {
  SocketHandle holder;
  ASSERT_TRUE(OpenUdp(IpFamily::kIpv4, &holder).ok());
  ASSERT_TRUE(BindAnyAddress(holder, IpFamily::kIpv4, 0).ok());
  const uint16_t port = BoundPort(holder);
  ASSERT_NE(port, 0);
  SocketHandle intruder;
  ASSERT_TRUE(OpenUdp(IpFamily::kIpv4, &intruder).ok());
  const SocketResult bound = BindAnyAddress(intruder, IpFamily::kIpv4, port);
  EXPECT_EQ(bound.error, SocketError::kPortInUse);
  EXPECT_EQ(SocketErrorText(bound), std::strerror(EADDRINUSE));
  EXPECT_EQ(SocketErrorText(SocketResult{}), "no error");

  const uint8_t byte = 0;
  Address to{};
  ASSERT_TRUE(AddressFromText("127.0.0.1", port, &to));
  const SocketResult unsent = SendTo(SocketHandle{}, to, &byte, 1);
  EXPECT_EQ(unsent.error, SocketError::kNotOpen);
  EXPECT_EQ(SocketErrorText(unsent), std::strerror(EBADF));
  EXPECT_EQ(SocketErrorText(SocketFailure(SocketError::kFamilyUnsupported)),
            std::strerror(EAFNOSUPPORT));
}

// The wait tells which socket has a datagram; the receive gives its real
// size when it was cut, who sent it and where it was sent.
TEST(PlatformUdp, WaitTellsWhichSocketHasADatagram) {
  SocketHandle quiet, busy;
  ASSERT_TRUE(OpenUdp(IpFamily::kIpv4, &quiet).ok());
  ASSERT_TRUE(OpenUdp(IpFamily::kIpv4, &busy).ok());
  ASSERT_TRUE(BindAnyAddress(quiet, IpFamily::kIpv4, 0).ok());
  ASSERT_TRUE(BindAnyAddress(busy, IpFamily::kIpv4, 0).ok());
  ReportDestinations(busy, true, false);
  ReadWait waits[2] = {{.socket = &quiet}, {.socket = &busy}};
  EXPECT_EQ(WaitReadable(waits, 2, 0), 0);
  EXPECT_FALSE(waits[0].readable || waits[1].readable);
  uint8_t buffer[8];
  ReceivedDatagram datagram;
  EXPECT_EQ(ReceiveFrom(busy, buffer, sizeof buffer, &datagram).error, SocketError::kWouldBlock);

  Address to{};
  ASSERT_TRUE(AddressFromText("127.0.0.1", BoundPort(busy), &to));
  uint8_t sent[20];
  for (size_t i = 0; i < sizeof sent; ++i) sent[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(SendTo(quiet, to, sent, sizeof sent).ok());
  // Loopback delivers at once; the bound is for a stalled machine.
  ASSERT_EQ(WaitReadable(waits, 2, 5000), 1);
  EXPECT_FALSE(waits[0].readable);
  EXPECT_TRUE(waits[1].readable);
  ASSERT_TRUE(ReceiveFrom(busy, buffer, sizeof buffer, &datagram).ok());
  EXPECT_EQ(datagram.size, sizeof sent);
  EXPECT_EQ(std::memcmp(buffer, sent, sizeof buffer), 0);
  EXPECT_EQ(PortOf(datagram.from), BoundPort(quiet));
  EXPECT_EQ(AddressText(datagram.from), "127.0.0.1");
  EXPECT_EQ(AddressText(datagram.to), "127.0.0.1");
  EXPECT_EQ(datagram.arrivalRealNs, 0) << "not stamped unless asked";

  EXPECT_EQ(WaitReadable(waits, 0, 0), -1);
  EXPECT_EQ(WaitReadable(waits, kMaxWaitedSockets + 1, 0), -1);
}

}  // namespace
}  // namespace audiolink
