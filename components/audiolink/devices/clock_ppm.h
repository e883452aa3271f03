// AUDIOLINK_CLOCK_PPM: how many parts per million file and null devices run
// fast (negative: slow), to try clock drift.
//
// ParseClockPpm is pure and callable from any thread. It takes the
// variable's text (null when unset) and accepts only a whole decimal number,
// finite, within +-kMaxClockPpm, with nothing before or after it; anything
// else gives 0 and the verdict kInvalid, so the caller can say so.
#pragma once

namespace audiolink {

constexpr double kMaxClockPpm = 100000;

enum class PpmVerdict { kUnset, kValid, kInvalid };

PpmVerdict ParseClockPpm(const char* text, double* ppm);

}  // namespace audiolink
