// Test support: WAV files in and out, and tone levels measured by Goertzel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kRate = 48000;

// A 48 kHz mono 16-bit WAV of a sine of the given peak amplitude.
// A 48 kHz mono 16-bit WAV of samples.
bool WriteWav(const std::string& path, const std::vector<int16_t>& samples);
bool WriteToneWav(const std::string& path, double hertz, double amplitude, double seconds);
// Syllables of a tone: 250 ms rising and falling, every `every` seconds.
bool WriteSyllablesWav(const std::string& path, double hertz, double amplitude, double every,
                       double seconds);
// Samples of a mono WAV (empty if it cannot be read).
std::vector<int16_t> ReadWav(const std::string& path);

// Peak amplitude of the hertz component in samples[begin, begin + count).
double ToneAmplitude(const std::vector<int16_t>& samples, size_t begin, size_t count, double hertz);

// Tone amplitude in consecutive windows of windowSamples.
std::vector<double> ToneLevels(const std::vector<int16_t>& samples, double hertz,
                               size_t windowSamples);

// The frequency of a tone near `near` hertz in samples[begin, begin +
// count): how fast its phase turns, from the phase advance between
// consecutive 25 ms blocks demodulated at `near` (whole cycles of 440 Hz,
// so the tone's mirror image cancels in each block), leaving out an advance
// far from the others' median (a jump of phase where a frame was skipped or
// concealed). Reads within +-20 Hz of `near`; NaN when the span holds fewer
// than two blocks or no tone.
double ToneFrequency(const std::vector<int16_t>& samples, size_t begin, size_t count, double near);

// The frequency in [from, to] (in steps of step hertz) where the span's
// spectrum peaks: one window over the whole span, so a short excursion of
// pitch hardly moves it.
double PeakFrequency(const std::vector<int16_t>& samples, size_t begin, size_t count, double from,
                     double to, double step);

// The spectral peak (as PeakFrequency) of each whole second of the span, in
// order: a jump of phase (a frame concealed or dropped) blurs only its own
// second, where over the whole span a few of them can pull the peak off by
// hertz.
std::vector<double> PitchesBySecond(const std::vector<int16_t>& samples, size_t begin, size_t count,
                                    double from, double to, double step);

// Root mean square of samples[begin, begin + count).
double Rms(const std::vector<int16_t>& samples, size_t begin, size_t count);
