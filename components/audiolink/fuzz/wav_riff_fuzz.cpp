// libFuzzer target: any bytes as the start of a WAV file, as a "file:"
// device's path may name anything. The first four bytes say how much
// longer than the bytes given the file claims to be (the reader gives a
// bounded prefix of a longer file); an accepted header must describe data
// within the file, and decoding what of it the bytes hold must stay in
// them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "devices/wav_riff.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint64_t beyond =
      uint64_t{data[0]} << 24 | uint64_t{data[1]} << 16 | uint64_t{data[2]} << 8 | data[3];
  const uint8_t* bytes = data + 4;
  const size_t held = size - 4;
  const uint64_t fileBytes = held + (held >= audiolink::kWavHeaderBound ? beyond : 0);
  audiolink::WavFormat format;
  if (audiolink::ParseWavHeader(bytes, held, fileBytes, &format) !=
      audiolink::WavVerdict::kAccepted) {
    return 0;
  }
  if (format.channels < 1 || format.channels > audiolink::kWavMaxChannels ||
      format.dataOffset + format.dataBytes > fileBytes ||
      format.dataBytes % format.frameBytes != 0) {
    __builtin_trap();
  }
  if (format.dataOffset >= held) return 0;
  const uint64_t frames = (held - format.dataOffset) / format.frameBytes;
  const size_t decoded = static_cast<size_t>(frames < format.Frames() ? frames : format.Frames());
  std::vector<int16_t> samples(decoded * format.channels);
  audiolink::DecodeWavFrames(format, bytes + format.dataOffset, decoded, samples.data());
  return 0;
}
