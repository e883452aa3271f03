// Which reports a link reads beyond those of the stream RX is locked onto:
// reports multiplexed on the RTP port (RFC 5761), and, with RX locked onto
// nothing (an end that only sends), the target's reports about our stream.
// On times the test sets, no sockets.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link_state.h"
#include "net/rtcp.h"
#include "net/rtp.h"
#include "rtcp_link.h"
#include "rx_path.h"
#include "tests/support/addresses.h"
#include "tests/support/srtp_keys.h"

namespace audiolink {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr int64_t kMs = 1000000;
constexpr uint32_t kOurs = 0xA0A0A0A0, kPeer = 0xB0B0B0B0;
const Address kPeerRtp = V4(0x7F000002, 8000);
const Address kPeerRtcp = V4(0x7F000002, 8001);

// The peer: heard `packets` of our stream, losing every nth (0: none); its
// next report about it, sealed with its key when it has one.
Bytes PeerReport(LinkState* peer, int packets, int everyNth, int64_t* now) {
  RtcpLink rtcp;
  RtcpLinkStart(*peer, &rtcp, *now);
  rtcp.enabled = true;
  for (int i = 0; i < packets; ++i) {
    if (everyNth == 0 || i % everyNth != 1)
      RtcpNoteStream(&rtcp, kOurs, static_cast<uint16_t>(i), V4(0x7F000001, 7000), i == 0);
  }
  Bytes out(kRtcpRoom);
  for (int i = 0; i < 10000; ++i, *now += kMs) {
    const size_t size = RtcpBuildDue(peer, &rtcp, 0, *now, out.data(), out.size());
    if (size > 0) {
      out.resize(size);
      return out;
    }
  }
  ADD_FAILURE() << "no report due within 10 s";
  return {};
}

void SetTarget(LinkState* link, const Address& target) {
  link->target.address = target;
  link->target.valid = true;
  link->target.generation.fetch_add(1);
}

// A receiver locked onto the peer's stream (two packets in a row), as the
// RX network thread has it.
struct Receiver {
  LinkState link;
  StreamLock lock;
  TargetView view;
  void Begin() {
    ASSERT_EQ(
        AcquireLinkParts(&link, PartsConfig{.playout = {.jitter = JitterConfigFor(RxOptions{}),
                                                        .frame = FrameSamples(20)}}),
        S_OK);
    link.rx.options = RxOptions{};
    link.tx.ssrc = kOurs;
    SetTarget(&link, kPeerRtp);
    RefreshTarget(&link.target, &view);
    RtcpLinkStart(link, &lock.rtcp, 0);
    lock.rtcp.enabled = true;  // as a socket turns it on
    for (int i = 0; i < 3; ++i) {
      Bytes packet(kRtpHeaderSize + 3);
      WriteRtpHeader(packet.data(), false, kOpusPayloadType, static_cast<uint16_t>(100 + i),
                     static_cast<uint32_t>(5000 + 960 * i), kPeer);
      packet[kRtpHeaderSize] = 0x08;  // SILK narrowband, one 20 ms frame
      TakeDatagram(&link, &lock, packet.data(), static_cast<long>(packet.size()),
                   {.from = kPeerRtp}, view, i * 20 * kMs);
    }
  }
  ~Receiver() { ReleaseLinkParts(&link); }
};

// A compound that comes to the RTP port is RTCP (its second octet in
// 192..223), read as the RTCP port's are, not bad RTP.
TEST(RtcpMux, AReportOnTheRtpPortIsReadAsRtcp) {
  Receiver receiver;
  receiver.Begin();
  ASSERT_EQ(receiver.lock.vet.phase, StreamPhase::kLocked);
  LinkState peer;
  peer.tx.ssrc = kPeer;
  int64_t now = 100 * kMs;
  Bytes report = PeerReport(&peer, 100, 5, &now);
  ASSERT_TRUE(LooksLikeRtcp(report.data(), report.size()));
  TakeDatagram(&receiver.link, &receiver.lock, report.data(), static_cast<long>(report.size()),
               {.from = kPeerRtp}, receiver.view, now);
  const LinkStats& stats = receiver.link.stats;
  EXPECT_EQ(stats.junk.load(), 0u);
  EXPECT_EQ(stats.rtcpReceived.load(), 1u);
  EXPECT_NEAR(stats.peerLossCentiPct.load(), 2000, 100);
  // From a stranger it is refused as on the RTCP port, and is no RTP either.
  report = PeerReport(&peer, 100, 5, &now);
  TakeDatagram(&receiver.link, &receiver.lock, report.data(), static_cast<long>(report.size()),
               {.from = V4(0x7F000009, 8000)}, receiver.view, now);
  EXPECT_EQ(stats.junk.load(), 0u);
  EXPECT_EQ(stats.rtcpRefused.load(), 1u);
  EXPECT_EQ(stats.rtcpReceived.load(), 1u);
}

// An end whose RX is locked onto nothing (it only sends): a unicast target's
// reports about our stream are read, from its host (any port); with the
// key, only authentic ones.
struct UnlockedCase {
  const char* name;
  bool keyed;      // both ends hold the key
  bool peerKeyed;  // the report is sealed (with the key; else in the clear)
  Address from;
  bool aboutUs;  // the report has a block about our stream
  RtcpTaken expect;
};

void PrintTo(const UnlockedCase& c, std::ostream* out) {
  *out << c.name;
}

class RtcpUnlocked : public testing::TestWithParam<UnlockedCase> {};

TEST_P(RtcpUnlocked, OnlyTheTargetsReportsAboutUsAreRead) {
  const UnlockedCase& c = GetParam();
  LinkState link;
  link.tx.ssrc = kOurs;
  SetTarget(&link, kPeerRtp);
  LinkState peer;
  peer.tx.ssrc = kPeer;
  if (c.keyed) {
    ASSERT_TRUE(OpenSrtp(KeyOf(0), kOurs, &link.srtp));
  }
  if (c.peerKeyed) {
    ASSERT_TRUE(OpenSrtp(KeyOf(0), kPeer, &peer.srtp));
  }
  int64_t now = 1000 * kMs;
  RtcpLink rtcp;
  RtcpLinkStart(link, &rtcp, now);
  rtcp.enabled = true;
  Bytes report = PeerReport(&peer, c.aboutUs ? 100 : 0, 4, &now);
  EXPECT_EQ(RtcpTake(&link, &rtcp, report.data(), static_cast<long>(report.size()), c.from, now),
            c.expect);
  if (c.expect == RtcpTaken::kTaken) {
    EXPECT_EQ(link.stats.rtcpReceived.load(), 1u);
    EXPECT_NEAR(link.stats.peerLossCentiPct.load(), 2500, 100);
    EXPECT_GT(link.fecHint.wantedPct.load(), 25);
  } else {
    EXPECT_EQ(link.stats.rtcpRefused.load(), 1u);
    EXPECT_EQ(link.stats.peerLossCentiPct.load(), 0);
    EXPECT_EQ(link.fecHint.wantedPct.load(), 0);
  }
  CloseSrtp(&link.srtp);
  CloseSrtp(&peer.srtp);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtcpUnlocked,
    testing::Values(
        UnlockedCase{"TargetsRtcpPort", false, false, kPeerRtcp, true, RtcpTaken::kTaken},
        UnlockedCase{"TargetsOtherPort", false, false, V4(0x7F000002, 9), true, RtcpTaken::kTaken},
        UnlockedCase{"AnotherHost", false, false, V4(0x7F000003, 8001), true, RtcpTaken::kNoStream},
        UnlockedCase{"NoBlockAboutUs", false, false, kPeerRtcp, false, RtcpTaken::kOtherSsrc},
        UnlockedCase{"KeyedAuthentic", true, true, kPeerRtcp, true, RtcpTaken::kTaken},
        UnlockedCase{"KeyedGetsClear", true, false, kPeerRtcp, true, RtcpTaken::kUnauthentic}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace audiolink
