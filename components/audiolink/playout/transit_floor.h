// The floor of a stream's transit times: what a stall cannot fake.
//
// Transit is a packet's arrival time minus its media time (its RTP timestamp
// in ns). Jitter, a stalled sender and a stalled receiver all make packets
// arrive later than they could have, never earlier; so the lowest transits
// trace the path itself, and their slope over time is the rate difference
// between the sender's clock and ours (clock drift), which moves them slowly
// either way.
//
// How: the minimum transit of each block of kFloorBlockNs of arrivals is
// kept for the last kFloorBlocks blocks; a least-squares line through those
// minima gives the slope (the drift) and the floor at any moment. A stall
// shorter than a block leaves every block's minimum alone.
//
// A step is not drift: a block whose minimum lies kFloorStepNs or more
// under the line (media time jumped ahead: a sender that skipped more than
// it lost), or two in a row that lie as far over it (media time jumped
// back, a longer path), start the line afresh from there. Until it has
// kFloorMinBlocks blocks again, the drift is the one the old line gave and
// the floor follows the newest minima at that slope. (Fitted across a 30 ms
// step, the line read it as 0.75% of drift for seconds, and the playout
// played that far off pitch.) One block over the line is a stall longer
// than a block, and is left out of the line; a line started afresh on
// blocks that were only late (a second or more of them) starts again from
// the first block that lies as far under them.
//
// Ownership: a TransitFloor belongs to the playout thread; it allocates
// nothing. Valid input: arrival times that do not go backwards.
#pragma once

#include <cstdint>

namespace audiolink {

constexpr int kFloorBlocks = 12;
constexpr int64_t kFloorBlockNs = 500000000;
// A slope is trusted once this many blocks have their minima.
constexpr int kFloorMinBlocks = 4;
// Far more than a block's minimum moves by jitter on a path worth playing
// from, and than 1% of drift moves it in a block.
constexpr int64_t kFloorStepNs = 5000000;

struct FloorPoint {
  int64_t atNs;       // arrival time of the block's fastest packet
  int64_t transitNs;  // its transit
};

// What the blocks held follow: the stream's start, or its last step (and
// the drift before it is known).
enum class FloorSince { kStart, kStep };
// Whether the newest completed block lay over the line (kept aside).
enum class FloorRise { kNone, kOne };

struct TransitFloor {
  FloorPoint blocks[kFloorBlocks];  // ring of completed blocks
  int count;                        // completed blocks held
  int newest;                       // index of the newest completed one
  FloorSince since;
  double heldDrift;  // the drift before the step (since == kStep)
  FloorRise rise;
  FloorPoint risen;  // the block over the line (rise == kOne)
  bool haveCurrent;
  int64_t currentStartNs;
  FloorPoint current;  // minimum of the block being filled
};

void FloorReset(TransitFloor* floor);
// transitNs: the packet's arrival time minus its media time.
void FloorAdd(TransitFloor* floor, int64_t arrivalNs, int64_t transitNs);
// The sender's rate against ours, minus 1 (positive: the sender's clock runs
// fast), from the slope; 0 until kFloorMinBlocks blocks are complete (the
// drift before it after a step).
double FloorDrift(const TransitFloor* floor);
// The transit of a packet that met no delay at all, at nowNs (until a line
// can be fitted, the least of the last block or so).
double FloorAtNs(const TransitFloor* floor, int64_t nowNs);
// Whether the line is fitted (kFloorMinBlocks complete blocks).
bool FloorTrusted(const TransitFloor* floor);

}  // namespace audiolink
