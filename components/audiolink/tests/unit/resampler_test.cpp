// The resampler on its own: exact at a ratio of 1, a clean tone otherwise.
#include "playout/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace audiolink {
namespace {

constexpr int kFrame = 960;

// Runs input through at ratio, appending a frame whenever the interpolator
// needs one, for outputs samples.
std::vector<int16_t> Resample(const std::vector<int16_t>& input, double ratio, int outputs) {
  auto resampler = std::make_unique<Resampler>();
  ResamplerInit(resampler.get());
  std::vector<int16_t> out;
  size_t fed = 0;
  for (int n = 0; n < outputs; ++n) {
    while (ResamplerNeedsInput(resampler.get())) {
      int16_t* at = ResamplerAppend(resampler.get(), kFrame);
      for (int i = 0; i < kFrame; ++i) at[i] = fed < input.size() ? input[fed++] : int16_t{0};
    }
    out.push_back(ResamplerRead(resampler.get(), ratio));
  }
  return out;
}

TEST(Resampler, RatioOneIsTheInputDelayedBitForBit) {
  std::vector<int16_t> input(20 * kFrame);
  for (size_t k = 0; k < input.size(); ++k) {
    input[k] = static_cast<int16_t>((static_cast<uint32_t>(k) * 2654435761u >> 16) % 60001 - 30000);
  }
  const std::vector<int16_t> out = Resample(input, 1.0, 19 * kFrame);
  for (int n = 0; n < kResampleDelay; ++n) ASSERT_EQ(out[n], 0) << n;
  for (size_t n = kResampleDelay; n < out.size(); ++n) {
    ASSERT_EQ(out[n], input[n - kResampleDelay]) << n;
  }
}

// Off 1, output sample n is the input read at n * ratio (less the delay): a
// tone comes out as the same tone on that time scale, within the
// interpolator's error, across many appends and compactions.
TEST(Resampler, OtherRatiosReadTheToneInBetweenItsSamples) {
  const double w = 2 * 3.14159265358979323846 * 1000 / 48000;
  std::vector<int16_t> input(120 * kFrame);
  for (size_t k = 0; k < input.size(); ++k) {
    input[k] = static_cast<int16_t>(std::lrint(10000 * std::sin(w * static_cast<double>(k))));
  }
  for (double ratio : {0.98, 0.9993, 1.0011, 1.02}) {
    SCOPED_TRACE(ratio);
    const std::vector<int16_t> out = Resample(input, ratio, 100 * kFrame);
    double worst = 0;
    for (size_t n = 2 * kResampleTaps; n < out.size(); ++n) {
      const double at = static_cast<double>(n) * ratio - kResampleDelay;
      worst = std::max(worst, std::abs(out[n] - 10000 * std::sin(w * at)));
    }
    EXPECT_LT(worst, 20);
  }
}

}  // namespace
}  // namespace audiolink
