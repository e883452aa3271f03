#include "playout/transit_floor.h"

#include <algorithm>
#include <cmath>

namespace audiolink {
namespace {

void Append(TransitFloor* floor, const FloorPoint& block) {
  floor->newest = (floor->newest + 1) % kFloorBlocks;
  floor->blocks[floor->newest] = block;
  floor->segments[floor->newest] = floor->segment;
  if (floor->held < kFloorBlocks) ++floor->held;
  if (floor->count < kFloorBlocks) ++floor->count;
}

// The held block `back` places before the newest (0: the newest).
int Back(const TransitFloor* floor, int back) {
  return (floor->newest - back + kFloorBlocks) % kFloorBlocks;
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

// The slope shared by every segment held (each about its own mean, so that
// the steps between them count for nothing), believed only as far as the
// minima's scatter about it allows: less its standard error (more while
// few blocks say how large that is), toward none.
// A path whose delay wanders scatters them by more than any drift moves
// them, and its segments, cut where it moved, would otherwise each read a
// slope. Nothing while fewer than kFloorMinBlocks blocks lie in segments of
// two or more. Relative to the newest block, so that the sums stay small.
bool PooledSlope(const TransitFloor* floor, double* slope) {
  const FloorPoint& origin = floor->blocks[floor->newest];
  struct Centred {
    double dx, dy;
  } centred[kFloorBlocks];
  int pooled = 0, segments = 0;
  double sxx = 0, sxy = 0;
  int back = floor->held - 1;  // the oldest
  while (back >= 0) {
    const int segment = floor->segments[Back(floor, back)];
    int end = back;  // the segment's blocks: back down to end + 1
    double sx = 0, sy = 0;
    while (end >= 0 && floor->segments[Back(floor, end)] == segment) {
      const FloorPoint& p = floor->blocks[Back(floor, end)];
      sx += static_cast<double>(p.atNs - origin.atNs);
      sy += static_cast<double>(p.transitNs - origin.transitNs);
      --end;
    }
    const int n = back - end;
    if (n >= 2) {
      const double mx = sx / n, my = sy / n;
      for (int b = back; b > end; --b) {
        const FloorPoint& p = floor->blocks[Back(floor, b)];
        const Centred c{static_cast<double>(p.atNs - origin.atNs) - mx,
                        static_cast<double>(p.transitNs - origin.transitNs) - my};
        sxx += c.dx * c.dx;
        sxy += c.dx * c.dy;
        centred[pooled++] = c;
      }
      ++segments;
    }
    back = end;
  }
  // One degree of freedom for each segment's mean, one for the slope.
  const int freedom = pooled - segments - 1;
  if (pooled < kFloorMinBlocks || freedom < 1 || sxx <= 0) return false;
  const double fitted = sxy / sxx;
  double squares = 0;
  for (int i = 0; i < pooled; ++i) {
    const double off = centred[i].dy - fitted * centred[i].dx;
    squares += off * off;
  }
  // Wider while few blocks say how wide the scatter is.
  const double error = (1.0 + 2.0 / freedom) * std::sqrt(squares / freedom / sxx);
  *slope = fitted > 0 ? std::max(0.0, fitted - error) : std::min(0.0, fitted + error);
  return true;
}

struct Line {
  double slope;  // transit ns per ns of arrival time
  double meanAt, meanTransit;
};

// The current segment's line: through the mean of its blocks' minima, at
// the drift all segments give.
Line Fit(const TransitFloor* floor) {
  const FloorPoint& origin = floor->blocks[floor->newest];
  double sx = 0, sy = 0;
  for (int back = 0; back < floor->count; ++back) {
    const FloorPoint& p = floor->blocks[Back(floor, back)];
    sx += static_cast<double>(p.atNs - origin.atNs);
    sy += static_cast<double>(p.transitNs - origin.transitNs);
  }
  const double n = floor->count;
  return {-floor->drift, static_cast<double>(origin.atNs) + sx / n,
          static_cast<double>(origin.transitNs) + sy / n};
}

double Predicted(const Line& line, int64_t atNs) {
  return line.meanTransit + line.slope * (static_cast<double>(atNs) - line.meanAt);
}

// A step: a new segment starts; the blocks before it still give the drift.
void Restart(TransitFloor* floor) {
  floor->count = 0;
  ++floor->segment;
  floor->rise = FloorRise::kNone;
}

// Files a closed block into the current segment, or starts a new one with
// it. The line it is judged by: the segment's, once it has kFloorMinBlocks
// blocks; before, through its newest block at the drift known, twice as
// wide while no drift is known (1% of drift moves a block by 5 ms).
void FileBlock(TransitFloor* floor, const FloorPoint& block) {
  if (floor->count == 0) {
    Append(floor, block);
    return;
  }
  Line line = Fit(floor);
  double step = static_cast<double>(kFloorStepNs);
  if (floor->count < kFloorMinBlocks) {
    const FloorPoint& newest = floor->blocks[floor->newest];
    line =
        Line{line.slope, static_cast<double>(newest.atNs), static_cast<double>(newest.transitNs)};
    if (floor->slope == FloorSlope::kUnknown) step *= 2;
  }
  const double residual = static_cast<double>(block.transitNs) - Predicted(line, block.atNs);
  if (residual <= -step) {
    Restart(floor);
    Append(floor, block);
  } else if (residual < step) {
    floor->rise = FloorRise::kNone;
    Append(floor, block);
  } else if (floor->rise == FloorRise::kNone) {
    floor->rise = FloorRise::kOne;
    floor->risen = block;
  } else {
    const FloorPoint risen = floor->risen;
    Restart(floor);
    Append(floor, risen);
    Append(floor, block);
  }
}

// Files the block just closed, then takes the drift afresh from all held.
void CloseBlock(TransitFloor* floor) {
  FileBlock(floor, floor->current);
  double slope = 0;
  // Transit growing by s ns a ns means media time runs at 1 - s of ours.
  if (PooledSlope(floor, &slope)) {
    floor->drift = -slope;
    floor->slope = FloorSlope::kFitted;
  }
}

}  // namespace

void FloorReset(TransitFloor* floor) {
  floor->held = 0;
  floor->count = 0;
  floor->newest = kFloorBlocks - 1;
  floor->segment = 0;
  floor->drift = 0;
  floor->slope = FloorSlope::kUnknown;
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
  return floor->drift;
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
