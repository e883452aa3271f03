// The test support's measures of a tone, on sines made here: a process
// test's verdict is only as good as these.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "wav_tools.h"

namespace {

// A sine at hertz, with its phase jumping by jumpRadians at jumpAt (a
// sample index), and silence from silentFrom on.
std::vector<int16_t> Sine(double hertz, size_t count, size_t jumpAt = SIZE_MAX,
                          double jumpRadians = 0, size_t silentFrom = SIZE_MAX) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count && i < silentFrom; ++i) {
    const double phase =
        2 * M_PI * hertz * static_cast<double>(i) / kRate + (i >= jumpAt ? jumpRadians : 0);
    samples[i] = static_cast<int16_t>(std::lround(8000 * std::sin(phase)));
  }
  return samples;
}

struct FrequencyCase {
  const char* what;
  std::vector<int16_t> samples;
  double expected;  // NaN: no reading
  double within;
};

TEST(WavToolsTest, ToneFrequencyReadsThePhaseAdvance) {
  constexpr size_t kPiece = kRate / 4;
  const FrequencyCase cases[] = {
      {"exact", Sine(440, kPiece), 440, 0.01},
      {"0.1% high", Sine(440.44, kPiece), 440.44, 0.01},
      {"1% high", Sine(444.4, kPiece), 444.4, 0.01},
      {"1% low", Sine(435.6, kPiece), 435.6, 0.01},
      // Within a block the jump blurs: far less than the 0.1% (0.44 Hz) a
      // process test allows.
      {"a jump of phase is no change of pitch", Sine(440, kPiece, kPiece / 2 + 100, 2.5), 440, 0.1},
      {"a tail of silence", Sine(440.44, kPiece, SIZE_MAX, 0, kPiece / 2), 440.44, 0.05},
      {"silence", std::vector<int16_t>(kPiece), NAN, 0},
      {"shorter than two blocks", Sine(440, kRate / 40), NAN, 0},
  };
  for (const FrequencyCase& c : cases) {
    SCOPED_TRACE(c.what);
    const double hertz = ToneFrequency(c.samples, 0, c.samples.size(), 440);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(hertz)) << hertz;
    } else {
      EXPECT_NEAR(hertz, c.expected, c.within);
    }
  }
}

TEST(WavToolsTest, PeakFrequencyFindsTheTone) {
  const std::vector<int16_t> samples = Sine(440.88, kRate * 4);
  EXPECT_NEAR(PeakFrequency(samples, 0, samples.size(), 430, 450, 0.01), 440.88, 0.02);
}

// A tone off for one second shows in that second alone; a jump of phase
// keeps its second near the tone.
TEST(WavToolsTest, PitchesBySecondShowTheSecondThatWasOff) {
  std::vector<int16_t> samples = Sine(600, kRate * 3, kRate * 2 + kRate / 2, 2.0);
  const std::vector<int16_t> flat = Sine(588, kRate);
  std::copy(flat.begin(), flat.end(), samples.begin() + kRate);
  const std::vector<double> pitches = PitchesBySecond(samples, 0, samples.size(), 580, 620, 0.25);
  ASSERT_EQ(pitches.size(), 3u);
  EXPECT_NEAR(pitches[0], 600, 0.25);
  EXPECT_NEAR(pitches[1], 588, 0.25);
  EXPECT_NEAR(pitches[2], 600, 0.75);
}

}  // namespace
