// The figures of RTCP reports: what the receiver says about the stream it
// gets (RFC 3550 appendix A.3: loss from the extended sequence number and
// the counts of the interval), the LSR/DLSR bookkeeping, and the round-trip
// time the sender works out from a report block about its own stream.
//
// Lifecycle and threads: plain structs and pure functions, no clock read, no
// allocation. The caller owns one Reception per stream it receives (reset
// when vetting starts a new stream), one SrReceipt per peer and one SentSrs
// per stream it sends, and uses each from one thread.
//
// Valid inputs: sequence numbers of packets vetting passed (net/rx_vet.h:
// it holds back jumps, so a sequence number more than half the space away
// from the highest is never fed here without a new stream); any values of
// report blocks, which are the peer's and hostile (RoundTrip refuses the
// absurd ones); times from one clock per caller, in ns.
//
// The interarrival jitter (A.8) is not computed here: vetting keeps it
// (VetState::jitter, in samples of the stream's clock, which are its RTP
// timestamp units); ReportJitter turns it into the report's field.
//
// Time in NTP form: any clock will do for LSR and the round trip, as long as
// the SRs this end sends and the arrivals it times come from the same one:
// the peer only hands our LSR back with DLSR, a duration.
#pragma once

#include <cstdint>

#include "net/rtcp.h"

namespace audiolink {

// --- The receiver's side: A.3 ---------------------------------------------

struct Reception {
  bool started = false;
  int64_t base = 0;         // the first sequence number
  int64_t extendedMax = 0;  // the highest, unwrapped (cycles << 16 | seq)
  uint64_t received = 0;    // every packet fed, duplicates and late ones too
  // At the last report.
  int64_t expectedPrior = 0;
  uint64_t receivedPrior = 0;
};

// A packet of the stream: counts it, and moves the highest sequence number
// on (across a wrap) when it is ahead.
void ReceptionNote(Reception* reception, uint16_t sequence);

struct LossFigures {
  uint8_t fractionLost = 0;    // of the interval since the last report, /256
  int32_t cumulativeLost = 0;  // since the start, clamped to 24 bits signed
  uint32_t extendedMax = 0;
};

// The figures of a report now, and the interval starts over. Duplicates
// beyond the losses give a fraction of 0 and a negative cumulative loss,
// as A.3 has it.
LossFigures ReportLoss(Reception* reception);

// The jitter field from vetting's estimate (samples); 0 for negative or not
// a number, clamped at the field's top.
uint32_t ReportJitter(double jitterSamples);

// --- NTP time -------------------------------------------------------------

// 32.32 fixed point seconds since 1900 from ns since 1970 (the fraction
// truncated). Times before 1970 give the NTP epoch.
uint64_t NtpFromUnixNs(int64_t unixNs);
// The middle 32 bits, LSR's and the round trip's form: 1/65536 s units.
inline uint32_t NtpMiddle(uint64_t ntp) {
  return static_cast<uint32_t>(ntp >> 16);
}
// A span in 1/65536 s units, from ns (0 for negative, clamped at the top)
// and back.
uint32_t UnitsFromNs(int64_t ns);
int64_t NsFromUnits(uint32_t units);

// --- LSR and DLSR: the receiver's side ------------------------------------

// The last SR received from the peer.
struct SrReceipt {
  uint32_t lsr = 0;  // 0: none yet
  int64_t arrivalNs = 0;
};

void NoteSrReceived(SrReceipt* receipt, uint64_t ntp, int64_t arrivalNs);
// The LSR and DLSR fields of a block sent at nowNs: both 0 with no SR yet.
void FillLsrDlsr(const SrReceipt& receipt, int64_t nowNs, ReportBlock* block);

// --- The round trip: the sender's side ------------------------------------

// The LSRs of the last SRs this end sent: a block whose LSR is none of
// them is not about one of ours.
struct SentSrs {
  static constexpr int kKept = 8;
  uint32_t lsr[kKept] = {};
  int next = 0;
};
void NoteSrSent(SentSrs* sent, uint64_t ntp);
bool SrWasSent(const SentSrs& sent, uint32_t lsr);

// Round trips above this are refused as absurd: no voice link lives with
// them, and a bound keeps forged blocks from feeding any figure.
constexpr uint32_t kMaxRttUnits = 10 * 65536;

enum class RttVerdict {
  kMeasured,
  kNoSr,     // LSR 0: the peer has had no SR of ours yet
  kUnknown,  // an LSR this end did not send (or no longer keeps)
  kAbsurd,   // negative, or above kMaxRttUnits
};

struct Rtt {
  RttVerdict verdict;
  uint32_t units;  // 1/65536 s, with kMeasured
};

// arrival - LSR - DLSR, all in 1/65536 s, arrival being the NTP middle bits
// of when the block came (modulo 2^32, as the fields wrap every 18 hours).
// The caller counts what is refused.
Rtt RoundTrip(const SentSrs& sent, uint32_t arrival, const ReportBlock& block);

}  // namespace audiolink
