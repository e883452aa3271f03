// Playout timing: the decoded audio is resampled by a ratio close to 1 so
// that the device gets exactly one frame per tick while the jitter buffer is
// drained at the sender's rate, and whatever a stall leaves behind is shed
// at once instead of being read as clock drift.
//
// Ownership: a DriftCompensator belongs to the playout thread, like the
// jitter buffer it drains; it allocates nothing and holds no lock. Its time
// is the nowNs each call is given (the link's clock, or a test's).
//
// How it works:
// - Frames the buffer renders go into a short FIFO; output samples are read
//   from it at a fractional position that moves by `ratio` input samples per
//   output sample, through a 16-tap windowed-sinc interpolator. At a ratio of
//   exactly 1 the position stays on whole samples and the output is the input
//   delayed by 8 samples, bit for bit.
// - The FIFO knows the media time (RTP timestamp) of what it holds, so the
//   sample about to be played has a media time p. Every packet's transit
//   (arrival minus media time) feeds a TransitFloor (transit_floor.h): the
//   fastest transits, which no stall or jitter can make faster.
// - Latency is L = now - p - floor(now): how long ago the sample being
//   played could have arrived at the earliest. Jitter does not move it; a
//   stall of the receiver (the device skipped ahead, nothing was taken) or a
//   sender that went quiet and then caught up (concealment, nothing taken)
//   raises it by the time lost; clock drift would move it slowly, but the
//   floor's slope is the drift, and the ratio is 1 + that drift.
// - nowNs is when the frame being written will be heard (the device's
//   slot for it), not when the playout thread woke: a thread a little late
//   still has its frames played back to back. A tick more than half a frame
//   after the last one means the device skipped ahead: a stall, and a gap.
// - L is held at a set point: taken kDriftSettleTicks after a stream starts
//   (and once more when the floor's first line is fitted, if the stream
//   plays steadily then); raised by a frame when the buffer runs dry (a late
//   packet: adapting to jitter), taken back if the packet turns out lost,
//   never comes, comes with its media moved on by the wait (the sender
//   skipped), or was late within a second of this end's own stall; lowered
//   by a frame when every frame of the last kSlackWindowNs waited three
//   quarters of a frame more than a start gives (after a stalled sender's
//   burst, or jitter that has calmed down) or the buffer trims a surplus.
//   It stays between 0 and what the buffer may hold.
// - Above the set point, the excess is shed: right after a gap in the output
//   (the device skipped ahead, or the tick before was concealment or
//   silence) all of it, to the sample, where the gap hides the jump, leaving
//   the jitter buffer its cushion (a backlog not handed over yet is waited
//   for, a few ticks); otherwise whole frames, all at once, once it exceeds
//   three quarters of one. Below it at a gap (a sender that skipped ahead),
//   the gap is stretched by what is missing. What is left within a frame is
//   steered away by a small proportional term (at most kDriftMaxSteer), so
//   the pitch stays within a fraction of a per mille outside those moments.
// - The ratio is limited to 1 +- kDriftMaxCorrection.
#pragma once

#include <cstdint>

#include "playout/jitter_buffer.h"
#include "playout/transit_floor.h"

namespace audiolink {

constexpr int kMaxFrameSamples = 2880;  // 60 ms at 48 kHz
constexpr int kResampleTaps = 16;
constexpr int kResamplePhases = 256;
constexpr int kDriftFifoSamples = 3 * kMaxFrameSamples + 2 * kResampleTaps;
constexpr int kDriftSettleTicks = 16;
constexpr double kDriftMaxCorrection = 0.02;
constexpr double kDriftMaxSteer = 0.0008;
constexpr int64_t kSlackWindowNs = 3000000000;

// Renders one step of the jitter buffer as frame samples (the decoder).
using RenderFn = void (*)(void* context, const RenderStep& step, int16_t* pcm, int frame);

// What a tick may write: always a whole frame (a sound card's period, on its
// own clock), or any length up to a frame, the next tick then coming that
// much sooner (a pipe, a file, null: the writes are the schedule). With any
// length, ticks are moved onto the stream's frame boundaries, so that a
// frame is needed only at the start of a tick and the cushion alone covers
// the jitter; with whole frames a frame may be needed anywhere within a
// tick, so a stream starts a frame later.
enum class TickLength { kWholeFrames, kAnyLength };

enum class PlayoutPhase {
  kIdle,      // no stream plays: silence out
  kSettling,  // a stream started; the set point is not taken yet
  kTracking,  // the set point holds and the ratio is steered
};

struct DriftCompensator {
  int frame;              // samples per frame, <= kMaxFrameSamples
  TickLength tickLength;  // kWholeFrames unless the caller says otherwise
  int64_t frameNs;
  int sampleRate;
  float kernel[kResamplePhases + 1][kResampleTaps];
  int16_t fifo[kDriftFifoSamples];
  int count;          // samples in fifo
  double position;    // where the next output sample is read, in fifo samples
  bool haveMedia;     // tailMedia is known
  int64_t tailMedia;  // media time (samples) right after the FIFO's last sample
  TransitFloor floor;
  PlayoutPhase phase;
  bool haveSetpoint;  // kept across silences of one stream
  int settle;         // ticks until the set point is taken
  double latencyNs;   // L at the last tick
  double setpointNs;
  double drift;  // the sender's rate against ours, minus 1, from the floor
  double ratio;  // input samples per output sample
  int64_t lastTickNs;
  bool gap;            // the output just had a gap: a jump there goes unheard
  int64_t stallNs;     // when this end's last stall ended
  bool floorTrusted;   // its line is fitted: the set point was re-based on it
  int gapHold;         // ticks the gap has waited for a backlog
  bool bumped;         // the set point rose for a packet not yet seen
  double minSlackNs;   // least time a frame waited, over the window so far
  int slackFrames;     // frames in that window
  double shedSamples;  // shed so far, for counting whole frames
};

// Builds the interpolator and resets; frame samples at sampleRate.
void DriftInit(DriftCompensator* drift, int frame, int sampleRate);
// Forgets the audio queued and everything learnt about the stream.
void DriftReset(DriftCompensator* drift);
// A packet of the stream arrived (stored by the jitter buffer): its arrival
// and its media time in samples.
void DriftNoteArrival(DriftCompensator* drift, int64_t arrivalNs, int64_t media);
// Writes drift->frame samples to out (fewer with kAnyLength: returns how
// many, >= 1, to be played), taking from the jitter buffer the frames the
// ratio needs, after shedding any excess latency, then moves the ratio.
int DriftPlay(DriftCompensator* drift, JitterBuffer* jitter, int64_t nowNs, RenderFn render,
              void* context, int16_t* out);
// L (above) at the last tick; 0 when no stream plays.
int64_t DriftLatencyNs(const DriftCompensator* drift);
// Media time (samples) of the next sample to be played; valid while a
// stream plays.
double DriftPlayingMedia(const DriftCompensator* drift);

}  // namespace audiolink
