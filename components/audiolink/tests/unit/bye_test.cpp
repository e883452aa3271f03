// RTCP BYE end to end on times the test sets: the compound a stopping
// sender builds, and a receiver's network thread step taking a new sender
// at once after a believed BYE, and not after a refused or forged one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "link_state.h"
#include "net/rtcp.h"
#include "net/rtp.h"
#include "rtcp_link.h"
#include "rx_path.h"
#include "tests/support/addresses.h"
#include "tests/support/loopback_udp.h"
#include "tests/support/srtp_keys.h"

namespace audiolink {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kMs = 1000000;
constexpr uint32_t kFirst = 0x1111AAAA, kSecond = 0x2222BBBB;

struct SentCase {
  const char* what;
  uint32_t packets;  // what TX sent before it stopped
  bool sr;
};

TEST(Bye, TheCompoundIsAReportThenSdesThenTheBye) {
  for (const SentCase& c : {SentCase{"TX sent", 37, true}, SentCase{"TX sent nothing", 0, false}}) {
    LinkState link;
    link.tx.ssrc = kFirst;
    DrawCname(link.cname);
    link.tx.report.packets = c.packets;
    link.tx.report.octets = c.packets * 80;
    Bytes out(kRtcpRoom);
    const size_t size = RtcpBuildBye(&link, 5000 * kMs, out.data(), out.size());
    ASSERT_GT(size, 0u) << c.what;
    // RFC 3550 6.1: an SR or RR first (the parser refuses anything else).
    EXPECT_EQ(out[1], c.sr ? kRtcpSr : kRtcpRr) << c.what;
    const RtcpParsed parsed = ParseRtcp(out.data(), size, 0);
    ASSERT_EQ(parsed.verdict, RtcpVerdict::kValid) << c.what;
    const RtcpFound& found = parsed.found;
    EXPECT_EQ(found.ssrc, kFirst);
    EXPECT_EQ(found.haveSenderInfo, c.sr);
    if (c.sr) {
      EXPECT_EQ(found.sender.packets, c.packets);
    }
    EXPECT_FALSE(found.haveBlock);
    ASSERT_TRUE(found.haveCname);
    EXPECT_EQ(std::string(found.cname, found.cnameSize), std::string(link.cname));
    ASSERT_EQ(found.byeCount, 1);
    EXPECT_EQ(found.bye[0], kFirst);
    EXPECT_TRUE(found.byeFromSender);
  }
  // Too little room: nothing.
  LinkState link;
  uint8_t tiny[16];
  EXPECT_EQ(RtcpBuildBye(&link, 0, tiny, sizeof tiny), 0u);
}

// RtcpSendBye on real loopback sockets: to the port after the target's, or
// nothing without an RTCP socket or a target.
TEST(Bye, ItGoesToThePortAfterTheTargets) {
  UdpSocket peer;
  ASSERT_EQ(OpenUdpSocket(0, PortSharing::kExclusive, &peer), S_OK);
  const uint16_t port = BoundPort(peer);
  ASSERT_GT(port, 1);
  LinkState link;
  link.tx.ssrc = kFirst;
  DrawCname(link.cname);
  EXPECT_EQ(RtcpSendBye(&link, nullptr), ByeSent::kOff);
  ASSERT_EQ(OpenUdpSocket(0, PortSharing::kExclusive, &link.rtcpSocket), S_OK);
  EXPECT_EQ(RtcpSendBye(&link, nullptr), ByeSent::kNoDestination);
  link.target.address = V4(0x7F000001, static_cast<uint16_t>(port - 1));
  link.target.valid = true;
  link.target.generation.fetch_add(1);
  ASSERT_EQ(RtcpSendBye(&link, nullptr), ByeSent::kSent);
  EXPECT_EQ(link.stats.rtcpSent.load(), 1u);
  Bytes got;
  Address from;
  ASSERT_GT(ReceiveWithin(peer, &got, &from), 0);
  const RtcpParsed parsed = ParseRtcp(got.data(), got.size(), 0);
  ASSERT_EQ(parsed.verdict, RtcpVerdict::kValid);
  EXPECT_TRUE(parsed.found.byeFromSender);
  CloseUdpSocket(&link.rtcpSocket);
  CloseUdpSocket(&peer);
}

// A sender, as the receiver sees it: its SSRC, its packets (20 ms of Opus
// each, by the TOC byte), sealed with its SRTP session when keyed.
struct Sender {
  LinkState link;
  uint16_t sequence = 100;
  uint32_t timestamp = 5000;
};

Bytes NextPacket(Sender* sender) {
  Bytes bytes(kMaxDatagram);
  WriteRtpHeader(bytes.data(), false, kOpusPayloadType, sender->sequence++, sender->timestamp,
                 sender->link.tx.ssrc);
  sender->timestamp += 960;
  bytes[kRtpHeaderSize] = 0x08;  // SILK narrowband, one 20 ms frame
  int size = kRtpHeaderSize + 3;
  if (Keyed(sender->link.srtp)) size = SrtpProtect(&sender->link.srtp, bytes.data(), size);
  bytes.resize(static_cast<size_t>(size));
  return bytes;
}

enum class ByeFrom {
  kNone,          // the first sender just goes quiet
  kTheSender,     // its BYE, sealed when keyed
  kClearToKeyed,  // a BYE in the clear to a keyed receiver
  kOtherHost,     // the sender's BYE, from another host
};

struct SwitchCase {
  const char* name;
  bool keyed;
  ByeFrom bye;
  // Whether the first sender keeps sending after the BYE (then it must stay).
  bool firstGoesOn;
  // When the second sender may be taken, after it starts (ms), at the most
  // and at the least; nullopt: never within the run.
  std::optional<int64_t> takenWithinMs;
  int64_t takenNotBeforeMs;
  uint64_t byes;  // the stats' bye count after the run
};

void PrintTo(const SwitchCase& c, std::ostream* out) {
  *out << c.name;
}

class ByeSwitch : public testing::TestWithParam<SwitchCase> {};

// The first sender sends for a second, then stops (its BYE 10 ms later);
// the second starts with the BYE, from the same address and port (in the
// clear the receiver's rule takes no other), sending for 1.5 s.
TEST_P(ByeSwitch, TheSecondSenderIsTakenWhenTheByeIsBelieved) {
  const SwitchCase& c = GetParam();
  LinkState receiver;
  ASSERT_EQ(
      AcquireLinkParts(&receiver, PartsConfig{.playout = {.jitter = JitterConfigFor(RxOptions{}),
                                                          .frame = FrameSamples(20)}}),
      S_OK);
  receiver.rx.options = RxOptions{};
  const Address peer = V4(0x7F000001, 5000);
  receiver.target.address = peer;
  receiver.target.valid = true;
  receiver.target.generation.fetch_add(1);
  TargetView view;
  RefreshTarget(&receiver.target, &view);
  Sender first, second, clear;
  first.link.tx.ssrc = clear.link.tx.ssrc = kFirst;
  second.link.tx.ssrc = kSecond;
  second.sequence = 40000;
  for (LinkState* l : {&first.link, &clear.link}) DrawCname(l->cname);
  if (c.keyed) {
    ASSERT_TRUE(OpenSrtp(KeyOf(0), kReceiverSsrc, &receiver.srtp));
    receiver.rx.options.accept = SourceRule(Accept::kTargetAddressAndPort, Protection::kSrtp);
    ASSERT_TRUE(OpenSrtp(KeyOf(0), kFirst, &first.link.srtp));
    ASSERT_TRUE(OpenSrtp(KeyOf(0), kSecond, &second.link.srtp));
  }
  StreamLock lock;
  RtcpLinkStart(receiver, &lock.rtcp, 0);
  lock.rtcp.enabled = true;  // as a socket turns it on
  auto take = [&](Sender* s, int64_t now) {
    Bytes bytes = NextPacket(s);
    TakeDatagram(&receiver, &lock, bytes.data(), static_cast<long>(bytes.size()), {.from = peer},
                 view, now);
  };
  int64_t now = 0;
  for (; now < 1000 * kMs; now += 20 * kMs) take(&first, now);
  ASSERT_EQ(lock.vet.ssrc, kFirst);
  const int64_t byeAt = now - 10 * kMs;
  if (c.bye != ByeFrom::kNone) {
    Bytes bye(kRtcpRoom);
    LinkState& from = c.bye == ByeFrom::kClearToKeyed ? clear.link : first.link;
    bye.resize(RtcpBuildBye(&from, byeAt, bye.data(), bye.size()));
    ASSERT_GT(bye.size(), 0u);
    TakeControlDatagram(
        &receiver, &lock, bye.data(), static_cast<long>(bye.size()),
        {.from = c.bye == ByeFrom::kOtherHost ? V4(0x7F000002, 5001) : V4(0x7F000001, 5001)},
        byeAt);
  }
  std::optional<int64_t> takenAt;
  const int64_t secondFrom = now - 10 * kMs;
  for (int64_t t = secondFrom; t < secondFrom + 1500 * kMs; t += 20 * kMs) {
    take(&second, t);
    if (c.firstGoesOn) take(&first, t + 10 * kMs);
    if (!takenAt && lock.vet.phase == StreamPhase::kLocked && lock.vet.ssrc == kSecond)
      takenAt = t - secondFrom;
  }
  if (takenAt)
    std::printf("%s: the second sender taken %lld ms after the BYE\n", c.name,
                static_cast<long long>(*takenAt / kMs));
  if (c.takenWithinMs) {
    ASSERT_TRUE(takenAt.has_value());
    EXPECT_LE(*takenAt, *c.takenWithinMs * kMs);
    EXPECT_GE(*takenAt, c.takenNotBeforeMs * kMs);
  } else {
    EXPECT_FALSE(takenAt.has_value());
    EXPECT_EQ(lock.vet.ssrc, kFirst);
  }
  EXPECT_EQ(receiver.stats.bye.load(), c.byes);
  for (LinkState* l : {&receiver, &first.link, &second.link}) CloseSrtp(&l->srtp);
  ReleaseLinkParts(&receiver);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Table, ByeSwitch,
    testing::Values(
        // Taken by its second packet, 20 ms after the BYE.
        SwitchCase{"InTheClear", false, ByeFrom::kTheSender, false, 100, 0, 1},
        SwitchCase{"WithTheKey", true, ByeFrom::kTheSender, false, 100, 0, 1},
        // Without a BYE the second waits out relockMs (1000) of silence.
        SwitchCase{"NoBye", false, ByeFrom::kNone, false, 1100, 980, 0},
        // Refused BYEs change nothing.
        SwitchCase{"ClearByeToAKeyedReceiver", true, ByeFrom::kClearToKeyed, false, 1100, 980, 0},
        SwitchCase{"ByeFromAnotherHost", false, ByeFrom::kOtherHost, false, 1100, 980, 0},
        // A BYE (forged, in the clear) while the first goes on sending: the
        // first keeps the stream; the second is foreign throughout.
        SwitchCase{"ForgedByeTheFirstGoesOn", false, ByeFrom::kTheSender, true, std::nullopt, 0,
                   1}),
    [](const testing::TestParamInfo<SwitchCase>& info) { return info.param.name; });
// clang-format on

}  // namespace
}  // namespace audiolink
