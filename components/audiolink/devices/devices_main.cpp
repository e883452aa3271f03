// linkctl-devices: lists the capture and playback devices with the index
// StartTX and StartRX take, from the same list the component opens them by
// (AlsaDevices), marks what index -1 opens, and says which variable picks a
// device by name; then the sound server's sinks and sources (what ALSA's
// "default" usually plays into and records from on a desktop), each with
// the name that picks it. Writes to standard output; exit status 0, or 1
// when ALSA lists nothing at all (the server's devices do not count: the
// link reaches them through ALSA).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/audio_device.h"
#include "devices/server_devices.h"

namespace {

using audiolink::AlsaDevice;

void List(const char* title, const char* operation, const char* variable, bool capture) {
  const std::string chosen = capture ? audiolink::CaptureName(-1) : audiolink::PlaybackName(-1);
  const char* set = std::getenv(variable);
  std::printf("%s devices (the index %s takes):\n", title, operation);
  std::printf("  %3d  %s  <- default: %s\n", -1, chosen.c_str(),
              set != nullptr && *set != '\0' ? variable : "ALSA's \"default\"");
  const std::vector<AlsaDevice> devices = audiolink::AlsaDevices(capture);
  for (size_t i = 0; i < devices.size(); ++i) {
    std::printf("  %3zu%s %s", i, devices[i].name == chosen ? " *" : "  ", devices[i].name.c_str());
    if (!devices[i].description.empty()) std::printf("  (%s)", devices[i].description.c_str());
    std::printf("\n");
  }
  if (devices.empty()) std::printf("  (ALSA lists no %s device)\n", title);
  std::printf("  By name: %s=NAME (an ALSA name above, \"null\", or file:PATH.wav).\n\n", variable);
}

// Long enough for a busy desktop's server, short enough that a hung one
// does not hold the listing.
constexpr int kServerTimeoutMs = 2000;

void ListServerSide(const char* title, const char* variable,
                    const std::vector<audiolink::ServerDevice>& devices) {
  std::printf("  %s (pick one: %s=pulse:NAME):\n", title, variable);
  for (const audiolink::ServerDevice& device : devices) {
    std::printf("    %s%s  (%s)%s\n", device.isDefault ? "* " : "  ", device.name.c_str(),
                device.description.c_str(), device.isMonitor ? ", what a sink plays" : "");
  }
  if (devices.empty()) std::printf("    (none)\n");
}

// Only a note when no server answers: a machine without one is common.
void ListServer() {
  const audiolink::ServerListing listing = audiolink::ListServerDevices(kServerTimeoutMs);
  if (listing.state != audiolink::ServerState::kListed) {
    std::printf("No sound server (PulseAudio, or PipeWire's PulseAudio service): %s.\n\n",
                listing.why.c_str());
    return;
  }
  std::printf("Sound server: %s. Reached through ALSA's pulse plugin by name; * marks\n",
              listing.server.c_str());
  std::printf("what \"pulse\" (and a \"default\" that leads to the server) uses.\n");
  ListServerSide("Sinks, to play into", "AUDIOLINK_PLAYBACK", listing.sinks);
  ListServerSide("Sources, to capture from", "AUDIOLINK_CAPTURE", listing.sources);
  std::printf("\n");
}

}  // namespace

int main() {
  const int cards = audiolink::AlsaCardCount();
  if (cards == 0) {
    std::printf(
        "No sound card: ALSA sees none. Only its software devices are listed; the\n"
        "link still runs on them, on \"null\" or on WAV files (file:PATH.wav).\n\n");
  } else {
    std::printf("Sound cards: %d\n\n", cards);
  }
  List("Capture", "StartTX", "AUDIOLINK_CAPTURE", true);
  List("Playback", "StartRX", "AUDIOLINK_PLAYBACK", false);
  ListServer();
  std::printf("* marks the device index -1 opens.\n");
  const bool none = audiolink::AlsaDevices(true).empty() && audiolink::AlsaDevices(false).empty();
  return none ? 1 : 0;
}
