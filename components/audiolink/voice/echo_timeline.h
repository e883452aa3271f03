// The capture's time as the echo canceller reckons it: by the count of
// samples since an anchor, not by each frame's own stamp.
//
// Why: a capture frame is stamped when the TX thread read it (less a
// frame), and a sound server hands capture over in bursts: through
// PulseAudio's null-sink monitors two 20 ms frames often come together, so
// the first of them is stamped up to a frame late and the stamps step 0.5 to
// 40 ms apart. Placed by those stamps, the capture moved under the linear
// filter by up to a frame every other block (it started afresh each time),
// and the delay estimate found holes in its capture envelope and never gave
// an answer. Counted samples do not jitter.
//
// Rules, for a frame stamped stampNs (when its first sample was captured,
// as the reader saw it) and `lateness` = stampNs less where the count puts
// it:
// - the first frame anchors the timeline at its stamp;
// - a frame stamped earlier than the count says (lateness under
//   -kTimelineEarlyNs) shows that the anchor came from a late read: the
//   timeline moves back to it at once (reads are late, never early);
// - a frame stamped more than kTimelineGapNs late is a new stream (the
//   direction stopped and started): the timeline anchors at its stamp;
// - otherwise the least lateness over each kTimelineWindowSamples of
//   capture is watched; when even that is over kTimelineFollowNs, samples
//   went missing (an overrun) or the device's clock runs slow, and the
//   timeline moves on by it. A stall of the machine makes reads late but
//   the ones after it catch up, so it moves nothing; nor does a machine so
//   busy that reads come a few ms late for a while (a shorter window moved
//   the capture 2 to 4.5 ms back and forth under load). Samples the device
//   says it lost (TimelineSkip) move it at once.
//
// Owned and used by one thread (the TX thread, through the canceller). Pure
// but for the state it is given. Valid inputs: count > 0; stamps on one
// clock, in ns.
#pragma once

#include <cstdint>

namespace audiolink {

constexpr int64_t kTimelineEarlyNs = 1000000;      // 1 ms
constexpr int64_t kTimelineFollowNs = 2000000;     // 2 ms
constexpr int64_t kTimelineGapNs = 1000000000;     // 1 s
constexpr int64_t kTimelineWindowSamples = 96000;  // 2 s at 48 kHz

enum class TimelineState { kEmpty, kRunning };

// How a frame's time was reckoned.
enum class Reckoned {
  kCounted,    // by the count
  kAnchored,   // a new stream: at its stamp
  kMovedBack,  // the anchor was late: at the stamp, earlier than counted
  kMovedOn,    // the least lateness over a window was too much: moved by it
};

struct Timeline {
  TimelineState state = TimelineState::kEmpty;
  int64_t originNs = 0;       // when sample 0 of the count was captured
  int64_t samples = 0;        // counted since the origin
  int64_t windowSamples = 0;  // counted in the current window
  int64_t leastLateNs = 0;    // the least lateness in it
};

struct TimelineStep {
  Reckoned how;
  int64_t atNs;  // when the frame's first sample was captured
};

// The frame of count samples stamped stampNs; moves the timeline on by it.
TimelineStep TimelineNext(Timeline* timeline, int64_t stampNs, int count);

// Samples the device says it lost before the next frame (an overrun): the
// count moves on by them at once. Negative or none: nothing.
void TimelineSkip(Timeline* timeline, int64_t samples);

}  // namespace audiolink
