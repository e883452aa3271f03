// devices/wav_own.h against libsndfile (the Linux build's WAV files): files
// libsndfile writes in every encoding are read by both, and our writer's
// files are read back by libsndfile after every write.
#include "devices/wav_own.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scratch_directory.h"

namespace audiolink {
namespace {

constexpr int kFrames = 3000;

// A signal over the whole range: a pseudo-random walk within +-0.999, and
// values at the edges of rounding.
std::vector<double> Signal(int channels) {
  std::vector<double> values(static_cast<size_t>(kFrames) * channels);
  uint32_t state = 12345;
  for (double& value : values) {
    state = state * 1664525u + 1013904223u;
    value = (static_cast<double>(state >> 8) / (1 << 24) * 2 - 1) * 0.999;
  }
  const double edges[] = {0.0, 0.5 / 32767, 1.5 / 32767, -0.5 / 32767, 0.25, -0.25, 0.999, -0.999};
  for (size_t i = 0; i < sizeof edges / sizeof edges[0]; ++i) values[i] = edges[i];
  return values;
}

struct Encoding {
  const char* name;
  int subFormat;
  bool isFloat;
};

struct FileCase {
  Encoding encoding;
  int channels;
  int container;  // SF_FORMAT_WAV or SF_FORMAT_WAVEX
};

void PrintTo(const FileCase& c, std::ostream* out) {
  *out << c.encoding.name;
}

class LibsndfileFile : public ScratchDirectoryTest, public ::testing::WithParamInterface<FileCase> {
 protected:
  std::string WriteWithLibsndfile(const FileCase& c) {
    const std::string path = directory_ + "/in.wav";
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = c.channels;
    info.format = c.container | c.encoding.subFormat;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    if (file == nullptr) return path;
    const std::vector<double> values = Signal(c.channels);
    EXPECT_EQ(sf_writef_double(file, values.data(), kFrames), kFrames);
    sf_close(file);
    return path;
  }
};

// What libsndfile gives as 16-bit from frame on: its own sf_readf_short for
// integer encodings; for float ones its sf_readf_double times 32767,
// rounded and clipped, since its sf_readf_short gives a float sample's
// value unscaled (0.5 is 0, 1.5 is 2: measured with libsndfile 1.2.0).
std::vector<int16_t> LibsndfileSamples(const std::string& path, bool isFloat, int64_t frame) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  sf_seek(file, frame, SEEK_SET);
  const size_t count = static_cast<size_t>(info.frames - frame) * info.channels;
  std::vector<int16_t> samples(count);
  if (isFloat) {
    std::vector<double> values(count);
    sf_readf_double(file, values.data(), info.frames - frame);
    for (size_t i = 0; i < count; ++i) {
      const double scaled = values[i] * 32767.0;
      samples[i] = scaled >= 32767.0    ? 32767
                   : scaled <= -32768.0 ? -32768
                                        : static_cast<int16_t>(std::lrint(scaled));
    }
  } else {
    sf_readf_short(file, samples.data(), info.frames - frame);
  }
  sf_close(file);
  return samples;
}

std::vector<int16_t> OursFrom(WavSource* source, int64_t frame, int64_t ask) {
  std::vector<int16_t> samples;
  if (!source->Seek(frame)) return samples;
  std::vector<int16_t> chunk(static_cast<size_t>(ask) * source->Channels());
  // Bounded: every read but the last gives frames.
  for (int reads = 0; reads < kFrames + 1; ++reads) {
    const int64_t got = source->ReadFrames(chunk.data(), ask);
    samples.insert(samples.end(), chunk.begin(), chunk.begin() + got * source->Channels());
    if (got < ask) break;
  }
  return samples;
}

TEST_P(LibsndfileFile, ReadsAsLibsndfileDoes) {
  const FileCase& c = GetParam();
  const std::string path = WriteWithLibsndfile(c);
  std::unique_ptr<WavSource> source = OpenOwnWavSource(path);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->Channels(), c.channels);
  // Whole, in reads of odd sizes, and from a frame sought to.
  const std::vector<int16_t> whole = OursFrom(source.get(), 0, 777);
  EXPECT_EQ(whole.size(), static_cast<size_t>(kFrames) * c.channels);
  EXPECT_EQ(whole, LibsndfileSamples(path, c.encoding.isFloat, 0));
  EXPECT_EQ(OursFrom(source.get(), 1234, 1000), LibsndfileSamples(path, c.encoding.isFloat, 1234));
  // The end may be sought to (nothing more is read); past it may not.
  EXPECT_TRUE(source->Seek(kFrames));
  std::vector<int16_t> none(static_cast<size_t>(c.channels) * 4);
  EXPECT_EQ(source->ReadFrames(none.data(), 4), 0);
  EXPECT_FALSE(source->Seek(kFrames + 1));
  EXPECT_FALSE(source->Seek(-1));
}

// The Linux build's own WAV files (devices/linux/wav_sndfile.cpp) give the
// same samples as ours, so that a file sounds alike on either system.
TEST_P(LibsndfileFile, LinuxWavFilesReadTheSame) {
  const FileCase& c = GetParam();
  const std::string path = WriteWithLibsndfile(c);
  std::unique_ptr<WavSource> ours = OpenOwnWavSource(path);
  std::unique_ptr<WavSource> linux = OpenWavSource(path);
  ASSERT_NE(ours, nullptr);
  ASSERT_NE(linux, nullptr);
  EXPECT_EQ(linux->Channels(), ours->Channels());
  EXPECT_EQ(OursFrom(linux.get(), 0, 777), OursFrom(ours.get(), 0, 777));
  EXPECT_EQ(OursFrom(linux.get(), 1234, 1000), OursFrom(ours.get(), 1234, 1000));
}

const Encoding kU8{"U8", SF_FORMAT_PCM_U8, false};
const Encoding k16{"S16", SF_FORMAT_PCM_16, false};
const Encoding k24{"S24", SF_FORMAT_PCM_24, false};
const Encoding k32{"S32", SF_FORMAT_PCM_32, false};
const Encoding kFloat{"Float", SF_FORMAT_FLOAT, true};
const Encoding kDouble{"Double", SF_FORMAT_DOUBLE, true};

INSTANTIATE_TEST_SUITE_P(
    Encodings, LibsndfileFile,
    ::testing::Values(FileCase{kU8, 1, SF_FORMAT_WAV}, FileCase{kU8, 2, SF_FORMAT_WAV},
                      FileCase{k16, 1, SF_FORMAT_WAV}, FileCase{k16, 2, SF_FORMAT_WAV},
                      FileCase{k24, 1, SF_FORMAT_WAV}, FileCase{k24, 2, SF_FORMAT_WAV},
                      FileCase{k32, 1, SF_FORMAT_WAV}, FileCase{k32, 2, SF_FORMAT_WAV},
                      FileCase{kFloat, 1, SF_FORMAT_WAV}, FileCase{kFloat, 2, SF_FORMAT_WAV},
                      FileCase{kDouble, 1, SF_FORMAT_WAV}, FileCase{kDouble, 2, SF_FORMAT_WAV},
                      FileCase{k16, 2, SF_FORMAT_WAVEX}, FileCase{k24, 1, SF_FORMAT_WAVEX},
                      FileCase{k32, 2, SF_FORMAT_WAVEX}, FileCase{kFloat, 2, SF_FORMAT_WAVEX},
                      FileCase{kDouble, 1, SF_FORMAT_WAVEX}),
    [](const ::testing::TestParamInfo<FileCase>& info) {
      return std::string(info.param.container == SF_FORMAT_WAVEX ? "Wavex" : "Wav") +
             info.param.encoding.name + (info.param.channels == 1 ? "Mono" : "Stereo");
    });

class OwnWavFile : public ScratchDirectoryTest {};

// After every write the file is whole to libsndfile: 48 kHz mono 16-bit,
// every sample written so far and no more. What was in the file before is
// gone (it is rewritten, as libsndfile's sink does).
TEST_F(OwnWavFile, IsWholeToLibsndfileAfterEveryWrite) {
  const std::string path = Write("out.wav", std::string(5000, 'x'), 0644);
  std::unique_ptr<WavSink> sink = OpenOwnWavSink(path);
  ASSERT_NE(sink, nullptr);
  std::vector<int16_t> written;
  int16_t next = -32768;
  for (int count : {0, 1, 960, 7, 2000, 480}) {
    std::vector<int16_t> samples(static_cast<size_t>(count));
    for (int16_t& sample : samples) {
      sample = next;
      next = static_cast<int16_t>(next + 4099);
    }
    sink->Write(samples.data(), count);
    written.insert(written.end(), samples.begin(), samples.end());

    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << "after " << written.size() << ": " << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(info.frames, static_cast<sf_count_t>(written.size()));
    std::vector<int16_t> read(written.size() + 10);
    EXPECT_EQ(sf_readf_short(file, read.data(), static_cast<sf_count_t>(read.size())),
              static_cast<sf_count_t>(written.size()));
    read.resize(written.size());
    EXPECT_EQ(read, written);
    sf_close(file);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, static_cast<off_t>(44 + 2 * written.size()));
  }
}

std::vector<int16_t> ReadWithLibsndfile(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<int16_t> samples(static_cast<size_t>(info.frames));
  samples.resize(static_cast<size_t>(sf_readf_short(file, samples.data(), info.frames)));
  sf_close(file);
  return samples;
}

// A write the system takes only in part (here the file size limit, which
// tears the last sample) or refuses (the limit reached): the call returns,
// the header says the whole samples that are there, and once the system
// takes writes again the file goes on from there.
TEST_F(OwnWavFile, AFailedWriteLeavesAWholeFile) {
  const std::string path = directory_ + "/limited.wav";
  std::unique_ptr<WavSink> sink = OpenOwnWavSink(path);
  ASSERT_NE(sink, nullptr);
  std::vector<int16_t> samples(3000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(i * 7 - 9000);

  rlimit unlimited{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
  rlimit limited = unlimited;
  limited.rlim_cur = 44 + 2 * 1000 + 1;  // 1000 samples and a byte of the next
  void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  sink->Write(samples.data(), 3000);
  sink->Write(samples.data() + 1000, 500);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimited), 0);
  std::signal(SIGXFSZ, handler);

  EXPECT_EQ(ReadWithLibsndfile(path),
            std::vector<int16_t>(samples.begin(), samples.begin() + 1000));
  sink->Write(samples.data() + 1000, 10);
  EXPECT_EQ(ReadWithLibsndfile(path),
            std::vector<int16_t>(samples.begin(), samples.begin() + 1010));
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 44 + 2 * 1010);
}

// Refused at the open: what libsndfile writes at another rate or in
// another container, and what is no regular file.
TEST_F(OwnWavFile, RefusesWhatItCannotPlay) {
  struct Refused {
    const char* name;
    int rate;
    int format;
  };
  for (const Refused& refused : {Refused{"44k.wav", 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                                 Refused{"aiff.wav", 48000, SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                                 Refused{"ulaw.wav", 48000, SF_FORMAT_WAV | SF_FORMAT_ULAW}}) {
    const std::string path = directory_ + "/" + refused.name;
    SF_INFO info{};
    info.samplerate = refused.rate;
    info.channels = 1;
    info.format = refused.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << refused.name;
    const int16_t samples[4] = {1, 2, 3, 4};
    sf_write_short(file, samples, 4);
    sf_close(file);
    EXPECT_EQ(OpenOwnWavSource(path), nullptr) << refused.name;
  }
  EXPECT_EQ(OpenOwnWavSource(directory_ + "/missing.wav"), nullptr);
  EXPECT_EQ(OpenOwnWavSource(directory_), nullptr);
  EXPECT_EQ(OpenOwnWavSink(directory_), nullptr);
  EXPECT_EQ(OpenOwnWavSink(directory_ + "/no-such-dir/out.wav"), nullptr);
}

}  // namespace
}  // namespace audiolink
