// The playout: the jitter buffer, the latency controller and the resampler
// of one receive direction, ticked once per device frame.
//
// A tick reads top to bottom (PlayoutTick): note the tick's moment (a
// device that skipped ahead leaves a gap); shed the latency above the set
// point, where the controller says so; then fill the device's frame from
// the resampler, taking frames from the jitter buffer as it runs short and
// telling the controller what each was; end the tick (a pipe's tick may end
// early, on the stream's frame boundary) and let the controller move the
// ratio. Decoding is the caller's: RenderFn turns each step of the buffer
// into samples.
//
// nowNs is when the frame being written will be heard (the device's slot for
// it), not when the playout thread woke: a thread a little late still has
// its frames played back to back.
//
// The start of a stream: its first sample plays a frame plus the cushion
// after its packet arrived (just the cushion with kAnyLength ticks), to the
// sample, with silence before it. A frame, since a later packet may be
// needed anywhere within a tick (the ticks' phase against the arrivals is
// the device's); the cushion for the jitter. Later than that (the first
// packet waited for its stream's probation, or for a tick), its start is
// skipped, within that frame; nothing has played yet, so nothing is heard
// to jump. A stream known already resumes at its set point.
//
// Lifecycle: PlayoutCreate (the link's Open), PlayoutStart at each start of
// the receive direction (new settings; the counters stay), PlayoutNewStream
// when the network thread locks onto a new stream, PlayoutInsert per packet
// and PlayoutTick per device frame, PlayoutDestroy (Close).
//
// Threads and ownership: the Playout owns its parts; while the receive
// direction runs, only its playout thread calls these functions (stats go
// out by copy, see rx_path.cpp). No lock; nothing allocates after create.
// Its time is the nowNs and arrivalNs it is given.
//
// Valid inputs: config.frame <= kMaxFrameSamples (clamped), arrivals and
// ticks that do not go backwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "playout/jitter_buffer.h"
#include "playout/latency_controller.h"
#include "playout/resampler.h"

namespace audiolink {

// What a tick may write: always a whole frame (a sound card's period, on its
// own clock), or any length up to a frame, the next tick then coming that
// much sooner (a pipe, a file, null: the writes are the schedule). With any
// length, ticks are moved onto the stream's frame boundaries, so that a
// frame is needed only at the start of a tick and the cushion alone covers
// the jitter; with whole frames a frame may be needed anywhere within a
// tick, so a stream starts a frame later.
enum class TickLength { kWholeFrames, kAnyLength };

struct PlayoutConfig {
  JitterConfig jitter;
  int frame = 960;  // samples per device frame
  int sampleRate = 48000;
  TickLength tickLength = TickLength::kWholeFrames;
};

// Renders one step of the jitter buffer as frame samples (the decoder).
using RenderFn = void (*)(void* context, const RenderStep& step, int16_t* pcm, int frame);

// Whether the media time of the FIFO's end is known.
enum class MediaTime { kUnknown, kKnown };

struct Playout {
  PlayoutConfig config;  // frame clamped
  int64_t frameNs;
  int shedReserve;       // frames shedding leaves in the buffer
  JitterBuffer* jitter;  // owned
  LatencyController latency;
  Resampler resampler;
  MediaTime media;
  int64_t tailMedia;   // media time (samples) right after the FIFO's last sample
  double shedSamples;  // shed so far, for counting whole frames
};

// Null when out of memory.
Playout* PlayoutCreate(const PlayoutConfig& config);
void PlayoutDestroy(Playout* playout);
struct PlayoutDeleter {
  void operator()(Playout* playout) const { PlayoutDestroy(playout); }
};
using PlayoutPtr = std::unique_ptr<Playout, PlayoutDeleter>;

// New settings, and nothing of the last stream; the counters stay.
void PlayoutStart(Playout* playout, const PlayoutConfig& config);
// Forgets the audio queued and everything learnt about the stream.
void PlayoutNewStream(Playout* playout);
// A packet of the stream: into the jitter buffer (jitter_buffer.h), and its
// transit to the controller.
Inserted PlayoutInsert(Playout* playout, uint16_t sequence, uint32_t timestamp,
                       const uint8_t* payload, size_t size, bool carriesFec, int64_t arrivalNs);
// Writes config.frame samples to out (fewer with kAnyLength: returns how
// many, >= 1, to be played) for the frame heard from nowNs.
int PlayoutTick(Playout* playout, int64_t nowNs, RenderFn render, void* context, int16_t* out);

// The latency the controller holds (latency_controller.h) at the last tick;
// 0 when no stream plays.
int64_t PlayoutLatencyNs(const Playout* playout);
// Media time (samples) of the next sample to be played; false while no
// stream plays.
bool PlayoutPlayingMedia(const Playout* playout, double* media);
const JitterCounters& PlayoutCounters(const Playout* playout);
// Packets in the jitter buffer.
int PlayoutDepth(const Playout* playout);

}  // namespace audiolink
