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
// back, a longer path), start a new segment of the line there. The floor
// follows the newest segment alone (until it has kFloorMinBlocks blocks,
// its newest minima at the drift known); the drift is the one slope that
// fits every segment held, each about its own mean, so the steps between
// them count for nothing. (Fitted across a 30 ms step, one line read it as
// 0.75% of drift for seconds; fitted on the few blocks since the last
// step, a path through a busy sound server whose delay moved by up to
// 40 ms every second or so read as 2.8%; the playout played that far off
// pitch.) One block over the line is a stall longer than a block, and is
// left out; a segment started on blocks that were only late (a second or
// more of them) starts again from the first block that lies as far under
// them.
//
// Ownership: a TransitFloor belongs to the playout thread; it allocates
// nothing. Valid input: arrival times that do not go backwards.
#pragma once

#include <cstdint>

namespace audiolink {

constexpr int kFloorBlocks = 24;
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

// Whether a drift has been fitted yet.
enum class FloorSlope { kUnknown, kFitted };
// Whether the newest completed block lay over the line (kept aside).
enum class FloorRise { kNone, kOne };

struct TransitFloor {
  FloorPoint blocks[kFloorBlocks];  // ring of completed blocks
  int segments[kFloorBlocks];       // the segment each belongs to
  int held;                         // completed blocks held, of any segment
  int count;                        // of them, the current segment's
  int newest;                       // index of the newest completed one
  int segment;                      // the current segment's number
  double drift;                     // from all segments held, as of the last block closed
  FloorSlope slope;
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
// fast), from the slope; 0 until kFloorMinBlocks blocks are complete in
// segments of two or more (and kept while too few are held after steps).
double FloorDrift(const TransitFloor* floor);
// The transit of a packet that met no delay at all, at nowNs (until a line
// can be fitted, the least of the last block or so).
double FloorAtNs(const TransitFloor* floor, int64_t nowNs);
// Whether the line is fitted (kFloorMinBlocks complete blocks).
bool FloorTrusted(const TransitFloor* floor);

}  // namespace audiolink
