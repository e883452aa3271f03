// The Windows build's libopus (scripts/opus-windows) proven under Wine:
// opus_tone.exe encodes a 1 kHz tone, decodes it and checks the tone's
// level and frequency itself; then the packets it made are decoded here by
// the Linux libopus, which must give the very samples the Windows build
// gave. Both are libopus 1.3.1 doing their float math in single-precision
// SSE, and Opus decoding is then deterministic: one sample off means the
// two builds are not the same codec.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "case_runner.h"
#include "child_process.h"
#include "wine_machine.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 960;  // opus_tone's: one second of 20 ms frames
constexpr size_t kFrames = 50;
constexpr int kRunTimeoutMs = 120000;

struct DecoderDeleter {
  void operator()(OpusDecoder* decoder) const { opus_decoder_destroy(decoder); }
};
using DecoderPtr = std::unique_ptr<OpusDecoder, DecoderDeleter>;

std::vector<unsigned char> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

unsigned LittleEndian16(const std::vector<unsigned char>& bytes, size_t at) {
  return bytes[at] | (static_cast<unsigned>(bytes[at + 1]) << 8);
}

// The packets file: each packet a 16-bit little-endian length, then its
// bytes. Empty when the file is cut short anywhere.
std::vector<std::vector<unsigned char>> SplitPackets(const std::vector<unsigned char>& bytes) {
  std::vector<std::vector<unsigned char>> packets;
  size_t at = 0;
  while (at + 2 <= bytes.size()) {
    const size_t size = LittleEndian16(bytes, at);
    at += 2;
    if (size == 0 || at + size > bytes.size()) return {};
    packets.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
  }
  if (at != bytes.size()) return {};
  return packets;
}

ChildResult RunOpusTone(const std::string& packetsPath, const std::string& pcmPath) {
  // No component is wanted: the prefix without one will do.
  std::vector<std::string> environment = WineEnvironment("unregistered");
  ChildProcess tone(
      {WINE_ENV, WINE_PROGRAM, OPUS_TONE_EXE, WindowsPath(packetsPath), WindowsPath(pcmPath)},
      environment);
  return tone.Finish("", kRunTimeoutMs);
}

TEST(OpusWindows, ToneComesBackAndLinuxDecodesItToTheSameSamples) {
  ASSERT_TRUE(std::filesystem::exists(OPUS_TONE_EXE))
      << OPUS_TONE_EXE << " is missing: build the Windows program with "
      << "-DLINKCTL_OPUS_WINDOWS_DIR (scripts/opus-windows makes that directory)";
  if (!MachineRuns32BitCode()) GTEST_SKIP() << kNo32BitCode;

  const std::string directory = MakeScratchDirectory();
  const std::string packetsPath = directory + "/packets", pcmPath = directory + "/pcm";
  const ChildResult run = RunOpusTone(packetsPath, pcmPath);
  ASSERT_FALSE(run.timedOut);
  // The tone's own check, under Wine: level and frequency.
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  SCOPED_TRACE(run.out);

  const std::vector<std::vector<unsigned char>> packets = SplitPackets(ReadBytes(packetsPath));
  const std::vector<unsigned char> pcm = ReadBytes(pcmPath);
  ASSERT_EQ(packets.size(), kFrames);
  ASSERT_EQ(pcm.size(), kFrames * kFrame * 2);

  int error = OPUS_OK;
  DecoderPtr decoder(opus_decoder_create(kRate, 1, &error));
  ASSERT_TRUE(decoder) << opus_strerror(error);
  size_t differing = 0;
  int largest = 0;
  std::vector<opus_int16> decoded(kFrame);
  for (size_t frame = 0; frame < packets.size(); ++frame) {
    const int samples =
        opus_decode(decoder.get(), packets[frame].data(),
                    static_cast<opus_int32>(packets[frame].size()), decoded.data(), kFrame, 0);
    ASSERT_EQ(samples, kFrame) << "frame " << frame << ": "
                               << (samples < 0 ? opus_strerror(samples) : "a short frame");
    for (size_t n = 0; n < decoded.size(); ++n) {
      const auto windows = static_cast<std::int16_t>(LittleEndian16(pcm, (frame * kFrame + n) * 2));
      const int difference = std::abs(decoded[n] - windows);
      if (difference != 0) ++differing;
      largest = std::max(largest, difference);
    }
  }
  EXPECT_EQ(differing, 0u) << "of " << kFrames * kFrame << " samples (the largest difference "
                           << largest << "): the Linux build's " << opus_get_version_string()
                           << " decodes the Windows build's packets otherwise";
}

}  // namespace
