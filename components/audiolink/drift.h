// Clock drift compensation for playout: the decoded audio is resampled by a
// ratio close to 1 so that the device gets exactly one frame per tick while
// the jitter buffer is drained at the sender's rate, not at ours.
//
// Ownership: a DriftCompensator belongs to the playout thread, like the
// jitter buffer it drains; it allocates nothing and holds no lock.
//
// How it works:
// - Frames the buffer renders go into a short FIFO; output samples are read
//   from it at a fractional position that moves by `ratio` input samples per
//   output sample, through a 16-tap windowed-sinc interpolator. At a ratio of
//   exactly 1 the position stays on whole samples and the output is the input
//   delayed by 8 samples, bit for bit.
// - A frame is taken from the jitter buffer only when the read position needs
//   it: once per tick at a ratio of 1, now and then none or two otherwise.
// - The latency it steers is the time from a frame's arrival to its being
//   played (arrival of the newest frame taken, plus the audio still queued
//   ahead of the output). It is smoothed over kDriftAverageTicks, and a
//   proportional-integral loop moves the ratio to hold it at a set point; the
//   integral part is the estimated rate difference between the two clocks.
// - The set point is taken from the latency itself a short while after the
//   stream starts and after the jitter buffer grows (it ran dry) or drops a
//   frame, so that its own adaptation to jitter stands. A stream starts with
//   at least a frame plus a margin of latency (silence before it when its
//   first packet came late), since the frame boundary slips through a whole
//   frame as the ratio works. Errors within a small deadband move nothing,
//   so that without drift the ratio stays exactly 1.
// - The ratio is limited to 1 +- kDriftMaxCorrection; beyond that (and for
//   jumps of any kind) the jitter buffer's concealment and frame dropping
//   still take over.
#pragma once

#include <cstdint>

#include "jitter_buffer.h"

namespace audiolink {

constexpr int kMaxFrameSamples = 2880;  // 60 ms at 48 kHz
constexpr int kResampleTaps = 16;
constexpr int kResamplePhases = 256;
constexpr int kDriftFifoSamples = 3 * kMaxFrameSamples + 2 * kResampleTaps;
constexpr int kDriftSettleTicks = 16;
constexpr int kDriftAverageTicks = 8;
constexpr double kDriftMaxCorrection = 0.01;

// Renders one step of the jitter buffer as frame samples (the decoder).
using RenderFn = void (*)(void* context, const RenderStep& step, int16_t* pcm, int frame);

struct DriftCompensator {
  int frame;  // samples per frame, <= kMaxFrameSamples
  int64_t frameNs;
  int sampleRate;
  float kernel[kResamplePhases + 1][kResampleTaps];
  int16_t fifo[kDriftFifoSamples];
  int count;        // samples in fifo
  double position;  // where the next output sample is read, in fifo samples
  int64_t tailNs;   // arrival time of the newest frame taken
  bool tracking;    // a stream is playing and the loop runs
  int settle;       // ticks until the set point is taken
  double latencyNs;
  double setpointNs;
  double drift;  // the integral part: the sender's rate against ours, minus 1
  double ratio;  // input samples per output sample
};

// Builds the interpolator and resets; frame samples at sampleRate.
void DriftInit(DriftCompensator* drift, int frame, int sampleRate);
// Forgets the audio queued and everything the loop learnt (a new stream).
void DriftReset(DriftCompensator* drift);
// Writes exactly drift->frame samples to out, taking from the jitter buffer
// the frames the ratio needs, then moves the ratio.
void DriftPlay(DriftCompensator* drift, JitterBuffer* jitter, int64_t nowNs, RenderFn render,
               void* context, int16_t* out);
// The latency being steered, 0 when no stream plays.
int64_t DriftLatencyNs(const DriftCompensator* drift);

}  // namespace audiolink
