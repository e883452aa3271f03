// The suppressor's transform (echo_fft.h) against its definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "voice/echo_fft.h"
#include "voice/echo_suppressor.h"

namespace audiolink {
namespace {

// The transform against its definition, both ways, on sizes from the
// smallest to the suppressor's; sizes that are no power of two give an
// empty table, which leaves the data alone.
TEST(EchoFft, MatchesTheDefinitionBothWays) {
  for (int n : {2, 8, 64, kSuppressorFft}) {
    const FftTable table = MakeFftTable(n);
    ASSERT_EQ(table.size, n);
    std::vector<std::complex<float>> x(static_cast<size_t>(n));
    uint32_t draw = 7;
    for (auto& v : x) {
      draw = draw * 1103515245u + 12345u;
      const float re = static_cast<float>(draw >> 16) / 32768.0f - 1;
      draw = draw * 1103515245u + 12345u;
      v = {re, static_cast<float>(draw >> 16) / 32768.0f - 1};
    }
    std::vector<std::complex<float>> y = x;
    Fft(table, y.data(), FftDirection::kForward);
    double worst = 0;
    for (int k = 0; k < n; ++k) {
      std::complex<double> sum = 0;
      for (int t = 0; t < n; ++t) {
        sum += std::complex<double>(x[static_cast<size_t>(t)]) *
               std::polar(1.0, -2 * 3.14159265358979323846 * k * t / n);
      }
      worst = std::max(worst, std::abs(sum - std::complex<double>(y[static_cast<size_t>(k)])));
    }
    EXPECT_LT(worst, 1e-4 * n) << n;
    Fft(table, y.data(), FftDirection::kInverse);
    worst = 0;
    for (int t = 0; t < n; ++t) {
      worst = std::max(worst, double(std::abs(y[static_cast<size_t>(t)] / float(n) -
                                              x[static_cast<size_t>(t)])));
    }
    EXPECT_LT(worst, 1e-5 * n) << n;
  }
  for (int n : {0, 1, 3, 6, 480, 1 << 17, -8}) {
    const FftTable table = MakeFftTable(n);
    EXPECT_EQ(table.size, 0) << n;
    std::complex<float> data[2] = {{1, 2}, {3, 4}};
    Fft(table, data, FftDirection::kForward);
    EXPECT_EQ(data[0], std::complex<float>(1, 2)) << n;
    EXPECT_EQ(data[1], std::complex<float>(3, 4)) << n;
  }
}

}  // namespace
}  // namespace audiolink
