// RTCP between two links, on times the test sets: the loss and round trip
// one end reads from the other's report, and what is refused.
#include "rtcp_link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "net/rtcp.h"
#include "net/rtcp_interval.h"
#include "tests/support/addresses.h"
#include "tests/support/srtp_keys.h"

namespace audiolink {
namespace {

constexpr int64_t kMs = 1000000;

// One end: a link (no parts, no sockets) and its RX network thread's RTCP,
// turned on as a socket would turn it on.
struct End {
  LinkState link;
  RtcpLink rtcp;
  Address address;
};

void Begin(End* end, uint32_t ssrc, const Address& address, int64_t now) {
  end->link.tx.ssrc = ssrc;
  end->address = address;
  RtcpLinkStart(end->link, &end->rtcp, now);
  EXPECT_FALSE(end->rtcp.enabled);  // no socket
  end->rtcp.enabled = true;
}

// The compound `from` sends at the first moment it is due after now.
std::vector<uint8_t> NextReport(End* from, int64_t* now) {
  std::vector<uint8_t> out(kRtcpRoom);
  for (int i = 0; i < 10000; ++i, *now += kMs) {
    const size_t size = RtcpBuildDue(&from->link, &from->rtcp, 0, *now, out.data(), out.size());
    if (size > 0) {
      out.resize(size);
      return out;
    }
  }
  ADD_FAILURE() << "no report due within 10 s";
  return {};
}

struct LossCase {
  int everyNth;       // every nth packet lost; 0: none
  int64_t oneWayMs;   // each way
  int64_t expectPct;  // the peer's fraction lost, whole percent
};

class RtcpLinkLoss : public testing::TestWithParam<LossCase> {};

TEST_P(RtcpLinkLoss, TheSenderReadsTheReceiversLossAndTheRoundTrip) {
  const LossCase c = GetParam();
  End a, b;
  int64_t now = 5000 * kMs;
  Begin(&a, 0xA0A0A0A0, V4(0x7F000001, 7000), now);
  Begin(&b, 0xB0B0B0B0, V4(0x7F000002, 8000), now);
  // B hears A's stream and A hears B's, each from the other's address.
  // Losses after the last packet heard are not known yet (A.3).
  int lost = 0, lostBefore = 0;
  for (int i = 0; i < 500; ++i) {
    const auto sequence = static_cast<uint16_t>(65000 + i);  // wraps
    if (c.everyNth == 0 || i % c.everyNth != 1) {
      RtcpNoteStream(&b.rtcp, a.link.tx.ssrc, sequence, a.address, i == 0);
      lostBefore = lost;
    } else {
      ++lost;
    }
    RtcpNoteStream(&a.rtcp, b.link.tx.ssrc, sequence, b.address, i == 0);
  }
  a.link.tx.report.packets = 500;
  a.link.tx.report.octets = 500 * 80;
  // A's SR reaches B; B's RR, a while later, reaches A.
  std::vector<uint8_t> sr = NextReport(&a, &now);
  now += c.oneWayMs * kMs;
  ASSERT_EQ(RtcpTake(&b.link, &b.rtcp, sr.data(), static_cast<long>(sr.size()), a.address, now),
            RtcpTaken::kTaken);
  std::vector<uint8_t> rr = NextReport(&b, &now);
  now += c.oneWayMs * kMs;
  ASSERT_EQ(RtcpTake(&a.link, &a.rtcp, rr.data(), static_cast<long>(rr.size()), b.address, now),
            RtcpTaken::kTaken);
  const LinkStats& s = a.link.stats;
  EXPECT_NEAR(s.peerLossCentiPct.load(), c.expectPct * 100, 40);
  EXPECT_EQ(s.peerLost.load(), lostBefore);
  // Within the fields' 1/65536 s, both ways.
  EXPECT_NEAR(s.rttUs.load(), 2 * c.oneWayMs * 1000, 40);
  EXPECT_EQ(s.rtcpReceived.load(), 1u);
  EXPECT_EQ(s.rtcpRefused.load(), 0u);
  EXPECT_EQ(b.link.stats.rtcpReceived.load(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, RtcpLinkLoss,
                         testing::Values(LossCase{0, 30, 0}, LossCase{5, 30, 20},
                                         LossCase{10, 5, 10}, LossCase{2, 120, 50}));

TEST(RtcpLink, ASenderReportsPacketsAndAReceiverOnlyAnRr) {
  End a;
  int64_t now = 0;
  Begin(&a, 0xA0A0A0A0, V4(0x7F000001, 7000), now);
  a.link.tx.report.packets = 7;
  a.link.tx.report.octets = 700;
  std::vector<uint8_t> first = NextReport(&a, &now);
  RtcpParsed parsed = ParseRtcp(first.data(), first.size(), 0);
  ASSERT_EQ(parsed.verdict, RtcpVerdict::kValid);
  EXPECT_TRUE(parsed.found.haveSenderInfo);
  EXPECT_EQ(parsed.found.sender.packets, 7u);
  EXPECT_EQ(parsed.found.sender.octets, 700u);
  EXPECT_FALSE(parsed.found.haveBlock);
  ASSERT_TRUE(parsed.found.haveCname);
  const std::string cname(parsed.found.cname, parsed.found.cnameSize);
  EXPECT_EQ(cname.size(), 16u);
  EXPECT_EQ(cname.rfind("linkctl@", 0), 0u);
  // Nothing sent since: a receiver report, no sooner than the minimum
  // allows with the smallest random factor (0.5, over e - 3/2).
  const int64_t sentAt = now;
  const std::vector<uint8_t> second = NextReport(&a, &now);
  EXPECT_GE(now - sentAt, static_cast<int64_t>(kVoiceRtcpMinimumNs * 0.5 / (2.718281828 - 1.5)));
  parsed = ParseRtcp(second.data(), second.size(), 0);
  ASSERT_EQ(parsed.verdict, RtcpVerdict::kValid);
  EXPECT_FALSE(parsed.found.haveSenderInfo);
}

TEST(RtcpLink, WhatIsRefusedIsCountedAndChangesNothing) {
  End a, b;
  int64_t now = 1000 * kMs;
  Begin(&a, 0xA0A0A0A0, V4(0x7F000001, 7000), now);
  Begin(&b, 0xB0B0B0B0, V4(0x7F000002, 8000), now);
  End other;
  Begin(&other, 0xC0C0C0C0, V4(0x7F000002, 8000), now);
  for (int i = 0; i < 100; ++i) {
    if (i % 2 == 0)
      RtcpNoteStream(&b.rtcp, a.link.tx.ssrc, static_cast<uint16_t>(i), a.address, i == 0);
    RtcpNoteStream(&other.rtcp, a.link.tx.ssrc, static_cast<uint16_t>(i), a.address, i == 0);
  }
  // A good report from B first: 50% loss.
  std::vector<uint8_t> good = NextReport(&b, &now);
  // Before A has a stream, nothing is taken.
  EXPECT_EQ(RtcpTake(&a.link, &a.rtcp, good.data(), static_cast<long>(good.size()), b.address, now),
            RtcpTaken::kNoStream);
  RtcpNoteStream(&a.rtcp, b.link.tx.ssrc, 1, b.address, true);
  ASSERT_EQ(RtcpTake(&a.link, &a.rtcp, good.data(), static_cast<long>(good.size()), b.address, now),
            RtcpTaken::kTaken);
  const int64_t loss = a.link.stats.peerLossCentiPct.load();
  EXPECT_NEAR(loss, 5000, 100);  // 49 of 99
  // The same host from any port is the peer; another host is not.
  const std::vector<uint8_t> clean = NextReport(&other, &now);
  const std::vector<uint8_t> junk = {0x80, 0xC8, 0x00, 0x01, 1, 2, 3};
  ASSERT_GT(clean.size(), 8u);
  // Its last word gone: the lengths no longer add up.
  const std::vector<uint8_t> cut(clean.begin(),
                                 clean.begin() + static_cast<long>(clean.size()) - 4);
  struct Hostile {
    std::vector<uint8_t> bytes;
    Address from;
    RtcpTaken expect;
  } cases[] = {
      {clean, V4(0x7F000009, 8000), RtcpTaken::kStranger},
      {clean, V4(0x7F000002, 8001), RtcpTaken::kOtherSsrc},
      {junk, b.address, RtcpTaken::kMalformed},
      {cut, b.address, RtcpTaken::kMalformed},
      {{}, b.address, RtcpTaken::kMalformed},
  };
  uint64_t refused = 1;  // the one before A had a stream
  for (Hostile& h : cases) {
    EXPECT_EQ(
        RtcpTake(&a.link, &a.rtcp, h.bytes.data(), static_cast<long>(h.bytes.size()), h.from, now),
        h.expect);
    EXPECT_EQ(a.link.stats.rtcpRefused.load(), ++refused);
    EXPECT_EQ(a.link.stats.peerLossCentiPct.load(), loss);
    EXPECT_EQ(a.link.stats.rtcpReceived.load(), 1u);
  }
}

// A peer that only listens (a GStreamer rtpbin that only plays; ffmpeg as
// an RTSP client) sends no RTP to lock onto, and reports under an SSRC of
// its own (ffmpeg: ours + 1). Its reports come from the host TX sends to,
// from any port; they are laid out here as those programs lay them out (RR,
// then SDES with a CNAME, and a TOOL item for GStreamer).
std::vector<uint8_t> Word(uint32_t value) {
  return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

struct PeerRr {
  uint32_t reporter;
  bool block;  // about our stream: before it has heard us, a peer sends none
  int32_t lost;
  uint32_t lsr, dlsr;
  std::vector<std::string> items;  // CNAME first, then TOOL
};

std::vector<uint8_t> PeerRrBytes(uint32_t ourSsrc, const PeerRr& rr) {
  std::vector<uint8_t> out = {static_cast<uint8_t>(0x80 | (rr.block ? 1 : 0)), kRtcpRr, 0,
                              static_cast<uint8_t>(rr.block ? 7 : 1)};
  auto append = [&out](const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
  };
  append(Word(rr.reporter));
  if (rr.block) {
    append(Word(ourSsrc));
    append(Word(static_cast<uint32_t>(rr.lost) & 0xFFFFFF));  // fraction 0
    append(Word(100));                                        // highest sequence
    append(Word(48));                                         // jitter
    append(Word(rr.lsr));
    append(Word(rr.dlsr));
  }
  const size_t sdes = out.size();
  append({0x81, kRtcpSdes, 0, 0});
  append(Word(rr.reporter));
  uint8_t type = kSdesCname;
  for (const std::string& item : rr.items) {
    out.push_back(type);
    out.push_back(static_cast<uint8_t>(item.size()));
    out.insert(out.end(), item.begin(), item.end());
    type = 6;  // TOOL
  }
  do out.push_back(0);  // the null item, then up to the boundary
  while (out.size() % 4 != 0);
  out[sdes + 3] = static_cast<uint8_t>((out.size() - sdes) / 4 - 1);
  return out;
}

enum class PeerKind { kFfmpeg, kGStreamerBeforeOurStream, kAnotherHost, kOurOwnSsrc };

struct ReceiveOnlyCase {
  const char* name;
  PeerKind kind;
  RtcpTaken expect;
};

class RtcpReceiveOnlyPeer : public testing::TestWithParam<ReceiveOnlyCase> {};

TEST_P(RtcpReceiveOnlyPeer, ItsReportAboutOurStreamIsTakenFromTheTargetsHost) {
  const ReceiveOnlyCase c = GetParam();
  End a;
  int64_t now = 1000 * kMs;
  Begin(&a, 0xA0A0A0A0, V4(0x7F000001, 7000), now);
  {
    std::lock_guard<std::mutex> hold(a.link.target.mutex);
    a.link.target.valid = true;
    a.link.target.address = V4(0x7F000002, 6666);
    a.link.target.generation.fetch_add(1);
  }
  // A sends, and its SR reaches the peer, which answers 40 ms after it
  // came: 2 * 15 ms on the way.
  a.link.tx.report.packets = 100;
  const std::vector<uint8_t> sr = NextReport(&a, &now);
  const uint32_t lsr = NtpMiddle(ParseRtcp(sr.data(), sr.size(), 0).found.sender.ntp);
  now += 55 * kMs;
  PeerRr rr{a.link.tx.ssrc + 1, true, 3, lsr, UnitsFromNs(40 * kMs), {"debian"}};
  Address from = V4(0x7F000002, 6667);
  switch (c.kind) {
    case PeerKind::kFfmpeg:
      break;
    case PeerKind::kGStreamerBeforeOurStream:
      rr = {0x5EED5EED, false, 0, 0, 0, {"user1@host-1", "GStreamer"}};
      from = V4(0x7F000002, 48206);
      break;
    case PeerKind::kAnotherHost:
      from = V4(0x7F000003, 6667);
      break;
    case PeerKind::kOurOwnSsrc:
      rr.reporter = a.link.tx.ssrc;
      break;
  }
  std::vector<uint8_t> bytes = PeerRrBytes(a.link.tx.ssrc, rr);
  ASSERT_EQ(ParseRtcp(bytes.data(), bytes.size(), a.link.tx.ssrc).verdict, RtcpVerdict::kValid);
  EXPECT_EQ(RtcpTake(&a.link, &a.rtcp, bytes.data(), static_cast<long>(bytes.size()), from, now),
            c.expect);
  const LinkStats& s = a.link.stats;
  const bool taken = c.expect == RtcpTaken::kTaken;
  EXPECT_EQ(s.rtcpReceived.load(), taken ? 1u : 0u);
  // Our own SSRC is counted as our own compound come back, not refused.
  const bool own = c.expect == RtcpTaken::kOwn;
  EXPECT_EQ(s.rtcpRefused.load(), taken || own ? 0u : 1u);
  EXPECT_EQ(s.own.load(), own ? 1u : 0u);
  const bool figures = taken && rr.block;
  EXPECT_EQ(s.peerLost.load(), figures ? 3 : 0);
  EXPECT_EQ(s.peerJitterUs.load(), figures ? 1000 : 0);
  EXPECT_NEAR(s.rttUs.load(), figures ? 15000 : 0, 40);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, RtcpReceiveOnlyPeer,
    testing::Values(ReceiveOnlyCase{"ffmpeg", PeerKind::kFfmpeg, RtcpTaken::kTaken},
                    ReceiveOnlyCase{"gstreamer_no_block", PeerKind::kGStreamerBeforeOurStream,
                                    RtcpTaken::kTaken},
                    ReceiveOnlyCase{"another_host", PeerKind::kAnotherHost, RtcpTaken::kNoStream},
                    ReceiveOnlyCase{"our_own_ssrc", PeerKind::kOurOwnSsrc, RtcpTaken::kOwn}),
    [](const testing::TestParamInfo<ReceiveOnlyCase>& info) { return info.param.name; });

TEST(RtcpLink, ANewStreamStartsTheLossOver) {
  End b;
  int64_t now = 0;
  Begin(&b, 0xB0B0B0B0, V4(0x7F000002, 8000), now);
  const Address a = V4(0x7F000001, 7000);
  for (int i = 0; i < 100; i += 2) RtcpNoteStream(&b.rtcp, 1, static_cast<uint16_t>(i), a, i == 0);
  for (int i = 0; i < 50; ++i)
    RtcpNoteStream(&b.rtcp, 2, static_cast<uint16_t>(9000 + i), a, i == 0);
  const std::vector<uint8_t> report = NextReport(&b, &now);
  const RtcpParsed parsed = ParseRtcp(report.data(), report.size(), 2);
  ASSERT_EQ(parsed.verdict, RtcpVerdict::kValid);
  ASSERT_TRUE(parsed.found.haveBlock);
  EXPECT_EQ(parsed.found.block.fractionLost, 0);
  EXPECT_EQ(parsed.found.block.cumulativeLost, 0);
}

// With the key: SRTCP both ways, and only authentic, new reports taken.
TEST(RtcpLink, WithTheKeyReportsAreSrtcpAndOnlyAuthenticOnesAreTaken) {
  End a, b, clear, otherKey;
  int64_t now = 1000 * kMs;
  Begin(&a, 0xA0A0A0A0, V4(0x7F000001, 7000), now);
  Begin(&b, 0xB0B0B0B0, V4(0x7F000002, 8000), now);
  Begin(&clear, 0xB0B0B0B0, V4(0x7F000002, 8000), now);
  Begin(&otherKey, 0xB0B0B0B0, V4(0x7F000002, 8000), now);
  ASSERT_TRUE(OpenSrtp(KeyOf(0), a.link.tx.ssrc, &a.link.srtp));
  ASSERT_TRUE(OpenSrtp(KeyOf(0), b.link.tx.ssrc, &b.link.srtp));
  ASSERT_TRUE(OpenSrtp(KeyOf(5), otherKey.link.tx.ssrc, &otherKey.link.srtp));
  for (End* end : {&b, &clear, &otherKey}) {
    for (int i = 0; i < 100; ++i) {
      if (i % 4 != 1)
        RtcpNoteStream(&end->rtcp, a.link.tx.ssrc, static_cast<uint16_t>(i), a.address, i == 0);
    }
  }
  RtcpNoteStream(&a.rtcp, b.link.tx.ssrc, 1, b.address, true);
  a.link.tx.report.packets = 100;
  std::vector<uint8_t> sr = NextReport(&a, &now);
  // Sealed: not a compound in the clear, and a tag on it.
  EXPECT_NE(ParseRtcp(sr.data(), sr.size(), 0).verdict, RtcpVerdict::kValid);
  now += 20 * kMs;
  ASSERT_EQ(RtcpTake(&b.link, &b.rtcp, sr.data(), static_cast<long>(sr.size()), a.address, now),
            RtcpTaken::kTaken);
  std::vector<uint8_t> rr = NextReport(&b, &now);
  std::vector<uint8_t> replay = rr;
  std::vector<uint8_t> inClear = NextReport(&clear, &now);
  std::vector<uint8_t> forged = NextReport(&otherKey, &now);
  now += 20 * kMs;
  ASSERT_EQ(RtcpTake(&a.link, &a.rtcp, rr.data(), static_cast<long>(rr.size()), b.address, now),
            RtcpTaken::kTaken);
  EXPECT_NEAR(a.link.stats.peerLossCentiPct.load(), 2500, 100);
  EXPECT_GT(a.link.stats.rttUs.load(), 0);
  for (std::vector<uint8_t>* refused : {&replay, &inClear, &forged}) {
    EXPECT_EQ(RtcpTake(&a.link, &a.rtcp, refused->data(), static_cast<long>(refused->size()),
                       b.address, now),
              RtcpTaken::kUnauthentic);
  }
  EXPECT_EQ(a.link.stats.rtcpRefused.load(), 3u);
  EXPECT_EQ(a.link.stats.rtcpReceived.load(), 1u);
  for (End* end : {&a, &b, &otherKey}) CloseSrtp(&end->link.srtp);
}

// Without a target (or with too small a buffer) a due report is skipped,
// and the next is due later: the network thread's wait never drops to 0
// for good.
TEST(RtcpLink, ASkippedReportMovesTheScheduleOn) {
  End a;
  int64_t now = 0;
  Begin(&a, 0xA0A0A0A0, V4(0x7F000001, 7000), now);
  for (int round = 0; round < 3; ++round) {
    now += RtcpWaitNs(a.rtcp, now, kMaxRtcpIntervalNs);
    EXPECT_EQ(RtcpWaitNs(a.rtcp, now, kMaxRtcpIntervalNs), 0);
    if (round == 0) {
      RtcpSendDue(&a.link, &a.rtcp, nullptr, 0, now);
    } else {
      uint8_t tiny[8];
      EXPECT_EQ(RtcpBuildDue(&a.link, &a.rtcp, 0, now, tiny, sizeof tiny), 0u);
    }
    // The smallest the minimum allows is 0.41 s (a factor of 0.5, over e - 3/2).
    EXPECT_GE(RtcpWaitNs(a.rtcp, now, kMaxRtcpIntervalNs), kVoiceRtcpMinimumNs / 4);
  }
  EXPECT_EQ(a.link.stats.rtcpSent.load(), 0u);
}

TEST(RtcpLink, TheRtcpPortIsTheNextOne) {
  EXPECT_EQ(RtcpPortFor(6666), 6667);
  EXPECT_EQ(RtcpPortFor(65534), 65535);
  EXPECT_EQ(RtcpPortFor(65535), 0);
}

}  // namespace
}  // namespace audiolink
