// The clock rate taken for trying drift.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

#include "devices/clock_ppm.h"

namespace audiolink {
namespace {

// --- Clock rate for trying drift -----------------------------------------
// A device paced by a NaN or infinite rate would spin; a number with junk
// after it is a typo, not a rate.
TEST(ClockPpm, OnlyAWholeFiniteNumberInRangeIsTaken) {
  struct {
    const char* text;
    PpmVerdict verdict;
    double ppm;
  } cases[] = {
      {nullptr, PpmVerdict::kUnset, 0},
      {"2000", PpmVerdict::kValid, 2000},
      {"-2000", PpmVerdict::kValid, -2000},
      {"0.5", PpmVerdict::kValid, 0.5},
      {"+7", PpmVerdict::kValid, 7},
      {"100000", PpmVerdict::kValid, 100000},
      {"-100000", PpmVerdict::kValid, -100000},
      {"nan", PpmVerdict::kInvalid, 0},
      {"NAN", PpmVerdict::kInvalid, 0},
      {"-nan", PpmVerdict::kInvalid, 0},
      {"inf", PpmVerdict::kInvalid, 0},
      {"-inf", PpmVerdict::kInvalid, 0},
      {"infinity", PpmVerdict::kInvalid, 0},
      {"1e400", PpmVerdict::kInvalid, 0},
      {"-1e400", PpmVerdict::kInvalid, 0},
      {"12abc", PpmVerdict::kInvalid, 0},
      {"", PpmVerdict::kInvalid, 0},
      {"  5", PpmVerdict::kInvalid, 0},
      {"5 ", PpmVerdict::kInvalid, 0},
      {"-100001", PpmVerdict::kInvalid, 0},
      {"100000.5", PpmVerdict::kInvalid, 0},
      {"-", PpmVerdict::kInvalid, 0},
      {"abc", PpmVerdict::kInvalid, 0},
  };
  for (const auto& c : cases) {
    const char* shown = c.text != nullptr ? c.text : "(unset)";
    double ppm = 123;
    EXPECT_EQ(ParseClockPpm(c.text, &ppm), c.verdict) << shown;
    EXPECT_EQ(ppm, c.ppm) << shown;
  }
}

}  // namespace
}  // namespace audiolink
