#include "echo_fft.h"

#include <cmath>
#include <utility>

namespace audiolink {

FftTable MakeFftTable(int size) {
  FftTable table;
  if (size < 2 || size > (1 << 16) || (size & (size - 1)) != 0) return table;
  table.size = size;
  table.twiddles.resize(static_cast<size_t>(size / 2));
  for (int k = 0; k < size / 2; ++k) {
    const double angle = -2 * 3.14159265358979323846 * k / size;
    table.twiddles[static_cast<size_t>(k)] = {static_cast<float>(std::cos(angle)),
                                              static_cast<float>(std::sin(angle))};
  }
  return table;
}

void Fft(const FftTable& table, std::complex<float>* data, FftDirection direction) {
  const int n = table.size;
  if (n == 0) return;
  // Bit-reversed order, then butterflies of growing span.
  for (int i = 1, j = 0; i < n; ++i) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(data[i], data[j]);
  }
  for (int span = 1; span < n; span <<= 1) {
    const int stride = n / (2 * span);
    for (int start = 0; start < n; start += 2 * span) {
      for (int k = 0; k < span; ++k) {
        const std::complex<float> w = table.twiddles[static_cast<size_t>(k * stride)];
        const float wi = direction == FftDirection::kInverse ? -w.imag() : w.imag();
        const std::complex<float> b = data[start + k + span];
        // By hand: the operator checks for infinities at every product.
        const std::complex<float> odd{w.real() * b.real() - wi * b.imag(),
                                      w.real() * b.imag() + wi * b.real()};
        data[start + k + span] = data[start + k] - odd;
        data[start + k] += odd;
      }
    }
  }
}

}  // namespace audiolink
