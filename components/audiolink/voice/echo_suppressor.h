// Residual echo suppression, after the linear stage (echo_linear.h): what
// the linear filter leaves of the echo is estimated per frequency bin of a
// short-time spectrum as the power of the linear stage's own echo
// estimate times a leakage, learnt per bin while the near end is quiet,
// and taken away by a Wiener-like gain floored at SuppressorConfig's
// floorDb. Bins the near end's voice dominates pass untouched, which is
// what keeps its level in double talk.
//
// What the linear stage gets wrong itself goes further down: its misfit
// (at a syllable's onset and end, with taps a narrowband far end left
// ambiguous, after the echo path moved a little) comes out in step with its
// echo estimate, in phase and no louder than it, while a near voice's
// phase against the far end's wanders. A bin whose output kept the
// estimate's phase over the last few hops (OwnError) is taken to be that
// error, all of it, and down to coherentFloorDb rather than floorDb. On a
// sound server's loopback (1 kHz syllables, a 440 Hz near talker) the echo
// then went 49 to 50 dB down where it had gone 26 to 28, the near voice
// kept within 0.3 dB; the leakage alone, learnt over a quarter second,
// cannot follow a misfit that comes and goes within a syllable.
//
// The near end counts as quiet while the linear stage's output is within
// nearFactor of the residual the leakage predicts (ClassifyHop); while it
// talks the leakage creeps up slowly (creepDbPerSecond) rather than learning
// its voice as echo, so that an echo path that changed, which looks the
// same, is learnt again in the end. While the far end is silent every bin
// passes.
//
// Spectrum: windows of kSuppressorWindow samples (10 ms, a square-root
// Hann for analysis and synthesis, padded to kSuppressorFft) every
// kSuppressorHop samples, overlap-added: the output is kSuppressorHop
// samples (5 ms) behind the input.
//
// Lifecycle: CreateEchoSuppressor and DestroyEchoSuppressor by the
// canceller's owner; used by one thread only (the TX thread, through the
// canceller). The others do nothing on a null object.
// Valid inputs: blocks of kEchoBlockSamples samples at 48 kHz mono, the
// echo estimate in the same units as the block; non-finite estimates count
// as no echo.
#pragma once

#include <cstdint>

namespace audiolink {

constexpr int kSuppressorWindow = 480;
constexpr int kSuppressorHop = 240;
constexpr int kSuppressorFft = 512;
constexpr int kSuppressorBins = kSuppressorFft / 2 + 1;

struct SuppressorConfig {
  // The most a bin is taken down. (-25 took 1 to 4 dB off the simulated
  // rooms' figures; on a sound server's loopback it gave 24.8 and 29 dB in
  // two single runs against 24.0 and 18 to 26 at -15: not clearly better.)
  double floorDb = -15;
  double overSubtraction = 2;   // the residual estimate's margin in the gain
  double nearFactor = 2;        // output over predicted residual: the near end talks
  double farSilentPower = 100;  // mean square of the echo estimate under which none plays
  double leakMemoryHops = 50;   // the leakage's learning, in hops (250 ms)
  // The leakage's rise while the near end talks: an echo that moved (a
  // playback underrun, a server's rate control) looks the same, and is
  // learnt again within about 6 s (-27 dB to -10 dB) rather than half a
  // minute at 0.5 dB/s; the near voice in double talk lost 0.1 dB more.
  double creepDbPerSecond = 3;
  // The linear stage's own error (OwnError): the output's phase against
  // the echo estimate's, as unit phasors averaged over phaseMemoryHops,
  // agrees to at least coherentPhase (a near voice's phases average to
  // about 0.26 over 8 hops, and pass 0.6 about once in 200 hops), and the
  // output is no more than coherentOverDb over the estimate. Such a bin
  // goes down to coherentFloorDb. (At 0.8 the loopback's syllables came
  // out 4 dB louder in virtual time.)
  double phaseMemoryHops = 8;
  double coherentPhase = 0.6;
  double coherentOverDb = 6;
  double coherentFloorDb = -40;
};

// The gain for a bin whose output has `outputPower`, `residualPower` of it
// predicted echo: 1 - overSubtraction * residual / output, within
// [floorGain, 1] (floorGain: floorDb as an amplitude). Pure.
double SuppressionGain(double outputPower, double residualPower, double overSubtraction,
                       double floorGain);

// Who is talking over a hop, from the mean squares of the linear stage's
// output and echo estimate and the leakage learnt so far (output power
// over echo power, across the spectrum). Pure.
enum class Talk { kFarSilent, kFarOnly, kNearToo };
Talk ClassifyHop(double outputPower, double echoPower, double leak, const SuppressorConfig& config);

// Whether a bin's output is the linear stage's own error: `agreement` is
// the magnitude of its averaged phasor (0 to 1), the powers the bin's
// output's and echo estimate's over the hop. Pure.
bool OwnError(double agreement, double outputPower, double echoPower,
              const SuppressorConfig& config);

struct EchoSuppressor;

// Null when out of memory.
EchoSuppressor* CreateEchoSuppressor(const SuppressorConfig& config);
void DestroyEchoSuppressor(EchoSuppressor* suppressor);

// Forgets the leakage learnt (the linear stage started afresh); the signal
// in the windows stays, so that the output runs on without a break.
void EchoSuppressorReset(EchoSuppressor* suppressor);

// The leakage learnt across the spectrum: the power of what the linear
// stage leaves of the echo over that of its estimate (1 before any is
// learnt, and on a null object).
double EchoSuppressorLeak(const EchoSuppressor* suppressor);

// A block of the linear stage's output, its residual echo taken away in
// place (kSuppressorHop samples later), and that stage's echo estimate.
void EchoSuppress(EchoSuppressor* suppressor, int16_t* block, const float* echo);

}  // namespace audiolink
