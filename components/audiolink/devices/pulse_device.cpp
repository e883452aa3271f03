// Capture and playback as a native client of a PulseAudio server (or
// PipeWire's pulse server), 48 kHz mono 16-bit, with the server asked for a
// frame of latency each way. ALSA's pulse plugin between us and the server
// sizes the server's buffers from ALSA's, and keeps its own on top.
//
// Each device has a main loop of its own, run only by the thread using the
// device (the caller's at open, pause and resume; the audio thread's in
// Read, WaitReady and Write), so no lock is needed and every wait is
// bounded by the timeout handed to the loop's poll.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "devices/audio_device.h"
#include "devices/pulse_handles.h"
#include "log.h"
#include "options.h"

namespace audiolink {
namespace {

constexpr int kOpenTimeoutMs = 2000;
constexpr int kWaitMs = 100;  // Read and WaitReady, as the devices' contract says
// Playback: the server's target fill is two frames, asked for half a frame
// at a time, so a frame is written once the fill is down to a frame. Round a
// loop through a null sink's monitor (one end captures it, the other plays
// into it): 69-79 ms through PulseAudio and 71-72 through PipeWire's pulse
// server, against 79-92 and 90-96 through ALSA's pulse plugin. A frame and
// a half took 59-66 ms through PulseAudio but starved PipeWire's, which
// counts less room than that leaves. Playback starts again after an
// underrun as soon as one frame is there. Capture: a frame at a time; the
// server keeps at most kCaptureFrames for us before it drops the oldest, so
// a stall costs sound, not latency.
constexpr int kPlaybackHalfFrames = 4;
constexpr int kRequestHalfFrames = 1;
constexpr int kCaptureFrames = 3;
constexpr size_t kMaxNameLength = 255;

// One connection's parts, released stream first, loop last (members are
// destroyed in reverse order).
struct Connection {
  PulseLoop loop;
  PulseContext context;
  PulseStream stream;
};

// Runs the loop once, waiting at most timeoutMs for something to happen.
bool Iterate(pa_mainloop* loop, int timeoutMs) {
  if (pa_mainloop_prepare(loop, timeoutMs * 1000) < 0) return false;
  if (pa_mainloop_poll(loop) < 0) return false;
  return pa_mainloop_dispatch(loop) >= 0;
}

// Whatever has been queued (a write, a cork) goes out now; never waits.
void Flush(pa_mainloop* loop) {
  Iterate(loop, 0);
}

void Release(pa_operation* operation) {
  if (operation != nullptr) pa_operation_unref(operation);
}

bool ContextUsable(pa_context* context) {
  return PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
}

bool StreamUsable(const Connection& connection) {
  return ContextUsable(connection.context.get()) &&
         PA_STREAM_IS_GOOD(pa_stream_get_state(connection.stream.get()));
}

const char* Why(const Connection& connection) {
  return pa_strerror(pa_context_errno(connection.context.get()));
}

// A stream that failed, as the devices' contract has it: an errno value,
// negated (the server gone, or the device gone from it).
int Failed(const Connection& connection, const char* role) {
  Log("pulse %s: the stream ended: %s", role, Why(connection));
  return ContextUsable(connection.context.get()) ? -ENODEV : -ECONNRESET;
}

// The first and every 100th, so that a device that keeps running dry does
// not flood the log.
void LogXrun(const char* what, int64_t total) {
  if (total == 1 || total % 100 == 0) {
    Log("pulse %s (%lld in all)", what, static_cast<long long>(total));
  }
}

// Until ready() or a failure, within kOpenTimeoutMs.
template <typename Ready>
bool AwaitReady(const Connection& connection, Ready ready) {
  const int64_t deadline = MonotonicNs() + int64_t{kOpenTimeoutMs} * 1000000;
  while (!ready()) {
    const int64_t left = (deadline - MonotonicNs()) / 1000000;
    if (left <= 0 || !Iterate(connection.loop.get(), static_cast<int>(left))) return false;
    if (!ContextUsable(connection.context.get())) return false;
    if (connection.stream != nullptr &&
        !PA_STREAM_IS_GOOD(pa_stream_get_state(connection.stream.get()))) {
      return false;
    }
  }
  return true;
}

// The server's device a name stands for: "pulse" its default (empty),
// "pulse:NAME" that sink or source. False when the name is not ours or NAME
// is not one a server could have.
bool ServerDevice(const std::string& name, std::string* device) {
  if (name == "pulse") {
    device->clear();
    return true;
  }
  if (name.rfind("pulse:", 0) != 0) return false;
  *device = name.substr(6);
  if (device->empty() || device->size() > kMaxNameLength) return false;
  // The characters the server allows in its devices' names.
  return std::all_of(device->begin(), device->end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

// Connects to the server the environment names (never starting one) and
// makes a stream of our format; null with the reason logged.
bool Connect(const char* role, Connection* connection) {
  connection->loop.reset(pa_mainloop_new());
  if (connection->loop == nullptr) return false;
  connection->context.reset(pa_context_new(pa_mainloop_get_api(connection->loop.get()), "linkctl"));
  if (connection->context == nullptr) return false;
  if (pa_context_connect(connection->context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      !AwaitReady(*connection, [&] {
        return pa_context_get_state(connection->context.get()) == PA_CONTEXT_READY;
      })) {
    Log("pulse %s: no server: %s", role, Why(*connection));
    return false;
  }
  const pa_sample_spec format = {PA_SAMPLE_S16LE, static_cast<uint32_t>(kSampleRate), 1};
  connection->stream.reset(pa_stream_new(connection->context.get(), role, &format, nullptr));
  return connection->stream != nullptr;
}

bool AwaitStream(const Connection& connection, const char* role, const std::string& device) {
  if (AwaitReady(connection,
                 [&] { return pa_stream_get_state(connection.stream.get()) == PA_STREAM_READY; })) {
    return true;
  }
  Log("pulse %s '%s': %s", role, device.c_str(), Why(connection));
  return false;
}

void LogGranted(const Connection& connection, const char* role, const std::string& device) {
  const pa_buffer_attr* granted = pa_stream_get_buffer_attr(connection.stream.get());
  const char* name = pa_stream_get_device_name(connection.stream.get());
  if (granted == nullptr) return;
  Log("pulse %s '%s': target %u bytes, request %u, fragment %u, limit %u", role,
      name != nullptr ? name : device.c_str(), granted->tlength, granted->minreq, granted->fragsize,
      granted->maxlength);
}

// A stream of a named device is not moved elsewhere when its device goes
// (the server would, and never move it back): it ends, and the direction
// reopens the device by its name when it returns.
pa_stream_flags_t FlagsFor(const std::string& device) {
  unsigned flags =
      PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING;
  if (!device.empty()) flags |= PA_STREAM_DONT_MOVE;
  return static_cast<pa_stream_flags_t>(flags);
}

class PulseCapture final : public CaptureDevice {
 public:
  PulseCapture(Connection connection, int frameSamples)
      : connection_(std::move(connection)),
        capacitySamples_(int64_t{frameSamples} * kCaptureFrames) {}

  int Read(int16_t* samples, int count) override {
    if (count <= 0) return 0;
    if (pending_.size() != static_cast<size_t>(count)) {
      pending_.assign(static_cast<size_t>(count), 0);
      held_ = 0;
    }
    const int64_t deadline = MonotonicNs() + int64_t{kWaitMs} * 1000000;
    while (held_ < count) {
      if (!StreamUsable(connection_)) return Failed(connection_, "capture");
      if (Take()) continue;
      const int64_t left = (deadline - MonotonicNs()) / 1000000;
      if (left <= 0) return 0;
      if (!Iterate(connection_.loop.get(), static_cast<int>(left))) return -EIO;
    }
    std::memcpy(samples, pending_.data(), pending_.size() * 2);
    held_ = 0;
    CountLost(count);
    return count;
  }
  int64_t TakeLostSamples() override {
    const int64_t lost = lost_;
    lost_ = 0;
    return lost;
  }
  int64_t TakeOverruns() override {
    const int64_t overruns = overruns_ - taken_;
    taken_ = overruns_;
    return overruns;
  }
  void Pause() override {
    Release(pa_stream_cork(connection_.stream.get(), 1, nullptr, nullptr));
    Flush(connection_.loop.get());
  }
  void Resume() override {
    Release(pa_stream_flush(connection_.stream.get(), nullptr, nullptr));
    Release(pa_stream_cork(connection_.stream.get(), 0, nullptr, nullptr));
    Flush(connection_.loop.get());
    held_ = 0;
    lastReadNs_ = 0;  // time stopped is not lost audio
  }
  int64_t StartNs() const override { return 0; }

 private:
  // Moves what the server sent into the frame being filled; true if it
  // moved anything (a hole the server reports counts as lost).
  bool Take() {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(connection_.stream.get(), &data, &bytes) < 0 || bytes == 0) return false;
    if (data == nullptr) {
      lost_ += static_cast<int64_t>(bytes / 2);
      pa_stream_drop(connection_.stream.get());
      return true;
    }
    // A fragment may end mid-frame: what does not fit waits in the server's
    // buffer for the next read (peek again gives the rest).
    const size_t room = (pending_.size() - static_cast<size_t>(held_)) * 2;
    const size_t used = std::min(bytes - offset_, room) & ~size_t{1};
    std::memcpy(pending_.data() + held_, static_cast<const char*>(data) + offset_, used);
    held_ += static_cast<int>(used / 2);
    offset_ += used;
    if (offset_ + 1 >= bytes) {
      offset_ = 0;
      pa_stream_drop(connection_.stream.get());
    }
    return used > 0;
  }

  // The server drops the oldest sound once it holds kCaptureFrames for us;
  // it does not say how much, so a gap between reads beyond what it holds
  // stands for it (as for ALSA, an estimate).
  void CountLost(int count) {
    const int64_t now = MonotonicNs();
    if (lastReadNs_ != 0) {
      const int64_t gap = (now - lastReadNs_) / 1000 * kSampleRate / 1000000 - count;
      if (gap > capacitySamples_) {
        lost_ += gap - capacitySamples_;
        LogXrun("capture overrun", ++overruns_);
      }
    }
    lastReadNs_ = now;
  }

  Connection connection_;
  int64_t capacitySamples_;
  std::vector<int16_t> pending_;  // the frame being filled, kept between reads
  int held_ = 0;                  // samples of it filled
  size_t offset_ = 0;             // bytes of the peeked fragment already taken
  int64_t lastReadNs_ = 0;
  int64_t lost_ = 0;
  int64_t overruns_ = 0;  // since open; taken_ of them handed out
  int64_t taken_ = 0;
};

class PulsePlayback final : public PlaybackDevice {
 public:
  explicit PulsePlayback(Connection connection) : connection_(std::move(connection)) {
    pa_stream_set_underflow_callback(connection_.stream.get(), OnUnderflow, this);
  }
  ~PulsePlayback() override {
    pa_stream_set_underflow_callback(connection_.stream.get(), nullptr, nullptr);
  }

  int WaitReady(int count) override {
    const size_t want = static_cast<size_t>(count) * 2;
    const int64_t deadline = MonotonicNs() + int64_t{kWaitMs} * 1000000;
    for (;;) {
      if (!StreamUsable(connection_)) return Failed(connection_, "playback");
      const size_t writable = pa_stream_writable_size(connection_.stream.get());
      if (writable == static_cast<size_t>(-1)) return Failed(connection_, "playback");
      if (writable >= want) return 1;
      const int64_t left = (deadline - MonotonicNs()) / 1000000;
      if (left <= 0) {
        // A stream that is not playing (after an underrun) waits for a frame
        // before it plays again: it gets one even when the server counts
        // less room than that, at most one a wait, never a flood.
        return Playing() ? 0 : 1;
      }
      if (!Iterate(connection_.loop.get(), static_cast<int>(left))) return -EIO;
    }
  }
  int64_t TakeUnderruns() override {
    const int64_t underruns = underruns_ - taken_;
    taken_ = underruns_;
    return underruns;
  }
  void Write(const int16_t* samples, int count) override {
    pa_stream_write(connection_.stream.get(), samples, static_cast<size_t>(count) * 2, nullptr, 0,
                    PA_SEEK_RELATIVE);
    Flush(connection_.loop.get());
  }
  void Pause() override {
    Release(pa_stream_cork(connection_.stream.get(), 1, nullptr, nullptr));
    Flush(connection_.loop.get());
  }
  void Resume() override {
    Release(pa_stream_flush(connection_.stream.get(), nullptr, nullptr));
    Release(pa_stream_cork(connection_.stream.get(), 0, nullptr, nullptr));
    Flush(connection_.loop.get());
  }
  // Now plus what the server still has to play before the next write:
  // its buffer and the sink's own latency, interpolated between its reports.
  int64_t HeardAtNs() const override {
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(connection_.stream.get(), &latency, &negative) < 0 || negative) {
      latency = 0;
    }
    return MonotonicNs() + static_cast<int64_t>(latency) * 1000;
  }
  int64_t StartNs() const override { return 0; }

 private:
  // Called from the loop, on the thread iterating it: the device's own.
  static void OnUnderflow(pa_stream* /*stream*/, void* self) {
    auto* playback = static_cast<PulsePlayback*>(self);
    LogXrun("playback underrun", ++playback->underruns_);
  }

  bool Playing() const {
    const pa_timing_info* timing = pa_stream_get_timing_info(connection_.stream.get());
    return timing == nullptr || timing->playing != 0;
  }

  Connection connection_;
  int64_t underruns_ = 0;  // since open; taken_ of them handed out
  int64_t taken_ = 0;
};

}  // namespace

bool IsPulseName(const std::string& name) {
  return name == "pulse" || name.rfind("pulse:", 0) == 0;
}

namespace {

// The device a name stands for, connected to its server with a stream made;
// false with the reason logged.
bool Prepare(const std::string& name, const char* role, std::string* device,
             Connection* connection) {
  if (!ServerDevice(name, device)) {
    Log("pulse %s: '%s' is not a name a server's device could have", role, name.c_str());
    return false;
  }
  return Connect(role, connection);
}

}  // namespace

CaptureDevice* OpenPulseCapture(const std::string& name, int frameSamples) {
  std::string device;
  Connection connection;
  if (!Prepare(name, "capture", &device, &connection)) return nullptr;
  const auto frameBytes = static_cast<uint32_t>(frameSamples * 2);
  pa_buffer_attr attr;
  attr.maxlength = frameBytes * kCaptureFrames;
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = frameBytes;
  if (pa_stream_connect_record(connection.stream.get(), device.empty() ? nullptr : device.c_str(),
                               &attr, FlagsFor(device)) < 0 ||
      !AwaitStream(connection, "capture", device)) {
    return nullptr;
  }
  LogGranted(connection, "capture", device);
  return new PulseCapture(std::move(connection), frameSamples);
}

PlaybackDevice* OpenPulsePlayback(const std::string& name, int frameSamples) {
  std::string device;
  Connection connection;
  if (!Prepare(name, "playback", &device, &connection)) return nullptr;
  const auto frameBytes = static_cast<uint32_t>(frameSamples * 2);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  const uint32_t halfFrameBytes = frameBytes / 4 * 2;  // whole samples
  attr.tlength = halfFrameBytes * kPlaybackHalfFrames;
  attr.prebuf = frameBytes;
  attr.minreq = halfFrameBytes * kRequestHalfFrames;
  attr.fragsize = static_cast<uint32_t>(-1);
  if (pa_stream_connect_playback(connection.stream.get(), device.empty() ? nullptr : device.c_str(),
                                 &attr, FlagsFor(device), nullptr, nullptr) < 0 ||
      !AwaitStream(connection, "playback", device)) {
    return nullptr;
  }
  LogGranted(connection, "playback", device);
  return new PulsePlayback(std::move(connection));
}

}  // namespace audiolink
