// The pure decisions of RTCP beyond one peer: where reports go (RFC 5761
// or the separate port), whose reports are believed, and the table of
// receivers whose worst the figures follow.
#include <gtest/gtest.h>

#include <string>

#include "net/rtcp_belief.h"
#include "net/rtcp_route.h"
#include "rtcp_reporters.h"
#include "tests/support/addresses.h"

namespace audiolink {
namespace {

constexpr int64_t kMs = 1000000;
const Address kPeerRtp = V4(0x7F000002, 8000);
const Address kPeerRtcp = V4(0x7F000002, 8001);
const Address kGroup = V4(0xEFFF0707, 6666);  // 239.255.7.7
const Address kGroupRtcp = V4(0xEFFF0707, 6667);

// --- Where reports go --------------------------------------------------------

struct RouteCase {
  const char* name;
  RtcpPath before;
  RtcpPort on;  // where a believed report came
  Address from;
  Address destination;  // where RTP goes
  RtcpPath after;
  Address sendTo;  // where the next report goes
};

void PrintTo(const RouteCase& c, std::ostream* out) {
  *out << c.name;
}

class Route : public testing::TestWithParam<RouteCase> {};

TEST_P(Route, ReportsGoWhereThePeerReadsThem) {
  const RouteCase& c = GetParam();
  RtcpRoute route;
  route.path = c.before;
  route.peer = c.before == RtcpPath::kMuxed ? kPeerRtp : Address{};
  route = NoteRtcpArrival(route, c.on, c.from, &c.destination);
  EXPECT_EQ(route.path, c.after);
  Address to{};
  ASSERT_TRUE(RtcpDestinationFor(route, c.destination, &to));
  EXPECT_TRUE(SameAddress(to, c.sendTo, true)) << PortOf(to);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Route,
    testing::Values(RouteCase{"SeparateStaysSeparate", RtcpPath::kSeparate, RtcpPort::kRtcp,
                              kPeerRtcp, kPeerRtp, RtcpPath::kSeparate, kPeerRtcp},
                    RouteCase{"OnTheRtpPortFromItsRtpPortMuxes", RtcpPath::kSeparate,
                              RtcpPort::kRtp, kPeerRtp, kPeerRtp, RtcpPath::kMuxed, kPeerRtp},
                    RouteCase{"OnTheRtpPortFromAnotherPortDoesNot", RtcpPath::kSeparate,
                              RtcpPort::kRtp, V4(0x7F000002, 9000), kPeerRtp, RtcpPath::kSeparate,
                              kPeerRtcp},
                    RouteCase{"MuxedStaysWithMoreOnTheRtpPort", RtcpPath::kMuxed, RtcpPort::kRtp,
                              kPeerRtp, kPeerRtp, RtcpPath::kMuxed, kPeerRtp},
                    RouteCase{"MuxedGoesBackOnTheRtcpPort", RtcpPath::kMuxed, RtcpPort::kRtcp,
                              kPeerRtcp, kPeerRtp, RtcpPath::kSeparate, kPeerRtcp},
                    RouteCase{"MuxedButRtpGoesElsewhere", RtcpPath::kMuxed, RtcpPort::kRtp,
                              V4(0x7F000002, 9000), V4(0x7F000003, 8000), RtcpPath::kMuxed,
                              V4(0x7F000003, 8001)},
                    RouteCase{"AGroupKeepsItsRtcpPort", RtcpPath::kSeparate, RtcpPort::kRtp, kGroup,
                              kGroup, RtcpPath::kSeparate, kGroupRtcp}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Route, NoNextPortAfter65535) {
  Address to{};
  EXPECT_FALSE(RtcpDestinationFor(RtcpRoute{}, V4(0x7F000002, 65535), &to));
  EXPECT_FALSE(RtcpDestinationFor(RtcpRoute{}, Address{}, &to));
  // Multiplexed, the last port is the peer's RTP port itself.
  const Address last = V4(0x7F000002, 65535);
  const RtcpRoute muxed = NoteRtcpArrival(RtcpRoute{}, RtcpPort::kRtp, last, &last);
  ASSERT_TRUE(RtcpDestinationFor(muxed, last, &to));
  EXPECT_EQ(PortOf(to), 65535);
}

// --- Whose reports are believed ------------------------------------------------

constexpr uint32_t kOurs = 0xA0A0A0A0, kStreamSsrc = 0xB0B0B0B0, kOther = 0xC0C0C0C0;

enum class Locked { kNo, kYes };
enum class TargetKind { kNone, kUnicast, kGroup };

struct BeliefCase {
  const char* name;
  Locked locked;  // onto kStreamSsrc from kPeerRtp
  TargetKind target;
  Address from;
  Address to;
  Auth auth;
  uint32_t reporting;
  bool blockAboutUs;
  Belief expect;
};

void PrintTo(const BeliefCase& c, std::ostream* out) {
  *out << c.name;
}

class Believe : public testing::TestWithParam<BeliefCase> {};

TEST_P(Believe, OnlyThoseWhoMayReportAreBelieved) {
  const BeliefCase& c = GetParam();
  ReportContext context;
  context.haveStream = c.locked == Locked::kYes;
  context.streamSsrc = kStreamSsrc;
  context.streamFrom = kPeerRtp;
  context.target = c.target == TargetKind::kNone    ? nullptr
                   : c.target == TargetKind::kGroup ? &kGroup
                                                    : &kPeerRtp;
  context.ourSsrc = kOurs;
  const ReportArrival arrival{.from = c.from, .to = c.to};
  EXPECT_EQ(BelieveReport(context, arrival, c.auth, c.reporting, c.blockAboutUs), c.expect);
  // The address alone never takes what the whole refuses for its address.
  const Belief address = BelieveReportAddress(context, arrival);
  if (c.expect == Belief::kNoStream || c.expect == Belief::kStranger) {
    EXPECT_EQ(address, c.expect);
  } else {
    EXPECT_EQ(address, Belief::kStream);
  }
}

const Address kHost = V4(0x7F000001, 0);  // this host, as `to` says it
const Address kNowhere{};

INSTANTIATE_TEST_SUITE_P(
    Cases, Believe,
    testing::Values(
        // Locked, unicast: the stream's report, from its host, any port.
        BeliefCase{"LockedStreamsReport", Locked::kYes, TargetKind::kUnicast, kPeerRtcp, kHost,
                   Auth::kClear, kStreamSsrc, true, Belief::kStream},
        BeliefCase{"LockedStreamsReportWithoutBlock", Locked::kYes, TargetKind::kUnicast,
                   V4(0x7F000002, 1), kNowhere, Auth::kClear, kStreamSsrc, false, Belief::kStream},
        BeliefCase{"LockedOtherHost", Locked::kYes, TargetKind::kUnicast, V4(0x7F000003, 8001),
                   kHost, Auth::kClear, kStreamSsrc, true, Belief::kStranger},
        BeliefCase{"LockedOtherSsrcAboutUs", Locked::kYes, TargetKind::kUnicast, kPeerRtcp, kHost,
                   Auth::kClear, kOther, true, Belief::kOtherSsrc},
        BeliefCase{"LockedForged", Locked::kYes, TargetKind::kUnicast, kPeerRtcp, kHost,
                   Auth::kForged, kStreamSsrc, true, Belief::kUnauthentic},
        // Not locked, unicast: the target's host, a block about us.
        BeliefCase{"UnlockedTargetAboutUs", Locked::kNo, TargetKind::kUnicast, kPeerRtcp, kHost,
                   Auth::kClear, kStreamSsrc, true, Belief::kReporter},
        BeliefCase{"UnlockedTargetAuthentic", Locked::kNo, TargetKind::kUnicast, kPeerRtcp, kHost,
                   Auth::kAuthentic, kOther, true, Belief::kReporter},
        BeliefCase{"UnlockedTargetReplayed", Locked::kNo, TargetKind::kUnicast, kPeerRtcp, kHost,
                   Auth::kReplayed, kOther, true, Belief::kUnauthentic},
        // A receiver our stream has not reached yet reports on nothing:
        // taken, with nothing to read.
        BeliefCase{"UnlockedTargetNotAboutUs", Locked::kNo, TargetKind::kUnicast, kPeerRtcp, kHost,
                   Auth::kClear, kOther, false, Belief::kReporter},
        BeliefCase{"UnlockedOtherHost", Locked::kNo, TargetKind::kUnicast, V4(0x7F000003, 8001),
                   kHost, Auth::kClear, kOther, true, Belief::kNoStream},
        BeliefCase{"UnlockedNoTarget", Locked::kNo, TargetKind::kNone, kPeerRtcp, kHost,
                   Auth::kClear, kOther, true, Belief::kNoStream},
        BeliefCase{"UnlockedOurOwn", Locked::kNo, TargetKind::kUnicast, kPeerRtcp, kHost,
                   Auth::kClear, kOurs, false, Belief::kOwn},
        // A group: anyone who sends to the group, about us.
        BeliefCase{"GroupMemberAboutUs", Locked::kNo, TargetKind::kGroup, V4(0x0A000009, 6667),
                   kGroup, Auth::kClear, kOther, true, Belief::kReporter},
        BeliefCase{"GroupMemberWhileLocked", Locked::kYes, TargetKind::kGroup, V4(0x0A000009, 6667),
                   kGroup, Auth::kClear, kOther, true, Belief::kReporter},
        BeliefCase{"GroupMemberNotAboutUs", Locked::kNo, TargetKind::kGroup, V4(0x0A000009, 6667),
                   kGroup, Auth::kClear, kOther, false, Belief::kOtherSsrc},
        BeliefCase{"GroupToThisHostAlone", Locked::kNo, TargetKind::kGroup, V4(0x0A000009, 6667),
                   kHost, Auth::kClear, kOther, true, Belief::kNoStream},
        BeliefCase{"GroupUnknownDestination", Locked::kNo, TargetKind::kGroup, V4(0x0A000009, 6667),
                   kNowhere, Auth::kClear, kOther, true, Belief::kNoStream},
        BeliefCase{"GroupForged", Locked::kNo, TargetKind::kGroup, V4(0x0A000009, 6667), kGroup,
                   Auth::kForged, kOther, true, Belief::kUnauthentic},
        BeliefCase{"GroupOurOwnLoopedBack", Locked::kNo, TargetKind::kGroup, V4(0x7F000001, 6667),
                   kGroup, Auth::kClear, kOurs, false, Belief::kOwn}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The reporters -------------------------------------------------------------

ReporterReport Report(uint32_t ssrc, uint8_t fraction, int64_t rttMs = -1) {
  ReporterReport report;
  report.ssrc = ssrc;
  report.fractionLost = fraction;
  report.cumulativeLost = fraction;
  report.jitter = ssrc & 0xFF;
  report.haveRtt = rttMs >= 0;
  report.rttNs = rttMs * kMs;
  return report;
}

struct WorstCase {
  const char* name;
  std::vector<ReporterReport> reports;  // 100 ms apart, in this order
  uint32_t worst;
  int64_t worstRttMs;  // -1: none
};

void PrintTo(const WorstCase& c, std::ostream* out) {
  *out << c.name;
}

class Worst : public testing::TestWithParam<WorstCase> {};

TEST_P(Worst, TheFiguresFollowTheHighestLoss) {
  const WorstCase& c = GetParam();
  ReporterTable table;
  int64_t now = 10000 * kMs;
  for (const ReporterReport& report : c.reports) {
    EXPECT_NE(NoteReporter(&table, report, now), ReporterNoted::kFull);
    now += 100 * kMs;
  }
  const Reporter* worst = WorstReporter(table);
  ASSERT_NE(worst, nullptr);
  EXPECT_EQ(worst->ssrc, c.worst);
  EXPECT_EQ(worst->haveRtt ? worst->rttNs / kMs : -1, c.worstRttMs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Worst,
    testing::Values(
        WorstCase{"One", {Report(1, 10, 40)}, 1, 40},
        WorstCase{"HighestLoss", {Report(1, 10, 40), Report(2, 50, 20), Report(3, 0, 90)}, 2, 20},
        WorstCase{"ItsLastReportCounts", {Report(1, 10), Report(2, 50), Report(2, 5)}, 1, -1},
        WorstCase{"TiesGoToTheLongerRoundTrip",
                  {Report(1, 0, 20), Report(2, 0, 60), Report(3, 0)},
                  2,
                  60},
        WorstCase{"TiesWithoutRoundTripsGoToTheFirst", {Report(7, 3), Report(8, 3)}, 7, -1},
        WorstCase{
            "AReportWithoutRoundTripKeepsTheLast", {Report(1, 20, 70), Report(1, 20)}, 1, 70}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reporters, TheSilentAreForgottenAndTheWorstLeftTakesOver) {
  ReporterTable table;
  NoteReporter(&table, Report(1, 100), 0);
  NoteReporter(&table, Report(2, 10), 0);
  EXPECT_EQ(WorstReporter(table)->ssrc, 1u);
  // 2 goes on reporting; 1 falls silent.
  for (int64_t t = 1000; t <= 4000; t += 1000) NoteReporter(&table, Report(2, 10), t * kMs);
  EXPECT_EQ(ForgetSilentReporters(&table, kReporterSilenceNs - kMs), 0);
  EXPECT_EQ(table.count, 2);
  EXPECT_EQ(ForgetSilentReporters(&table, kReporterSilenceNs), 1);
  ASSERT_EQ(table.count, 1);
  EXPECT_EQ(WorstReporter(table)->ssrc, 2u);
  // Its BYE: gone at once; the table empty, no worst.
  EXPECT_TRUE(ForgetReporter(&table, 2));
  EXPECT_FALSE(ForgetReporter(&table, 2));
  EXPECT_EQ(WorstReporter(table), nullptr);
}

TEST(Reporters, ANewOneFindingTheTableFullIsCountedNotKept) {
  ReporterTable table;
  for (uint32_t i = 0; i < kMaxReporters; ++i) {
    EXPECT_EQ(NoteReporter(&table, Report(100 + i, 1), 0), ReporterNoted::kAdded);
  }
  // A flood of new SSRCs, each claiming the worst loss: none gets in, and
  // the figures stay with those already heard.
  for (uint32_t i = 0; i < 1000; ++i) {
    EXPECT_EQ(NoteReporter(&table, Report(5000 + i, 255), kMs), ReporterNoted::kFull);
  }
  EXPECT_EQ(table.count, kMaxReporters);
  EXPECT_EQ(WorstReporter(table)->fractionLost, 1);
  // Those in it are still heard.
  EXPECT_EQ(NoteReporter(&table, Report(100, 30), kMs), ReporterNoted::kUpdated);
  // Once the old ones fall silent there is room again.
  EXPECT_EQ(NoteReporter(&table, Report(9999, 255), kReporterSilenceNs), ReporterNoted::kAdded);
  EXPECT_EQ(table.count, 2);  // 100, heard at 1 ms, and the new one
  EXPECT_EQ(WorstReporter(table)->ssrc, 9999u);
}

}  // namespace
}  // namespace audiolink
