// The linear stage of echo cancellation: an adaptive filter (speexdsp's
// multidelay block frequency-domain filter) that models the room from what
// was played to what was captured and subtracts the echo it predicts. The
// residual echo suppressor (echo_suppressor.h) takes what it leaves, by its
// echo estimate (EchoLinearEstimate). Only this header's implementation
// sees the library.
//
// Alignment: what was played is kept on a line of samples placed by when
// it is heard; each capture block is cancelled against the stretch of that
// line heard `leadMs` before the block was captured, so the filter
// (kLinearFilterMs long) covers echoes from leadMs to leadMs +
// kLinearFilterMs. A change of leadMs misplaces the filter, so it starts
// afresh. Blocks that follow the previous one within kContinuityMs are
// taken as contiguous, so that a time stamp's jitter does not shift the
// signal under the filter; a larger jump re-anchors the line.
//
// The library's filter takes DC out of the capture with a notch that would
// turn a voice's fundamental; the capture goes in through that notch's
// inverse (after a DC blocker of our own), so that the near voice leaves
// as it came and no delay is added.
//
// Lifecycle: CreateEchoLinear and DestroyEchoLinear by the canceller's
// owner; used by one thread only (the TX thread, through the canceller).
// The others do nothing on a null object.
// Valid inputs: blocks of kEchoBlockSamples samples at 48 kHz mono; times on
// one clock, in ns.
#pragma once

#include <cstdint>

namespace audiolink {

// The echo's direct path lies kLeadMarginMs or more into the filter
// (LinearLeadMs); the rest is for the estimate's error and the room's tail.
constexpr int kLinearFilterMs = 100;
constexpr int kContinuityMs = 2;

// Where a block goes on its line: next to the previous one (kContinuous) or
// where its own time stamp puts it (kReanchored).
enum class TrackState { kEmpty, kRunning };
struct Track {
  TrackState state = TrackState::kEmpty;
  int64_t next = 0;  // sample index (48 kHz) where the block after the last starts
};
enum class Placement { kContinuous, kReanchored };
struct PlacedBlock {
  Placement placement;
  int64_t at;  // sample index of the block's first sample
};
// The block stamped stampNs, after the blocks `track` has seen. Pure.
PlacedBlock PlaceBlock(const Track& track, int64_t stampNs);

// How the filter does where it is: kCancelling once it takes most of the
// echo away (the residual echo suppressor's leakage tells, echo_suppressor.h).
enum class FilterFit { kMissing, kCancelling };

// Where the filter starts (leadMs of EchoLinearCancel), given where it
// starts now, the echo's delay as estimated (-1: unknown) and how it does
// there. It stays while it cancels, or while the estimate lies within its
// first kLeadSlackMs: a near end talking over the far end moves the
// estimate, and each move makes the filter start afresh. Else it goes to
// the estimate less kLeadMarginMs: the estimate comes no later than the
// echo's direct path, and the filter converges faster the nearer its start
// the echo lies. Pure.
constexpr int kLeadMarginMs = 10;
constexpr int kLeadSlackMs = 30;
int LinearLeadMs(int currentLeadMs, int estimateMs, FilterFit fit);

struct EchoLinear;

// Null when out of memory.
EchoLinear* CreateEchoLinear();
void DestroyEchoLinear(EchoLinear* linear);

// Forgets what was played and what the filter learnt.
void EchoLinearReset(EchoLinear* linear);

// A block of what was played, starting to be heard at heardAtNs.
void EchoLinearPlayed(EchoLinear* linear, const int16_t* block, int64_t heardAtNs);

// A block captured from capturedAtNs on, its predicted echo taken away in
// place.
void EchoLinearCancel(EchoLinear* linear, int16_t* block, int64_t capturedAtNs, int leadMs);

// The echo the last EchoLinearCancel predicted and took away, in samples'
// units (kEchoBlockSamples of them): what the residual echo suppressor
// (echo_suppressor.h) scales its estimate of what is left by. Zeros before
// any block, or on a null object.
void EchoLinearEstimate(const EchoLinear* linear, float* echo);

}  // namespace audiolink
