// A float sample (full scale +-1.0) as 16 bits, for WAV files of float
// samples on both systems' readers (devices/wav_riff.cpp,
// devices/linux/wav_sndfile.cpp), so that such a file sounds alike on
// either: times 32767, rounded to nearest (ties to even, the default
// rounding), clipped; NaN is silence.
//
// Any thread; no state.
#pragma once

#include <cmath>
#include <cstdint>

namespace audiolink {

inline int16_t SampleFromFloat(double value) {
  if (std::isnan(value)) return 0;
  const double scaled = value * 32767.0;
  if (scaled >= 32767.0) return 32767;
  if (scaled <= -32768.0) return -32768;
  return static_cast<int16_t>(std::lrint(scaled));
}

}  // namespace audiolink
