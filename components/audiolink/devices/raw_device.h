// Raw audio pipes as devices: raw:PATH, 48 kHz mono signed 16-bit
// little-endian samples, no header, from or to a FIFO, a pipe or a file.
//
// Capture reads samples as they come: the writer paces it, as a live
// microphone's hardware would. A frame goes to TX as soon as its last byte
// is there. When the writer goes away (end of file) the frame in the making
// is finished with silence and then nothing comes: TX sends nothing, as
// with a muted microphone, and when a writer comes back the stream moves on
// by the time it was away. A FIFO is opened anew after its writer left, so
// the next writer is taken; a regular file is read on as it grows, its end
// taken for its writer's only after 100 ms with nothing new.
//
// Playback writes each frame at its playout instant, paced by the clock.
// Nobody reading (a FIFO without a reader, the reader gone: EPIPE), or the
// reader so slow that the pipe is full: the frame is dropped and counted,
// never waited for; a FIFO is opened again at every frame until a reader
// comes. A frame is heard when it is written, plus what still waits in the
// pipe unread. A thread more than a frame late writes nothing for the time
// it missed, so that a reader's queue does not grow by it.
//
// Lifecycle and threads: opened on the caller's thread without ever
// blocking (platform/byte_pipe.h: opening a FIFO would wait for its
// partner); every
// wait happens in Read/WaitReady on the device's own thread and is bounded
// (about 100 ms), so stop always works. SIGPIPE is held off the writing
// thread for each write, so a reader going away never ends the process,
// whatever the host does with that signal. Ownership as audio_device.h.
#pragma once

#include <cstdint>
#include <string>

#include "clock.h"
#include "devices/audio_device.h"

namespace audiolink {

// Null when PATH cannot be opened (capture: it must exist; playback: a
// regular file is created or truncated, a FIFO without a reader is fine).
CaptureDevice* OpenRawCapture(const std::string& path, int frameSamples, Clock* clock);
PlaybackDevice* OpenRawPlayback(const std::string& path, int frameSamples, Clock* clock);

struct RawCaptureCounts {
  int64_t writerEnds = 0;    // ends of file seen
  int64_t droppedBytes = 0;  // odd bytes a writer left at its end
};
struct RawPlaybackCounts {
  int64_t droppedSamples = 0;  // nobody read, or the pipe was full
  int64_t skippedSamples = 0;  // time the thread missed, not written
  int64_t readerEnds = 0;      // EPIPE seen
};
// False when the device is not a raw one.
bool ReadRawCaptureCounts(const CaptureDevice* device, RawCaptureCounts* out);
bool ReadRawPlaybackCounts(const PlaybackDevice* device, RawPlaybackCounts* out);

}  // namespace audiolink
