// The target text and the option ranges.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "net/target.h"
#include "net/udp_socket.h"
#include "options.h"

namespace audiolink {
namespace {

// --- Target text and options ---------------------------------------------
struct TargetCase {
  const char* text;
  int32_t port;
  bool valid;
  const char* host;
  uint16_t gotPort;
};

class TargetCases : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetCases, Splits) {
  const TargetCase& c = GetParam();
  TargetText got{};
  ASSERT_EQ(SplitTarget(c.text, c.port, &got), c.valid) << c.text;
  if (!c.valid) return;
  EXPECT_EQ(got.host, c.host);
  EXPECT_EQ(got.port, c.gotPort);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TargetCases,
    ::testing::Values(
        TargetCase{"peer.example", 6666, true, "peer.example", 6666},
        TargetCase{"10.1.2.3", 6666, true, "10.1.2.3", 6666},
        TargetCase{"10.1.2.3:5002", 6666, true, "10.1.2.3", 5002},
        TargetCase{"::1", 6666, true, "::1", 6666},
        TargetCase{"fe80::1:2", 7, true, "fe80::1:2", 7},
        TargetCase{"[::1]", 6666, true, "::1", 6666},
        TargetCase{"[::1]:5002", 6666, true, "::1", 5002},
        TargetCase{"host:65535", 0, true, "host", 65535}, TargetCase{"", 6666, false, "", 0},
        TargetCase{"host:", 6666, false, "", 0}, TargetCase{":5002", 6666, false, "", 0},
        TargetCase{"host:0", 6666, false, "", 0}, TargetCase{"host:65536", 6666, false, "", 0},
        TargetCase{"host:50x2", 6666, false, "", 0}, TargetCase{"host", 0, false, "", 0},
        TargetCase{"host", 70000, false, "", 0}, TargetCase{"[::1", 6666, false, "", 0},
        TargetCase{"[::1]5002", 6666, false, "", 0}, TargetCase{"[host]:5002", 6666, false, "", 0},
        TargetCase{"a b", 6666, false, "", 0}),
    [](const ::testing::TestParamInfo<TargetCase>& info) {
      return "case" + std::to_string(info.index);
    });

TEST(Target, Utf16BecomesUtf8AndBadSurrogatesAreRefused) {
  struct {
    std::u16string units;
    bool valid;
    std::string text;
  } cases[] = {{u"h\u00e9\u20ac", true, "h\xC3\xA9\xE2\x82\xAC"},
               {std::u16string{0xD83D, 0xDE00}, true, "\xF0\x9F\x98\x80"},
               {std::u16string{0xD83D}, false, ""},
               {std::u16string{0xDE00, 'a'}, false, ""}};
  for (const auto& c : cases) {
    // A BSTR by hand: byte length, units, terminator.
    std::vector<char16_t> storage(c.units.size() + 3);
    const uint32_t bytes = static_cast<uint32_t>(c.units.size() * 2);
    std::memcpy(storage.data(), &bytes, sizeof bytes);
    std::copy(c.units.begin(), c.units.end(), storage.begin() + 2);
    std::string got;
    EXPECT_EQ(Utf8FromBstr(storage.data() + 2, &got), c.valid);
    if (c.valid) {
      EXPECT_EQ(got, c.text);
    }
  }
  std::string got;
  EXPECT_FALSE(Utf8FromBstr(nullptr, &got));
}

// Which targets each kind of socket the link may get can send to.
TEST(Target, SocketReachesOnlyTheFamiliesItCanSendTo) {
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

TEST(Options, LinkctlsValuesAreExactAndOutOfRangeFallsBack) {
  TxOptions tx;
  EXPECT_TRUE(MakeTxOptions(2, 20, 0, 0, &tx));
  EXPECT_EQ(tx.frameMs, 20);
  EXPECT_EQ(tx.bitrateKbps, 32);
  EXPECT_EQ(tx.lossPercent, 10);
  EXPECT_FALSE(MakeTxOptions(9, 7, -1, 1000, &tx));
  EXPECT_EQ(tx.frameMs, 20);
  EXPECT_EQ(tx.bitrateKbps, 32);
  EXPECT_EQ(tx.lossPercent, 10);
  EXPECT_TRUE(MakeTxOptions(2, 60, 64, 25, &tx));
  EXPECT_EQ(tx.frameMs, 60);
  EXPECT_EQ(tx.bitrateKbps, 64);
  RxOptions rx;
  EXPECT_TRUE(MakeRxOptions(2, 20, 0, 0, 0, 0, &rx));
  EXPECT_EQ(rx.minDelayMs, 5);
  EXPECT_EQ(rx.maxDelayMs, 200);
  EXPECT_EQ(rx.accept, Accept::kTargetAddressAndPort);
  EXPECT_FALSE(MakeRxOptions(2, 20, 100, 50, 5, 3, &rx));
  EXPECT_GE(rx.maxDelayMs, rx.minDelayMs + rx.frameMs);
  EXPECT_EQ(rx.relockMs, 1000);
  EXPECT_EQ(rx.accept, Accept::kTargetAddressAndPort);
}

}  // namespace
}  // namespace audiolink
