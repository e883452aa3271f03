// RTCP on the link: the reports this end sends and what it reads back.
#include "rtcp_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "log.h"
#include "net/rtcp.h"
#include "net/rtcp_interval.h"
#include "net/rtp.h"

namespace audiolink {

uint16_t RtcpPortFor(uint16_t rtpPort) {
  return rtpPort == 65535 ? 0 : static_cast<uint16_t>(rtpPort + 1);
}

namespace {

uint64_t SystemRandom() {
  uint64_t value = 0;
  if (getrandom(&value, sizeof value, 0) != sizeof value) {
    // Never fails for 8 bytes once the pool is ready; the time keeps the
    // CNAME and the spread apart from another session's if it does.
    value = static_cast<uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15ull;
  }
  return value;
}

int64_t WallNowNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// IPv4 and UDP headers on top of the compound, for the average size.
constexpr size_t kHeaderOctets = 28;

// The same host at port + 1; false when there is no next port.
bool RtcpAddressFor(const Address& rtp, Address* out) {
  *out = rtp;
  if (rtp.storage.ss_family == AF_INET6) {
    auto* six = reinterpret_cast<sockaddr_in6*>(&out->storage);
    const uint16_t port = RtcpPortFor(ntohs(six->sin6_port));
    six->sin6_port = htons(port);
    return port != 0;
  }
  if (rtp.storage.ss_family == AF_INET) {
    auto* four = reinterpret_cast<sockaddr_in*>(&out->storage);
    const uint16_t port = RtcpPortFor(ntohs(four->sin_port));
    four->sin_port = htons(port);
    return port != 0;
  }
  return false;
}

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

}  // namespace

void DrawCname(char (&cname)[kCnameSize + 1]) {
  std::snprintf(cname, sizeof cname, "linkctl@%08x", static_cast<unsigned>(SystemRandom() >> 32));
}

void RtcpLinkStart(const LinkState& link, RtcpLink* rtcp, int64_t now) {
  *rtcp = RtcpLink{};
  rtcp->enabled = link.rtcpSocket.fd >= 0;
  rtcp->random.seed(SystemRandom());
  if (link.cname[0] != '\0') {
    std::memcpy(rtcp->cname, link.cname, sizeof rtcp->cname);
  } else {
    DrawCname(rtcp->cname);
  }
  rtcp->wallOffsetNs = WallNowNs() - now;
  rtcp->averageSize = 100;
  Schedule(rtcp, false, now);
  const int floor = link.fecHint.floorPct.load(std::memory_order_relaxed);
  rtcp->hintPct = floor;
  rtcp->loggedHintPct = floor;
  rtcp->lastReportNs = now;
  rtcp->nextHintStepNs = now + kFecHintStepNs;
}

void RtcpStepFecHint(LinkState* link, RtcpLink* rtcp, int64_t now) {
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
  if (!RtcpAddressFor(*destination, &to)) return;
  if (SendDatagram(link->rtcpSocket, to, compound, size)) {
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
    what.sender.ntp = NtpFromUnixNs(WallNowNs());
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

ByeSent RtcpSendBye(LinkState* link) {
  if (link->rtcpSocket.fd < 0) return ByeSent::kOff;
  TargetView target;
  RefreshTarget(&link->target, &target);
  Address to;
  if (!target.valid || !RtcpAddressFor(Destination(target), &to)) return ByeSent::kNoDestination;
  uint8_t compound[kRtcpRoom];
  const size_t size = RtcpBuildBye(link, link->clock->NowNs(), compound, sizeof compound);
  if (size == 0) return ByeSent::kNotBuilt;
  if (!SendDatagram(link->rtcpSocket, to, compound, size)) return ByeSent::kRefused;
  link->stats.rtcpSent.fetch_add(1, std::memory_order_relaxed);
  return ByeSent::kSent;
}

int64_t RtcpWaitNs(const RtcpLink& rtcp, int64_t now, int64_t cap) {
  if (!rtcp.enabled) return cap;
  return std::clamp<int64_t>(rtcp.nextNs - now, 0, cap);
}

RtcpTaken RtcpTake(LinkState* link, RtcpLink* rtcp, uint8_t* data, long size, const Address& from,
                   int64_t now) {
  LinkStats& stats = link->stats;
  const auto refuse = [&](RtcpTaken why) {
    stats.rtcpRefused.fetch_add(1, std::memory_order_relaxed);
    return why;
  };
  if (!rtcp->enabled) return refuse(RtcpTaken::kOff);
  const bool stream = rtcp->haveStream;
  if (stream && !SameAddress(from, rtcp->streamFrom, false)) return refuse(RtcpTaken::kStranger);
  if (!stream) {
    RefreshTarget(&link->target, &rtcp->target);
    if (!rtcp->target.valid || !SameAddress(from, Destination(rtcp->target), false)) {
      return refuse(RtcpTaken::kNoStream);
    }
  }
  if (Keyed(link->srtp) && SrtcpUnprotect(&link->srtp, data, &size) != Unprotect::kPass) {
    return refuse(RtcpTaken::kUnauthentic);
  }
  if (size <= 0) return refuse(RtcpTaken::kMalformed);
  const RtcpParsed parsed = ParseRtcp(data, static_cast<size_t>(size), link->tx.ssrc);
  if (parsed.verdict != RtcpVerdict::kValid) return refuse(RtcpTaken::kMalformed);
  const RtcpFound& found = parsed.found;
  // Without a stream, our own SSRC reporting is our compound come back.
  if (stream ? found.ssrc != rtcp->streamSsrc : found.ssrc == link->tx.ssrc) {
    return refuse(RtcpTaken::kOtherSsrc);
  }
  stats.rtcpReceived.fetch_add(1, std::memory_order_relaxed);
  rtcp->averageSize = RtcpAverageSize(rtcp->averageSize, static_cast<size_t>(size) + kHeaderOctets);
  const int64_t wallNow = now + rtcp->wallOffsetNs;
  // An SR's time is kept for our block about its stream, which needs one.
  if (stream && found.haveSenderInfo) NoteSrReceived(&rtcp->lastSr, found.sender.ntp, now);
  // The figures of a report that comes with a BYE still count.
  const RtcpTaken taken = stream && found.byeFromSender ? RtcpTaken::kBye : RtcpTaken::kTaken;
  if (!found.haveBlock) return taken;
  const ReportBlock& block = found.block;
  stats.peerLossCentiPct.store(int64_t{block.fractionLost} * 10000 / 256,
                               std::memory_order_relaxed);
  stats.peerLost.store(block.cumulativeLost, std::memory_order_relaxed);
  stats.peerJitterUs.store(int64_t{block.jitter} * 1000000 / kSampleRate,
                           std::memory_order_relaxed);
  const Rtt rtt = RoundTrip(rtcp->sentSrs, NtpMiddle(NtpFromUnixNs(wallNow)), block);
  if (rtt.verdict == RttVerdict::kMeasured) {
    stats.rttUs.store(NsFromUnits(rtt.units) / 1000, std::memory_order_relaxed);
  }
  FecHintInput hint;
  hint.hintPct = rtcp->hintPct;
  hint.floorPct = link->fecHint.floorPct.load(std::memory_order_relaxed);
  hint.report = true;
  hint.fractionLost = block.fractionLost;
  rtcp->lastReportNs = now;
  rtcp->nextHintStepNs = now + kFecHintStepNs;
  PublishFecHint(link, rtcp, hint, now);
  return taken;
}

}  // namespace audiolink
