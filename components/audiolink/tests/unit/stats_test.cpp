// The stats line's format.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "stats.h"

namespace audiolink {
namespace {

// --- Stats line ----------------------------------------------------------
// Scripts read this line: its keys, order and number formats stay put.
TEST(Stats, LineFormatIsPinned) {
  LinkStats stats;
  uint64_t value = 1;
  for (std::atomic<uint64_t>* counter :
       {&stats.sent, &stats.received, &stats.lost, &stats.late, &stats.duplicated, &stats.fec,
        &stats.concealed, &stats.dropped, &stats.junk, &stats.stranger, &stats.foreign,
        &stats.overflow, &stats.unauthentic, &stats.echoDropped, &stats.echoBlocks}) {
    counter->store(value);
    value = value * 10 + 1;
  }
  stats.sent = 18446744073709551615u;
  stats.jitterUs = 1234;
  stats.depthMs = 40;
  stats.latencyUs = 66149;
  stats.captureStartNs = 9223372036854775807;
  stats.playbackStartNs = -5;
  stats.unconfirmed = 7;
  stats.echoDelayMs = 42;
  stats.captureOverruns = 3;
  stats.playbackUnderruns = 4;
  stats.captureGaps = 3;
  stats.captureGapMs = 1500;
  stats.playbackGaps = 2;
  stats.playbackGapMs = 987;
  stats.own = 6;
  stats.peerLossCentiPct = 1953;
  stats.peerLost = -3;
  stats.peerJitterUs = 2500;
  stats.rttUs = 40260;
  stats.rtcpSent = 9;
  stats.rtcpReceived = 8;
  stats.rtcpRefused = 2;
  stats.fecHintPct = 16;
  stats.bye = 5;
  stats.reporters = 3;
  stats.reportersDropped = 12;
  char line[kStatsLineMax];
  const size_t length = FormatStatsLine(stats, 12345678901, line, sizeof line);
  EXPECT_EQ(
      std::string(line, length),
      "t=12.346 sent=18446744073709551615 received=11 lost=111 late=1111 duplicated=11111 "
      "fec=111111 concealed=1111111 dropped=11111111 junk=111111111 stranger=1111111111 "
      "foreign=11111111111 overflow=111111111111 jitter_ms=1.23 depth_ms=40 "
      "latency_ms=66.1 capture_t0=9223372036854775807 playback_t0=-5 unconfirmed=7 "
      "unauthentic=1111111111111 echo_dropped=11111111111111 "
      "echo_blocks=111111111111111 echo_delay_ms=42 capture_overruns=3 "
      "playback_underruns=4 capture_gaps=3 capture_gap_ms=1500 playback_gaps=2 "
      "playback_gap_ms=987 own=6 peer_loss_pct=19.53 peer_lost=-3 peer_jitter_ms=2.50 "
      "rtt_ms=40.3 rtcp_sent=9 rtcp_received=8 rtcp_refused=2 fec_hint_pct=16 bye=5 reporters=3 "
      "reporters_dropped=12\n");
  char small[16];
  EXPECT_EQ(FormatStatsLine(stats, 0, small, sizeof small), length - 1);  // t=0.000
  EXPECT_EQ(small[15], '\0');
}

}  // namespace
}  // namespace audiolink
