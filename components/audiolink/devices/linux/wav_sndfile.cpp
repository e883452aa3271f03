// Linux's side of devices/wav_file.h: libsndfile, on a descriptor from
// platform/regular_file.h.
//
// Float samples are read as floats and scaled here (devices/float_sample.h):
// libsndfile's own 16-bit read of them does not scale (1.0 becomes 1, the
// sound near silence), unless told to scale by the file's own peak, which
// would make every quiet file loud.
#include <sndfile.h>

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "devices/float_sample.h"
#include "devices/wav_file.h"
#include "options.h"
#include "platform/regular_file.h"

namespace audiolink {
namespace {

// Float samples are converted this many frames at a time.
constexpr int64_t kFloatFrames = 1024;

class SndfileSource final : public WavSource {
 public:
  // floats: room for kFloatFrames frames when the file's samples are
  // floats, else empty.
  SndfileSource(SNDFILE* file, int channels, std::vector<double> floats)
      : file_(file), channels_(channels), floats_(std::move(floats)) {}
  ~SndfileSource() override { sf_close(file_); }
  SndfileSource(const SndfileSource&) = delete;
  SndfileSource& operator=(const SndfileSource&) = delete;
  int Channels() const override { return channels_; }
  bool Seek(int64_t frame) override { return sf_seek(file_, frame, SEEK_SET) >= 0; }
  int64_t ReadFrames(int16_t* samples, int64_t frames) override {
    if (floats_.empty()) return sf_readf_short(file_, samples, frames);
    // Through the buffer made at the open, whatever the caller asks for.
    int64_t done = 0;
    while (done < frames) {
      const int64_t step = std::min<int64_t>(frames - done, kFloatFrames);
      const sf_count_t got = sf_readf_double(file_, floats_.data(), step);
      if (got <= 0) break;
      int16_t* out = samples + done * channels_;
      for (size_t i = 0; i < static_cast<size_t>(got) * channels_; ++i) {
        out[i] = SampleFromFloat(floats_[i]);
      }
      done += got;
      if (got < step) break;
    }
    return done;
  }

 private:
  SNDFILE* file_;
  int channels_;
  std::vector<double> floats_;
};

bool HasFloatSamples(const SF_INFO& info) {
  const int samples = info.format & SF_FORMAT_SUBMASK;
  return samples == SF_FORMAT_FLOAT || samples == SF_FORMAT_DOUBLE;
}

class SndfileSink final : public WavSink {
 public:
  explicit SndfileSink(SNDFILE* file) : file_(file) {}
  ~SndfileSink() override { sf_close(file_); }
  SndfileSink(const SndfileSink&) = delete;
  SndfileSink& operator=(const SndfileSink&) = delete;
  void Write(const int16_t* samples, int count) override { sf_write_short(file_, samples, count); }

 private:
  SNDFILE* file_;
};

}  // namespace

std::unique_ptr<WavSource> OpenWavSource(const std::string& path) {
  const int fd = OpenRegularFile(path.c_str(), FileAccess::kRead);
  if (fd < 0) return nullptr;
  SF_INFO info{};
  // The descriptor is libsndfile's from here, closed by it also on failure.
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (file == nullptr) return nullptr;
  if (info.samplerate != kSampleRate || info.channels < 1) {
    sf_close(file);
    return nullptr;
  }
  std::vector<double> floats;
  if (HasFloatSamples(info)) {
    try {
      floats.resize(static_cast<size_t>(kFloatFrames) * static_cast<size_t>(info.channels));
    } catch (const std::bad_alloc&) {
      sf_close(file);
      return nullptr;
    }
  }
  std::unique_ptr<WavSource> source(new (std::nothrow)
                                        SndfileSource(file, info.channels, std::move(floats)));
  if (!source) sf_close(file);
  return source;
}

std::unique_ptr<WavSink> OpenWavSink(const std::string& path) {
  SF_INFO info{};
  info.samplerate = kSampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  const int fd = OpenRegularFile(path.c_str(), FileAccess::kRewrite);
  if (fd < 0) return nullptr;
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
  if (file == nullptr) return nullptr;
  // Keeps the header right after every write, so the file can be read while
  // the link runs or after the process died.
  sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  std::unique_ptr<WavSink> sink(new (std::nothrow) SndfileSink(file));
  if (!sink) sf_close(file);
  return sink;
}

}  // namespace audiolink
