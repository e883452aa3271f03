// The receivers whose reports about our stream this end believed (one in
// unicast, any number of a group's listeners), so that the figures TX
// acts on follow the worst of them: the stats' peer_* fields, rtt_ms and
// the FEC hint (fec_hint.h) track the receiver with the highest fraction
// lost in its last report (ties: the longer round trip, then the one
// heard from first).
//
// Bounded: at most kMaxReporters at once, each forgotten after
// kReporterSilenceNs without a report or at its BYE; a new reporter that
// finds no room is counted, not kept (a flood of forged SSRCs cannot grow
// it, and cannot push out the receivers already in it).
//
// Lifecycle and threads: a plain value owned by the thread that services
// RTCP (rtcp_link.h); pure functions, no clock read, no allocation.
//
// Valid inputs: any report figures (they are the peer's, and hostile: they
// only rank reporters and are published as they are); times that do not go
// backwards.
#pragma once

#include <cstdint>

namespace audiolink {

constexpr int kMaxReporters = 16;
constexpr int64_t kReporterSilenceNs = 5000000000;

struct Reporter {
  uint32_t ssrc = 0;
  int64_t heardNs = 0;       // its last report
  uint8_t fractionLost = 0;  // of its last interval, /256
  int32_t cumulativeLost = 0;
  uint32_t jitter = 0;  // RTP timestamp units
  bool haveRtt = false;
  int64_t rttNs = 0;  // the last measured, while haveRtt
};

struct ReporterTable {
  Reporter entries[kMaxReporters];
  int count = 0;
};

// A report's figures; the round trip when it gave one (haveRtt).
struct ReporterReport {
  uint32_t ssrc = 0;
  uint8_t fractionLost = 0;
  int32_t cumulativeLost = 0;
  uint32_t jitter = 0;
  bool haveRtt = false;
  int64_t rttNs = 0;
};

enum class ReporterNoted { kUpdated, kAdded, kFull };

// Forgets the silent, then updates the reporter or adds it when there is
// room. A report without a round trip keeps the reporter's last one.
ReporterNoted NoteReporter(ReporterTable* table, const ReporterReport& report, int64_t now);

// Drops the reporters silent for kReporterSilenceNs; how many went.
int ForgetSilentReporters(ReporterTable* table, int64_t now);

// Drops one (its BYE); false when it was not there.
bool ForgetReporter(ReporterTable* table, uint32_t ssrc);

// The worst receiver, null when the table is empty.
const Reporter* WorstReporter(const ReporterTable& table);

}  // namespace audiolink
