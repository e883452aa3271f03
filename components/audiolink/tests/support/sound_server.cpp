#include "sound_server.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  return static_cast<bool>(file);
}

std::string SinkModuleArguments(const std::string& sink) {
  return "sink_name=" + sink + " rate=48000 channels=1";
}

}  // namespace

bool SoundServer::Start(const SoundServerConfig& config) {
  Stop();
  config_ = config;
  root_ = config.directory + "/pulse";
  notes_.clear();
  for (const char* sub : {"", "/run", "/home", "/state"}) {
    if (mkdir((root_ + sub).c_str(), 0700) != 0 && errno != EEXIST) {
      notes_ = "cannot make " + root_ + sub;
      return false;
    }
  }
  if (!WriteText(root_ + "/client.conf", "autospawn = no\n")) {
    notes_ = "cannot write the server's files under " + root_;
    return false;
  }
  const bool started =
      config.kind == SoundServerKind::kPipeWire ? StartPipeWire() : StartPulseAudio();
  if (!started || !AwaitAnswer()) {
    Stop();
    return false;
  }
  if (config.kind == SoundServerKind::kPipeWire) {
    // PipeWire's pulse server loads no script: the sinks come by pactl.
    for (const std::string& sink : config.sinks) {
      if (!LoadSink(sink)) {
        Stop();
        return false;
      }
    }
  }
  return true;
}

bool SoundServer::StartPulseAudio() {
  // No default script (-n): only the protocol and the test's sinks. The
  // socket takes anyone who reaches it: it is in the test's own directory.
  std::string script =
      "load-module module-native-protocol-unix socket=" + root_ + "/run/native auth-anonymous=1\n";
  for (const std::string& sink : config_.sinks) {
    script += "load-module module-null-sink " + SinkModuleArguments(sink) + "\n";
  }
  if (!WriteText(root_ + "/server.pa", script)) {
    notes_ = "cannot write the server's files under " + root_;
    return false;
  }
  const std::string program = FindProgram("pulseaudio");
  if (program.empty()) {
    notes_ = "pulseaudio is not on PATH (scripts/install-deps sound installs it)";
    return false;
  }
  // In the foreground, so that it is our child to stop and reap; never idle
  // out, nor ended by a client; no pid file, so that a user's server is not
  // asked whether it runs.
  if (!StartProgram({program, "-n", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
                     "--disallow-exit", "--use-pid-file=no", "--log-target=stderr",
                     "--log-level=info", "--log-time=true", "-F", root_ + "/server.pa"},
                    ServerEnvironment(), root_, "server", &server_)) {
    notes_ = "cannot start " + program;
    return false;
  }
  return true;
}

bool SoundServer::StartPipeWire() {
  // Each in the foreground, our child; their sockets and state under the
  // test's directory only (XDG_RUNTIME_DIR, the session bus's address).
  const std::vector<std::vector<std::string>> commands = {
      {"dbus-daemon", "--session", "--nofork", "--nopidfile",
       "--address=unix:path=" + root_ + "/run/bus"},
      {"pipewire"},
      {"wireplumber"},
      {"pipewire-pulse"},
  };
  const char* names[] = {"bus", "pipewire", "wireplumber", "server"};
  for (size_t i = 0; i < commands.size(); ++i) {
    std::vector<std::string> words = commands[i];
    words[0] = FindProgram(words[0]);
    if (words[0].empty()) {
      notes_ = commands[i][0] + " is not on PATH (scripts/install-deps sound installs it)";
      return false;
    }
    LinkProcess* process = i < 3 ? &parts_[i] : &server_;
    if (!StartProgram(words, ServerEnvironment(), root_, names[i], process)) {
      notes_ = "cannot start " + words[0];
      return false;
    }
    // The bus before its clients, pipewire before the rest: each finds the
    // one before it by its socket, and gives up when it is not there yet.
    const std::string socket = i == 0 ? "/run/bus" : i == 1 ? "/run/pipewire-0" : "";
    for (int wait = 0; !socket.empty() && wait < 100; ++wait) {
      struct stat info;
      if (stat((root_ + socket).c_str(), &info) == 0) break;
      SleepMs(20);
    }
  }
  return true;
}

bool SoundServer::AwaitAnswer() {
  const int64_t due = NowNs() + int64_t{config_.startTimeoutMs} * 1000000;
  int attempts = 0;
  while (NowNs() < due) {
    int status = 0;
    if (waitpid(server_.pid, &status, WNOHANG) == server_.pid) {
      server_.pid = -1;
      notes_ = "the server ended at once (status " + std::to_string(status) + ")";
      return false;
    }
    LinkProcess probe;
    ++attempts;
    if (StartSoundClient(*this, {"pactl", "info"}, root_, "probe", &probe) &&
        FinishLink(&probe, 2000) == 0) {
      return true;
    }
    SleepMs(50);
  }
  notes_ = "no answer to pactl info in " + std::to_string(config_.startTimeoutMs) + " ms (" +
           std::to_string(attempts) +
           " tries; the last said: " + ReadFile(root_ + "/probe.stderr") + ")";
  return false;
}

void SoundServer::Stop() {
  // Kills each if it lingers; reaps it either way.
  if (server_.pid > 0) {
    kill(server_.pid, SIGTERM);
    FinishLink(&server_, 3000);
  }
  for (int i = 2; i >= 0; --i) {
    if (parts_[i].pid <= 0) continue;
    kill(parts_[i].pid, SIGTERM);
    FinishLink(&parts_[i], 3000);
  }
}

bool SoundServer::Restart() {
  if (server_.pid > 0) {
    kill(server_.pid, SIGKILL);
    FinishLink(&server_, 3000);
  }
  const SoundServerConfig config = config_;
  return Start(config);
}

bool SoundServer::Pactl(const std::vector<std::string>& words, std::string* output) {
  std::vector<std::string> command = {"pactl"};
  command.insert(command.end(), words.begin(), words.end());
  LinkProcess pactl;
  if (!StartSoundClient(*this, command, root_, "pactl", &pactl)) {
    notes_ = "cannot start pactl";
    return false;
  }
  const int status = FinishLink(&pactl, 5000);
  *output = ReadFile(pactl.outputPath);
  if (status != 0) {
    notes_ = "pactl " + words[0] + " failed: " + ReadFile(pactl.errorPath);
    return false;
  }
  return true;
}

bool SoundServer::UnloadSink(const std::string& sink) {
  std::string modules;
  if (!Pactl({"list", "short", "modules"}, &modules)) return false;
  // Lines of: INDEX <tab> NAME <tab> ARGUMENTS
  const std::string arguments = SinkModuleArguments(sink);
  std::istringstream lines(modules);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("module-null-sink") == std::string::npos ||
        line.find(arguments) == std::string::npos) {
      continue;
    }
    std::string ignored;
    return Pactl({"unload-module", line.substr(0, line.find('\t'))}, &ignored);
  }
  notes_ = "no module made sink " + sink + ":\n" + modules;
  return false;
}

bool SoundServer::LoadSink(const std::string& sink) {
  std::string index;
  return Pactl({"load-module", "module-null-sink", SinkModuleArguments(sink)}, &index);
}

std::vector<std::string> SoundServer::ServerEnvironment() const {
  std::vector<std::string> variables = ClientEnvironment();
  if (config_.kind == SoundServerKind::kPipeWire) {
    variables.push_back("XDG_CONFIG_HOME=" + root_ + "/home/.config");
    variables.push_back("XDG_STATE_HOME=" + root_ + "/state");
  }
  return variables;
}

std::vector<std::string> SoundServer::ClientEnvironment(const std::string& sink,
                                                        const std::string& source) const {
  const bool pipewire = config_.kind == SoundServerKind::kPipeWire;
  std::vector<std::string> variables = {
      "XDG_RUNTIME_DIR=" + root_ + "/run",
      "PULSE_RUNTIME_PATH=" + root_ + "/run" + (pipewire ? "/pulse" : ""),
      "PULSE_STATE_PATH=" + root_ + "/state",
      "HOME=" + root_ + "/home",
      "PULSE_CLIENTCONFIG=" + root_ + "/client.conf",
      "PULSE_SERVER=unix:" + root_ + "/run" + (pipewire ? "/pulse" : "") + "/native",
      // PipeWire's processes need a session bus: the test's own.
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + root_ + (pipewire ? "/run/bus" : "/no-bus"),
  };
  if (!sink.empty()) variables.push_back("PULSE_SINK=" + sink);
  if (!source.empty()) variables.push_back("PULSE_SOURCE=" + source);
  return variables;
}

namespace {

// Runs a pactl command to its end (bounded); its output, or false.
bool RunPactl(const SoundServer& server, const std::vector<std::string>& words,
              const std::string& directory, std::string* output) {
  LinkProcess pactl;
  if (!StartSoundClient(server, words, directory, "pactl", &pactl)) return false;
  const bool ok = FinishLink(&pactl, 5000) == 0;
  *output = ReadFile(pactl.outputPath) + ReadFile(pactl.errorPath);
  return ok;
}

// The sink input that module `module` owns, from pactl's long listing
// ("Sink Input #N" ... "Owner Module: M"); -1 when there is none.
long SinkInputOf(const std::string& listing, long module) {
  long input = -1;
  for (size_t at = 0; at < listing.size();) {
    size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(at, end - at);
    at = end + 1;
    const size_t head = line.find("Sink Input #");
    if (head != std::string::npos) input = std::strtol(line.c_str() + head + 12, nullptr, 10);
    const size_t owner = line.find("Owner Module: ");
    if (owner != std::string::npos &&
        std::strtol(line.c_str() + owner + 14, nullptr, 10) == module) {
      return input;
    }
  }
  return -1;
}

}  // namespace

bool SoundServer::AddLoopback(const std::string& source, const std::string& sink, int latencyMs,
                              double gainDb) {
  std::string output;
  if (!RunPactl(*this,
                {"pactl", "load-module", "module-loopback", "source=" + source, "sink=" + sink,
                 "latency_msec=" + std::to_string(latencyMs)},
                root_, &output)) {
    notes_ = "the server refused module-loopback: " + output;
    return false;
  }
  const long module = std::strtol(output.c_str(), nullptr, 10);
  // The module makes its sink input as it loads; bounded wait for it.
  long input = -1;
  for (int attempt = 0; attempt < 20 && input < 0; ++attempt) {
    if (!RunPactl(*this, {"pactl", "list", "sink-inputs"}, root_, &output)) break;
    input = SinkInputOf(output, module);
    if (input < 0) SleepMs(50);
  }
  char gain[32];
  std::snprintf(gain, sizeof gain, "%.1fdB", gainDb);
  if (input < 0 || !RunPactl(*this, {"pactl", "set-sink-input-volume", std::to_string(input), gain},
                             root_, &output)) {
    notes_ = "the loopback's level cannot be set (module " + std::to_string(module) +
             ", sink input " + std::to_string(input) + "): " + output;
    return false;
  }
  return true;
}

std::string SoundServer::Log() const {
  return notes_ + "\n--- the server's log (" + root_ + "/server.stderr):\n" +
         ReadFile(root_ + "/server.stderr");
}

bool StartSoundClient(const SoundServer& server, std::vector<std::string> words,
                      const std::string& directory, const std::string& name, LinkProcess* out) {
  if (words.empty()) return false;
  words[0] = FindProgram(words[0]);
  return !words[0].empty() && StartProgram(words, server.ClientEnvironment(), directory, name, out);
}

bool StartSinkRecorder(const SoundServer& server, const std::string& sink,
                       const std::string& directory, const std::string& name, LinkProcess* out) {
  return StartSoundClient(server,
                          {"pacat", "--record", "--raw", "--device=" + sink + ".monitor",
                           "--format=s16le", "--rate=48000", "--channels=1",
                           // a fragment at a time, not seconds (the default)
                           "--latency-msec=20"},
                          directory, name, out);
}

std::vector<int16_t> ReadRawSamples(const std::string& path) {
  const std::string bytes = ReadFile(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto low = static_cast<uint8_t>(bytes[2 * i]);
    const auto high = static_cast<uint8_t>(bytes[2 * i + 1]);
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
  }
  return samples;
}

void EndSoundClient(LinkProcess* client) {
  if (client->pid > 0) kill(client->pid, SIGINT);
  FinishLink(client, 2000);
}

void SoundClients::End() {
  for (LinkProcess* client : all) EndSoundClient(client);
}
