/*
 * Reads and writes the RIFF/WAVE header and turns sample bytes into 16-bit samples, using only the
 * caller's buffers. ParseWavHeader walks the chunks from byte 12 and hands the first fmt body to
 * ParseFmt, which reads its fields and, through EncodingOf, maps the format tag and bits to a
 * WavEncoding. The WavFormat that results then drives DecodeWavFrames over the data's bytes.
 * MakeWavHeader builds the fixed 44-byte header for a 48 kHz mono 16-bit file. Every multi-byte
 * field goes through the Le/PutLe helpers, so the host's byte order never matters.
 */
#include "devices/wav_riff.h"

#include <cstring>

#include "devices/float_sample.h"

namespace audiolink {
namespace {

constexpr uint16_t kTagPcm = 1;
constexpr uint16_t kTagFloat = 3;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr uint32_t kFmtBytes = 16;
// Extensible: cbSize, valid bits, channel mask, then the sub-format's GUID.
constexpr uint32_t kExtensibleFmtBytes = 40;
// The sub-format GUID's place in the fmt body: 16 plain bytes, then cbSize (2), valid bits (2) and
// channel mask (4), so 16 + 2 + 2 + 4 = 24.
constexpr size_t kSubFormatAt = 24;
// The sub-format GUIDs of PCM and IEEE float end alike; their first two
// bytes are the plain format tag.
constexpr uint8_t kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

bool IdIs(const uint8_t* p, const char* id) {
  return std::memcmp(p, id, 4) == 0;
}

// The encoding of a plain tag (PCM or float) and its bits.
WavVerdict EncodingOf(uint16_t tag, uint16_t bits, WavEncoding* encoding) {
  if (tag == kTagPcm) {
    switch (bits) {
      case 8:
        *encoding = WavEncoding::kPcmU8;
        return WavVerdict::kAccepted;
      case 16:
        *encoding = WavEncoding::kPcm16;
        return WavVerdict::kAccepted;
      case 24:
        *encoding = WavEncoding::kPcm24;
        return WavVerdict::kAccepted;
      case 32:
        *encoding = WavEncoding::kPcm32;
        return WavVerdict::kAccepted;
      default:
        return WavVerdict::kUnsupportedBits;
    }
  }
  if (tag == kTagFloat) {
    if (bits == 32) {
      *encoding = WavEncoding::kFloat32;
      return WavVerdict::kAccepted;
    }
    if (bits == 64) {
      *encoding = WavEncoding::kFloat64;
      return WavVerdict::kAccepted;
    }
    return WavVerdict::kUnsupportedBits;
  }
  return WavVerdict::kUnsupportedFormatTag;
}

// The fmt chunk's body (size bytes, all within the buffer).
WavVerdict ParseFmt(const uint8_t* body, uint32_t size, WavFormat* format) {
  // All 16 plain bytes must be present before any are read, so the reads below stay within the
  // body.
  if (size < kFmtBytes) return WavVerdict::kFmtTooShort;
  uint16_t tag = Le16(body);
  const uint16_t channels = Le16(body + 2);
  const uint32_t rate = Le32(body + 4);
  const uint16_t frameBytes = Le16(body + 12);
  // The container's bits: an extensible header's valid bits may be fewer,
  // in the container's top bits, which is what is read either way.
  const uint16_t bits = Le16(body + 14);
  if (tag == kTagExtensible) {
    // 40 bytes puts the whole GUID, at 24 to 39, inside the body.
    if (size < kExtensibleFmtBytes) return WavVerdict::kFmtTooShort;
    const uint8_t* subFormat = body + kSubFormatAt;
    if (std::memcmp(subFormat + 2, kSubFormatTail, sizeof kSubFormatTail) != 0) {
      return WavVerdict::kUnsupportedFormatTag;
    }
    // The GUID's leading two bytes replace the extensible tag. EncodingOf then judges it as a
    // plain tag, and refuses anything but 1 or 3.
    tag = Le16(subFormat);
  }
  WavEncoding encoding = WavEncoding::kPcm16;
  const WavVerdict verdict = EncodingOf(tag, bits, &encoding);
  // Once EncodingOf has accepted, bits is one of 8, 16, 24, 32 or 64, so bits / 8 below is exact.
  if (verdict != WavVerdict::kAccepted) return verdict;
  if (channels == 0) return WavVerdict::kNoChannels;
  if (channels > kWavMaxChannels) return WavVerdict::kTooManyChannels;
  if (rate != kWavSampleRate) return WavVerdict::kWrongSampleRate;
  // Example: 2 channels of 24 bits need a block align of 6. A header that says 8 is refused.
  if (frameBytes != channels * (bits / 8)) return WavVerdict::kBlockAlignMismatch;
  format->channels = channels;
  format->encoding = encoding;
  format->frameBytes = frameBytes;
  return WavVerdict::kAccepted;
}

}  // namespace

const char* WavVerdictText(WavVerdict verdict) {
  switch (verdict) {
    case WavVerdict::kAccepted:
      return "accepted";
    case WavVerdict::kNotRiffWave:
      return "not a RIFF WAVE file";
    case WavVerdict::kNoFmtChunk:
      return "no fmt chunk before the data";
    case WavVerdict::kFmtTooShort:
      return "fmt chunk too short";
    case WavVerdict::kNoDataChunk:
      return "no data chunk";
    case WavVerdict::kChunkPastEnd:
      return "a chunk runs past the end of the file";
    case WavVerdict::kHeaderTooLong:
      return "the data starts past the first 64 KiB";
    case WavVerdict::kUnsupportedFormatTag:
      return "neither PCM nor IEEE float";
    case WavVerdict::kUnsupportedBits:
      return "bits per sample not 8/16/24/32 (PCM) or 32/64 (float)";
    case WavVerdict::kNoChannels:
      return "no channels";
    case WavVerdict::kTooManyChannels:
      return "more than 32 channels";
    case WavVerdict::kWrongSampleRate:
      return "sample rate not 48000";
    case WavVerdict::kBlockAlignMismatch:
      return "block align is not channels * bytes per sample";
  }
  // Reached only by a value outside the enum's named cases.
  return "unknown";
}

WavVerdict ParseWavHeader(const uint8_t* bytes, size_t size, uint64_t fileBytes,
                          WavFormat* format) {
  // Bytes beyond the bound are never looked at, even when the caller passes more.
  if (size > kWavHeaderBound) size = kWavHeaderBound;
  // With fileBytes at least size, and body at most size in the loop, fileBytes - body below cannot
  // go below zero.
  if (fileBytes < size) fileBytes = size;
  if (size < 12 || !IdIs(bytes, "RIFF") || !IdIs(bytes + 8, "WAVE")) {
    return WavVerdict::kNotRiffWave;
  }
  // The RIFF size is not trusted: streaming writers leave it 0 or all ones.
  WavFormat found;
  bool haveFmt = false;
  uint64_t offset = 12;
  // Each step moves on by at least 8 bytes, and offset stays within size.
  while (offset + 8 <= size) {
    const uint8_t* header = bytes + offset;
    const uint32_t chunkBytes = Le32(header + 4);
    const uint64_t body = offset + 8;
    if (IdIs(header, "data")) {
      if (!haveFmt) return WavVerdict::kNoFmtChunk;
      // The bytes the file holds after the data chunk's 8-byte header.
      const uint64_t held = fileBytes - body;
      uint64_t dataBytes = chunkBytes;
      // Example: a 1,000,044-byte file with data at 44 and a size of 0 gets 1,000,000 bytes. A
      // size larger than what is held is cut to what is held.
      if (chunkBytes == 0 || chunkBytes == 0xFFFFFFFFu || dataBytes > held) dataBytes = held;
      found.dataOffset = body;
      // frameBytes is at least 1 here, because ParseFmt accepted at least one channel of at least
      // 8 bits. Example: 1003 bytes at 4 per frame leaves 1000.
      found.dataBytes = dataBytes - dataBytes % static_cast<uint64_t>(found.frameBytes);
      *format = found;
      return WavVerdict::kAccepted;
    }
    // Every chunk before the data must end within the file. The 64-bit sum of 32-bit values cannot
    // overflow.
    if (body + chunkBytes > fileBytes) return WavVerdict::kChunkPastEnd;
    // Only the first fmt chunk is parsed; any later one is stepped over like any other chunk.
    if (IdIs(header, "fmt ") && !haveFmt) {
      // ParseFmt reads the body from the buffer, so it must lie within the bytes given, not merely
      // within the file.
      if (body + chunkBytes > size) return WavVerdict::kHeaderTooLong;
      const WavVerdict verdict = ParseFmt(bytes + body, chunkBytes, &found);
      if (verdict != WavVerdict::kAccepted) return verdict;
      haveFmt = true;
    }
    // Odd-sized chunks are followed by a pad byte.
    offset = body + chunkBytes + (chunkBytes & 1u);
  }
  // The bytes given ended before the file did: the data chunk may be
  // further on, past the bound.
  if (size < fileBytes && offset + 8 <= fileBytes) return WavVerdict::kHeaderTooLong;
  // Reports which of the two chunks was never reached.
  return haveFmt ? WavVerdict::kNoDataChunk : WavVerdict::kNoFmtChunk;
}

void DecodeWavFrames(const WavFormat& format, const uint8_t* bytes, size_t frames,
                     int16_t* samples) {
  // samples must hold frames * channels values, and bytes must hold frames * frameBytes.
  const size_t count = frames * static_cast<size_t>(format.channels);
  for (size_t i = 0; i < count; ++i) {
    switch (format.encoding) {
      case WavEncoding::kPcmU8:
        // Example: 0 gives -32768, 128 gives 0 and 255 gives 32512.
        samples[i] = static_cast<int16_t>((bytes[i] - 128) * 256);
        break;
      case WavEncoding::kPcm16:
        // The unsigned value cast to int16_t gives the signed sample, so 0xFFFF becomes -1.
        samples[i] = static_cast<int16_t>(Le16(bytes + 2 * i));
        break;
      case WavEncoding::kPcm24:
        // Skipping the low byte keeps the top 16 bits, which truncates rather than rounds.
        samples[i] = static_cast<int16_t>(Le16(bytes + 3 * i + 1));
        break;
      case WavEncoding::kPcm32:
        samples[i] = static_cast<int16_t>(Le16(bytes + 4 * i + 2));
        break;
      case WavEncoding::kFloat32: {
        const uint32_t raw = Le32(bytes + 4 * i);
        float value;
        // The bits are copied into a float, not converted as a number, so the little-endian bytes
        // become the IEEE value.
        std::memcpy(&value, &raw, sizeof value);
        samples[i] = SampleFromFloat(value);
        break;
      }
      case WavEncoding::kFloat64: {
        // The low 32 bits come first in the file.
        const uint64_t raw =
            Le32(bytes + 8 * i) | (static_cast<uint64_t>(Le32(bytes + 8 * i + 4)) << 32);
        double value;
        std::memcpy(&value, &raw, sizeof value);
        samples[i] = SampleFromFloat(value);
        break;
      }
    }
  }
}

void MakeWavHeader(uint64_t dataBytes, uint8_t header[kWavWrittenHeaderBytes]) {
  // Longer data is still given the largest size a header can hold.
  if (dataBytes > kWavMaxDataBytes) dataBytes = kWavMaxDataBytes;
  const uint32_t data = static_cast<uint32_t>(dataBytes);
  std::memcpy(header, "RIFF", 4);
  // The RIFF size counts everything after its own 8 bytes: 36 + data. At kWavMaxDataBytes,
  // 4294967258, this gives 4294967294, which still fits in 32 bits.
  PutLe32(header + 4, static_cast<uint32_t>(kWavWrittenHeaderBytes - 8) + data);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutLe32(header + 16, kFmtBytes);
  PutLe16(header + 20, kTagPcm);
  PutLe16(header + 22, 1);  // mono
  PutLe32(header + 24, kWavSampleRate);
  // 48000 frames of 2 bytes each give 96000 bytes per second.
  PutLe32(header + 28, kWavSampleRate * 2);  // bytes per second
  PutLe16(header + 32, 2);                   // a frame's bytes
  PutLe16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  PutLe32(header + 40, data);
}

}  // namespace audiolink
