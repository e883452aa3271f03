// Where audio comes from and goes to: ALSA devices, WAV files and "null".
//
// Device names (AUDIOLINK_CAPTURE / AUDIOLINK_PLAYBACK, or by index):
//   an ALSA PCM name ("default", "hw:0", "plughw:1,0", ...),
//   pulse          the sound server's default sink or source, as its client
//                  (PulseAudio, or PipeWire's pulse server), not through ALSA,
//   pulse:NAME     the server's sink or source NAME, likewise,
//   file:PATH.wav  a WAV file, read or written in real time (48 kHz mono
//                  16-bit is written; a 48 kHz file of any channel count and
//                  sample format is read, mixed to mono, silence after its end),
//   raw:PATH       48 kHz mono s16le samples, no header, from or to a FIFO,
//                  a pipe or a file; the writer paces capture, the clock
//                  playback (raw_device.h),
//   null           silence in, nothing out, paced like a device.
// On Windows: file:, raw: (a named pipe \\.\pipe\NAME or a file), null, and
// WASAPI's endpoints, "wasapi" (and "default"), "wasapi:N", "wasapi:{ID}"
// (devices/windows/wasapi_device.h).
// File and null devices run on the clock they are given, sped up or slowed by
// AUDIOLINK_CLOCK_PPM parts per million (to try clock drift). A file source
// is a live microphone: time it spends stopped is skipped; a file sink is a
// live speaker: time stopped is written as silence, so the file's timeline
// is the wall clock's from the first start to Close.
//
// Ownership: Open* returns a device the caller deletes (deleting closes it,
// a file sink first writing silence up to the present). Each device is used
// from one thread at a time: the caller's for open/pause/resume/delete while
// its audio thread is not running, that thread otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "clock.h"

namespace audiolink {

class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  // Blocks until count samples are there (at most about 100 ms): returns
  // count, 0 if none came yet, negative if the device failed for good (an
  // errno value, negated, when below -1: ALSA's).
  virtual int Read(int16_t* samples, int count) = 0;
  // Samples lost since the previous call (skipped after a stall, dropped in
  // an overrun), all of them before the frame Read gave last: the stream's
  // time moves on by them as a live source's does. Estimated for ALSA.
  virtual int64_t TakeLostSamples() = 0;
  // Overruns since the previous call: the device filled up while nobody
  // read it and threw audio away (ALSA's xruns; 0 for devices without them).
  virtual int64_t TakeOverruns() { return 0; }
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // Monotonic time of sample 0, for clocked devices; 0 for ALSA.
  virtual int64_t StartNs() const = 0;
};

// What sets a playback device's pace: its own clock, a period at a time (a
// sound card), or the writes (a pipe, a file, null: a write of fewer samples
// brings the next one's slot forward by as much).
enum class Pacing { kDeviceClock, kWrites };

class PlaybackDevice {
 public:
  virtual ~PlaybackDevice() = default;
  // Blocks until a frame of count samples is due (at most about 100 ms):
  // 1 when due, 0 if not yet, negative if the device failed for good (as
  // Read).
  virtual int WaitReady(int count) = 0;
  virtual void Write(const int16_t* samples, int count) = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // When the next frame written starts to be heard, by the device's clock:
  // the moment the playout judges that frame's latency by. A device a
  // little behind (the thread woke late) still plays its frames back to
  // back, so this is not simply now.
  virtual int64_t HeardAtNs() const = 0;
  // Underruns since the previous call: the device ran dry while nobody
  // wrote to it (ALSA's xruns; 0 for devices without them).
  virtual int64_t TakeUnderruns() { return 0; }
  virtual int64_t StartNs() const = 0;
  virtual Pacing PacedBy() const { return Pacing::kDeviceClock; }
};

// The name a device index stands for: -1 the environment variable's value or
// "default", n >= 0 the n-th ALSA PCM device of that direction. Empty when
// there is no such device.
std::string CaptureName(int32_t index);
std::string PlaybackName(int32_t index);

// Null when the device cannot be opened (the caller logs it; an open is
// logged with what it granted). clock paces file and null devices; it must
// outlive them.
CaptureDevice* OpenCapture(const std::string& name, int frameSamples, Clock* clock);
PlaybackDevice* OpenPlayback(const std::string& name, int frameSamples, Clock* clock);

// While a direction reopens a lost device, its thread mutes what the
// devices would log (opens that fail, ALSA's complaints): the gap is logged
// once at each end instead. Per thread; off until set.
void MuteDeviceNotes(bool muted);
bool DeviceNotesMuted();

// The log line of a start whose device cannot be opened: "WHO cannot
// start: KIND 'NAME' cannot be opened", or, for an index that names no
// device, "WHO cannot start: there is no KIND device INDEX".
void LogDeviceUnavailable(const char* who, const char* kind, int32_t index,
                          const std::string& name);

// Clocked devices (file and null), and ALSA; used by OpenCapture/OpenPlayback.
CaptureDevice* OpenClockedCapture(const std::string& path, int frameSamples, Clock* clock);
PlaybackDevice* OpenClockedPlayback(const std::string& path, int frameSamples, Clock* clock);
CaptureDevice* OpenAlsaCapture(const std::string& name, int frameSamples);
PlaybackDevice* OpenAlsaPlayback(const std::string& name, int frameSamples);
std::string AlsaDeviceName(int32_t index, bool capture);
// A sound server's devices, without ALSA between: "pulse" the server's
// default, "pulse:NAME" its sink or source NAME (pulse_device.cpp).
bool IsPulseName(const std::string& name);
CaptureDevice* OpenPulseCapture(const std::string& name, int frameSamples);
PlaybackDevice* OpenPulsePlayback(const std::string& name, int frameSamples);

// The ALSA PCM devices of a direction in index order (the n-th is what
// index n opens), with ALSA's description (lines joined by " / "). Both
// AlsaDeviceName and the linkctl-devices listing read this one list.
struct AlsaDevice {
  std::string name;
  std::string description;
};
std::vector<AlsaDevice> AlsaDevices(bool capture);
// How many sound cards ALSA sees (0: only software devices).
int AlsaCardCount();

}  // namespace audiolink
