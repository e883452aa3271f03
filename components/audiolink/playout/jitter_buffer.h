// The receive jitter buffer: orders packets by sequence number and decides,
// once per frame of playout, what the decoder renders.
//
// Lifecycle: JitterCreate (or JitterBufferPtr), then per packet
// JitterInsert and per tick JitterNext; JitterReset for a new stream,
// JitterConfigure for new settings; JitterDestroy.
//
// Threads and ownership: a JitterBuffer belongs to the playout thread (in a
// Playout: playout.h), which alone calls these functions; it does no
// decoding and holds no lock. Its fields are private to jitter_buffer.cpp:
// the rest of the playout reads it through the queries below and changes
// it only through the other functions here.
//
// Playout rules:
// - A new stream is buffered until its first packet has waited startNs (the
//   playout then delays it to one frame plus startNs after its arrival, to
//   the sample: playout.h), then plays one packet per tick.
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
//   loss, and the playout takes the frame back (latency_controller.h).
// Clock drift is not handled here: the playout thread drains the buffer
// through a Playout (playout.h), which resamples the decoded audio so
// that frames are taken at the sender's rate and the depth holds. Growing on
// a dry tick and dropping on surplus remain for what resampling does not
// cover: jitter bursts, a restarted stream, drift beyond its range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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

// Where the buffer is with the stream.
enum class JitterPhase {
  kEmpty,      // no packet of a stream yet
  kBuffering,  // a stream's first packets wait for the cushion
  kPlaying,    // one packet (or its stand-in) a tick
  kPaused,     // the stream went quiet: silence, until packets come back
};

// The buffer's state is jitter_buffer.cpp's alone: everything else goes
// through the functions below.
struct JitterBuffer;

enum class Inserted { kStored, kDuplicate, kLate };

// An empty buffer with zero counters; null when out of memory.
JitterBuffer* JitterCreate(const JitterConfig& config);
void JitterDestroy(JitterBuffer* buffer);
struct JitterBufferDeleter {
  void operator()(JitterBuffer* buffer) const { JitterDestroy(buffer); }
};
using JitterBufferPtr = std::unique_ptr<JitterBuffer, JitterBufferDeleter>;
// New settings; forgets packets and position, counters stay.
void JitterConfigure(JitterBuffer* buffer, const JitterConfig& config);
// Forgets packets and position (a new stream); counters stay.
void JitterReset(JitterBuffer* buffer);
// payload: 1..kMaxDatagram bytes, copied; carriesFec: whether it holds
// data that rebuilds the packet before it. The timestamp is unwrapped against
// the last one seen into slot.media; out, when not null, gets the slot stored.
Inserted JitterInsert(JitterBuffer* buffer, uint16_t sequence, uint32_t timestamp,
                      const uint8_t* payload, size_t size, bool carriesFec, int64_t arrivalNs,
                      const JitterSlot** out = nullptr);
// What to render for the tick at nowNs (nowNs does not go backwards).
RenderStep JitterNext(JitterBuffer* buffer, int64_t nowNs);
// The playout skipped a frame's worth of what the buffer gave it, to bound
// latency: counted as dropped.
void JitterNoteShed(JitterBuffer* buffer);

// Queries; none changes anything.
const JitterConfig& JitterConfigOf(const JitterBuffer* buffer);
const JitterCounters& JitterCountersOf(const JitterBuffer* buffer);
JitterPhase JitterPhaseOf(const JitterBuffer* buffer);
inline bool JitterPlaying(const JitterBuffer* buffer) {
  return JitterPhaseOf(buffer) == JitterPhase::kPlaying;
}
// Packets held, counted from the next one to play.
int JitterDepth(const JitterBuffer* buffer);
// The earliest arrival among the packets held; requires JitterDepth > 0.
int64_t JitterOldestArrivalNs(const JitterBuffer* buffer);
// Ticks in a row that found the buffer dry while playing (concealed); 0
// after a packet or its stand-in played.
int JitterDryTicks(const JitterBuffer* buffer);
// Frames dropped so far for a surplus held over a whole window.
uint64_t JitterTrims(const JitterBuffer* buffer);
FecPhase JitterFecPhaseOf(const JitterBuffer* buffer);
// Smoothed time a played packet spent in the buffer.
int64_t JitterWaitNs(const JitterBuffer* buffer);

}  // namespace audiolink
