#include "voice/echo_suppressor.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <new>

#include "voice/echo_canceller.h"
#include "voice/echo_fft.h"

namespace audiolink {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kHopsPerSecond = 48000.0 / kSuppressorHop;
// What the leakage starts from: all of the echo estimate left (1), with
// the weight of a whisper, so that the first hops of the far end alone
// replace it.
constexpr double kLeakPrior = 1;
// Added to both sides of the leakage at each hop it learns from, so that
// a bin that stays empty neither divides by zero nor sinks into denormals.
constexpr double kLeakFloor = 1e-3;

// |z|^2 by hand: std::norm goes through a square root and hypot.
double Power(std::complex<float> z) {
  return double(z.real()) * z.real() + double(z.imag()) * z.imag();
}

double DbToPower(double db) {
  return std::pow(10.0, db / 10);
}

}  // namespace

double SuppressionGain(double outputPower, double residualPower, double overSubtraction,
                       double floorGain) {
  if (!(residualPower > 0)) return 1;  // none, or not a number
  if (!(outputPower > 0)) return floorGain;
  const double gain = 1 - overSubtraction * residualPower / outputPower;
  return std::clamp(gain, floorGain, 1.0);
}

Talk ClassifyHop(double outputPower, double echoPower, double leak,
                 const SuppressorConfig& config) {
  if (!(echoPower >= config.farSilentPower)) return Talk::kFarSilent;
  if (!(outputPower <= config.nearFactor * leak * echoPower)) return Talk::kNearToo;
  return Talk::kFarOnly;
}

bool OwnError(double agreement, double outputPower, double echoPower,
              const SuppressorConfig& config) {
  if (!(echoPower > 0) || !(agreement >= config.coherentPhase)) return false;
  return outputPower <= DbToPower(config.coherentOverDb) * echoPower;
}

struct EchoSuppressor {
  SuppressorConfig config;
  FftTable table;
  double forget = 0;  // the leakage's memory, per hop
  double creep = 0;   // the echo's weight's fall per hop while the near end talks
  double floorGain = 0;
  double phaseKeep = 0;  // the phasors' memory, per hop
  double ownErrorGain = 0;
  float window[kSuppressorWindow];
  // The last window of output and echo estimate, oldest first.
  float output[kSuppressorWindow] = {};
  float echo[kSuppressorWindow] = {};
  float overlap[kSuppressorHop] = {};
  // The leakage learnt, per bin: output's power over the echo estimate's,
  // summed (with forgetting) over hops of the far end alone.
  double leakOutput[kSuppressorBins];
  double leakEcho[kSuppressorBins];
  // The output's phase against the echo estimate's, per bin: unit phasors
  // averaged over the last hops.
  std::complex<double> agreement[kSuppressorBins];
  // The hop's, per bin: the output's power and the residual echo's.
  double outputPower[kSuppressorBins];
  double residualPower[kSuppressorBins];
  bool ownError[kSuppressorBins];
  std::complex<float> spectrum[kSuppressorFft];
  std::complex<float> cleaned[kSuppressorFft];
};

EchoSuppressor* CreateEchoSuppressor(const SuppressorConfig& config) {
  EchoSuppressor* suppressor = new (std::nothrow) EchoSuppressor;
  if (suppressor == nullptr) return nullptr;
  try {
    suppressor->table = MakeFftTable(kSuppressorFft);
  } catch (const std::bad_alloc&) {
    delete suppressor;
    return nullptr;
  }
  suppressor->config = config;
  suppressor->forget = 1 - 1 / std::max(config.leakMemoryHops, 1.0);
  suppressor->creep = 1 / DbToPower(config.creepDbPerSecond / kHopsPerSecond);
  suppressor->floorGain = std::sqrt(DbToPower(config.floorDb));
  suppressor->phaseKeep = 1 - 1 / std::max(config.phaseMemoryHops, 1.0);
  suppressor->ownErrorGain = std::sqrt(DbToPower(config.coherentFloorDb));
  // Periodic Hann, whose halves overlapped by a hop sum to 1; its square
  // root both ways.
  for (int i = 0; i < kSuppressorWindow; ++i) {
    suppressor->window[i] = static_cast<float>(std::sin(kPi * i / kSuppressorWindow));
  }
  EchoSuppressorReset(suppressor);
  return suppressor;
}

void DestroyEchoSuppressor(EchoSuppressor* suppressor) {
  delete suppressor;
}

void EchoSuppressorReset(EchoSuppressor* suppressor) {
  if (suppressor == nullptr) return;
  std::fill(std::begin(suppressor->leakOutput), std::end(suppressor->leakOutput), kLeakPrior);
  std::fill(std::begin(suppressor->leakEcho), std::end(suppressor->leakEcho), kLeakPrior);
  std::fill(std::begin(suppressor->agreement), std::end(suppressor->agreement),
            std::complex<double>{0, 0});
}

double EchoSuppressorLeak(const EchoSuppressor* suppressor) {
  if (suppressor == nullptr) return 1;
  double output = 0, echo = 0;
  for (int k = 0; k < kSuppressorBins; ++k) {
    output += suppressor->leakOutput[k];
    echo += suppressor->leakEcho[k];
  }
  return output / echo;
}

namespace {

// One hop of output (kSuppressorHop samples in `hop`, replaced by the
// output a hop behind) and of echo estimate.
void SuppressHop(EchoSuppressor* s, int16_t* hop, const float* echo) {
  constexpr int kKeep = kSuppressorWindow - kSuppressorHop;
  std::copy(s->output + kSuppressorHop, s->output + kSuppressorWindow, s->output);
  std::copy(s->echo + kSuppressorHop, s->echo + kSuppressorWindow, s->echo);
  for (int i = 0; i < kSuppressorHop; ++i) {
    s->output[kKeep + i] = hop[i];
    s->echo[kKeep + i] = std::isfinite(echo[i]) ? echo[i] : 0.0f;
  }
  // Both real signals through one transform: output real, echo imaginary.
  double outputSum = 0, echoSum = 0, windowSum = 0;
  for (int i = 0; i < kSuppressorWindow; ++i) {
    const float w = s->window[i];
    s->spectrum[i] = {w * s->output[i], w * s->echo[i]};
    outputSum += double(w * s->output[i]) * (w * s->output[i]);
    echoSum += double(w * s->echo[i]) * (w * s->echo[i]);
    windowSum += double(w) * w;
  }
  std::fill(s->spectrum + kSuppressorWindow, s->spectrum + kSuppressorFft,
            std::complex<float>{0, 0});
  Fft(s->table, s->spectrum, FftDirection::kForward);

  const double leak = EchoSuppressorLeak(s);
  const Talk talk = ClassifyHop(outputSum / windowSum, echoSum / windowSum, leak, s->config);
  for (int k = 0; k < kSuppressorBins; ++k) {
    const std::complex<float> z = s->spectrum[k];
    const std::complex<float> mirror =
        std::conj(s->spectrum[(kSuppressorFft - k) % kSuppressorFft]);
    s->cleaned[k] = 0.5f * (z + mirror);                   // the output's
    const std::complex<float> diff = 0.5f * (z - mirror);  // i times the echo's
    const double outputPower = Power(s->cleaned[k]);
    const double echoPower = Power(diff);
    switch (talk) {
      case Talk::kFarOnly:
        s->leakOutput[k] = s->forget * s->leakOutput[k] + outputPower + kLeakFloor;
        s->leakEcho[k] = s->forget * s->leakEcho[k] + echoPower + kLeakFloor;
        break;
      case Talk::kNearToo:
        // Up to all of the estimate left, no further.
        if (s->leakEcho[k] > s->leakOutput[k]) s->leakEcho[k] *= s->creep;
        break;
      case Talk::kFarSilent:
        break;
    }
    s->outputPower[k] = outputPower;
    s->residualPower[k] = s->leakOutput[k] / s->leakEcho[k] * echoPower;
    // diff is i times the estimate's spectrum: a fixed quarter turn, which
    // the phasor's magnitude does not see.
    const double magnitude = std::sqrt(outputPower * echoPower);
    const std::complex<double> phasor = magnitude > 0
                                            ? std::complex<double>(s->cleaned[k]) *
                                                  std::conj(std::complex<double>(diff)) / magnitude
                                            : std::complex<double>{0, 0};
    s->agreement[k] = s->phaseKeep * s->agreement[k] + (1 - s->phaseKeep) * phasor;
    s->ownError[k] = OwnError(std::abs(s->agreement[k]), outputPower, echoPower, s->config);
    if (s->ownError[k]) s->residualPower[k] = std::max(s->residualPower[k], outputPower);
  }
  // Compared over three bins: a bin's power alone is too unsteady a guide.
  for (int k = 0; k < kSuppressorBins; ++k) {
    const int below = std::max(k - 1, 0), above = std::min(k + 1, kSuppressorBins - 1);
    const double output = s->outputPower[below] + s->outputPower[k] + s->outputPower[above];
    const double residual = s->residualPower[below] + s->residualPower[k] + s->residualPower[above];
    const float gain =
        talk == Talk::kFarSilent
            ? 1.0f
            : static_cast<float>(SuppressionGain(output, residual, s->config.overSubtraction,
                                                 s->ownError[k] ? s->ownErrorGain : s->floorGain));
    s->cleaned[k] *= gain;
    if (k > 0 && k < kSuppressorFft / 2) s->cleaned[kSuppressorFft - k] = std::conj(s->cleaned[k]);
  }
  Fft(s->table, s->cleaned, FftDirection::kInverse);
  constexpr float kScale = 1.0f / kSuppressorFft;
  for (int i = 0; i < kSuppressorHop; ++i) {
    const float first = s->overlap[i] + s->cleaned[i].real() * kScale * s->window[i];
    s->overlap[i] = s->cleaned[kSuppressorHop + i].real() * kScale * s->window[kSuppressorHop + i];
    hop[i] = static_cast<int16_t>(std::lrint(std::clamp(first, -32768.0f, 32767.0f)));
  }
}

}  // namespace

void EchoSuppress(EchoSuppressor* suppressor, int16_t* block, const float* echo) {
  if (suppressor == nullptr) return;
  for (int at = 0; at < kEchoBlockSamples; at += kSuppressorHop) {
    SuppressHop(suppressor, block + at, echo + at);
  }
}

}  // namespace audiolink
