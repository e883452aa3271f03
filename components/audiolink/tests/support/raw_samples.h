// Samples and their bytes for the raw devices' tests: little-endian 16-bit,
// as the raw devices read and write them.
#pragma once

#include <cstdint>
#include <vector>

namespace audiolink {

inline std::vector<uint8_t> Bytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> bytes;
  for (int16_t s : samples) {
    const uint16_t bits = static_cast<uint16_t>(s);
    bytes.push_back(static_cast<uint8_t>(bits & 0xff));
    bytes.push_back(static_cast<uint8_t>(bits >> 8));
  }
  return bytes;
}

// Samples whose two bytes differ and which say where they are, so that a
// stream shifted by a byte or reordered shows.
inline std::vector<int16_t> Numbered(int first, int count) {
  std::vector<int16_t> samples;
  for (int i = first; i < first + count; ++i) {
    samples.push_back(static_cast<int16_t>(0x0100 * (i % 97 + 1) + (i % 89) + 0x80 - 0x4000));
  }
  return samples;
}

}  // namespace audiolink
