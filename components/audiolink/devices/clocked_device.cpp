// File and null devices, paced by the clock they are given; the files
// through devices/wav_file.h.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "clock.h"
#include "devices/audio_device.h"
#include "devices/clock_ppm.h"
#include "devices/wav_file.h"
#include "log.h"
#include "options.h"

namespace audiolink {
namespace {

// Sample positions against the monotonic clock, at the nominal rate scaled
// by AUDIOLINK_CLOCK_PPM.
struct Pace {
  Clock* clock;
  int64_t startNs;
  double samplesPerNs;
};

Pace StartPace(Clock* clock) {
  const char* text = std::getenv("AUDIOLINK_CLOCK_PPM");
  double ppm = 0;
  if (ParseClockPpm(text, &ppm) == PpmVerdict::kInvalid) {
    Log("AUDIOLINK_CLOCK_PPM '%s' is not a number within +-%.0f; the clock runs true", text,
        kMaxClockPpm);
  }
  return {clock, clock->NowNs(), kSampleRate * (1 + ppm / 1e6) / 1e9};
}

int64_t DueNs(const Pace& pace, int64_t position) {
  return pace.startNs + static_cast<int64_t>(static_cast<double>(position) / pace.samplesPerNs);
}

int64_t PositionAt(const Pace& pace, int64_t nowNs) {
  return static_cast<int64_t>(static_cast<double>(nowNs - pace.startNs) * pace.samplesPerNs);
}

class ClockedCapture final : public CaptureDevice {
 public:
  ClockedCapture(std::unique_ptr<WavSource> file, Clock* clock)
      : file_(std::move(file)),
        channels_(file_ != nullptr ? file_->Channels() : 1),
        pace_(StartPace(clock)) {}
  int Read(int16_t* samples, int count) override {
    // A frame is there once its last sample has been "captured".
    const int64_t complete = PositionAt(pace_, pace_.clock->NowNs()) - count;
    if (complete > position_ + count) Skip(complete - position_);
    resumed_ = false;
    pace_.clock->SleepUntilNs(DueNs(pace_, position_ + count));
    Fill(samples, count);
    position_ += count;
    return count;
  }
  int64_t TakeLostSamples() override {
    const int64_t lost = lost_;
    lost_ = 0;
    return lost;
  }
  void Pause() override {}
  // Time stopped is skipped at the next read too, but it is not lost: the
  // caller moves its stream on by the time it was stopped.
  void Resume() override { resumed_ = true; }
  int64_t StartNs() const override { return pace_.startNs; }

 private:
  void Skip(int64_t samples) {
    if (file_ != nullptr && !ended_) {
      if (!file_->Seek(position_ + samples)) ended_ = true;
    }
    position_ += samples;
    if (!resumed_) lost_ += samples;
  }
  void Fill(int16_t* samples, int count) {
    std::fill(samples, samples + count, int16_t{0});
    if (file_ == nullptr || ended_) return;
    buffer_.resize(static_cast<size_t>(count) * channels_);
    const int64_t got = file_->ReadFrames(buffer_.data(), count);
    if (got < count) ended_ = true;
    for (int64_t i = 0; i < got; ++i) {
      int sum = 0;
      for (int c = 0; c < channels_; ++c) sum += buffer_[i * channels_ + c];
      samples[i] = static_cast<int16_t>(sum / channels_);
    }
  }

  std::unique_ptr<WavSource> file_;
  int channels_;
  bool ended_ = false;
  bool resumed_ = false;
  Pace pace_;
  int64_t position_ = 0;
  int64_t lost_ = 0;
  std::vector<int16_t> buffer_;
};

class ClockedPlayback final : public PlaybackDevice {
 public:
  ClockedPlayback(std::unique_ptr<WavSink> file, Clock* clock)
      : file_(std::move(file)), pace_(StartPace(clock)) {}
  ~ClockedPlayback() override { CatchUp(PositionAt(pace_, pace_.clock->NowNs())); }
  int WaitReady(int count) override {
    // More than a frame behind (stopped, or starved of the CPU): the time
    // passed is heard as silence.
    const int64_t now = PositionAt(pace_, pace_.clock->NowNs());
    if (now > position_ + count) CatchUp(now);
    pace_.clock->SleepUntilNs(DueNs(pace_, position_));
    return 1;
  }
  void Write(const int16_t* samples, int count) override {
    if (file_ != nullptr) file_->Write(samples, count);
    position_ += count;
  }
  void Pause() override {}
  void Resume() override {}
  int64_t HeardAtNs() const override { return DueNs(pace_, position_); }
  int64_t StartNs() const override { return pace_.startNs; }
  Pacing PacedBy() const override { return Pacing::kWrites; }

 private:
  void CatchUp(int64_t position) {
    static const int16_t silence[960] = {};
    while (position_ < position) {
      const int64_t count = std::min<int64_t>(position - position_, 960);
      Write(silence, static_cast<int>(count));
    }
  }

  std::unique_ptr<WavSink> file_;
  Pace pace_;
  int64_t position_ = 0;
};

}  // namespace

CaptureDevice* OpenClockedCapture(const std::string& path, int /*frameSamples*/, Clock* clock) {
  std::unique_ptr<WavSource> file;
  if (!path.empty()) {
    file = OpenWavSource(path);
    if (file == nullptr) return nullptr;
  }
  return new ClockedCapture(std::move(file), clock);
}

PlaybackDevice* OpenClockedPlayback(const std::string& path, int /*frameSamples*/, Clock* clock) {
  std::unique_ptr<WavSink> file;
  if (!path.empty()) {
    file = OpenWavSink(path);
    if (file == nullptr) return nullptr;
  }
  return new ClockedPlayback(std::move(file), clock);
}

}  // namespace audiolink
