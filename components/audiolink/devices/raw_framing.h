// The decisions of the raw pipe devices (raw_device.h), apart from any
// descriptor: pure functions and plain state a test drives by a table.
//
// Samples are 48 kHz mono signed 16-bit little-endian, as bytes on a pipe
// come: in chunks of any size, an odd byte waiting for its partner.
//
// Threads: none of their own; each state belongs to the one device thread
// that uses it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/byte_pipe.h"

namespace audiolink {

// Bytes into samples, a frame at a time. The frame being filled and the odd
// byte of a sample cut between two chunks are kept here.
struct SampleAssembly {
  static constexpr int kMaxFrame = 2880;  // 60 ms
  int16_t frame[kMaxFrame];
  int filled = 0;  // whole samples in frame
  bool halfPending = false;
  uint8_t half = 0;  // the low byte of the sample being cut
};

// Takes bytes from data[0, size) until the frame of frameSamples is full
// (frameSamples must be 1..kMaxFrame); returns how many bytes it took. The
// frame is complete when filled == frameSamples.
size_t AssembleBytes(SampleAssembly* assembly, int frameSamples, const uint8_t* data, size_t size);

// What becomes of a frame in the making when its writer goes away (end of
// file): whole samples already there are kept and the rest of the frame is
// silence, so a writer's last words are heard; an odd byte is dropped, so
// the next writer's samples start aligned. Returns true when a frame is
// there to deliver, and counts the dropped byte.
bool FinishAtEnd(SampleAssembly* assembly, int frameSamples, int64_t* droppedBytes);

// A live microphone's media time against a writer that pauses. The stream
// moves on by the time the writer stayed away, so that the receiver hears
// a gap in time, not audio squeezed together. A writer a little ahead or
// behind (it writes in bursts) moves nothing.
struct CaptureTimeline {
  bool anchored = false;
  int64_t anchorNs = 0;  // when sample anchorSample's frame was complete
  int64_t anchorSample = 0;
};

// Gaps and leads below this are the writer's burstiness, not a pause.
constexpr int64_t kRawGapNs = 100000000;

// A frame that ends at sample `position` (counted over everything read) is
// complete at nowNs; returns the samples the stream skips before it.
int64_t CaptureGapSamples(CaptureTimeline* timeline, int64_t position, int64_t nowNs);

// A playback write's outcome.
enum class WriteOutcome {
  kWhole,       // every byte taken
  kPartial,     // some taken, the pipe then full: the reader is behind
  kFull,        // nothing taken: the pipe is full
  kReaderGone,  // EPIPE: nobody reads any more
  kFailed,      // another error: the descriptor is of no use
};
// From what the pipe's write returned (platform/byte_pipe.h).
WriteOutcome ClassifyWrite(const PipeResult& result, size_t wanted);
// The same in Linux's words: what write() returned, and errno.
WriteOutcome ClassifyWrite(long written, size_t wanted, int error);

// The playback's schedule: what the thread does about the frame due at
// dueNs (by sample position) when it is nowNs.
enum class PlayoutSlot {
  kWait,      // not due yet: sleep until dueNs
  kOnTime,    // due (within a frame): write it now
  kSkipAhead  // more than a frame late (the thread was stopped or starved):
              // the missed time is not written, so a reader's queue does
              // not grow by it; the schedule restarts at now
};
PlayoutSlot ClassifySlot(int64_t dueNs, int64_t nowNs, int64_t frameNs);

}  // namespace audiolink
