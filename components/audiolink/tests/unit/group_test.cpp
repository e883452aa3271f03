// Multicast groups: which targets are groups, whose datagrams RX takes for
// one, its own stream looped back, and TX staying on the group.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "net/group.h"
#include "net/latch.h"
#include "net/rtp.h"
#include "net/rx_vet.h"

namespace audiolink {
namespace {

// Any text inet_pton takes, IPv4 or IPv6, with a port.
Address Parse(const char* text, uint16_t port) {
  Address address{};
  auto* four = reinterpret_cast<sockaddr_in*>(&address.storage);
  auto* six = reinterpret_cast<sockaddr_in6*>(&address.storage);
  if (inet_pton(AF_INET, text, &four->sin_addr) == 1) {
    four->sin_family = AF_INET;
    four->sin_port = htons(port);
    address.length = sizeof *four;
  } else if (inet_pton(AF_INET6, text, &six->sin6_addr) == 1) {
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(port);
    address.length = sizeof *six;
  } else {
    ADD_FAILURE() << text << " is no address";
  }
  return address;
}

TEST(Group, GroupOfClassifiesEveryFamily) {
  const struct {
    const char* address;
    GroupFamily family;
  } cases[] = {
      {"224.0.0.0", GroupFamily::kIpv4},
      {"224.0.0.251", GroupFamily::kIpv4},
      {"239.255.7.7", GroupFamily::kIpv4},
      {"239.255.255.255", GroupFamily::kIpv4},
      {"223.255.255.255", GroupFamily::kNone},
      {"240.0.0.0", GroupFamily::kNone},
      {"255.255.255.255", GroupFamily::kNone},
      {"127.0.0.1", GroupFamily::kNone},
      {"0.0.0.0", GroupFamily::kNone},
      {"ff02::1", GroupFamily::kIpv6},
      {"ff15::7:7", GroupFamily::kIpv6},
      {"ff0e::1", GroupFamily::kIpv6},
      {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", GroupFamily::kIpv6},
      {"fe80::1", GroupFamily::kNone},
      {"fd00::ff", GroupFamily::kNone},
      {"::1", GroupFamily::kNone},
      {"::", GroupFamily::kNone},
      {"::ffff:239.255.7.7", GroupFamily::kIpv4},
      {"::ffff:224.0.0.1", GroupFamily::kIpv4},
      {"::ffff:127.0.0.1", GroupFamily::kNone},
      {"::ffff:240.0.0.1", GroupFamily::kNone},
      // IPv4-compatible (not mapped): an IPv6 address like any other.
      {"::239.255.7.7", GroupFamily::kNone},
  };
  for (const auto& c : cases) {
    const Address address = Parse(c.address, 6666);
    EXPECT_EQ(GroupOf(address), c.family) << c.address;
    EXPECT_EQ(IsGroup(address), c.family != GroupFamily::kNone) << c.address;
  }
  EXPECT_EQ(GroupOf(Address{}), GroupFamily::kNone) << "no address at all";
}

TEST(Group, HostTextWritesBothFamilies) {
  EXPECT_EQ(HostText(Parse("239.255.7.7", 1)), "239.255.7.7");
  EXPECT_EQ(HostText(Parse("ff15::7:7", 1)), "ff15::7:7");
  EXPECT_EQ(HostText(Address{}), "?");
}

// For a group target, the source does not matter, where the datagram was
// sent does; for any other target the configured rule holds as before.
TEST(Group, AddressRuleTakesWhatWasSentToTheGroup) {
  const Address group4 = Parse("239.255.7.7", 6666), group6 = Parse("ff15::7:7", 6666);
  const Address unicast = Parse("192.0.2.7", 6666);
  const Address anyone = Parse("198.51.100.9", 40000);
  const Address unknown{};
  const struct {
    const char* what;
    const Address* target;
    Accept accept;
    Address from, to;
    bool accepted;
  } cases[] = {
      {"v4 group: to the group, any source", &group4, Accept::kTargetAddressAndPort, anyone,
       Parse("239.255.7.7", 0), true},
      {"v4 group: to the group as a mapped address", &group4, Accept::kTargetAddressAndPort, anyone,
       Parse("::ffff:239.255.7.7", 0), true},
      {"v4 group: to this host", &group4, Accept::kAnyone, anyone, Parse("192.0.2.1", 0), false},
      {"v4 group: to another group", &group4, Accept::kAnyone, anyone, Parse("239.1.1.1", 0),
       false},
      {"v4 group: destination unknown", &group4, Accept::kAnyone, anyone, unknown, false},
      {"v6 group: to the group", &group6, Accept::kTargetAddress, Parse("fe80::9", 5000),
       Parse("ff15::7:7", 0), true},
      {"v6 group: to this host", &group6, Accept::kAnyone, Parse("fe80::9", 5000),
       Parse("fe80::1", 0), false},
      {"unicast: the target", &unicast, Accept::kTargetAddressAndPort, unicast, unknown, true},
      {"unicast: a stranger sent to a group", &unicast, Accept::kTargetAddressAndPort, anyone,
       Parse("239.255.7.7", 0), false},
      {"unicast: anyone accepted", &unicast, Accept::kAnyone, anyone, unknown, true},
      {"no target", nullptr, Accept::kTargetAddress, anyone, Parse("239.255.7.7", 0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AddressAccepted(c.accept, c.target, c.from, c.to), c.accepted) << c.what;
  }
}

std::vector<uint8_t> Packet(uint16_t sequence, uint32_t ssrc) {
  std::vector<uint8_t> bytes(kRtpHeaderSize + 3);
  WriteRtpHeader(bytes.data(), false, kOpusPayloadType, sequence, sequence * 960u, ssrc);
  bytes[kRtpHeaderSize] = 0x08;  // SILK narrowband, one 20 ms frame
  return bytes;
}

// The group loops this end's stream back: never taken, even before any
// other stream is; a sender of the group is taken on probation as ever.
TEST(Group, OwnStreamIsRefusedAndAnotherSenderTaken) {
  constexpr uint32_t kOwn = 0xA1A2A3A4, kSender = 0x01020304;
  const Address group = Parse("239.255.7.7", 6666);
  RxRules rules;
  rules.ownSsrc = kOwn;
  VetState state;
  const struct {
    uint32_t ssrc;
    uint16_t sequence;
    Verdict verdict;
  } steps[] = {
      {kOwn, 1, Verdict::kOwn},         {kOwn, 2, Verdict::kOwn},
      {kOwn, 3, Verdict::kOwn},         {kSender, 100, Verdict::kHeld},
      {kOwn, 4, Verdict::kOwn},         {kSender, 101, Verdict::kNewStream},
      {kSender, 102, Verdict::kStream}, {kOwn, 5, Verdict::kOwn},
  };
  int64_t now = 0;
  for (const auto& step : steps) {
    const std::vector<uint8_t> bytes = Packet(step.sequence, step.ssrc);
    Arrival arrival;
    arrival.data = bytes.data();
    arrival.size = bytes.size();
    arrival.from = Parse(step.ssrc == kOwn ? "192.0.2.1" : "192.0.2.50", 6666);
    arrival.to = Parse("239.255.7.7", 0);
    arrival.target = &group;
    arrival.nowNs = now += 20000000;
    EXPECT_EQ(VetDatagram(&state, rules, arrival).verdict, step.verdict)
        << std::hex << step.ssrc << " " << std::dec << step.sequence;
  }
  EXPECT_EQ(state.ssrc, kSender);
  // Without ownSsrc (a unicast target), the same packets are a stream.
  VetState plain;
  RxRules unicastRules;
  const Address target = Parse("192.0.2.1", 6666);
  Verdict verdicts[2];
  for (int i = 0; i < 2; ++i) {
    const std::vector<uint8_t> bytes = Packet(static_cast<uint16_t>(i), kOwn);
    Arrival arrival;
    arrival.data = bytes.data();
    arrival.size = bytes.size();
    arrival.from = target;
    arrival.target = &target;
    arrival.nowNs = 20000000 * (i + 1);
    verdicts[i] = VetDatagram(&plain, unicastRules, arrival).verdict;
  }
  EXPECT_EQ(verdicts[0], Verdict::kHeld);
  EXPECT_EQ(verdicts[1], Verdict::kNewStream);
}

// With the key, TX follows an authenticated peer, but never away from a
// group: every listener would otherwise answer one sender alone.
TEST(Group, TxStaysOnTheGroup) {
  const Address sender = Parse("192.0.2.50", 6666);
  EXPECT_EQ(DecideLatch(Protection::kSrtp, sender, Parse("239.255.7.7", 6666)), Latch::kKeep);
  EXPECT_EQ(DecideLatch(Protection::kSrtp, sender, Parse("ff15::7:7", 6666)), Latch::kKeep);
  EXPECT_EQ(DecideLatch(Protection::kSrtp, sender, Parse("192.0.2.7", 6666)), Latch::kFollow);
}

}  // namespace
}  // namespace audiolink
