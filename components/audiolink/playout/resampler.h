// The resampler: a short FIFO of decoded audio read at a fractional position
// that moves by `ratio` input samples per output sample, through a 16-tap
// windowed-sinc interpolator. At a ratio of exactly 1 the position stays on
// whole samples and the output is the input delayed by kResampleDelay
// samples, bit for bit.
//
// Lifecycle: ResamplerInit once (builds the kernel), ResamplerClear to
// forget what is queued. Then, per output sample: while
// ResamplerNeedsInput, ResamplerAppend a frame and fill it; ResamplerRead.
//
// Threads and ownership: belongs to whoever calls it (the playout thread,
// inside a Playout: playout.h); no lock, no allocation, no clock. Pure
// arithmetic on what it is given.
//
// Valid inputs: appends of at most kMaxFrameSamples; ratios within a few per
// cent of 1 (the FIFO holds three frames).
#pragma once

#include <cstdint>

namespace audiolink {

constexpr int kMaxFrameSamples = 2880;  // 60 ms at 48 kHz
constexpr int kResampleTaps = 16;
constexpr int kResamplePhases = 256;
constexpr int kResampleFifoSamples = 3 * kMaxFrameSamples + 2 * kResampleTaps;
// Output lags input by this much at a ratio of 1 (the silence a clear leaves
// ahead of the read position).
constexpr int kResampleDelay = kResampleTaps / 2;

struct Resampler {
  float kernel[kResamplePhases + 1][kResampleTaps];
  int16_t fifo[kResampleFifoSamples];
  int count;        // samples in fifo
  double position;  // where the next output sample is read, in fifo samples
};

// Builds the interpolator and clears.
void ResamplerInit(Resampler* resampler);
// Silence up to and past the read position, so that output starts at once.
void ResamplerClear(Resampler* resampler);
// Whether the interpolator needs more input before the next read.
bool ResamplerNeedsInput(const Resampler* resampler);
// Room for samples more (<= kMaxFrameSamples) at the end of the FIFO, to
// be filled by the caller before the next read: compacts first, or clears
// when even that leaves no room.
int16_t* ResamplerAppend(Resampler* resampler, int samples);
// The output sample at the read position; the position then moves by ratio.
int16_t ResamplerRead(Resampler* resampler, double ratio);
// Moves what is still needed to the front of the FIFO.
void ResamplerCompact(Resampler* resampler);

// Samples queued from the read position to the end of the FIFO.
double ResamplerQueued(const Resampler* resampler);
// The same, without the last `last` samples.
double ResamplerQueuedBefore(const Resampler* resampler, int last);
// How far the read position may move on without the interpolator's reach
// passing the end of the FIFO.
double ResamplerSkippable(const Resampler* resampler);
// Moves the read position on by samples (>= 0, at most ResamplerSkippable):
// that audio is not played.
void ResamplerSkip(Resampler* resampler, double samples);
// Inserts pad samples of silence before the last `last` samples.
void ResamplerPadBeforeLast(Resampler* resampler, int last, int pad);
// Inserts samples of silence just past the interpolator's reach.
void ResamplerPadAhead(Resampler* resampler, int samples);

}  // namespace audiolink
