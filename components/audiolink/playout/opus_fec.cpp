#include "playout/opus_fec.h"

#include <opus/opus.h>

#include <climits>

namespace audiolink {

bool OpusPacketCarriesFec(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 1 || size > INT_MAX) return false;
  const int config = data[0] >> 3;
  if (config >= 16) return false;  // CELT only
  const bool stereo = (data[0] & 0x04) != 0;
  unsigned char toc = 0;
  const unsigned char* frames[48];
  opus_int16 sizes[48];
  const int count =
      opus_packet_parse(data, static_cast<opus_int32>(size), &toc, frames, sizes, nullptr);
  if (count < 1 || sizes[0] <= 1) return false;
  // SILK frames per Opus frame: hybrid frames (12..15) and SILK frames of
  // 10 or 20 ms hold one, 40 ms two, 60 ms three.
  const int duration = config % 4;
  const int silkFrames = config >= 12 || duration < 2 ? 1 : duration;
  const uint8_t first = frames[0][0];
  const int midLbrr = 7 - silkFrames;
  if ((first >> midLbrr & 1) != 0) return true;
  const int sideLbrr = midLbrr - silkFrames - 1;
  return stereo && (first >> sideLbrr & 1) != 0;
}

}  // namespace audiolink
