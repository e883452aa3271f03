// RTCP on the link: the reports this end sends (to the port after the
// peer's RTP port, or to its RTP port when it multiplexes: net/rtcp_route.h)
// and what it reads from the reports of its peer, or of a group's
// listeners (RFC 3550 section 6, RFC 5761).
//
// Lifecycle: the RTCP socket opens and closes with the RTP socket
// (EnsureSocket, link_state.h); when it cannot be bound the link runs
// without RTCP (logged once). One thread at a time services RTCP, with an
// RtcpLink of its own that it starts with RtcpLinkStart: each report due
// goes out from RtcpSendDue, each control datagram goes through RtcpTake,
// and RtcpStepFecHint runs each time round. Who services it, phase by
// phase (LinkState::rtcpServer says which, under LinkState::rtcpServe):
// - RX running (with or without TX): the RX network thread, which waits on
//   the RTP and RTCP sockets and reads reports on both (RFC 5761). Its
//   RtcpLink lives on its stack from its start to its end.
// - TX running alone (a pager, or StartTX without StartRX): the TX thread
//   (tx_rtcp.h), between frames, without waiting; its RtcpLink lives on its
//   stack and is started afresh each time it takes over.
// - Neither: no one; the BYE aside (below).
// The RX network thread takes over as it starts and hands back as it ends
// (an exception included), each under the mutex, which the TX thread holds
// for one bounded service step; the caller's thread never takes it. A
// handover starts the schedule and the hint afresh; the route (where
// reports go) and the receivers heard from carry over through LinkState. The TX figures
// reported (TxReportFigures, link_state.h) are atomics that TX publishes.
//
// Threads: whichever services (above), or a test driving the steps on its
// own clock while no direction runs; the BYE (RtcpSendBye) on the
// caller's thread, which shares only the sockets (a send each), SRTCP's
// outbound context (under LinkState::srtcpOut) and the route (under
// LinkState::rtcpRouteMutex) with the servicing thread.
//
// With the SRTP key, reports go as SRTCP and only authentic ones are
// read (security/srtp_session.h): never a report in the clear.
//
// Valid inputs: any bytes from anyone to RtcpTake (ParseRtcp vets them
// whole; net/rtcp_belief.h decides whose are believed); times from the
// link's clock, in ns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "fec_hint.h"
#include "link_state.h"
#include "net/rtcp_report.h"
#include "net/rtcp_route.h"
#include "net/target.h"
#include "rtcp_reporters.h"
#include "shared_target.h"

namespace audiolink {

// The CNAME: "linkctl@" and 8 random hex digits, so that it names this
// session and nothing of the user or the host. Open draws the link's
// (LinkState::cname), so that the reports and the BYE of one SSRC carry
// the same one.
void DrawCname(char (&cname)[kCnameSize + 1]);

struct RtcpLink {
  bool enabled = false;             // a socket
  char cname[kCnameSize + 1] = {};  // the link's, or drawn when it has none
  std::mt19937_64 random;           // seeded from the system's random source
  int64_t wallOffsetNs = 0;         // the clock's ns to ns since 1970, for NTP
  int64_t nextNs = 0;
  bool initial = true;
  double averageSize = 0;
  // The locked stream: its address (RTCP is taken from its host) and SSRC.
  bool haveStream = false;
  uint32_t streamSsrc = 0;
  Address streamFrom{};
  Reception reception;
  SrReceipt lastSr;
  SentSrs sentSrs;
  uint32_t packetsAtLastReport = 0;
  // The encoder's expected-loss hint this thread asks TX for (fec_hint.h):
  // when the peer's last block about our stream came, when the hint may
  // next step down without one, and what the log last said of it.
  int hintPct = 0;
  int64_t lastReportNs = 0;
  int64_t nextHintStepNs = 0;
  int loggedHintPct = 0;
  int64_t hintLoggedNs = 0;
  bool hintLogged = false;
  // The receivers reporting about our stream; the figures follow the worst.
  ReporterTable reporters;
  // Where reports go (LinkState::rtcpRoute's at the start), and when the
  // log last said it changed.
  RtcpRoute route;
  int64_t routeLoggedNs = 0;
  bool routeLogged = false;
  TargetView target;  // where TX sends, renewed at each datagram read
};

// The log names a change of the hint by this many points or more, at most
// once per kFecHintLogGapNs (a flapping loss must not flood it).
constexpr int kFecHintLogPoints = 5;
constexpr int64_t kFecHintLogGapNs = 5000000000;

// The servicing thread, as it takes over: the CNAME (the link's), the
// random source, the first report's time (half the minimum interval,
// randomised, from now), the route the link last had.
void RtcpLinkStart(const LinkState& link, RtcpLink* rtcp, int64_t now);

// The servicing thread, each time round: forgets reporters silent for
// kReporterSilenceNs (the figures then follow the worst left); with no
// report from the worst receiver for kFecHintStaleNs, steps the hint
// toward the floor, once a kFecHintStepNs.
void RtcpStepFecHint(LinkState* link, RtcpLink* rtcp, int64_t now);

// RX network thread, for each stream packet vetting passed; newStream when
// it starts a new stream (the loss figures start over).
void RtcpNoteStream(RtcpLink* rtcp, uint32_t ssrc, uint16_t sequence, const Address& from,
                    bool newStream);

// Room for a compound, SRTCP's trailer included.
constexpr size_t kRtcpRoom = kMaxRtcpBuilt + kSrtpTrailerRoom;

// The compound due at now into out (capacity kRtcpRoom at least), SRTCP
// with the key: its size, or 0 when none is due (or RTCP is off). Once one
// is due the schedule moves on, whatever else happens, so that the thread
// waiting on RtcpWaitNs never spins.
size_t RtcpBuildDue(LinkState* link, RtcpLink* rtcp, double jitterSamples, int64_t now,
                    uint8_t* out, size_t capacity);

// Builds what is due and sends it where the route says for RTP going to
// destination: its next port, or (the peer multiplexing) destination
// itself, from the RTP socket; none while destination is null (the report
// is skipped). Counts it.
void RtcpSendDue(LinkState* link, RtcpLink* rtcp, const Address* destination, double jitterSamples,
                 int64_t now);

// The BYE (RFC 3550 6.6) that says our stream has ended: an SR (an RR
// when TX never sent) without a report block, SDES with the link's CNAME,
// and a BYE of our SSRC, sealed as SRTCP with the key (under srtcpOut).
// Caller's thread, once TX has stopped and its thread is joined, so that
// the TX figures in it are the last. Its size in out (capacity kRtcpRoom
// at least), or 0 when it cannot be built or sealed (never in the clear
// with the key).
size_t RtcpBuildBye(LinkState* link, int64_t now, uint8_t* out, size_t capacity);

enum class ByeSent {
  kSent,
  kOff,            // no RTCP socket: the link runs without RTCP
  kNoDestination,  // no target, or it has no next port
  kNotBuilt,       // RtcpBuildBye gave nothing
  kRefused,        // the kernel did not take it
};
// Builds the BYE and sends it once, without waiting, where reports go (the
// port after the one TX sends to, or that port itself when the peer
// multiplexes); counts it in rtcp_sent. Best effort: a lost BYE leaves
// the peer to wait for relockMs of silence, as before BYEs. Caller's
// thread, as RtcpBuildBye; whether RX runs or not (the RTCP socket is open
// while the RTP socket is). refusal: null, or what the system said when
// kRefused.
ByeSent RtcpSendBye(LinkState* link, SocketResult* refusal);

// How long the network thread may wait before the next report is due (ns,
// at least 0, at most cap).
int64_t RtcpWaitNs(const RtcpLink& rtcp, int64_t now, int64_t cap);

// Where a control datagram came from, was sent to and arrived.
struct RtcpArrival {
  Address from{};
  Address to{};  // length 0: unknown (no group rule takes it)
  RtcpPort on = RtcpPort::kRtcp;
};

// One control datagram, from the RTCP port or (RFC 5761) the RTP port:
// taken (its block about our stream into the reporters, the worst's
// figures into the stats and the hint TX applies) or counted as refused.
// Whose are believed: net/rtcp_belief.h. With the key, data is
// authenticated and decrypted in place first. A report of our own SSRC (a
// group loops it back) counts in `own`, not as refused.
enum class RtcpTaken {
  kTaken,
  kOff,
  kNoStream,  // nothing locked, and not from the target or the group
  kStranger,
  kUnauthentic,  // with the key: forged or replayed
  kMalformed,
  kOtherSsrc,  // about nothing of ours
  kBye,        // taken, and it holds a BYE of the locked stream: the caller ends it
  kOwn,        // our own, looped back
};
RtcpTaken RtcpTakeAt(LinkState* link, RtcpLink* rtcp, uint8_t* data, long size,
                     const RtcpArrival& arrival, int64_t now);
// The same for a datagram on the RTCP port whose destination is unknown.
RtcpTaken RtcpTake(LinkState* link, RtcpLink* rtcp, uint8_t* data, long size, const Address& from,
                   int64_t now);

// The RTCP port for an RTP port: the next one, none (0) after 65535.
uint16_t RtcpPortFor(uint16_t rtpPort);

}  // namespace audiolink
