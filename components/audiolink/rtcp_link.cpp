// RTCP on the link: the reports this end sends and what it reads back.
#include "rtcp_link.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "log.h"
#include "net/group.h"
#include "net/rtcp.h"
#include "net/rtcp_belief.h"
#include "net/rtcp_interval.h"
#include "net/rtp.h"
#include "platform/system_random.h"
#include "platform/system_time.h"

namespace audiolink {

uint16_t RtcpPortFor(uint16_t rtpPort) {
  return rtpPort == 65535 ? 0 : static_cast<uint16_t>(rtpPort + 1);
}

namespace {

uint64_t SystemRandom() {
  uint64_t value = 0;
  if (!SystemRandomBytes(&value, sizeof value)) {
    // Never fails for 8 bytes once the pool is ready; the time keeps the
    // CNAME and the spread apart from another session's if it does.
    value = static_cast<uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15ull;
  }
  return value;
}

// IPv4 and UDP headers on top of the compound, for the average size.
constexpr size_t kHeaderOctets = 28;

void Schedule(RtcpLink* rtcp, bool weSent, int64_t now) {
  std::uniform_real_distribution<double> spread(0.5, 1.5);
  RtcpIntervalInput input;
  input.members = 2;
  input.senders = weSent ? 2 : 1;
  input.weSent = weSent;
  input.avgRtcpSize = rtcp->averageSize;
  input.initial = rtcp->initial;
  input.factor = spread(rtcp->random);
  rtcp->nextNs = now + RtcpIntervalNs(RtcpIntervalConfig{}, input);
}

// The hint after a report or a quiet step, handed to TX; a big change is
// logged, rate-limited.
void PublishFecHint(LinkState* link, RtcpLink* rtcp, const FecHintInput& input, int64_t now) {
  const int hint = NextFecHint(input);
  rtcp->hintPct = hint;
  link->fecHint.wantedPct.store(hint, std::memory_order_relaxed);
  if (std::abs(hint - rtcp->loggedHintPct) < kFecHintLogPoints) return;
  if (rtcp->hintLogged && now - rtcp->hintLoggedNs < kFecHintLogGapNs) return;
  rtcp->hintLogged = true;
  rtcp->hintLoggedNs = now;
  rtcp->loggedHintPct = hint;
  if (input.report) {
    Log("FEC: the encoder's expected loss goes to %d%%: the peer lost %d%% of our stream (floor "
        "%d%%)",
        hint, LossPercentUp(input.fractionLost), input.floorPct);
  } else {
    Log("FEC: the encoder's expected loss goes to %d%%: no report from the peer for %lld s "
        "(floor %d%%)",
        hint, static_cast<long long>(input.sinceReportNs / 1000000000), input.floorPct);
  }
}

// The reporters' worst into the stats (nothing while there is none: the
// figures stay at the last report's), and how many there are.
void PublishReporters(LinkState* link, const RtcpLink& rtcp) {
  {
    std::lock_guard<std::mutex> hold(link->rtcpRouteMutex);
    link->rtcpReporters = rtcp.reporters;
  }
  LinkStats& stats = link->stats;
  stats.reporters.store(rtcp.reporters.count, std::memory_order_relaxed);
  const Reporter* worst = WorstReporter(rtcp.reporters);
  if (worst == nullptr) return;
  stats.peerLossCentiPct.store(int64_t{worst->fractionLost} * 10000 / 256,
                               std::memory_order_relaxed);
  stats.peerLost.store(worst->cumulativeLost, std::memory_order_relaxed);
  stats.peerJitterUs.store(int64_t{worst->jitter} * 1000000 / kSampleRate,
                           std::memory_order_relaxed);
  if (worst->haveRtt) stats.rttUs.store(worst->rttNs / 1000, std::memory_order_relaxed);
}

// A new route is kept for the BYE and the next servicer, and logged (at
// most once in kFecHintLogGapNs: a forger at the peer's host could flap it).
void FollowRoute(LinkState* link, RtcpLink* rtcp, const RtcpRoute& route, int64_t now) {
  if (route.path == rtcp->route.path && SameAddress(route.peer, rtcp->route.peer, true)) return;
  rtcp->route = route;
  {
    std::lock_guard<std::mutex> hold(link->rtcpRouteMutex);
    link->rtcpRoute = route;
  }
  if (rtcp->routeLogged && now - rtcp->routeLoggedNs < kFecHintLogGapNs) return;
  rtcp->routeLogged = true;
  rtcp->routeLoggedNs = now;
  if (route.path == RtcpPath::kMuxed) {
    Log("RTCP: the peer multiplexes it on its RTP port; reports go to %s port %u",
        HostText(route.peer).c_str(), static_cast<unsigned>(PortOf(route.peer)));
  } else {
    Log("RTCP: reports go to the port after the peer's RTP port");
  }
}

}  // namespace

void DrawCname(char (&cname)[kCnameSize + 1]) {
  std::snprintf(cname, sizeof cname, "linkctl@%08x", static_cast<unsigned>(SystemRandom() >> 32));
}

void RtcpLinkStart(const LinkState& link, RtcpLink* rtcp, int64_t now) {
  *rtcp = RtcpLink{};
  rtcp->enabled = IsOpen(link.rtcpSocket);
  rtcp->random.seed(SystemRandom());
  if (link.cname[0] != '\0') {
    std::memcpy(rtcp->cname, link.cname, sizeof rtcp->cname);
  } else {
    DrawCname(rtcp->cname);
  }
  rtcp->wallOffsetNs = SystemWallNs() - now;
  rtcp->averageSize = 100;
  Schedule(rtcp, false, now);
  const int floor = link.fecHint.floorPct.load(std::memory_order_relaxed);
  rtcp->hintPct = floor;
  rtcp->loggedHintPct = floor;
  rtcp->lastReportNs = now;
  rtcp->nextHintStepNs = now + kFecHintStepNs;
  std::lock_guard<std::mutex> hold(link.rtcpRouteMutex);
  rtcp->route = link.rtcpRoute;
  rtcp->reporters = link.rtcpReporters;
}

void RtcpStepFecHint(LinkState* link, RtcpLink* rtcp, int64_t now) {
  if (ForgetSilentReporters(&rtcp->reporters, now) > 0) PublishReporters(link, *rtcp);
  if (now < rtcp->nextHintStepNs) return;
  rtcp->nextHintStepNs = now + kFecHintStepNs;
  FecHintInput input;
  input.hintPct = rtcp->hintPct;
  input.floorPct = link->fecHint.floorPct.load(std::memory_order_relaxed);
  input.sinceReportNs = now - rtcp->lastReportNs;
  PublishFecHint(link, rtcp, input, now);
}

void RtcpNoteStream(RtcpLink* rtcp, uint32_t ssrc, uint16_t sequence, const Address& from,
                    bool newStream) {
  if (newStream || !rtcp->haveStream || ssrc != rtcp->streamSsrc) {
    rtcp->reception = Reception{};
    rtcp->lastSr = SrReceipt{};
  }
  rtcp->haveStream = true;
  rtcp->streamSsrc = ssrc;
  rtcp->streamFrom = from;
  ReceptionNote(&rtcp->reception, sequence);
}

namespace {

// SRTCP with the key: the sealed size, 0 when it cannot be sealed (never
// in the clear). The outbound context is shared with the caller's BYE.
size_t Seal(LinkState* link, uint8_t* out, size_t size) {
  if (!Keyed(link->srtp)) return size;
  std::lock_guard<std::mutex> hold(link->srtcpOut);
  const int sealed = SrtcpProtect(&link->srtp, out, static_cast<int>(size));
  return sealed <= 0 ? 0 : static_cast<size_t>(sealed);
}

size_t BuildDue(LinkState* link, RtcpLink* rtcp, double jitterSamples, int64_t now, uint8_t* out) {
  TxReportFigures& tx = link->tx.report;
  const uint32_t packets = tx.packets.load(std::memory_order_relaxed);
  RtcpOutgoing what;
  what.ssrc = link->tx.ssrc;
  what.sent = packets != rtcp->packetsAtLastReport;
  const uint64_t ntp = NtpFromUnixNs(now + rtcp->wallOffsetNs);
  if (what.sent) {
    what.sender.ntp = ntp;
    what.sender.packets = packets;
    what.sender.octets = tx.octets.load(std::memory_order_relaxed);
    what.sender.rtpTimestamp =
        tx.timestampAnchor.load(std::memory_order_relaxed) + RtpTicks(now, kSampleRate);
  }
  if (rtcp->haveStream) {
    what.haveBlock = true;
    what.block.ssrc = rtcp->streamSsrc;
    const LossFigures loss = ReportLoss(&rtcp->reception);
    what.block.fractionLost = loss.fractionLost;
    what.block.cumulativeLost = loss.cumulativeLost;
    what.block.extendedMax = loss.extendedMax;
    what.block.jitter = ReportJitter(jitterSamples);
    FillLsrDlsr(rtcp->lastSr, now, &what.block);
  }
  what.cname = std::string_view(rtcp->cname, std::strlen(rtcp->cname));
  size_t size = BuildRtcp(what, out, kMaxRtcpBuilt);
  if (size > 0) {
    if (what.sent) NoteSrSent(&rtcp->sentSrs, ntp);
    rtcp->averageSize = RtcpAverageSize(rtcp->averageSize, size + kHeaderOctets);
  }
  rtcp->packetsAtLastReport = packets;
  rtcp->initial = false;
  Schedule(rtcp, what.sent, now);
  if (size == 0) return 0;
  return Seal(link, out, size);
}

}  // namespace

size_t RtcpBuildDue(LinkState* link, RtcpLink* rtcp, double jitterSamples, int64_t now,
                    uint8_t* out, size_t capacity) {
  if (!rtcp->enabled || now < rtcp->nextNs) return 0;
  if (capacity < kRtcpRoom) {
    Schedule(rtcp, false, now);  // whatever happens, the next one is later
    return 0;
  }
  return BuildDue(link, rtcp, jitterSamples, now, out);
}

void RtcpSendDue(LinkState* link, RtcpLink* rtcp, const Address* destination, double jitterSamples,
                 int64_t now) {
  uint8_t compound[kRtcpRoom];
  const size_t size = RtcpBuildDue(link, rtcp, jitterSamples, now, compound, sizeof compound);
  if (size == 0 || destination == nullptr) return;
  Address to;
  if (!RtcpDestinationFor(rtcp->route, *destination, &to)) return;
  // Multiplexed, it goes from the RTP port, as the peer sends its own.
  const bool muxed = SameAddress(to, *destination, true);
  if (SendDatagram(muxed ? link->socket : link->rtcpSocket, to, compound, size).ok()) {
    link->stats.rtcpSent.fetch_add(1, std::memory_order_relaxed);
  }
}

size_t RtcpBuildBye(LinkState* link, int64_t now, uint8_t* out, size_t capacity) {
  if (capacity < kRtcpRoom) return 0;
  char cname[kCnameSize + 1];
  if (link->cname[0] != '\0') {
    std::memcpy(cname, link->cname, sizeof cname);
  } else {
    DrawCname(cname);
  }
  // TX's thread is joined: its figures are the last it will publish.
  const TxReportFigures& tx = link->tx.report;
  const uint32_t packets = tx.packets.load(std::memory_order_relaxed);
  RtcpOutgoing what;
  what.ssrc = link->tx.ssrc;
  what.sent = packets != 0;
  if (what.sent) {
    what.sender.ntp = NtpFromUnixNs(SystemWallNs());
    what.sender.packets = packets;
    what.sender.octets = tx.octets.load(std::memory_order_relaxed);
    what.sender.rtpTimestamp =
        tx.timestampAnchor.load(std::memory_order_relaxed) + RtpTicks(now, kSampleRate);
  }
  what.cname = std::string_view(cname, std::strlen(cname));
  what.bye = true;
  const size_t size = BuildRtcp(what, out, kMaxRtcpBuilt);
  if (size == 0) return 0;
  return Seal(link, out, size);
}

ByeSent RtcpSendBye(LinkState* link, SocketResult* refusal) {
  if (!IsOpen(link->rtcpSocket)) return ByeSent::kOff;
  TargetView target;
  RefreshTarget(&link->target, &target);
  RtcpRoute route;
  {
    std::lock_guard<std::mutex> hold(link->rtcpRouteMutex);
    route = link->rtcpRoute;
  }
  Address to;
  if (!target.valid || !RtcpDestinationFor(route, Destination(target), &to)) {
    return ByeSent::kNoDestination;
  }
  const bool muxed = SameAddress(to, Destination(target), true);
  uint8_t compound[kRtcpRoom];
  const size_t size = RtcpBuildBye(link, link->clock->NowNs(), compound, sizeof compound);
  if (size == 0) return ByeSent::kNotBuilt;
  const SocketResult sent =
      SendDatagram(muxed ? link->socket : link->rtcpSocket, to, compound, size);
  if (!sent.ok()) {
    if (refusal != nullptr) *refusal = sent;
    return ByeSent::kRefused;
  }
  link->stats.rtcpSent.fetch_add(1, std::memory_order_relaxed);
  return ByeSent::kSent;
}

int64_t RtcpWaitNs(const RtcpLink& rtcp, int64_t now, int64_t cap) {
  if (!rtcp.enabled) return cap;
  return std::clamp<int64_t>(rtcp.nextNs - now, 0, cap);
}

namespace {

RtcpTaken Refused(Belief belief) {
  switch (belief) {
    case Belief::kNoStream:
      return RtcpTaken::kNoStream;
    case Belief::kStranger:
      return RtcpTaken::kStranger;
    case Belief::kUnauthentic:
      return RtcpTaken::kUnauthentic;
    case Belief::kOwn:
      return RtcpTaken::kOwn;
    case Belief::kOtherSsrc:
    case Belief::kStream:
    case Belief::kReporter:
      break;
  }
  return RtcpTaken::kOtherSsrc;
}

// A believed block about our stream: into the reporters; the worst's
// figures into the stats, and the hint when this is the worst's report.
void TakeBlock(LinkState* link, RtcpLink* rtcp, uint32_t reporter, const ReportBlock& block,
               int64_t now) {
  const Rtt rtt =
      RoundTrip(rtcp->sentSrs, NtpMiddle(NtpFromUnixNs(now + rtcp->wallOffsetNs)), block);
  ReporterReport report;
  report.ssrc = reporter;
  report.fractionLost = block.fractionLost;
  report.cumulativeLost = block.cumulativeLost;
  report.jitter = block.jitter;
  report.haveRtt = rtt.verdict == RttVerdict::kMeasured;
  report.rttNs = report.haveRtt ? NsFromUnits(rtt.units) : 0;
  if (NoteReporter(&rtcp->reporters, report, now) == ReporterNoted::kFull) {
    link->stats.reportersDropped.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  PublishReporters(link, *rtcp);
  const Reporter* worst = WorstReporter(rtcp->reporters);
  if (worst == nullptr || worst->ssrc != reporter) return;
  FecHintInput hint;
  hint.hintPct = rtcp->hintPct;
  hint.floorPct = link->fecHint.floorPct.load(std::memory_order_relaxed);
  hint.report = true;
  hint.fractionLost = block.fractionLost;
  rtcp->lastReportNs = now;
  rtcp->nextHintStepNs = now + kFecHintStepNs;
  PublishFecHint(link, rtcp, hint, now);
}

}  // namespace

RtcpTaken RtcpTakeAt(LinkState* link, RtcpLink* rtcp, uint8_t* data, long size,
                     const RtcpArrival& arrival, int64_t now) {
  LinkStats& stats = link->stats;
  const auto refuse = [&](RtcpTaken why) {
    if (why == RtcpTaken::kOwn) {
      stats.own.fetch_add(1, std::memory_order_relaxed);
    } else {
      stats.rtcpRefused.fetch_add(1, std::memory_order_relaxed);
    }
    return why;
  };
  if (!rtcp->enabled) return refuse(RtcpTaken::kOff);
  RefreshTarget(&link->target, &rtcp->target);
  ReportContext context;
  context.haveStream = rtcp->haveStream;
  context.streamSsrc = rtcp->streamSsrc;
  context.streamFrom = rtcp->streamFrom;
  context.target = rtcp->target.valid ? &Destination(rtcp->target) : nullptr;
  context.ourSsrc = link->tx.ssrc;
  const ReportArrival where{.from = arrival.from, .to = arrival.to};
  // The address first: no stranger costs an authentication.
  const Belief address = BelieveReportAddress(context, where);
  if (address != Belief::kStream) return refuse(Refused(address));
  Auth auth = Auth::kClear;
  if (Keyed(link->srtp)) {
    switch (SrtcpUnprotect(&link->srtp, data, &size)) {
      case Unprotect::kPass:
        auth = Auth::kAuthentic;
        break;
      case Unprotect::kOwnSsrc:
        return refuse(RtcpTaken::kOwn);
      case Unprotect::kReplayed:
      case Unprotect::kUnauthentic:
        return refuse(RtcpTaken::kUnauthentic);
    }
  }
  if (size <= 0) return refuse(RtcpTaken::kMalformed);
  const RtcpParsed parsed = ParseRtcp(data, static_cast<size_t>(size), link->tx.ssrc);
  if (parsed.verdict != RtcpVerdict::kValid) return refuse(RtcpTaken::kMalformed);
  const RtcpFound& found = parsed.found;
  const Belief belief = BelieveReport(context, where, auth, found.ssrc, found.haveBlock);
  if (belief != Belief::kStream && belief != Belief::kReporter) return refuse(Refused(belief));
  stats.rtcpReceived.fetch_add(1, std::memory_order_relaxed);
  rtcp->averageSize = RtcpAverageSize(rtcp->averageSize, static_cast<size_t>(size) + kHeaderOctets);
  FollowRoute(link, rtcp, NoteRtcpArrival(rtcp->route, arrival.on, arrival.from, context.target),
              now);
  if (belief == Belief::kStream && found.haveSenderInfo) {
    NoteSrReceived(&rtcp->lastSr, found.sender.ntp, now);
  }
  // The figures of a report that comes with a BYE still count; then the
  // reporter is gone.
  if (found.haveBlock) TakeBlock(link, rtcp, found.ssrc, found.block, now);
  if (found.byeFromSender && ForgetReporter(&rtcp->reporters, found.ssrc)) {
    PublishReporters(link, *rtcp);
  }
  return belief == Belief::kStream && found.byeFromSender ? RtcpTaken::kBye : RtcpTaken::kTaken;
}

RtcpTaken RtcpTake(LinkState* link, RtcpLink* rtcp, uint8_t* data, long size, const Address& from,
                   int64_t now) {
  return RtcpTakeAt(link, rtcp, data, size, RtcpArrival{.from = from}, now);
}

}  // namespace audiolink
