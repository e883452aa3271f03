// The link's counters, and the optional file that gets a line of them every
// second (AUDIOLINK_STATS=PATH; truncated at Open, a last line at Close).
//
// Every counter is an atomic written by one audio or network thread and read
// by the writer; all count from Open.
//
// Line format, key=value separated by spaces: t (seconds since Open), then
// each field of AUDIOLINK_STATS below in its order (*_t0: monotonic ns of
// the first sample of a file or null device, 0 otherwise).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <type_traits>

#include "clock.h"

namespace audiolink {

// Every stats field once, in the line's order: X(field, key, kind), kind
// naming the type and how the line writes it. The struct, the line, the
// reset at Open and the copy from the jitter buffer all expand these lists.
//
// The counters the jitter buffer keeps (JitterCounters has a field of each
// name):
#define AUDIOLINK_JITTER_STATS(X)                                                     \
  X(received, "received", kCount)     /* stream packets taken by the jitter buffer */ \
  X(lost, "lost", kCount)             /* missing at their turn */                     \
  X(late, "late", kCount)             /* arrived after their turn */                  \
  X(duplicated, "duplicated", kCount) /* repeated sequence numbers */                 \
  X(fec, "fec", kCount)               /* lost, rebuilt from FEC */                    \
  X(concealed, "concealed", kCount)   /* frames of loss concealment */                \
  X(dropped, "dropped", kCount)       /* frames discarded to bound latency */
#define AUDIOLINK_STATS(X)                                                             \
  X(sent, "sent", kCount) /* datagrams the kernel took */                              \
  AUDIOLINK_JITTER_STATS(X)                                                            \
  X(junk, "junk", kCount)                   /* malformed datagrams */                  \
  X(stranger, "stranger", kCount)           /* datagrams from other addresses */       \
  X(foreign, "foreign", kCount)             /* packets of an SSRC not locked onto */   \
  X(overflow, "overflow", kCount)           /* no room left for the playout thread */  \
  X(jitterUs, "jitter_ms", kUsAsMsCenti)    /* interarrival jitter (RFC 3550) */       \
  X(depthMs, "depth_ms", kInteger)          /* audio in the jitter buffer */           \
  X(latencyUs, "latency_ms", kUsAsMsDeci)   /* estimated mouth-to-ear latency */       \
  X(captureStartNs, "capture_t0", kInteger) /* first sample of a clocked device */     \
  X(playbackStartNs, "playback_t0", kInteger)                                          \
  /* fields added later go last, so that older readers keep their places */            \
  X(unconfirmed, "unconfirmed", kCount) /* jumps held and never confirmed */           \
  X(unauthentic, "unauthentic", kCount) /* failed SRTP: forged, replayed, ours */      \
  /* the echo canceller's (echo_canceller.h), 0 while it is off */                     \
  X(echoDropped, "echo_dropped", kCount)    /* reference blocks dropped */             \
  X(echoBlocks, "echo_blocks", kCount)      /* capture blocks cancelled */             \
  X(echoDelayMs, "echo_delay_ms", kInteger) /* where its linear filter starts */       \
  /* the devices' own, for ALSA (a stalled process empties or fills them) */           \
  X(captureOverruns, "capture_overruns", kCount)     /* capture device overran */      \
  X(playbackUnderruns, "playback_underruns", kCount) /* playback device ran dry */     \
  /* devices lost while their direction ran (device_watch.h): gaps begun, */           \
  /* and their time in all, the one under way included */                              \
  X(captureGaps, "capture_gaps", kCount)                                               \
  X(captureGapMs, "capture_gap_ms", kInteger)                                          \
  X(playbackGaps, "playback_gaps", kCount)                                             \
  X(playbackGapMs, "playback_gap_ms", kInteger)                                        \
  X(own, "own", kCount) /* this end's own packets a multicast group looped back */     \
  /* RTCP (rtcp_link.h): the peer's last report about our stream, 0 until one */       \
  X(peerLossCentiPct, "peer_loss_pct", kHundredths) /* its fraction lost */            \
  X(peerLost, "peer_lost", kInteger)                /* its cumulative loss */          \
  X(peerJitterUs, "peer_jitter_ms", kUsAsMsCenti)   /* its interarrival jitter */      \
  X(rttUs, "rtt_ms", kUsAsMsDeci)                   /* round trip from its LSR/DLSR */ \
  X(rtcpSent, "rtcp_sent", kCount)                  /* compounds the kernel took */    \
  X(rtcpReceived, "rtcp_received", kCount)          /* compounds of the peer taken */  \
  X(rtcpRefused, "rtcp_refused", kCount)            /* refused on the RTCP port */     \
  /* the expected loss the encoder's FEC is tuned for now (fec_hint.h) */              \
  X(fecHintPct, "fec_hint_pct", kInteger)                                              \
  X(bye, "bye", kCount) /* the locked stream's BYEs taken */                           \
  /* the receivers reporting about our stream (rtcp_reporters.h): how many */          \
  /* now, and reports of new ones that found the table full */                         \
  X(reporters, "reporters", kInteger)                                                  \
  X(reportersDropped, "reporters_dropped", kCount)

// kCount: unsigned, written whole; kInteger: signed, written whole;
// kUsAsMsCenti / kUsAsMsDeci: microseconds written as milliseconds with two
// or one decimals; kHundredths: hundredths written with two decimals.
enum class StatKind { kCount, kInteger, kUsAsMsCenti, kUsAsMsDeci, kHundredths };

template <StatKind kind>
using StatType = std::conditional_t<kind == StatKind::kCount, uint64_t, int64_t>;

struct LinkStats {
#define AUDIOLINK_STATS_FIELD(field, key, kind) std::atomic<StatType<StatKind::kind>> field{0};
  AUDIOLINK_STATS(AUDIOLINK_STATS_FIELD)
#undef AUDIOLINK_STATS_FIELD
};

struct StatsWriter {
  Clock* clock = SystemClock();
  std::FILE* file = nullptr;
  int64_t openedNs = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
};

// Room for any line FormatStatsLine writes.
constexpr size_t kStatsLineMax = 2048;

// One line of the stats file, newline included, into out (cut to capacity,
// always terminated); returns the length it needed. Pure but for reading
// the atomics.
size_t FormatStatsLine(const LinkStats& stats, int64_t sinceOpenNs, char* out, size_t capacity);

// Starts the writer when AUDIOLINK_STATS is set; false when the file cannot
// be opened or the thread not started (the link works on without it).
bool StartStats(StatsWriter* writer, const LinkStats* stats);
// Writes the last line and closes; harmless when not started.
void StopStats(StatsWriter* writer, const LinkStats* stats);

}  // namespace audiolink
