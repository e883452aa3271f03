// Which reports a link reads beyond those of the stream RX is locked onto:
// reports multiplexed on the RTP port (RFC 5761), and, with RX locked onto
// nothing (an end that only sends), the target's reports about our stream.
// On times the test sets, no sockets.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <mutex>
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
#include "tx_rtcp.h"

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
  // It came from the address our RTP goes to: ours go there from now on.
  {
    std::lock_guard<std::mutex> hold(receiver.link.rtcpRouteMutex);
    EXPECT_EQ(receiver.link.rtcpRoute.path, RtcpPath::kMuxed);
  }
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
    EXPECT_EQ(link.stats.rtcpRefused.load(), 0u);
    // A report on nothing of ours (its receiver has not had our stream
    // yet) is taken with nothing to read.
    EXPECT_NEAR(link.stats.peerLossCentiPct.load(), c.aboutUs ? 2500 : 0, 100);
    if (c.aboutUs) {
      EXPECT_GT(link.fecHint.wantedPct.load(), 25);
    } else {
      EXPECT_EQ(link.fecHint.wantedPct.load(), 0);
    }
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
        UnlockedCase{"NoBlockAboutUs", false, false, kPeerRtcp, false, RtcpTaken::kTaken},
        UnlockedCase{"KeyedAuthentic", true, true, kPeerRtcp, true, RtcpTaken::kTaken},
        UnlockedCase{"KeyedGetsClear", true, false, kPeerRtcp, true, RtcpTaken::kUnauthentic}),
    [](const auto& info) { return std::string(info.param.name); });

// StopRX before StopTX (as linkctl closes) hands RTCP to the TX thread:
// the receivers heard must carry over, or the last stats line says no one
// listens (a multicast sender's read 0 of 4 when the TX thread started
// afresh).
TEST(RtcpHandover, TheReceiversHeardCarryOverToTheThreadTakingOver) {
  LinkState link;
  link.tx.ssrc = kOurs;
  SetTarget(&link, kPeerRtp);
  ASSERT_EQ(OpenUdpSocket(0, PortSharing::kExclusive, &link.rtcpSocket), S_OK);
  LinkState peer;
  peer.tx.ssrc = kPeer;
  int64_t now = 1000 * kMs;
  RtcpLink rx;
  RtcpLinkStart(link, &rx, now);
  Bytes report = PeerReport(&peer, 100, 4, &now);
  ASSERT_EQ(RtcpTake(&link, &rx, report.data(), static_cast<long>(report.size()), kPeerRtcp, now),
            RtcpTaken::kTaken);
  ASSERT_EQ(link.stats.reporters.load(), 1);
  // RX ends; the TX thread takes over a second later.
  now += 1000 * kMs;
  TxRtcp tx;
  TxRtcpStep(&link, &tx, now);
  EXPECT_TRUE(tx.serving);
  EXPECT_EQ(tx.rtcp.reporters.count, 1);
  EXPECT_EQ(link.stats.reporters.load(), 1);
  EXPECT_NEAR(link.stats.peerLossCentiPct.load(), 2500, 100);
  // Silent for 5 s, it is forgotten all the same.
  now += kReporterSilenceNs;
  TxRtcpStep(&link, &tx, now);
  EXPECT_EQ(link.stats.reporters.load(), 0);
  CloseUdpSocket(&link.rtcpSocket);
}

// A group's listeners report to the group: the sender believes each about
// its stream (any member in the clear, only authentic ones with the key),
// and its figures follow the worst; its own reports, looped back, are its
// own.
struct GroupCase {
  const char* name;
  bool keyed;
};

void PrintTo(const GroupCase& c, std::ostream* out) {
  *out << c.name;
}

class RtcpGroup : public testing::TestWithParam<GroupCase> {};

TEST_P(RtcpGroup, TheSenderHearsEveryListenerAndFollowsTheWorst) {
  const GroupCase& c = GetParam();
  const Address group = V4(0xEFFF0707, 6666);
  LinkState sender;
  sender.tx.ssrc = kOurs;
  SetTarget(&sender, group);
  if (c.keyed) {
    ASSERT_TRUE(OpenSrtp(KeyOf(0), kOurs, &sender.srtp));
  }
  int64_t now = 1000 * kMs;
  RtcpLink rtcp;
  RtcpLinkStart(sender, &rtcp, now);
  rtcp.enabled = true;
  // Three listeners, losing none, a fifth and a tenth of the stream.
  LinkState listeners[3];
  const int everyNth[3] = {0, 5, 10};
  for (int i = 0; i < 3; ++i) {
    listeners[i].tx.ssrc = 0xB0000000u + static_cast<uint32_t>(i);
    if (c.keyed) {
      ASSERT_TRUE(OpenSrtp(KeyOf(0), listeners[i].tx.ssrc, &listeners[i].srtp));
    }
    Bytes report = PeerReport(&listeners[i], 100, everyNth[i], &now);
    const RtcpArrival arrival{.from = V4(0x0A000001u + static_cast<uint32_t>(i), 6667),
                              .to = group};
    EXPECT_EQ(
        RtcpTakeAt(&sender, &rtcp, report.data(), static_cast<long>(report.size()), arrival, now),
        RtcpTaken::kTaken)
        << i;
  }
  LinkStats& stats = sender.stats;
  EXPECT_EQ(stats.rtcpReceived.load(), 3u);
  EXPECT_EQ(stats.reporters.load(), 3);
  EXPECT_NEAR(stats.peerLossCentiPct.load(), 2000, 100);
  EXPECT_GE(sender.fecHint.wantedPct.load(), 25);
  // Sent to this host alone, not to the group: refused.
  Bytes report = PeerReport(&listeners[0], 100, 0, &now);
  EXPECT_EQ(RtcpTakeAt(&sender, &rtcp, report.data(), static_cast<long>(report.size()),
                       {.from = V4(0x0A000001, 6667), .to = V4(0x7F000001, 0)}, now),
            RtcpTaken::kNoStream);
  // A stranger in the clear: taken without the key, refused with it.
  LinkState stranger;
  stranger.tx.ssrc = 0xCCCCCCCC;
  report = PeerReport(&stranger, 100, 2, &now);
  const RtcpTaken strangers =
      RtcpTakeAt(&sender, &rtcp, report.data(), static_cast<long>(report.size()),
                 {.from = V4(0x0A0000FF, 6667), .to = group}, now);
  EXPECT_EQ(strangers, c.keyed ? RtcpTaken::kUnauthentic : RtcpTaken::kTaken);
  EXPECT_EQ(stats.reporters.load(), c.keyed ? 3 : 4);
  EXPECT_NEAR(stats.peerLossCentiPct.load(), c.keyed ? 2000 : 5000, 100);
  // Our own report, looped back by the group.
  LinkState self;
  self.tx.ssrc = kOurs;
  if (c.keyed) {
    ASSERT_TRUE(OpenSrtp(KeyOf(0), kOurs, &self.srtp));
  }
  report = PeerReport(&self, 0, 0, &now);
  const uint64_t own = stats.own.load(), refused = stats.rtcpRefused.load();
  EXPECT_EQ(RtcpTakeAt(&sender, &rtcp, report.data(), static_cast<long>(report.size()),
                       {.from = V4(0x7F000001, 6667), .to = group}, now),
            RtcpTaken::kOwn);
  EXPECT_EQ(stats.own.load(), own + 1);
  EXPECT_EQ(stats.rtcpRefused.load(), refused);
  // The worst falls silent: 5 s on, the others' reports are what counts.
  now += kReporterSilenceNs;
  report = PeerReport(&listeners[2], 100, 10, &now);
  ASSERT_EQ(RtcpTakeAt(&sender, &rtcp, report.data(), static_cast<long>(report.size()),
                       {.from = V4(0x0A000003, 6667), .to = group}, now),
            RtcpTaken::kTaken);
  EXPECT_EQ(stats.reporters.load(), 1);
  EXPECT_NEAR(stats.peerLossCentiPct.load(), 1000, 100);
  for (LinkState* l : {&sender, &listeners[0], &listeners[1], &listeners[2], &self}) {
    CloseSrtp(&l->srtp);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RtcpGroup,
                         testing::Values(GroupCase{"Clear", false}, GroupCase{"Keyed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The TX thread's RTCP step on loopback sockets, on times the test sets:
// while RX does not run it sends sender reports and reads the peer's
// reports about our stream; while the RX network thread services RTCP it
// touches nothing, and takes over afresh when RX hands back.
TEST(TxRtcp, AnEndThatOnlySendsReportsAndReadsTheReceiversReports) {
  UdpSocket peerRtcp;
  ASSERT_EQ(OpenUdpSocket(0, PortSharing::kExclusive, &peerRtcp), S_OK);
  const uint16_t peerPort = BoundPort(peerRtcp);
  ASSERT_GT(peerPort, 1);
  LinkState link;
  link.tx.ssrc = kOurs;
  DrawCname(link.cname);
  ASSERT_EQ(OpenUdpSocket(0, PortSharing::kExclusive, &link.rtcpSocket), S_OK);
  const uint16_t ourPort = BoundPort(link.rtcpSocket);
  SetTarget(&link, V4(0x7F000001, static_cast<uint16_t>(peerPort - 1)));
  link.tx.report.packets = 50;  // TX has sent
  link.tx.report.octets = 4000;
  TxRtcp tx;
  int64_t now = 1000 * kMs;
  // Taking over, TX's table starts empty: a count RX left is not kept.
  link.stats.reporters.store(5);
  TxRtcpStep(&link, &tx, now);
  EXPECT_TRUE(tx.serving);
  EXPECT_EQ(link.stats.reporters.load(), 0);
  // Steps a frame at a time until a compound reaches the peer.
  Bytes got;
  Address from;
  long size = -1;
  for (int i = 0; i < 200 && size < 0; ++i, now += 20 * kMs) {
    TxRtcpStep(&link, &tx, now);
    Address to;
    got.assign(kMaxDatagram + 1, 0);
    size = ReceiveDatagram(peerRtcp, got.data(), got.size(), &from, &to);
  }
  ASSERT_GT(size, 0) << "no report within 4 s of frames";
  got.resize(static_cast<size_t>(size));
  RtcpParsed parsed = ParseRtcp(got.data(), got.size(), 0);
  ASSERT_EQ(parsed.verdict, RtcpVerdict::kValid);
  EXPECT_EQ(parsed.found.ssrc, kOurs);
  EXPECT_TRUE(parsed.found.haveSenderInfo);
  EXPECT_EQ(parsed.found.sender.packets, 50u);
  EXPECT_EQ(link.stats.rtcpSent.load(), 1u);
  // The peer's report about our stream, a fifth lost, to our RTCP port.
  LinkState peer;
  peer.tx.ssrc = kPeer;
  // On the peer's own clock: ours staying put, no second report of ours
  // falls due before the handover (it did in one run of twelve).
  int64_t peerNow = now;
  Bytes report = PeerReport(&peer, 100, 5, &peerNow);
  ASSERT_TRUE(SendDatagram(peerRtcp, V4(0x7F000001, ourPort), report.data(), report.size()).ok());
  for (int i = 0; i < 200 && link.stats.rtcpReceived.load() == 0; ++i) {
    SystemClock()->SleepUntilNs(SystemClock()->NowNs() + kMs);
    TxRtcpStep(&link, &tx, now);
  }
  EXPECT_EQ(link.stats.rtcpReceived.load(), 1u);
  EXPECT_EQ(link.stats.reporters.load(), 1);
  EXPECT_NEAR(link.stats.peerLossCentiPct.load(), 2000, 100);
  EXPECT_GE(link.fecHint.wantedPct.load(), 25);
  // The RX network thread takes over: TX leaves the socket alone.
  {
    std::lock_guard<std::mutex> hold(link.rtcpServe);
    link.rtcpServer = RtcpServer::kRxThread;
  }
  ASSERT_TRUE(SendDatagram(peerRtcp, V4(0x7F000001, ourPort), report.data(), report.size()).ok());
  SystemClock()->SleepUntilNs(SystemClock()->NowNs() + 20 * kMs);
  for (int i = 0; i < 300; ++i, now += 20 * kMs) TxRtcpStep(&link, &tx, now);
  EXPECT_FALSE(tx.serving);
  EXPECT_EQ(link.stats.rtcpReceived.load(), 1u);
  EXPECT_EQ(link.stats.rtcpSent.load(), 1u);
  // Handed back (as RX's end does, the hint at the floor): TX starts
  // afresh, reads what waited (a replay of the same report: its figures
  // again) and reports again.
  {
    std::lock_guard<std::mutex> hold(link.rtcpServe);
    link.fecHint.wantedPct.store(0);
    link.rtcpServer = RtcpServer::kTxThread;
  }
  TxRtcpStep(&link, &tx, now);
  EXPECT_TRUE(tx.serving);
  EXPECT_EQ(link.stats.rtcpReceived.load(), 2u);
  EXPECT_EQ(link.stats.reporters.load(), 1);
  EXPECT_GE(link.fecHint.wantedPct.load(), 25);
  for (int i = 0; i < 200 && link.stats.rtcpSent.load() < 2; ++i, now += 20 * kMs) {
    TxRtcpStep(&link, &tx, now);
  }
  EXPECT_EQ(link.stats.rtcpSent.load(), 2u);
  // TX ends: the hint goes back to the floor.
  TxRtcpEnd(&link, &tx);
  EXPECT_EQ(link.fecHint.wantedPct.load(), 0);
  CloseUdpSocket(&link.rtcpSocket);
  CloseUdpSocket(&peerRtcp);
}

// A route learnt before (the peer multiplexes) carries over to whoever
// services RTCP next: TX's reports go to the peer's RTP port, from ours.
TEST(TxRtcp, ReportsGoToAMultiplexingPeersRtpPortFromOurs) {
  UdpSocket peerRtp;
  ASSERT_EQ(OpenUdpSocket(0, PortSharing::kExclusive, &peerRtp), S_OK);
  const Address peer = V4(0x7F000001, BoundPort(peerRtp));
  LinkState link;
  link.tx.ssrc = kOurs;
  DrawCname(link.cname);
  ASSERT_EQ(OpenUdpSocket(0, PortSharing::kExclusive, &link.socket), S_OK);
  ASSERT_EQ(OpenUdpSocket(0, PortSharing::kExclusive, &link.rtcpSocket), S_OK);
  SetTarget(&link, peer);
  link.rtcpRoute = RtcpRoute{.path = RtcpPath::kMuxed, .peer = peer};
  TxRtcp tx;
  int64_t now = 0;
  for (int i = 0; i < 200 && link.stats.rtcpSent.load() == 0; ++i, now += 20 * kMs) {
    TxRtcpStep(&link, &tx, now);
  }
  Bytes got;
  Address from;
  ASSERT_GT(ReceiveWithin(peerRtp, &got, &from), 0);
  EXPECT_TRUE(LooksLikeRtcp(got.data(), got.size()));
  EXPECT_EQ(PortOf(from), BoundPort(link.socket));
  // And the BYE the same way.
  ASSERT_EQ(RtcpSendBye(&link, nullptr), ByeSent::kSent);
  ASSERT_GT(ReceiveWithin(peerRtp, &got, &from), 0);
  EXPECT_TRUE(ParseRtcp(got.data(), got.size(), 0).found.byeFromSender);
  EXPECT_EQ(PortOf(from), BoundPort(link.socket));
  CloseUdpSocket(&link.socket);
  CloseUdpSocket(&link.rtcpSocket);
  CloseUdpSocket(&peerRtp);
}

// When a datagram the TX thread reads between frames came: its wait in the
// socket, by the kernel's stamp, taken off the time it was read.
struct ArrivalCase {
  int64_t wallNowNs, arrivalRealNs, expect;
};

TEST(TxRtcp, AStampedDatagramCountsFromItsArrival) {
  constexpr int64_t kNow = 5000 * kMs, kWall = 1700000000000 * kMs;
  const ArrivalCase cases[] = {
      {kWall, kWall - 15 * kMs, kNow - 15 * kMs},  // waited 15 ms
      {kWall, kWall, kNow},                        // read as it came
      {kWall, 0, kNow},                            // no stamp
      {kWall, kWall + kMs, kNow},                  // ahead of the wall clock
      {kWall, kWall - kMostWaitedNs, kNow - kMostWaitedNs},
      {kWall, kWall - kMostWaitedNs - 1, kNow},  // the wall clock stepped
  };
  for (const ArrivalCase& c : cases) {
    EXPECT_EQ(ArrivedAt(kNow, c.wallNowNs, c.arrivalRealNs), c.expect) << c.arrivalRealNs;
  }
}

// The kernel stamps what comes to a socket asked to: the stamp is the
// arrival's, however long the datagram then waits. The kernel turns its
// stamping on lazily (a deferred work item when no socket had it on), and
// a datagram that comes before then is stamped as it is read: a few tries
// let it turn on, as a link's RTCP socket open for seconds does.
TEST(TxRtcp, TheKernelStampsArrivals) {
  UdpSocket socket;
  ASSERT_EQ(OpenUdpSocket(0, PortSharing::kExclusive, &socket), S_OK);
  ASSERT_TRUE(StampArrivals(socket).ok());
  const uint8_t ping[4] = {1, 2, 3, 4};
  int64_t waited = 0;
  for (int attempt = 0; attempt < 20 && waited < 30 * kMs; ++attempt) {
    ASSERT_TRUE(SendDatagram(socket, V4(0x7F000001, BoundPort(socket)), ping, sizeof ping).ok());
    SystemClock()->SleepUntilNs(SystemClock()->NowNs() + 30 * kMs);
    uint8_t buffer[16];
    Address from, to;
    int64_t stamp = 0;
    ASSERT_EQ(ReceiveStampedDatagram(socket, buffer, sizeof buffer, &from, &to, &stamp), 4);
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    waited = int64_t{wall.tv_sec} * 1000000000 + wall.tv_nsec - stamp;
  }
  EXPECT_GE(waited, 30 * kMs);
  CloseUdpSocket(&socket);
}

}  // namespace
}  // namespace audiolink
