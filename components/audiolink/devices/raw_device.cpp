// raw:PATH capture and playback on the platform's byte pipes; the
// decisions are in raw_framing.cpp.
#include "devices/raw_device.h"

#include <algorithm>
#include <utility>

#include "devices/raw_framing.h"
#include "log.h"
#include "options.h"
#include "platform/byte_pipe.h"
#include "platform/error_text.h"

namespace audiolink {
namespace {

constexpr int64_t kWaitNs = 100000000;      // the longest a call waits
constexpr int64_t kRetryNs = 10000000;      // between looks at a file's end
constexpr size_t kStaleBytesMax = 1 << 20;  // read away at a resume, at most

class RawCapture final : public CaptureDevice {
 public:
  RawCapture(const std::string& path, PipeHandle pipe, Clock* clock)
      : path_(path), pipe_(std::move(pipe)), regular_(IsRegularFile(pipe_)), clock_(clock) {}
  int Read(int16_t* samples, int count) override {
    if (count < 1 || count > SampleAssembly::kMaxFrame) return -1;
    const int64_t deadline = clock_->NowNs() + kWaitNs;
    for (;;) {
      const Fill fill = FillFrame(count);
      if (fill == Fill::kFailed) return -1;
      if (fill == Fill::kComplete) return Deliver(samples, count);
      const int64_t now = clock_->NowNs();
      if (now >= deadline) return 0;
      WaitForBytes(std::min(deadline, now + (fill == Fill::kAtEnd ? kRetryNs : kWaitNs)));
    }
  }
  int64_t TakeLostSamples() override {
    const int64_t lost = lost_;
    lost_ = 0;
    return lost;
  }
  void Pause() override {}
  // What the writer wrote while TX was stopped is stale, as a microphone's
  // sound meanwhile is: it is read away (without waiting) and the stream
  // starts afresh; the caller moves the stream on by the time stopped.
  void Resume() override {
    uint8_t scrap[4096];
    for (size_t total = 0; pipe_.valid() && total < kStaleBytesMax; total += sizeof scrap) {
      const PipeResult got = ReadPipe(pipe_, scrap, sizeof scrap);
      if (got.status != PipeStatus::kDone || got.bytes == 0) break;
    }
    assembly_.filled = 0;
    assembly_.halfPending = false;
    used_ = size_ = 0;
    timeline_ = CaptureTimeline{};
  }
  int64_t StartNs() const override { return 0; }
  const RawCaptureCounts& counts() const { return counts_; }

 private:
  enum class Fill { kComplete, kWaiting, kAtEnd, kFailed };

  Fill FillFrame(int count) {
    if (!pipe_.valid() && !Reopen()) return Fill::kAtEnd;
    while (assembly_.filled < count) {
      if (used_ < size_) {
        used_ += AssembleBytes(&assembly_, count, bytes_ + used_, size_ - used_);
        continue;
      }
      const PipeResult got = ReadPipe(pipe_, bytes_, sizeof bytes_);
      switch (got.status) {
        case PipeStatus::kDone:
          ended_ = false;
          endSinceNs_ = 0;
          used_ = 0;
          size_ = got.bytes;
          continue;
        case PipeStatus::kWouldBlock:
          return Fill::kWaiting;
        case PipeStatus::kNoPeer:
          return WriterEnded(count);
        case PipeStatus::kFailed:
          break;
      }
      Log("raw capture '%s' cannot be read: %s", path_.c_str(), SystemErrorText(got.code).c_str());
      return Fill::kFailed;
    }
    return Fill::kComplete;
  }

  Fill WriterEnded(int count) {
    // A regular file's end may only be where its writer has got to: it is
    // the writer's end once nothing has come for a while.
    if (regular_) {
      const int64_t now = clock_->NowNs();
      if (endSinceNs_ == 0) endSinceNs_ = now;
      if (now - endSinceNs_ < kRawGapNs) return Fill::kAtEnd;
    }
    if (!ended_) {
      ++counts_.writerEnds;
      Log("raw capture '%s': the writer stopped; TX sends nothing until it resumes", path_.c_str());
    }
    ended_ = true;
    const bool tail = FinishAtEnd(&assembly_, count, &counts_.droppedBytes);
    // A FIFO or pipe whose writer left reports its end at once, for ever:
    // a fresh descriptor waits for the next writer instead.
    if (!regular_) {
      pipe_.reset();
      Reopen();
    }
    if (tail) return Fill::kComplete;
    return pipe_.valid() && !regular_ ? Fill::kWaiting : Fill::kAtEnd;
  }

  bool Reopen() {
    if (OpenPipe(path_.c_str(), PipeOpen::kRead, &pipe_).status != PipeStatus::kDone) return false;
    regular_ = IsRegularFile(pipe_);
    return true;
  }

  // A FIFO or pipe is polled (a fresh descriptor waits for the next
  // writer's bytes); a regular file at its end, or a path that cannot be
  // opened just now, is looked at again a little later.
  void WaitForBytes(int64_t until) {
    const int64_t left = until - clock_->NowNs();
    if (left <= 0) return;
    if (pipe_.valid() && !regular_) {
      WaitPipeReadable(pipe_, left);
      return;
    }
    clock_->SleepUntilNs(until);
  }

  int Deliver(int16_t* samples, int count) {
    std::copy(assembly_.frame, assembly_.frame + count, samples);
    assembly_.filled = 0;
    position_ += count;
    lost_ += CaptureGapSamples(&timeline_, position_, clock_->NowNs());
    return count;
  }

  std::string path_;
  PipeHandle pipe_;
  bool regular_;
  bool ended_ = true;       // no writer's bytes since the last end (or yet)
  int64_t endSinceNs_ = 0;  // a regular file: when its end was first met
  Clock* clock_;
  SampleAssembly assembly_;
  uint8_t bytes_[4096];
  size_t used_ = 0, size_ = 0;
  CaptureTimeline timeline_;
  int64_t position_ = 0;
  int64_t lost_ = 0;
  RawCaptureCounts counts_;
};

class RawPlayback final : public PlaybackDevice {
 public:
  RawPlayback(const std::string& path, PipeHandle pipe, Clock* clock)
      : path_(path), pipe_(std::move(pipe)), clock_(clock) {}
  int WaitReady(int count) override {
    // Appending: a regular file that failed keeps what it had.
    if (!pipe_.valid()) OpenPipe(path_.c_str(), PipeOpen::kWriteOn, &pipe_);
    const int64_t now = clock_->NowNs();
    if (!scheduled_) Rebase(now);
    const int64_t due = baseNs_ + SamplesNs(written_);
    switch (ClassifySlot(due, now, SamplesNs(count))) {
      case PlayoutSlot::kWait:
        clock_->SleepUntilNs(std::min(due, now + kWaitNs));
        return clock_->NowNs() >= due ? 1 : 0;
      case PlayoutSlot::kSkipAhead:
        counts_.skippedSamples += (now - due) * kSampleRate / 1000000000;
        Rebase(now);
        return 1;
      case PlayoutSlot::kOnTime:
        return 1;
    }
    return 1;
  }
  void Write(const int16_t* samples, int count) override {
    written_ += count;
    if (!pipe_.valid()) {
      Drop(count, "nobody reads");
      return;
    }
    // The byte a partial write left of its last sample goes first.
    uint8_t bytes[1 + 2 * SampleAssembly::kMaxFrame];
    const int n = std::min(count, SampleAssembly::kMaxFrame);
    size_t size = 0;
    if (halfPending_) bytes[size++] = half_;
    const size_t head = size;
    for (int i = 0; i < n; ++i) {
      const uint16_t bits = static_cast<uint16_t>(samples[i]);
      bytes[size++] = static_cast<uint8_t>(bits & 0xff);
      bytes[size++] = static_cast<uint8_t>(bits >> 8);
    }
    const PipeResult done = WritePipe(pipe_, bytes, size);
    switch (ClassifyWrite(done, size)) {
      case WriteOutcome::kWhole:
        halfPending_ = false;
        dropping_ = false;
        return;
      case WriteOutcome::kPartial: {
        const size_t into = done.bytes;
        halfPending_ = into > head && (into - head) % 2 == 1;
        if (halfPending_) half_ = bytes[into];
        // Whole samples not taken; a pending byte is not among them.
        Drop(static_cast<int>((size - into) / 2), "the reader is behind");
        return;
      }
      case WriteOutcome::kFull:
        Drop(n, "the reader is behind");
        return;
      case WriteOutcome::kReaderGone:
        ++counts_.readerEnds;
        Log("raw playback '%s': the reader went away", path_.c_str());
        break;
      case WriteOutcome::kFailed:
        Log("raw playback '%s' cannot be written: %s", path_.c_str(),
            SystemErrorText(done.code).c_str());
        break;
    }
    // A new reader starts at a sample's beginning.
    pipe_.reset();
    halfPending_ = false;
    Drop(n, "nobody reads");
  }
  void Pause() override {}
  // The time stopped is not written: a reader hears a gap, not a backlog.
  void Resume() override { scheduled_ = false; }
  int64_t HeardAtNs() const override {
    const size_t queued = PipeBytesPending(pipe_);
    return clock_->NowNs() + SamplesNs(static_cast<int64_t>(queued / 2));
  }
  int64_t StartNs() const override { return 0; }
  Pacing PacedBy() const override { return Pacing::kWrites; }
  const RawPlaybackCounts& counts() const { return counts_; }

 private:
  static int64_t SamplesNs(int64_t samples) { return samples * 1000000000 / kSampleRate; }
  void Rebase(int64_t now) {
    scheduled_ = true;
    baseNs_ = now;
    written_ = 0;
  }
  void Drop(int samples, const char* why) {
    counts_.droppedSamples += samples;
    if (!dropping_) Log("raw playback '%s': frames dropped, %s", path_.c_str(), why);
    dropping_ = true;
  }

  std::string path_;
  PipeHandle pipe_;
  Clock* clock_;
  bool scheduled_ = false;
  int64_t baseNs_ = 0;
  int64_t written_ = 0;  // samples since baseNs_
  bool halfPending_ = false;
  uint8_t half_ = 0;
  bool dropping_ = false;
  RawPlaybackCounts counts_;
};

}  // namespace

CaptureDevice* OpenRawCapture(const std::string& path, int frameSamples, Clock* clock) {
  if (path.empty() || frameSamples < 1 || frameSamples > SampleAssembly::kMaxFrame) return nullptr;
  PipeHandle pipe;
  if (OpenPipe(path.c_str(), PipeOpen::kRead, &pipe).status != PipeStatus::kDone) return nullptr;
  return new RawCapture(path, std::move(pipe), clock);
}

PlaybackDevice* OpenRawPlayback(const std::string& path, int frameSamples, Clock* clock) {
  if (path.empty() || frameSamples < 1 || frameSamples > SampleAssembly::kMaxFrame) return nullptr;
  PipeHandle pipe;
  const PipeResult opened = OpenPipe(path.c_str(), PipeOpen::kWriteAfresh, &pipe);
  // A FIFO nobody reads yet: opened again at each frame until somebody does.
  if (opened.status != PipeStatus::kDone && opened.status != PipeStatus::kNoPeer) return nullptr;
  return new RawPlayback(path, std::move(pipe), clock);
}

bool ReadRawCaptureCounts(const CaptureDevice* device, RawCaptureCounts* out) {
  const auto* raw = dynamic_cast<const RawCapture*>(device);
  if (raw == nullptr) return false;
  *out = raw->counts();
  return true;
}

bool ReadRawPlaybackCounts(const PlaybackDevice* device, RawPlaybackCounts* out) {
  const auto* raw = dynamic_cast<const RawPlayback*>(device);
  if (raw == nullptr) return false;
  *out = raw->counts();
  return true;
}

}  // namespace audiolink
