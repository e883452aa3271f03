#include "playout/transit_floor.h"

namespace audiolink {
namespace {

void Append(TransitFloor* floor, const FloorPoint& block) {
  floor->newest = (floor->newest + 1) % kFloorBlocks;
  floor->blocks[floor->newest] = block;
  if (floor->count < kFloorBlocks) ++floor->count;
}

// Before a line can be fitted: the lower of the newest completed block and
// the one being filled. Older minima would be stale by any drift there is.
FloorPoint Recent(const TransitFloor* floor) {
  FloorPoint low = floor->current;
  if (floor->count > 0 && floor->blocks[floor->newest].transitNs < low.transitNs) {
    low = floor->blocks[floor->newest];
  }
  return low;
}

struct Line {
  double slope;  // transit ns per ns of arrival time
  double meanAt, meanTransit;
};

// Least squares through the completed blocks' minima, relative to the
// newest so that the sums stay small.
Line Fit(const TransitFloor* floor) {
  const FloorPoint& origin = floor->blocks[floor->newest];
  double sx = 0, sy = 0;
  for (int i = 0; i < floor->count; ++i) {
    sx += static_cast<double>(floor->blocks[i].atNs - origin.atNs);
    sy += static_cast<double>(floor->blocks[i].transitNs - origin.transitNs);
  }
  const double n = floor->count;
  const double mx = sx / n, my = sy / n;
  double sxx = 0, sxy = 0;
  for (int i = 0; i < floor->count; ++i) {
    const double dx = static_cast<double>(floor->blocks[i].atNs - origin.atNs) - mx;
    const double dy = static_cast<double>(floor->blocks[i].transitNs - origin.transitNs) - my;
    sxx += dx * dx;
    sxy += dx * dy;
  }
  const double slope = sxx > 0 ? sxy / sxx : 0;
  return {slope, static_cast<double>(origin.atNs) + mx, static_cast<double>(origin.transitNs) + my};
}

double Predicted(const Line& line, int64_t atNs) {
  return line.meanTransit + line.slope * (static_cast<double>(atNs) - line.meanAt);
}

// The line starts afresh after a step, keeping the drift it gave.
void Restart(TransitFloor* floor, double drift) {
  floor->count = 0;
  floor->newest = kFloorBlocks - 1;
  floor->since = FloorSince::kStep;
  floor->heldDrift = drift;
  floor->rise = FloorRise::kNone;
}

// Whether block lies kFloorStepNs or more under every block held, at the
// drift held: the line started afresh on blocks that were only late.
bool UnderTheRefill(const TransitFloor* floor, const FloorPoint& block) {
  if (floor->since != FloorSince::kStep || floor->count == 0) return false;
  for (int i = 0; i < floor->count; ++i) {
    const FloorPoint& held = floor->blocks[i];
    const double there = static_cast<double>(held.transitNs) -
                         floor->heldDrift * static_cast<double>(block.atNs - held.atNs);
    if (static_cast<double>(block.transitNs) > there - static_cast<double>(kFloorStepNs)) {
      return false;
    }
  }
  return true;
}

void CloseBlock(TransitFloor* floor) {
  const FloorPoint block = floor->current;
  if (floor->count < kFloorMinBlocks) {
    if (UnderTheRefill(floor, block)) Restart(floor, floor->heldDrift);
    Append(floor, block);
    return;
  }
  const Line line = Fit(floor);
  const double residual = static_cast<double>(block.transitNs) - Predicted(line, block.atNs);
  if (residual <= -static_cast<double>(kFloorStepNs)) {
    Restart(floor, -line.slope);
    Append(floor, block);
  } else if (residual < static_cast<double>(kFloorStepNs)) {
    floor->rise = FloorRise::kNone;
    Append(floor, block);
  } else if (floor->rise == FloorRise::kNone) {
    floor->rise = FloorRise::kOne;
    floor->risen = block;
  } else {
    const FloorPoint risen = floor->risen;
    Restart(floor, -line.slope);
    Append(floor, risen);
    Append(floor, block);
  }
}

}  // namespace

void FloorReset(TransitFloor* floor) {
  floor->count = 0;
  floor->newest = kFloorBlocks - 1;
  floor->since = FloorSince::kStart;
  floor->heldDrift = 0;
  floor->rise = FloorRise::kNone;
  floor->risen = FloorPoint{0, 0};
  floor->haveCurrent = false;
  floor->currentStartNs = 0;
  floor->current = FloorPoint{0, 0};
}

void FloorAdd(TransitFloor* floor, int64_t arrivalNs, int64_t transit) {
  if (floor->haveCurrent && arrivalNs - floor->currentStartNs >= kFloorBlockNs) {
    CloseBlock(floor);
    floor->haveCurrent = false;
  }
  if (!floor->haveCurrent) {
    floor->haveCurrent = true;
    floor->currentStartNs = arrivalNs;
    floor->current = FloorPoint{arrivalNs, transit};
  } else if (transit < floor->current.transitNs) {
    floor->current = FloorPoint{arrivalNs, transit};
  }
}

bool FloorTrusted(const TransitFloor* floor) {
  return floor->count >= kFloorMinBlocks;
}

double FloorDrift(const TransitFloor* floor) {
  if (floor->count < kFloorMinBlocks)
    return floor->since == FloorSince::kStep ? floor->heldDrift : 0;
  // Transit growing by s ns a ns means media time runs at 1 - s of ours.
  return -Fit(floor).slope;
}

double FloorAtNs(const TransitFloor* floor, int64_t nowNs) {
  if (floor->count < kFloorMinBlocks) {
    // At the drift held from before a step (none at the start).
    const FloorPoint recent = Recent(floor);
    return static_cast<double>(recent.transitNs) -
           FloorDrift(floor) * static_cast<double>(nowNs - recent.atNs);
  }
  const Line line = Fit(floor);
  const double fitted = line.meanTransit + line.slope * (static_cast<double>(nowNs) - line.meanAt);
  // The block being filled may already show the path got faster.
  const double current = static_cast<double>(floor->current.transitNs) +
                         line.slope * static_cast<double>(nowNs - floor->current.atNs);
  return floor->haveCurrent && current < fitted ? current : fitted;
}

}  // namespace audiolink
