#include "voice/echo_fft.h"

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
  // On the floats themselves: the complex type's operators check for
  // infinities at every product.
  float* d = reinterpret_cast<float*>(data);
  const float* w = reinterpret_cast<const float*>(table.twiddles.data());
  const float sign = direction == FftDirection::kInverse ? -1.0f : 1.0f;
  for (int span = 1; span < n; span <<= 1) {
    const int stride = n / (2 * span);
    for (int k = 0; k < span; ++k) {
      const float wr = w[2 * k * stride], wi = sign * w[2 * k * stride + 1];
      for (int start = k; start < n; start += 2 * span) {
        float* a = d + 2 * start;
        float* b = d + 2 * (start + span);
        const float oddRe = wr * b[0] - wi * b[1];
        const float oddIm = wr * b[1] + wi * b[0];
        b[0] = a[0] - oddRe;
        b[1] = a[1] - oddIm;
        a[0] += oddRe;
        a[1] += oddIm;
      }
    }
  }
}

}  // namespace audiolink
