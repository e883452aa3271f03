// The playout's latency controller: what latency a stream plays at, and how
// the resampling ratio moves to hold it.
//
// Latency is L = now - p - floor(now): how long ago the sample being played
// (media time p) could have arrived at the earliest, the floor being the
// stream's fastest transits (transit_floor.h, owned here). Jitter does not
// move L; a stall of the receiver (the device skipped ahead, nothing was
// taken) or a sender that went quiet and then caught up (concealment,
// nothing taken) raises it by the time lost; clock drift would move it
// slowly, but the floor's slope is the drift, and the ratio is 1 + that
// drift, plus a small proportional term.
//
// The set point:
// - taken kDriftSettleTicks after a stream starts (and once more when the
//   floor's first line is fitted, if the stream plays steadily then);
// - raised by a frame when the buffer runs dry (a late packet: adapting to
//   jitter), taken back if the packet turns out lost, never comes, comes
//   with its media moved on by the wait (the sender skipped), or was late
//   within a second of this end's own stall;
// - lowered by a frame when every frame of the last kSlackWindowNs waited
//   three quarters of a frame more than a start gives (after a stalled
//   sender's burst, or jitter that has calmed down) or the buffer trims a
//   surplus;
// - kept between 0 and what the buffer may hold, and across the silences
//   of one stream.
// Above the set point, the excess is shed (LatencyShedding says how): right
// after a gap in the output all of it, to the sample, where the gap hides
// the jump (a backlog not handed over yet is waited for, a few ticks);
// otherwise whole frames, once it exceeds three quarters of one. Below it at
// a gap, the gap is stretched by what is missing. What is left within a
// frame is steered away (at most kDriftMaxSteer), so the pitch stays within
// a fraction of a per mille outside those moments. The ratio is limited to
// 1 +- kDriftMaxCorrection.
//
// Lifecycle: LatencyInit, then per packet LatencyNoteArrival and per tick,
// in this order: LatencyTickStarts; LatencyShedding (and, at a gap,
// LatencyHoldsGap, LatencyGapPadSamples); LatencyTickMeasured; for each
// frame taken LatencyNoteFrame; LatencyTickEnds; LatencyRatio for the
// output. LatencyReset for a new stream.
//
// Threads and ownership: the playout thread's (inside a Playout:
// playout.h); no lock, no allocation. It reads no clock: times are the
// nowNs each call is given. It touches no audio and measures nothing: the
// caller tells it L as measured and what the jitter buffer did, and carries
// out what it decides.
#pragma once

#include <cstdint>

#include "playout/jitter_buffer.h"
#include "playout/transit_floor.h"

namespace audiolink {

constexpr int kDriftSettleTicks = 16;
constexpr double kDriftMaxCorrection = 0.02;
constexpr double kDriftMaxSteer = 0.0008;
constexpr int64_t kSlackWindowNs = 3000000000;

struct LatencyConfig {
  int64_t frameNs;       // a playout frame
  int sampleRate;        // of media time
  int64_t startLevelNs;  // the latency a new stream starts at
  int64_t leastNs;       // slack lowers the set point only while above this
  int64_t mostNs;        // the set point's ceiling: what the buffer may hold
};

enum class LatencyPhase {
  kNoStream,  // nothing plays, and no set point is known: silence out
  kSettling,  // a stream started; the set point is not taken yet
  kTracking,  // the set point holds and the ratio is steered
  kPaused,    // the stream went quiet; its set point is kept for its return
};

// Whether the output just had a gap (the device skipped ahead, or the last
// frame was concealment or silence): a jump there goes unheard.
enum class OutputFlow { kSteady, kAfterGap };
// Whether the set point rose for a packet not yet seen.
enum class LateRise { kNone, kPending };
// Whether the set point was re-based on the floor's first fitted line.
enum class FloorBase { kProvisional, kRebased };

struct LatencyController {
  LatencyConfig config;
  TransitFloor floor;
  LatencyPhase phase;
  int settle;        // ticks until the set point is taken
  double latencyNs;  // L at the last tick
  double setpointNs;
  double drift;  // the sender's rate against ours, minus 1, from the floor
  double ratio;  // input samples per output sample
  int64_t lastTickNs;
  int64_t stallNs;  // when this end's last stall ended
  OutputFlow flow;
  int gapHold;  // ticks the gap has waited for a backlog
  LateRise rise;
  FloorBase base;
  double minSlackNs;  // least time a frame waited, over the window so far
  int slackFrames;    // frames in that window
};

void LatencyInit(LatencyController* latency, const LatencyConfig& config);
// Forgets everything learnt about the stream.
void LatencyReset(LatencyController* latency);
// A packet of the stream arrived: its arrival and its media time (samples).
void LatencyNoteArrival(LatencyController* latency, int64_t arrivalNs, int64_t media);
// L for the sample of media time playingMedia, played at atNs.
double LatencyAt(const LatencyController* latency, double atNs, double playingMedia);

// A tick begins, its frame to be heard at nowNs: one more than half a frame
// after the last means the device skipped ahead (a stall, and a gap).
void LatencyTickStarts(LatencyController* latency, int64_t nowNs);

// What to do, at a tick's start, about L measured (only while tracking a
// stream whose media time is known).
enum class Shedding {
  kNone,
  kWholeFrames,  // skip the excess in whole frames, or nothing yet
  kToSetpoint,   // at a gap: skip to the set point, then fill any shortfall
  kFillGap,      // at a gap: fill any shortfall (LatencyGapPadSamples)
};
Shedding LatencyShedding(const LatencyController* latency, double measuredNs);
// After kToSetpoint: whether the gap stays open for the next tick, the
// shedding having fallen short (a backlog still on its way).
bool LatencyHoldsGap(const LatencyController* latency, bool shedDone);
// Silence to add at a gap so that L is back at the set point; 0 for none.
int LatencyGapPadSamples(const LatencyController* latency, double measuredNs);

// After the shedding: L measured now; bufferSteady: the media time is known
// and the buffer plays without running dry; holdGap: from LatencyHoldsGap.
void LatencyTickMeasured(LatencyController* latency, double measuredNs, bool mediaKnown,
                         bool bufferSteady, bool holdGap);

// A frame the playout took from the jitter buffer, as the buffer left it.
struct TakenFrame {
  Render what;
  int dryTicks;      // JitterDryTicks after it
  FecPhase fec;      // JitterFecPhaseOf after it
  bool trimmed;      // the buffer dropped a surplus frame to give it
  bool restarted;    // it (re)started the stream (decode or FEC, not playing before)
  double atNs;       // when the sample at the read position plays
  double slackNs;    // kDecode: from its arrival to its first sample playing
  double latencyNs;  // L with it queued
};
// What the playout does about a stream that (re)starts with a frame.
enum class Restart {
  kNone,
  kResume,  // a stream known already: pad by LatencySetpointNs - L
  kNew,     // a new stream: start it at config.startLevelNs after its arrival
};
Restart LatencyNoteFrame(LatencyController* latency, const TakenFrame& frame);

// The tick's output is written; measuredNs: L at its end. Takes the set
// point when settling is over, and moves the ratio.
void LatencyTickEnds(LatencyController* latency, double measuredNs);

inline double LatencyRatio(const LatencyController* latency) {
  return latency->ratio;
}
inline double LatencySetpointNs(const LatencyController* latency) {
  return latency->setpointNs;
}
inline LatencyPhase LatencyPhaseOf(const LatencyController* latency) {
  return latency->phase;
}
// Whether a stream plays (settling or tracking).
inline bool LatencyActive(const LatencyController* latency) {
  return latency->phase == LatencyPhase::kSettling || latency->phase == LatencyPhase::kTracking;
}
// L at the last tick; 0 while no stream plays.
int64_t LatencyNs(const LatencyController* latency);

}  // namespace audiolink
