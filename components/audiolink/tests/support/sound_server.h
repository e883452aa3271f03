// Test support: a PulseAudio server of the test's own, headless, with null
// sinks the test names, for ALSA clients (linkctl) to reach through the
// device names a user types ("default", "pulse": ALSA's pulse plugin).
//
// Lifecycle: Start runs the server and waits (bounded) until it answers;
// Stop, or the destructor, ends it (SIGTERM, SIGKILL if it lingers) and
// always reaps it; Restart starts it again as it was first started (the
// same socket, the same sinks), its clients having lost it meanwhile.
// UnloadSink and LoadSink take a sink away and bring one back under its
// name while the server runs, as a device unplugged and plugged in again.
// Used from the test's thread only.
//
// Isolation: the server and every client given ClientEnvironment see only
// the test's directory: their own XDG_RUNTIME_DIR and HOME (no user's
// cookie, client.conf or ~/.asoundrc is read or made), a client.conf that
// forbids autospawn (a client that finds no server fails instead of
// starting one), PULSE_SERVER naming this server's socket, and a D-Bus
// address that leads nowhere (no user's session bus hears of it). Runs as
// root too: not in system mode, it only warns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "link_process.h"

// PulseAudio itself, or PipeWire serving PulseAudio's protocol (what
// Debian 12's desktops run: a session bus of the test's own, pipewire,
// wireplumber and pipewire-pulse). Clients see the same protocol, names and
// tools either way.
enum class SoundServerKind { kPulseAudio, kPipeWire };

struct SoundServerConfig {
  std::string directory;           // the test's own; the server's files go under it
  std::vector<std::string> sinks;  // null sinks, 48 kHz mono; each has NAME.monitor as a source
  int startTimeoutMs = 10000;      // until the server answers
  SoundServerKind kind = SoundServerKind::kPulseAudio;
};

class SoundServer {
 public:
  SoundServer() = default;
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;
  ~SoundServer() { Stop(); }

  // False when it did not come up in time; Log() then says why.
  bool Start(const SoundServerConfig& config);
  void Stop();
  // Kills the server outright (SIGKILL, no goodbye to its clients), then
  // starts it again; false as Start.
  bool Restart();

  // A null sink of the config's kind, by name; false (Log() says why) when
  // pactl fails or, for unloading, no module made a sink of that name.
  bool UnloadSink(const std::string& sink);
  bool LoadSink(const std::string& sink);

  // NAME=VALUE for a client of this server only. A client through ALSA's
  // pulse plugin plays into `sink` and records from `source` (empty: the
  // server's defaults).
  std::vector<std::string> ClientEnvironment(const std::string& sink = "",
                                             const std::string& source = "") const;

  // A loopback of the server's own (module-loopback) from `source` into
  // `sink`, kept latencyMs behind by the server's rate control, its level
  // set to gainDb: a room between a speaker's sink and a microphone's, with
  // the server's timing. False when the server refused; Log() says why.
  bool AddLoopback(const std::string& source, const std::string& sink, int latencyMs,
                   double gainDb);

  // The server's own output, and what the start saw, for a failure's message.
  std::string Log() const;

 private:
  // pactl with words; its standard output, or false.
  bool Pactl(const std::vector<std::string>& words, std::string* output);
  // Starts the processes of the config's kind; false with notes_ saying why.
  bool StartPulseAudio();
  bool StartPipeWire();
  // Until pactl answers, within the config's time.
  bool AwaitAnswer();
  // The environment the server's own processes run in.
  std::vector<std::string> ServerEnvironment() const;

  SoundServerConfig config_;
  std::string root_;  // config.directory + "/pulse"
  std::string notes_;
  LinkProcess server_;  // pulseaudio, or pipewire-pulse
  // PipeWire's others, stopped after server_ in reverse: the session bus,
  // pipewire, wireplumber.
  LinkProcess parts_[3];
};

// A client program of the server (pacat, paplay, pactl ...) found along PATH,
// started as StartProgram does, with the server's ClientEnvironment.
bool StartSoundClient(const SoundServer& server, std::vector<std::string> words,
                      const std::string& directory, const std::string& name, LinkProcess* out);

// pacat recording what `sink` plays (its monitor), 48 kHz mono s16le raw
// into directory/name.stdout, a fragment (20 ms) at a time.
bool StartSinkRecorder(const SoundServer& server, const std::string& sink,
                       const std::string& directory, const std::string& name, LinkProcess* out);

// 48 kHz mono s16le samples, as pacat --raw records them.
std::vector<int16_t> ReadRawSamples(const std::string& path);

// Ends one client program the way it ends cleanly (SIGINT: pacat flushes
// on it) and reaps it, within 2 s.
void EndSoundClient(LinkProcess* client);

// Ends client programs the way they end cleanly (pacat flushes on SIGINT)
// and reaps them: at End, or when a test stops early (they would not end on
// their own).
struct SoundClients {
  std::vector<LinkProcess*> all;
  void End();
  ~SoundClients() { End(); }
};
