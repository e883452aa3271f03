// opus_tone PACKETS PCM: the Windows build's libopus, proven on a tone.
//
// Encodes one second of a 1 kHz tone peaking at -6 dBFS (48 kHz, mono, 20 ms
// frames), decodes every packet back, and checks that what comes out is
// that tone at that level. Writes the packets to PACKETS (each a 16-bit
// little-endian length, then its bytes) and the decoded samples to PCM
// (16-bit little-endian), so that the Linux build can decode the same
// packets with its own libopus and compare.
//
// One thread, no state kept between runs. Paths are Windows paths.
// Standard output gets one line of figures; exit status 0 when the tone came
// back, 1 when it did not (the figures say how far off it was), 2 on a bad
// command line or an error of the codec or a file (standard error says
// which).
#include <opus/opus.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 960;  // 20 ms
constexpr int kFrames = 50;  // one second
constexpr double kToneHz = 1000.0;
constexpr double kAmplitude = 16384.0;  // a peak of -6 dBFS, an RMS of -9 dBFS
constexpr opus_int32 kBitrate = 64000;
// The encoder settles in its first frames; the figures are taken after
// them, over a whole number of the tone's periods (48 samples each).
constexpr int kSettleFrames = 10;
// What a working codec gives on a steady tone at this rate, with room: the
// level within 1 dB, and no more than 1% of the energy anywhere but 1 kHz.
constexpr double kLevelToleranceDb = 1.0;
constexpr double kMinToneShare = 0.99;
constexpr int kMaxPacket = 1500;

struct EncoderDeleter {
  void operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
};
struct DecoderDeleter {
  void operator()(OpusDecoder* decoder) const { opus_decoder_destroy(decoder); }
};
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using EncoderPtr = std::unique_ptr<OpusEncoder, EncoderDeleter>;
using DecoderPtr = std::unique_ptr<OpusDecoder, DecoderDeleter>;
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct ToneFigures {
  double levelDb = 0.0;    // RMS relative to full scale
  double toneShare = 0.0;  // the share of the energy at exactly kToneHz
};

std::vector<opus_int16> Tone() {
  const double pi = std::acos(-1.0);
  std::vector<opus_int16> samples(kFrame * kFrames);
  for (size_t n = 0; n < samples.size(); ++n) {
    samples[n] = static_cast<opus_int16>(
        std::lround(kAmplitude * std::sin(2.0 * pi * kToneHz * static_cast<double>(n) / kRate)));
  }
  return samples;
}

// Over the samples after the settling frames: the level, and the tone's
// share of the energy (its amplitude by correlation with a sine and a
// cosine at kToneHz, which an integer number of periods makes exact).
ToneFigures Measure(const std::vector<opus_int16>& samples) {
  const double pi = std::acos(-1.0);
  double energy = 0.0, sine = 0.0, cosine = 0.0;
  const size_t first = kFrame * kSettleFrames;
  for (size_t n = first; n < samples.size(); ++n) {
    const double x = samples[n] / 32768.0;
    const double phase = 2.0 * pi * kToneHz * static_cast<double>(n) / kRate;
    energy += x * x;
    sine += x * std::sin(phase);
    cosine += x * std::cos(phase);
  }
  const double count = static_cast<double>(samples.size() - first);
  const double meanSquare = energy / count;
  const double a = 2.0 * sine / count, b = 2.0 * cosine / count;
  ToneFigures figures;
  figures.levelDb = 10.0 * std::log10(meanSquare > 0.0 ? meanSquare : 1e-30);
  figures.toneShare = meanSquare > 0.0 ? (a * a + b * b) / 2.0 / meanSquare : 0.0;
  return figures;
}

bool WriteAll(std::FILE* file, const void* bytes, size_t size) {
  return std::fwrite(bytes, 1, size, file) == size;
}

void PutLittleEndian16(std::vector<unsigned char>& out, unsigned value) {
  out.push_back(static_cast<unsigned char>(value & 0xFF));
  out.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
}

// Encodes and decodes the tone; fills packets and decoded. False, with the
// reason on standard error, when the codec fails.
bool RoundTrip(const std::vector<opus_int16>& tone, std::vector<unsigned char>& packets,
               std::vector<opus_int16>& decoded) {
  int error = OPUS_OK;
  EncoderPtr encoder(opus_encoder_create(kRate, 1, OPUS_APPLICATION_AUDIO, &error));
  if (!encoder) {
    std::fprintf(stderr, "opus_encoder_create: %s\n", opus_strerror(error));
    return false;
  }
  DecoderPtr decoder(opus_decoder_create(kRate, 1, &error));
  if (!decoder) {
    std::fprintf(stderr, "opus_decoder_create: %s\n", opus_strerror(error));
    return false;
  }
  error = opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(kBitrate));
  if (error != OPUS_OK) {
    std::fprintf(stderr, "OPUS_SET_BITRATE: %s\n", opus_strerror(error));
    return false;
  }
  decoded.assign(tone.size(), 0);
  unsigned char packet[kMaxPacket];
  for (int frame = 0; frame < kFrames; ++frame) {
    const opus_int32 size =
        opus_encode(encoder.get(), &tone[frame * kFrame], kFrame, packet, kMaxPacket);
    if (size <= 0) {
      std::fprintf(stderr, "opus_encode, frame %d: %s\n", frame, opus_strerror(size));
      return false;
    }
    PutLittleEndian16(packets, static_cast<unsigned>(size));
    packets.insert(packets.end(), packet, packet + size);
    const int samples =
        opus_decode(decoder.get(), packet, size, &decoded[frame * kFrame], kFrame, 0);
    if (samples != kFrame) {
      std::fprintf(stderr, "opus_decode, frame %d: %s\n", frame,
                   samples < 0 ? opus_strerror(samples) : "a short frame");
      return false;
    }
  }
  return true;
}

bool WriteFile(const char* path, const void* bytes, size_t size) {
  FilePtr file(std::fopen(path, "wb"));
  if (!file || !WriteAll(file.get(), bytes, size) || std::fflush(file.get()) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: opus_tone PACKETS PCM\n");
    return 2;
  }
  const std::vector<opus_int16> tone = Tone();
  std::vector<unsigned char> packets;
  std::vector<opus_int16> decoded;
  if (!RoundTrip(tone, packets, decoded)) return 2;

  std::vector<unsigned char> pcm;
  for (opus_int16 sample : decoded) {
    PutLittleEndian16(pcm, static_cast<unsigned>(static_cast<std::uint16_t>(sample)));
  }
  if (!WriteFile(argv[1], packets.data(), packets.size())) return 2;
  if (!WriteFile(argv[2], pcm.data(), pcm.size())) return 2;

  const ToneFigures in = Measure(tone), out = Measure(decoded);
  std::printf("%s: in %.2f dBFS, out %.2f dBFS, %.5f of the energy at 1 kHz, %zu packet bytes\n",
              opus_get_version_string(), in.levelDb, out.levelDb, out.toneShare,
              packets.size() - 2 * kFrames);
  const bool levelKept = std::fabs(out.levelDb - in.levelDb) <= kLevelToleranceDb;
  const bool toneKept = out.toneShare >= kMinToneShare;
  if (!levelKept) std::fprintf(stderr, "the level moved by more than %.1f dB\n", kLevelToleranceDb);
  if (!toneKept) std::fprintf(stderr, "less than %.2f of the energy is at 1 kHz\n", kMinToneShare);
  return levelKept && toneKept ? 0 : 1;
}
