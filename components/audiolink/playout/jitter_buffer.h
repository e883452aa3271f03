// The receive jitter buffer: orders packets by sequence number and decides,
// once per frame of playout, what the decoder renders.
//
// Ownership: a JitterBuffer belongs to the playout thread, which alone calls
// these functions; it does no decoding and holds no lock.
//
// Playout rules:
// - A new stream is buffered until its first packet has waited startNs (the
//   playout then delays it to one frame plus startNs after its arrival, to
//   the sample: drift.h), then plays one packet per tick.
// - A missing packet with later ones present is lost: rendered from the next
//   packet's FEC when that one is there and carries FEC data (the caller
//   says so at insert, see opus_fec.h), concealed otherwise.
// - With nothing buffered the tick is concealed without moving on, so a late
//   packet still plays (latency grows by a frame); after kConcealFrames such
//   ticks output is silence and the stream is buffered anew when packets come
//   back (a pause: no loss is counted if the sequence goes on).
// - When every tick of a window found more than the cushion plus one frame,
//   one frame is dropped, and above maxFrames at once.
// - FEC needs the next packet there at a lost one's turn, which a cushion
//   under a frame does not give: the lost packet's turn finds the buffer
//   dry, and its concealment stands for it. When the stream's packets carry
//   FEC and twice within kFecWindowNs a lost packet could have been rebuilt
//   had the next one been there, the buffer waits for FEC (FecWait): the
//   next such loss's dry concealment plays as a frame more of latency, the
//   lost packet is rebuilt from FEC after it, and from then on the next
//   packet is there in time. It stops waiting after kFecWindowNs without a
//   loss, and the playout takes the frame back (drift.h).
// Clock drift is not handled here: the playout thread drains the buffer
// through a DriftCompensator (drift.h), which resamples the decoded audio so
// that frames are taken at the sender's rate and the depth holds. Growing on
// a dry tick and dropping on surplus remain for what resampling does not
// cover: jitter bursts, a restarted stream, drift beyond its range.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/rtp.h"

namespace audiolink {

constexpr int kJitterSlots = 64;
constexpr int kConcealFrames = 5;
constexpr int kSeenWindow = 1024;

struct JitterConfig {
  int64_t frameNs;
  int minFrames;     // frames held beyond the one being played, >= 1
  int maxFrames;     // most frames held, > minFrames, < kJitterSlots
  int windowFrames;  // ticks over which surplus is judged before a drop
  int64_t startNs;   // how long a new stream's first packet waits, >= 0
};

struct JitterCounters {
  uint64_t received = 0;    // packets stored (not duplicates)
  uint64_t duplicated = 0;  // copies of a sequence number already seen
  uint64_t late = 0;        // arrived after their turn had passed
  uint64_t lost = 0;        // missing at their turn (includes late ones)
  uint64_t fec = 0;         // lost ones rebuilt from the FEC the next packet carried
  uint64_t concealed = 0;   // frames made up by loss concealment
  uint64_t dropped = 0;     // played-out frames discarded to bound latency
};

struct JitterSlot {
  bool used;
  uint16_t sequence;
  int64_t arrivalNs;
  int64_t media;  // RTP timestamp of its first sample, unwrapped
  uint16_t size;
  bool carriesFec;  // the packet can rebuild the one before it
  uint8_t data[kMaxDatagram];
};

enum class Render { kSilence, kDecode, kFec, kConceal };

struct RenderStep {
  Render what;
  // kDecode: the packet to play; kFec: the packet after the lost one. Valid
  // until the next call on the buffer.
  const JitterSlot* slot;
};

constexpr int64_t kFecWindowNs = 20000000000;
constexpr int kFecMisses = 2;

// Whether the buffer keeps a frame more so that FEC can rebuild losses.
enum class FecPhase { kNotWaiting, kWaiting };
struct FecWait {
  FecPhase phase;
  int misses;  // losses FEC could have rebuilt, since firstMissNs
  int64_t firstMissNs;
  int64_t lastLossNs;  // while waiting: the last loss seen
};

struct JitterBuffer {
  JitterConfig config;
  JitterSlot slots[kJitterSlots];
  int stored;
  bool haveNext;  // next is known (a packet of this stream has been seen)
  bool started;   // something of this stream has been played
  bool playing;
  uint16_t next;
  int underruns;
  int windowTicks;
  int windowMin;
  uint16_t seen[kSeenWindow];
  bool seenValid[kSeenWindow];
  int64_t waitNs;  // smoothed time a played packet spent in the buffer
  bool haveMedia;  // a timestamp has been seen: lastTimestamp/lastMedia valid
  uint32_t lastTimestamp;
  int64_t lastMedia;
  uint64_t trims;  // frames dropped for a surplus held over a whole window
  FecWait fec;
  JitterCounters counters;
};

enum class Inserted { kStored, kDuplicate, kLate };

// Sets up an empty buffer with zero counters.
void JitterInit(JitterBuffer* buffer, const JitterConfig& config);
// Forgets packets and position (a new stream); counters stay.
void JitterReset(JitterBuffer* buffer);
// payload: 1..kMaxDatagram bytes, copied; carriesFec: whether it holds
// data that rebuilds the packet before it. The timestamp is unwrapped against
// the last one seen into slot.media; out, when not null, gets the slot stored.
Inserted JitterInsert(JitterBuffer* buffer, uint16_t sequence, uint32_t timestamp,
                      const uint8_t* payload, size_t size, bool carriesFec, int64_t arrivalNs,
                      const JitterSlot** out = nullptr);
RenderStep JitterNext(JitterBuffer* buffer, int64_t nowNs);
// The earliest arrival among the packets held; requires JitterDepth > 0.
int64_t JitterOldestArrivalNs(const JitterBuffer* buffer);
// Packets held, counted from the next one to play.
int JitterDepth(const JitterBuffer* buffer);

}  // namespace audiolink
