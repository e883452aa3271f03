// ALSA capture and playback, 48 kHz mono 16-bit, waited on for at most
// 100 ms at a time, with xrun recovery. ALSA's own error messages go to our log, never to stderr.
#include <alsa/asoundlib.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "clock.h"
#include "devices/audio_device.h"
#include "log.h"
#include "options.h"

namespace audiolink {
namespace {

void QuietAlsaError(const char* file, int line, const char* function, int error, const char* format,
                    ...) {
  if (DeviceNotesMuted()) return;
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  Log("alsa %s:%d %s: %s (%d)", file, line, function, text, error);
}

void SilenceAlsa() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(QuietAlsaError); });
}

// The device's period is the link's frame (or a whole fraction of it), so
// that the device wakes the threads once a frame with a whole frame to read
// or room for one. A period that does not fit the frame hands capture over
// unevenly: ALSA's pulse plugin, asked only for a latency, makes its period
// a quarter of it (15 ms for 60), and frames left 15, 15, 30 ms apart; the
// far end read that as 13 ms of jitter and paid for it in latency and in
// frames concealed and dropped. Playback holds two frames, all of it
// latency: one playing, one written. Capture holds three: a frame is read
// as soon as it is there, so the rest only gives a stall room.
constexpr int kPlaybackFrames = 2;
constexpr int kCaptureFrames = 3;
// Periods tried, of frame / 1 up to frame / kMaxPeriodParts: the pulse
// plugin wants three periods or more, so two frames are four half frames.
constexpr int kMaxPeriodParts = 4;

struct PcmClose {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmClose>;

// What the device granted, in samples.
struct PcmShape {
  snd_pcm_uframes_t period = 0;
  snd_pcm_uframes_t buffer = 0;
};

// 48 kHz mono 16-bit, resampled by ALSA if the device needs it.
bool SetFormat(snd_pcm_t* pcm, snd_pcm_hw_params_t* hw) {
  return snd_pcm_hw_params_any(pcm, hw) >= 0 &&
         snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) >= 0 &&
         snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
         snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16) >= 0 &&
         snd_pcm_hw_params_set_channels(pcm, hw, 1) >= 0 &&
         snd_pcm_hw_params_set_rate(pcm, hw, kSampleRate, 0) >= 0;
}

// A buffer of `frames` frames in whole periods of the frame or the largest
// whole fraction of it the device takes; a device that takes none of them
// gets the nearest it has, and one that refuses even that its own choice.
bool SetHardware(snd_pcm_t* pcm, int frameSamples, int frames, PcmShape* shape) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  if (!SetFormat(pcm, hw)) return false;
  // Each may refuse; what it leaves open decides then.
  snd_pcm_hw_params_set_periods_integer(pcm, hw);
  snd_pcm_uframes_t buffer =
      static_cast<snd_pcm_uframes_t>(frameSamples) * static_cast<snd_pcm_uframes_t>(frames);
  snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer);
  snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(frameSamples);
  for (int parts = 1; parts <= kMaxPeriodParts; ++parts) {
    const auto part = static_cast<snd_pcm_uframes_t>(frameSamples / parts);
    if (frameSamples % parts == 0 && snd_pcm_hw_params_test_period_size(pcm, hw, part, 0) == 0) {
      period = part;
      break;
    }
  }
  int direction = 0;
  snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &direction);
  if (snd_pcm_hw_params(pcm, hw) < 0) {
    if (!DeviceNotesMuted()) {
      Log("alsa: no buffer of %d frames of %d samples; the device's own", frames, frameSamples);
    }
    if (!SetFormat(pcm, hw) || snd_pcm_hw_params(pcm, hw) < 0) return false;
  }
  snd_pcm_hw_params_get_period_size(hw, &shape->period, &direction);
  snd_pcm_hw_params_get_buffer_size(hw, &shape->buffer);
  return true;
}

// Wakes a waiter when a frame can be read or written; playback starts with
// the first frame written (the silence Prime writes), capture when started.
void SetSoftware(snd_pcm_t* pcm, snd_pcm_stream_t stream, int frameSamples, const PcmShape& shape) {
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_uframes_t frame = static_cast<snd_pcm_uframes_t>(frameSamples);
  if (frame > shape.buffer) frame = shape.buffer;
  const snd_pcm_uframes_t start = stream == SND_PCM_STREAM_PLAYBACK ? frame : shape.buffer;
  const bool set = snd_pcm_sw_params_current(pcm, sw) >= 0 &&
                   snd_pcm_sw_params_set_avail_min(pcm, sw, frame) >= 0 &&
                   snd_pcm_sw_params_set_start_threshold(pcm, sw, start) >= 0 &&
                   snd_pcm_sw_params(pcm, sw) >= 0;
  if (!set && !DeviceNotesMuted()) Log("alsa: the device keeps its own wake-up and start points");
}

Pcm OpenPcm(const std::string& name, snd_pcm_stream_t stream, int frameSamples) {
  SilenceAlsa();
  snd_pcm_t* opened = nullptr;
  // Capture is non-blocking: its every wait is snd_pcm_wait's, bounded, and
  // a read never waits on its own (ALSA's pulse plugin would, for ever, on
  // a sound server that went away). Playback blocks: it writes only what
  // there is room for, and the pulse plugin, non-blocking, refuses writes
  // now and then and the playout runs dry.
  const bool playback = stream == SND_PCM_STREAM_PLAYBACK;
  if (snd_pcm_open(&opened, name.c_str(), stream, playback ? 0 : SND_PCM_NONBLOCK) < 0) {
    return nullptr;
  }
  Pcm pcm(opened);
  PcmShape shape;
  if (!SetHardware(pcm.get(), frameSamples, playback ? kPlaybackFrames : kCaptureFrames, &shape)) {
    return nullptr;
  }
  SetSoftware(pcm.get(), stream, frameSamples, shape);
  if (!DeviceNotesMuted())
    Log("alsa %s '%s': period %lu samples, buffer %lu (frame %d)",
        playback ? "playback" : "capture", name.c_str(), static_cast<unsigned long>(shape.period),
        static_cast<unsigned long>(shape.buffer), frameSamples);
  return pcm;
}

// Waits for the device; true when it is ready. Recovers from xruns, and
// counts them in *xruns; what it cannot recover from goes into *failed
// (ALSA's negative error code).
bool WaitPcm(snd_pcm_t* pcm, int* failed, int64_t* xruns) {
  const int ready = snd_pcm_wait(pcm, 100);
  if (ready > 0) return true;
  if (ready < 0) {
    if (snd_pcm_recover(pcm, ready, 1) < 0) {
      *failed = ready;
    } else {
      ++*xruns;
    }
  }
  return false;
}

// An xrun is logged the first time and then every kXrunLogEvery-th, so a
// device that keeps running dry cannot flood the log; the stats count all.
constexpr int64_t kXrunLogEvery = 100;

void LogXrun(const char* what, int64_t total) {
  if (total == 1 || total % kXrunLogEvery == 0)
    Log("alsa %s (%lld so far)", what, static_cast<long long>(total));
}

// ALSA's pulse plugin wakes a waiter at each of its periods (half a frame)
// whatever wake-up point was asked for; a frame read or written then finds
// too little, and a blocking write spins inside until it fits (half a core,
// measured). So the rest of a frame's wait is slept: true once a frame fits
// (or the device can no longer say), false after kMaxNaps naps of at most
// kMaxNapNs each.
constexpr int kMaxNaps = 10;
constexpr int64_t kMaxNapNs = 10000000;

bool NapUntilFrame(snd_pcm_t* pcm, int count) {
  for (int naps = 0; naps < kMaxNaps; ++naps) {
    const snd_pcm_sframes_t there = snd_pcm_avail_update(pcm);
    if (there < 0 || there >= count) return true;
    const int64_t shortNs = (count - there) * int64_t{1000000000} / kSampleRate;
    timespec nap{0, static_cast<long>(std::min<int64_t>(shortNs, kMaxNapNs))};
    while (nanosleep(&nap, &nap) != 0 && errno == EINTR) {
    }
  }
  return false;
}

class AlsaCapture final : public CaptureDevice {
 public:
  explicit AlsaCapture(Pcm pcm) : pcm_(std::move(pcm)) { snd_pcm_start(pcm_.get()); }
  int Read(int16_t* samples, int count) override {
    int failed = 0;
    if (!WaitPcm(pcm_.get(), &failed, &overruns_)) {
      if (failed < 0) return failed;
      // Recovered from an overrun: prepared, and a capture device runs
      // again only when started (its wait never ends otherwise).
      if (snd_pcm_state(pcm_.get()) != SND_PCM_STATE_RUNNING) {
        overran_ = true;
        snd_pcm_start(pcm_.get());
      }
      Counted();
      return 0;
    }
    // Non-blocking, a read of less than is there would cut the frame.
    if (!NapUntilFrame(pcm_.get(), count)) return 0;
    const snd_pcm_sframes_t got =
        snd_pcm_readi(pcm_.get(), samples, static_cast<snd_pcm_uframes_t>(count));
    if (got == count) {
      CountOverrun(count);
      return count;
    }
    if (got == -EAGAIN) return 0;  // woken without a whole frame there
    if (got < 0 && snd_pcm_recover(pcm_.get(), static_cast<int>(got), 1) < 0) {
      return static_cast<int>(got);
    }
    if (got < 0) {
      overran_ = true;
      ++overruns_;
      Counted();
      snd_pcm_start(pcm_.get());
    }
    return 0;
  }
  int64_t TakeOverruns() override {
    const int64_t overruns = overruns_ - taken_;
    taken_ = overruns_;
    return overruns;
  }
  int64_t TakeLostSamples() override {
    const int64_t lost = lost_;
    lost_ = 0;
    return lost;
  }
  void Pause() override { snd_pcm_drop(pcm_.get()); }
  void Resume() override {
    snd_pcm_prepare(pcm_.get());
    snd_pcm_start(pcm_.get());
    lastReadNs_ = 0;  // time stopped is not lost audio
    overran_ = false;
  }
  int64_t StartNs() const override { return 0; }

 private:
  // An overrun's recovery throws away what the device held and what came
  // meanwhile; ALSA does not say how much, so the time since the last good
  // read, less the frame now read, stands for it.
  void CountOverrun(int count) {
    const int64_t now = MonotonicNs();
    if (overran_ && lastReadNs_ != 0) {
      const int64_t gap = (now - lastReadNs_) / 1000 * kSampleRate / 1000000 - count;
      if (gap > 0) lost_ += gap;
    }
    overran_ = false;
    lastReadNs_ = now;
  }

  // Logs the overruns counted since the last look.
  void Counted() {
    for (; logged_ < overruns_; ++logged_) LogXrun("capture overrun", logged_ + 1);
  }

  Pcm pcm_;
  bool overran_ = false;
  int64_t lastReadNs_ = 0;
  int64_t lost_ = 0;
  int64_t overruns_ = 0;  // all since open; taken_ of them handed out, logged_ logged
  int64_t taken_ = 0;
  int64_t logged_ = 0;
};

class AlsaPlayback final : public PlaybackDevice {
 public:
  AlsaPlayback(Pcm pcm, int frameSamples) : pcm_(std::move(pcm)), silence_(frameSamples) {
    Prime();
  }
  int WaitReady(int count) override {
    int failed = 0;
    const bool ready = WaitPcm(pcm_.get(), &failed, &underruns_);
    Counted();
    if (!ready) return failed;
    return NapUntilFrame(pcm_.get(), count) ? 1 : 0;
  }
  void Write(const int16_t* samples, int count) override {
    snd_pcm_sframes_t written =
        snd_pcm_writei(pcm_.get(), samples, static_cast<snd_pcm_uframes_t>(count));
    if (written < 0 && snd_pcm_recover(pcm_.get(), static_cast<int>(written), 1) == 0) {
      ++underruns_;
      Counted();
      // The frame first: it is heard at once, as HeardAtNs said of a device
      // that ran dry; the silence behind it keeps a frame ahead again.
      snd_pcm_writei(pcm_.get(), samples, static_cast<snd_pcm_uframes_t>(count));
      Prime();
    }
  }
  int64_t TakeUnderruns() override {
    const int64_t underruns = underruns_ - taken_;
    taken_ = underruns_;
    return underruns;
  }
  void Pause() override { snd_pcm_drop(pcm_.get()); }
  void Resume() override {
    snd_pcm_prepare(pcm_.get());
    Prime();
  }
  int64_t HeardAtNs() const override {
    snd_pcm_sframes_t frames = 0;
    if (snd_pcm_delay(pcm_.get(), &frames) < 0 || frames < 0) frames = 0;
    return MonotonicNs() + frames * int64_t{1000000000} / kSampleRate;
  }
  int64_t StartNs() const override { return 0; }

 private:
  // One frame of silence ahead, so the first real frame does not underrun.
  void Prime() {
    snd_pcm_writei(pcm_.get(), silence_.data(), static_cast<snd_pcm_uframes_t>(silence_.size()));
  }

  void Counted() {
    for (; logged_ < underruns_; ++logged_) LogXrun("playback underrun", logged_ + 1);
  }

  Pcm pcm_;
  std::vector<int16_t> silence_;
  int64_t underruns_ = 0;  // all since open; taken_ of them handed out, logged_ logged
  int64_t taken_ = 0;
  int64_t logged_ = 0;
};

}  // namespace

CaptureDevice* OpenAlsaCapture(const std::string& name, int frameSamples) {
  Pcm pcm = OpenPcm(name, SND_PCM_STREAM_CAPTURE, frameSamples);
  return pcm != nullptr ? new AlsaCapture(std::move(pcm)) : nullptr;
}

PlaybackDevice* OpenAlsaPlayback(const std::string& name, int frameSamples) {
  Pcm pcm = OpenPcm(name, SND_PCM_STREAM_PLAYBACK, frameSamples);
  return pcm != nullptr ? new AlsaPlayback(std::move(pcm), frameSamples) : nullptr;
}

std::vector<AlsaDevice> AlsaDevices(bool capture) {
  SilenceAlsa();
  std::vector<AlsaDevice> devices;
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0) return devices;
  // Bounded: ALSA's configuration is input too.
  for (void** hint = hints; *hint != nullptr && devices.size() < 1000; ++hint) {
    char* name = snd_device_name_get_hint(*hint, "NAME");
    char* direction = snd_device_name_get_hint(*hint, "IOID");
    char* description = snd_device_name_get_hint(*hint, "DESC");
    // No IOID means both directions.
    const bool fits =
        direction == nullptr || std::strcmp(direction, capture ? "Input" : "Output") == 0;
    if (name != nullptr && fits) {
      AlsaDevice device{name, description != nullptr ? description : ""};
      for (size_t at = device.description.find('\n'); at != std::string::npos;
           at = device.description.find('\n', at)) {
        device.description.replace(at, 1, " / ");
      }
      devices.push_back(std::move(device));
    }
    std::free(name);
    std::free(direction);
    std::free(description);
  }
  snd_device_name_free_hint(hints);
  return devices;
}

std::string AlsaDeviceName(int32_t index, bool capture) {
  if (index < 0) return std::string();
  const std::vector<AlsaDevice> devices = AlsaDevices(capture);
  return static_cast<size_t>(index) < devices.size() ? devices[static_cast<size_t>(index)].name
                                                     : std::string();
}

int AlsaCardCount() {
  int count = 0;
  for (int card = -1; snd_card_next(&card) == 0 && card >= 0 && count < 64;) ++count;
  return count;
}

}  // namespace audiolink
