// WAV files for the "file:" devices (clocked_device.cpp): read as 48 kHz of
// any channel count and sample format (as 16-bit), written as 48 kHz mono
// 16-bit with the header kept right after every write, so that the file
// can be read while the link runs or after the process died. Read
// encodings: PCM 8 (unsigned), 16, 24 and 32 bits, IEEE float 32 and 64
// bits (times 32767, clipped: devices/float_sample.h), plain or extensible.
// One implementation per system, chosen by the build: libsndfile on Linux
// (devices/linux/wav_sndfile.cpp); our own reader and writer on Windows
// (devices/windows/wav_own.cpp on devices/wav_own.h), since libsndfile has
// no Windows build here. Both give the same samples for the same file
// (audiolink_wav_own_tests).
//
// Lifecycle: opened on the caller's thread at a direction's start, used by
// that direction's thread, closed when the device goes.
// Ownership: the caller owns what Open* returns; the file is closed when
// it goes. Paths come from the environment: opened only when regular
// (platform/regular_file.h), never waited on.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace audiolink {

class WavSource {
 public:
  virtual ~WavSource() = default;
  virtual int Channels() const = 0;
  // Moves to frame; false past the end or when the file cannot seek.
  virtual bool Seek(int64_t frame) = 0;
  // Up to frames frames of Channels() interleaved samples: how many came
  // (fewer at the end).
  virtual int64_t ReadFrames(int16_t* samples, int64_t frames) = 0;
};

class WavSink {
 public:
  virtual ~WavSink() = default;
  virtual void Write(const int16_t* samples, int count) = 0;
};

// Null when the path is no regular file, is not a 48 kHz WAV file (read),
// or cannot be written.
std::unique_ptr<WavSource> OpenWavSource(const std::string& path);
std::unique_ptr<WavSink> OpenWavSink(const std::string& path);

}  // namespace audiolink
