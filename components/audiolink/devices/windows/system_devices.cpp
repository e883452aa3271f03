// Windows' side of devices/system_devices.h: the sound system's endpoints
// through WASAPI ("wasapi", "wasapi:N", "wasapi:{ID}", and "default", what
// index -1 gives without AUDIOLINK_CAPTURE/PLAYBACK: all of them
// devices/wasapi_format.h's names), and raw pipes ("raw:PATH": a named
// pipe \\.\pipe\NAME opened as its client, or a regular file;
// devices/raw_device.h). Any other name is refused and says why.
#include "devices/system_devices.h"

#include "devices/raw_device.h"
#include "devices/wasapi_format.h"
#include "devices/windows/wasapi_device.h"
#include "log.h"

namespace audiolink {
namespace {

void LogNotHere(const char* kind, const std::string& name) {
  if (DeviceNotesMuted()) return;
  Log("%s '%s': this build has 'wasapi', 'wasapi:N', 'wasapi:{ID}', 'raw:', 'null' and 'file:' "
      "devices, no others",
      kind, name.c_str());
}

bool IsRaw(const std::string& name) {
  return name.rfind("raw:", 0) == 0;
}

}  // namespace

std::string SystemDeviceName(int32_t index, bool capture) {
  return WasapiDeviceName(index, capture);
}

CaptureDevice* OpenSystemCapture(const std::string& name, int frameSamples, Clock* clock) {
  if (IsRaw(name)) return OpenRawCapture(name.substr(4), frameSamples, clock);
  if (IsWasapiName(name)) return OpenWasapiCapture(name, frameSamples);
  LogNotHere("capture", name);
  return nullptr;
}

PlaybackDevice* OpenSystemPlayback(const std::string& name, int frameSamples, Clock* clock) {
  if (IsRaw(name)) return OpenRawPlayback(name.substr(4), frameSamples, clock);
  if (IsWasapiName(name)) return OpenWasapiPlayback(name, frameSamples);
  LogNotHere("playback", name);
  return nullptr;
}

}  // namespace audiolink
