#include "wav_tools.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  const auto count = static_cast<sf_count_t>(samples.size());
  const bool written = sf_write_short(file, samples.data(), count) == count;
  sf_close(file);
  return written;
}

bool WriteToneWav(const std::string& path, double hertz, double amplitude, double seconds) {
  std::vector<int16_t> samples(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(
        std::lround(amplitude * std::sin(2 * M_PI * hertz * static_cast<double>(i) / kRate)));
  }
  return WriteWav(path, samples);
}

bool WriteSyllablesWav(const std::string& path, double hertz, double amplitude, double every,
                       double seconds) {
  std::vector<int16_t> samples(static_cast<size_t>(seconds * kRate));
  for (size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double phase = std::fmod(t, every);
    const double envelope = phase < 0.25 ? 0.5 - 0.5 * std::cos(2 * M_PI * phase / 0.25) : 0;
    samples[i] =
        static_cast<int16_t>(std::lround(amplitude * envelope * std::sin(2 * M_PI * hertz * t)));
  }
  return WriteWav(path, samples);
}

std::vector<int16_t> ReadWav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<int16_t> samples(static_cast<size_t>(info.frames * info.channels));
  sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  return samples;
}

double ToneAmplitude(const std::vector<int16_t>& samples, size_t begin, size_t count,
                     double hertz) {
  if (begin >= samples.size() || count == 0) return 0;
  if (begin + count > samples.size()) count = samples.size() - begin;
  const double coefficient = 2 * std::cos(2 * M_PI * hertz / kRate);
  double previous = 0, before = 0;
  for (size_t i = 0; i < count; ++i) {
    const double current = samples[begin + i] + coefficient * previous - before;
    before = previous;
    previous = current;
  }
  const double power = previous * previous + before * before - coefficient * previous * before;
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count);
}

std::vector<double> ToneLevels(const std::vector<int16_t>& samples, double hertz,
                               size_t windowSamples) {
  std::vector<double> levels;
  for (size_t begin = 0; begin + windowSamples <= samples.size(); begin += windowSamples) {
    levels.push_back(ToneAmplitude(samples, begin, windowSamples, hertz));
  }
  return levels;
}

double Rms(const std::vector<int16_t>& samples, size_t begin, size_t count) {
  if (begin >= samples.size() || count == 0) return 0;
  if (begin + count > samples.size()) count = samples.size() - begin;
  double sum = 0;
  for (size_t i = begin; i < begin + count; ++i)
    sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(count));
}

namespace {

// The complex amplitude of the hertz component of samples[begin, begin +
// count), with its phase taken against sample 0, so blocks compare.
std::complex<double> Demodulate(const std::vector<int16_t>& samples, size_t begin, size_t count,
                                double hertz) {
  std::complex<double> sum = 0;
  const double step = 2 * M_PI * hertz / kRate;
  for (size_t i = begin; i < begin + count && i < samples.size(); ++i) {
    const double angle = step * static_cast<double>(i);
    sum +=
        static_cast<double>(samples[i]) * std::complex<double>(std::cos(angle), -std::sin(angle));
  }
  return sum;
}

}  // namespace

double ToneFrequency(const std::vector<int16_t>& samples, size_t begin, size_t count, double near) {
  constexpr size_t kBlock = kRate / 40;
  if (begin >= samples.size()) return NAN;
  count = std::min(count, samples.size() - begin);
  // The advance from each block to the next.
  std::vector<std::complex<double>> turns;
  std::complex<double> previous = Demodulate(samples, begin, kBlock, near);
  for (size_t block = kBlock; block + kBlock <= count; block += kBlock) {
    const std::complex<double> current = Demodulate(samples, begin + block, kBlock, near);
    turns.push_back(current * std::conj(previous));
    previous = current;
  }
  std::vector<double> angles;
  for (const auto& turn : turns) {
    if (std::abs(turn) > 0) angles.push_back(std::arg(turn));
  }
  if (angles.empty()) return NAN;
  std::nth_element(angles.begin(), angles.begin() + angles.size() / 2, angles.end());
  const double median = angles[angles.size() / 2];
  // Weighted by the blocks' levels, leaving out a jump of phase (a frame
  // skipped or concealed is no change of pitch): an advance far from the
  // others' median.
  std::complex<double> sum = 0;
  for (const auto& turn : turns) {
    if (std::abs(turn) > 0 && std::abs(std::arg(turn) - median) < 0.5) sum += turn;
  }
  const double blockSeconds = static_cast<double>(kBlock) / kRate;
  return near + std::arg(sum) / (2 * M_PI * blockSeconds);
}

double PeakFrequency(const std::vector<int16_t>& samples, size_t begin, size_t count, double from,
                     double to, double step) {
  double best = NAN, bestLevel = -1;
  for (double hertz = from; hertz <= to + step / 2; hertz += step) {
    const double level = ToneAmplitude(samples, begin, count, hertz);
    if (level > bestLevel) {
      bestLevel = level;
      best = hertz;
    }
  }
  return best;
}

std::vector<double> PitchesBySecond(const std::vector<int16_t>& samples, size_t begin, size_t count,
                                    double from, double to, double step) {
  std::vector<double> pitches;
  for (size_t at = begin; at + kRate <= begin + count; at += kRate) {
    pitches.push_back(PeakFrequency(samples, at, kRate, from, to, step));
  }
  return pitches;
}
