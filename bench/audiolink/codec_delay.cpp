// What the Opus application costs in delay and buys in quality: the
// encoder's look-ahead, and the signal-to-noise ratio of a decoded
// speech-like signal (a glottal pulse train through moving formants, with
// syllables and fricatives) and of a tone, with no loss and with 5% loss
// (FEC where the packet carries it, PLC otherwise), at linkctl's settings
// (32 kbps, 20 ms, complexity 5, voice signal, FEC for 10% loss).
//
// codec_delay [SECONDS]   prints one line per application.
#include <opus/opus.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "playout/opus_fec.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 960;

// A speech-like signal: pitch 100..220 Hz, three formants gliding between
// vowels every 150 ms, a syllable envelope at 4 Hz, a fricative burst of
// noise every 700 ms.
std::vector<float> SpeechLike(int samples) {
  std::vector<float> out(static_cast<size_t>(samples));
  const double vowels[][3] = {
      {730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480}, {300, 870, 2240}, {660, 1720, 2410}};
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0, 1);
  double phase = 0;
  double state[3][2] = {};
  for (int i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double f0 = 160 + 60 * std::sin(2 * M_PI * 0.7 * t);
    phase += f0 / kRate;
    const double pulse = phase >= 1 ? (phase -= 1, 1.0) : 0.0;
    const int v = static_cast<int>(t / 0.15) % 5, w = (v + 1) % 5;
    const double blend = std::fmod(t, 0.15) / 0.15;
    double voiced = 0;
    for (int f = 0; f < 3; ++f) {
      const double hz = vowels[v][f] * (1 - blend) + vowels[w][f] * blend;
      const double r = 0.97, c = 2 * r * std::cos(2 * M_PI * hz / kRate);
      const double y = pulse + c * state[f][0] - r * r * state[f][1];
      state[f][1] = state[f][0];
      state[f][0] = y;
      voiced += y / (f + 1);
    }
    const double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
    const bool fricative = std::fmod(t, 0.7) < 0.08;
    out[static_cast<size_t>(i)] =
        static_cast<float>(fricative ? 1500 * noise(random) : 900 * voiced * envelope);
  }
  return out;
}

std::vector<float> Tone(int samples) {
  std::vector<float> out(static_cast<size_t>(samples));
  for (int i = 0; i < samples; ++i) {
    out[static_cast<size_t>(i)] = static_cast<float>(8000 * std::sin(2 * M_PI * 440 * i / kRate));
  }
  return out;
}

struct Quality {
  int lookahead = 0;
  double snrDb = 0;     // over the whole signal
  double segSnrDb = 0;  // mean of 20 ms segments' SNR, each within -10..35 dB
  double lsdDb = 0;     // log-spectral distance, 50 Hz bins to 8 kHz, mean of frames
  int fecPackets = 0;   // packets carrying FEC for the one before
  int packets = 0;
};

Quality Measure(int application, const std::vector<float>& signal, double loss) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(kRate, 1, application, &error);
  OpusDecoder* decoder = opus_decoder_create(kRate, 1, &error);
  opus_encoder_ctl(encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  opus_encoder_ctl(encoder, OPUS_SET_COMPLEXITY(5));
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(32000));
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
  opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(10));
  Quality q;
  opus_int32 lookahead = 0;
  opus_encoder_ctl(encoder, OPUS_GET_LOOKAHEAD(&lookahead));
  q.lookahead = lookahead;
  const int frames = static_cast<int>(signal.size()) / kFrame;
  std::vector<std::vector<unsigned char>> packets(static_cast<size_t>(frames));
  std::vector<opus_int16> pcm(kFrame);
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < kFrame; ++i) {
      pcm[static_cast<size_t>(i)] =
          static_cast<opus_int16>(std::lround(signal[static_cast<size_t>(f * kFrame + i)]));
    }
    unsigned char data[1500];
    const int size = opus_encode(encoder, pcm.data(), kFrame, data, sizeof data);
    packets[static_cast<size_t>(f)].assign(data, data + (size > 0 ? size : 0));
    if (f > 0 && audiolink::OpusPacketCarriesFec(data, static_cast<size_t>(size))) ++q.fecPackets;
  }
  q.packets = frames;
  std::mt19937 random(11);
  std::uniform_real_distribution<double> draw(0, 1);
  std::vector<bool> lost(static_cast<size_t>(frames));
  for (int f = 10; f < frames; ++f) lost[static_cast<size_t>(f)] = draw(random) < loss;
  std::vector<float> decoded;
  for (int f = 0; f < frames; ++f) {
    const auto& p = packets[static_cast<size_t>(f)];
    int got = 0;
    if (!lost[static_cast<size_t>(f)]) {
      got =
          opus_decode(decoder, p.data(), static_cast<opus_int32>(p.size()), pcm.data(), kFrame, 0);
    } else if (f + 1 < frames && !lost[static_cast<size_t>(f + 1)]) {
      const auto& next = packets[static_cast<size_t>(f + 1)];
      got = opus_decode(decoder, next.data(), static_cast<opus_int32>(next.size()), pcm.data(),
                        kFrame, 1);
    } else {
      got = opus_decode(decoder, nullptr, 0, pcm.data(), kFrame, 0);
    }
    for (int i = 0; i < kFrame; ++i) decoded.push_back(i < got ? pcm[static_cast<size_t>(i)] : 0);
  }
  // Aligned by the look-ahead; the first half second left out.
  double signalPower = 0, noisePower = 0, segSum = 0;
  int segments = 0;
  for (size_t start = kRate / 2; start + kFrame + lookahead < decoded.size(); start += kFrame) {
    double s = 0, n = 0;
    for (size_t i = start; i < start + kFrame; ++i) {
      const double x = signal[i], y = decoded[i + static_cast<size_t>(lookahead)];
      s += x * x;
      n += (x - y) * (x - y);
    }
    signalPower += s;
    noisePower += n;
    double seg = 10 * std::log10((s + 1) / (n + 1));
    seg = std::fmax(-10, std::fmin(35, seg));
    segSum += seg;
    ++segments;
  }
  // Log-spectral distance: blind to phase, which a parametric coder (SILK)
  // does not keep, so it judges what is heard better than the SNR does.
  double lsdSum = 0;
  int lsdFrames = 0;
  for (size_t start = kRate / 2; start + kFrame + lookahead < decoded.size(); start += kFrame) {
    double sum = 0;
    for (int bin = 1; bin <= 160; ++bin) {
      double xr = 0, xi = 0, yr = 0, yi = 0;
      for (int i = 0; i < kFrame; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / kFrame);
        const double a = 2 * M_PI * bin * i / kFrame;
        const double x = signal[start + static_cast<size_t>(i)] * w;
        const double y = decoded[start + static_cast<size_t>(i + lookahead)] * w;
        xr += x * std::cos(a), xi += x * std::sin(a);
        yr += y * std::cos(a), yi += y * std::sin(a);
      }
      const double d = 10 * std::log10((xr * xr + xi * xi + 1e3) / (yr * yr + yi * yi + 1e3));
      sum += d * d;
    }
    lsdSum += std::sqrt(sum / 160);
    ++lsdFrames;
  }
  q.lsdDb = lsdSum / lsdFrames;
  q.snrDb = 10 * std::log10(signalPower / noisePower);
  q.segSnrDb = segSum / segments;
  opus_encoder_destroy(encoder);
  opus_decoder_destroy(decoder);
  return q;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
  const int samples = static_cast<int>(seconds * kRate);
  const std::vector<float> speech = SpeechLike(samples), tone = Tone(samples);
  struct App {
    const char* name;
    int value;
  };
  const App apps[] = {{"voip", OPUS_APPLICATION_VOIP},
                      {"audio", OPUS_APPLICATION_AUDIO},
                      {"restricted-lowdelay", OPUS_APPLICATION_RESTRICTED_LOWDELAY}};
  for (const App& app : apps) {
    const Quality clean = Measure(app.value, speech, 0), lossy = Measure(app.value, speech, 0.05);
    const Quality toneClean = Measure(app.value, tone, 0);
    std::printf(
        "%-20s look-ahead %.1f ms; speech-like: log-spectral distance %.2f dB (5%% loss: %.2f), "
        "SNR %.1f dB; FEC in %d of %d packets; tone SNR %.1f dB\n",
        app.name, clean.lookahead * 1000.0 / kRate, clean.lsdDb, lossy.lsdDb, clean.snrDb,
        clean.fecPackets, clean.packets, toneClean.snrDb);
  }
  return 0;
}
