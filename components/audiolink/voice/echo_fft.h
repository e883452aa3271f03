// A radix-2 fast Fourier transform for the residual echo suppressor's
// short-time spectra (echo_suppressor.h).
//
// Lifecycle: MakeFftTable once (it allocates), then Fft any number of times
// on any thread; the table is read only. Valid inputs: a size that is a
// power of two from 2 to 1 << 16 (MakeFftTable returns an empty table
// otherwise, and Fft on it leaves the data as it is); data of the table's
// size. The inverse is unscaled: forward then inverse multiplies by n.
#pragma once

#include <complex>
#include <vector>

namespace audiolink {

struct FftTable {
  int size = 0;
  std::vector<std::complex<float>> twiddles;  // e^{-2 pi i k / size}, k < size / 2
};

enum class FftDirection { kForward, kInverse };

FftTable MakeFftTable(int size);

// In place.
void Fft(const FftTable& table, std::complex<float>* data, FftDirection direction);

}  // namespace audiolink
