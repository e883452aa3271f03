// The RIFF/WAVE layout of our own WAV reader and writer (devices/wav_own.h,
// the Windows build's WAV files): the header's verdict and format, the
// samples' conversion to 16-bit, the header the writer keeps.
//
// Pure functions on the caller's bytes: any thread, no state, no
// allocation. Every number in a header is hostile: sizes are 64-bit sums
// of 32-bit fields (no overflow), every read is checked against the
// buffer, and the chunk walk ends within the buffer (each step moves on by
// at least a chunk header).
#pragma once

#include <cstddef>
#include <cstdint>

namespace audiolink {

// The header is judged from the file's first bytes, never more than this:
// writers put their fmt chunk and a few small ones (fact, LIST/INFO, bext,
// JUNK padding to a sector) before the samples, well within 64 KiB, and
// the reader then needs one bounded read at its open. A file with more in
// front of its data than this is refused (kHeaderTooLong).
constexpr size_t kWavHeaderBound = 64 * 1024;
// More channels than any capture the link is fed: each is mixed to mono.
constexpr int kWavMaxChannels = 32;
constexpr uint32_t kWavSampleRate = 48000;

enum class WavVerdict {
  kAccepted,
  kNotRiffWave,           // no "RIFF" .... "WAVE" at the start (RIFX, RF64 too)
  kNoFmtChunk,            // no fmt chunk before the data chunk
  kFmtTooShort,           // fmt shorter than its format tag needs
  kNoDataChunk,           // the chunks end without a data chunk
  kChunkPastEnd,          // a chunk before the data says it runs past the file's end
  kHeaderTooLong,         // the data chunk starts beyond kWavHeaderBound
  kUnsupportedFormatTag,  // not PCM, IEEE float or extensible with either
  kUnsupportedBits,       // PCM not 8/16/24/32 bits, float not 32/64
  kNoChannels,
  kTooManyChannels,     // more than kWavMaxChannels
  kWrongSampleRate,     // not kWavSampleRate
  kBlockAlignMismatch,  // a frame's bytes are not channels * bits / 8
};

// Words for the log: "no fmt chunk", ...
const char* WavVerdictText(WavVerdict verdict);

enum class WavEncoding {
  kPcmU8,  // unsigned, 128 is silence
  kPcm16,
  kPcm24,
  kPcm32,
  kFloat32,  // IEEE, full scale +-1.0
  kFloat64,
};

struct WavFormat {
  int channels = 0;
  WavEncoding encoding = WavEncoding::kPcm16;
  int frameBytes = 0;       // block align: channels * bytes per sample
  uint64_t dataOffset = 0;  // where the first frame starts in the file
  // The data's bytes that the file really holds, whole frames only: the
  // chunk's size, cut to the file's end; a size of 0 or 0xFFFFFFFF (a
  // streaming writer that never came back) means "to the end of the file".
  uint64_t dataBytes = 0;
  uint64_t Frames() const { return frameBytes > 0 ? dataBytes / frameBytes : 0; }
};

// Judges the first size bytes of a file that is fileBytes long (size at
// most kWavHeaderBound; the whole file when it is shorter). format is set
// only when kAccepted.
WavVerdict ParseWavHeader(const uint8_t* bytes, size_t size, uint64_t fileBytes, WavFormat* format);

// frames frames of format's encoding (frames * frameBytes bytes) to 16-bit
// samples, interleaved as in the file, as libsndfile's sf_readf_short gives
// them: 8-bit (x - 128) << 8; 24 and 32 bits their top 16 bits; float times
// 32767, rounded to nearest (ties to even), clipped (NaN is 0).
void DecodeWavFrames(const WavFormat& format, const uint8_t* bytes, size_t frames,
                     int16_t* samples);

// The writer's header: 48 kHz mono 16-bit PCM with dataBytes of samples
// after it (at most kWavMaxDataBytes, so that the RIFF size fits 32 bits).
constexpr size_t kWavWrittenHeaderBytes = 44;
constexpr uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - (kWavWrittenHeaderBytes - 8) - 1;
void MakeWavHeader(uint64_t dataBytes, uint8_t header[kWavWrittenHeaderBytes]);

}  // namespace audiolink
