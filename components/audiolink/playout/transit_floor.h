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
// Ownership: a TransitFloor belongs to the playout thread; it allocates
// nothing. Valid input: arrival times that do not go backwards.
#pragma once

#include <cstdint>

namespace audiolink {

constexpr int kFloorBlocks = 12;
constexpr int64_t kFloorBlockNs = 500000000;
// A slope is trusted once this many blocks have their minima.
constexpr int kFloorMinBlocks = 4;

struct FloorPoint {
  int64_t atNs;       // arrival time of the block's fastest packet
  int64_t transitNs;  // its transit
};

struct TransitFloor {
  FloorPoint blocks[kFloorBlocks];  // ring of completed blocks
  int count;                        // completed blocks held
  int newest;                       // index of the newest completed one
  bool haveCurrent;
  int64_t currentStartNs;
  FloorPoint current;  // minimum of the block being filled
};

void FloorReset(TransitFloor* floor);
// transitNs: the packet's arrival time minus its media time.
void FloorAdd(TransitFloor* floor, int64_t arrivalNs, int64_t transitNs);
// The sender's rate against ours, minus 1 (positive: the sender's clock runs
// fast), from the slope; 0 until kFloorMinBlocks blocks are complete.
double FloorDrift(const TransitFloor* floor);
// The transit of a packet that met no delay at all, at nowNs (until a line
// can be fitted, the least of the last block or so).
double FloorAtNs(const TransitFloor* floor, int64_t nowNs);
// Whether the line is fitted (kFloorMinBlocks complete blocks).
bool FloorTrusted(const TransitFloor* floor);

}  // namespace audiolink
