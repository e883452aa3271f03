// Linux's side of devices/wav_file.h: libsndfile, on a descriptor from
// platform/regular_file.h.
#include <sndfile.h>

#include <new>

#include "devices/wav_file.h"
#include "options.h"
#include "platform/regular_file.h"

namespace audiolink {
namespace {

class SndfileSource final : public WavSource {
 public:
  SndfileSource(SNDFILE* file, int channels) : file_(file), channels_(channels) {}
  ~SndfileSource() override { sf_close(file_); }
  SndfileSource(const SndfileSource&) = delete;
  SndfileSource& operator=(const SndfileSource&) = delete;
  int Channels() const override { return channels_; }
  bool Seek(int64_t frame) override { return sf_seek(file_, frame, SEEK_SET) >= 0; }
  int64_t ReadFrames(int16_t* samples, int64_t frames) override {
    return sf_readf_short(file_, samples, frames);
  }

 private:
  SNDFILE* file_;
  int channels_;
};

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
  std::unique_ptr<WavSource> source(new (std::nothrow) SndfileSource(file, info.channels));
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
