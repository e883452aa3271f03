// RTCP on the link: the reports this end sends on the port after the RTP
// port, and what it reads from the peer's (RFC 3550 section 6).
//
// Lifecycle: the RTCP socket opens and closes with the RTP socket
// (EnsureSocket, link_state.h); when it cannot be bound the link runs
// without RTCP (logged once). An RtcpLink lives on the RX network thread's
// stack while RX runs: RtcpLinkStart at the thread's start, then each
// report due goes out from RtcpSendDue and each control datagram goes
// through RtcpTake. Nothing of it outlives RX; the TX figures it reports
// (TxReportFigures, link_state.h) are atomics that TX publishes.
//
// Threads: the RX network thread alone, or a test driving the steps on its
// own clock while no RX thread runs; the BYE (RtcpSendBye) on the caller's
// thread, which shares only the socket (a send each) and SRTCP's outbound
// context (under LinkState::srtcpOut) with the RX network thread.
//
// With the SRTP key, reports go as SRTCP and only authentic ones are
// read (security/srtp_session.h): never a report in the clear.
//
// Valid inputs: any bytes from anyone to RtcpTake (ParseRtcp vets them
// whole); times from the link's clock, in ns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "fec_hint.h"
#include "link_state.h"
#include "net/rtcp_report.h"
#include "net/target.h"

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
  // Where TX sends, renewed as a report comes while no stream is locked: a
  // peer that only listens reports from that host.
  TargetView target;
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
};

// The log names a change of the hint by this many points or more, at most
// once per kFecHintLogGapNs (a flapping loss must not flood it).
constexpr int kFecHintLogPoints = 5;
constexpr int64_t kFecHintLogGapNs = 5000000000;

// RX network thread, as it starts: the CNAME (the link's), the random
// source, the first report's time (half the minimum interval, randomised,
// from now).
void RtcpLinkStart(const LinkState& link, RtcpLink* rtcp, int64_t now);

// RX network thread, each time round: with no report from the peer for
// kFecHintStaleNs, steps the hint toward the floor, once a kFecHintStepNs.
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

// Builds what is due and sends it to the destination's port + 1 (none
// while destination is null: the report is skipped); counts it.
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
// Builds the BYE and sends it once, without waiting, to the port after the
// one TX sends to; counts it in rtcp_sent. Best effort: a lost BYE leaves
// the peer to wait for relockMs of silence, as before BYEs. Caller's
// thread, as RtcpBuildBye; whether RX runs or not (the RTCP socket is open
// while the RTP socket is).
ByeSent RtcpSendBye(LinkState* link);

// How long the network thread may wait before the next report is due (ns,
// at least 0, at most cap).
int64_t RtcpWaitNs(const RtcpLink& rtcp, int64_t now, int64_t cap);

// One datagram from the RTCP socket: taken (figures into the stats, and a
// block about our stream into the hint TX applies) or counted as refused.
// With the key, data is authenticated and decrypted in place first. While
// RX is locked onto a stream, a report is taken from that stream's host
// under its SSRC; while it is not, from the host TX sends to under any
// SSRC but ours (a peer that only listens, such as a GStreamer rtpbin that
// only plays, sends no RTP and reports under an SSRC of its own), for its
// block about our stream.
enum class RtcpTaken {
  kTaken,
  kOff,
  kNoStream,
  kStranger,
  kUnauthentic,  // with the key: forged, replayed or our own
  kMalformed,
  kOtherSsrc,
  kBye,  // taken, and it holds a BYE of the locked stream: the caller ends it
};
RtcpTaken RtcpTake(LinkState* link, RtcpLink* rtcp, uint8_t* data, long size, const Address& from,
                   int64_t now);

// The RTCP port for an RTP port: the next one, none (0) after 65535.
uint16_t RtcpPortFor(uint16_t rtpPort);

}  // namespace audiolink
