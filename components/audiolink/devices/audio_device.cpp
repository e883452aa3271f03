#include "devices/audio_device.h"

#include <cstdlib>

#include "devices/system_devices.h"
#include "log.h"

namespace audiolink {
namespace {

thread_local bool notesMuted = false;

std::string NameFor(int32_t index, const char* variable, bool capture) {
  if (index >= 0) return SystemDeviceName(index, capture);
  if (index < -1) return std::string();
  const char* configured = std::getenv(variable);
  if (configured != nullptr && *configured != '\0') return configured;
  return "default";
}

bool IsFile(const std::string& name) {
  return name.rfind("file:", 0) == 0;
}

}  // namespace

void MuteDeviceNotes(bool muted) {
  notesMuted = muted;
}

bool DeviceNotesMuted() {
  return notesMuted;
}

void LogDeviceUnavailable(const char* who, const char* kind, int32_t index,
                          const std::string& name) {
  if (name.empty()) {
    Log("%s cannot start: there is no %s device %d", who, kind, static_cast<int>(index));
  } else {
    Log("%s cannot start: %s '%s' cannot be opened", who, kind, name.c_str());
  }
}

std::string CaptureName(int32_t index) {
  return NameFor(index, "AUDIOLINK_CAPTURE", true);
}
std::string PlaybackName(int32_t index) {
  return NameFor(index, "AUDIOLINK_PLAYBACK", false);
}

CaptureDevice* OpenCapture(const std::string& name, int frameSamples, Clock* clock) {
  CaptureDevice* device = nullptr;
  if (name == "null") {
    device = OpenClockedCapture(std::string(), frameSamples, clock);
  } else if (IsFile(name)) {
    device = OpenClockedCapture(name.substr(5), frameSamples, clock);
  } else if (!name.empty()) {
    device = OpenSystemCapture(name, frameSamples, clock);
  }
  // A failure is the caller's to log: a start that cannot start, once.
  if (!notesMuted && device != nullptr) Log("capture '%s' opened", name.c_str());
  return device;
}

PlaybackDevice* OpenPlayback(const std::string& name, int frameSamples, Clock* clock) {
  PlaybackDevice* device = nullptr;
  if (name == "null") {
    device = OpenClockedPlayback(std::string(), frameSamples, clock);
  } else if (IsFile(name)) {
    device = OpenClockedPlayback(name.substr(5), frameSamples, clock);
  } else if (!name.empty()) {
    device = OpenSystemPlayback(name, frameSamples, clock);
  }
  if (!notesMuted && device != nullptr) Log("playback '%s' opened", name.c_str());
  return device;
}

}  // namespace audiolink
