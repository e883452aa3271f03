// The sinks and sources of the sound server (PulseAudio, or PipeWire through
// its PulseAudio service) that ALSA's "default" usually leads to, for
// linkctl-devices to list: the link reaches each one as the server's client
// by the name "pulse:NAME" (devices/audio_device.h).
//
// Lifecycle and threads: ListServerDevices connects, asks, disconnects and
// frees everything before it returns; it runs its own main loop on the
// caller's thread and holds no state between calls.
//
// Bounds: the whole exchange is given timeoutMs; the server is never
// started (no autospawn); at most kMaxServerDevices of each kind are kept,
// and names and descriptions (the server's input) have control characters
// replaced and are cut to kMaxServerText bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace audiolink {

constexpr size_t kMaxServerDevices = 256;
constexpr size_t kMaxServerText = 200;

struct ServerDevice {
  std::string name;         // what follows "pulse:" in an ALSA name
  std::string description;  // the server's own words for it
  bool isDefault = false;   // what the server plays to or records from unasked
  bool isMonitor = false;   // a source that records what a sink plays
};

enum class ServerState {
  kListed,    // the server answered; the lists are what it has
  kNoServer,  // nothing to connect to, or it refused (why says which)
  kTimedOut,  // it did not answer within the time given
};

struct ServerListing {
  ServerState state = ServerState::kNoServer;
  std::string why;     // for kNoServer and kTimedOut: the reason, in words
  std::string server;  // the server's name and version, e.g. "pulseaudio 16.1"
  std::vector<ServerDevice> sinks;
  std::vector<ServerDevice> sources;  // monitors of sinks among them
};

ServerListing ListServerDevices(int timeoutMs);

}  // namespace audiolink
