// Windows' side of devices/system_devices.h: the sound system's endpoints
// through WASAPI ("wasapi", "wasapi:N", "wasapi:{ID}", and "default", what
// index -1 gives without AUDIOLINK_CAPTURE/PLAYBACK: all of them
// devices/wasapi_format.h's names). No raw pipes (not yet behind the
// platform folder); any other name is refused and says why.
#include "devices/system_devices.h"

#include "devices/wasapi_format.h"
#include "devices/windows/wasapi_device.h"
#include "log.h"

namespace audiolink {
namespace {

void LogNotHere(const char* kind, const std::string& name) {
  if (DeviceNotesMuted()) return;
  Log("%s '%s': this build has 'wasapi', 'wasapi:N', 'wasapi:{ID}', 'null' and 'file:' devices, "
      "no others",
      kind, name.c_str());
}

}  // namespace

std::string SystemDeviceName(int32_t index, bool capture) {
  return WasapiDeviceName(index, capture);
}

CaptureDevice* OpenSystemCapture(const std::string& name, int frameSamples, Clock* /*clock*/) {
  if (IsWasapiName(name)) return OpenWasapiCapture(name, frameSamples);
  LogNotHere("capture", name);
  return nullptr;
}

PlaybackDevice* OpenSystemPlayback(const std::string& name, int frameSamples, Clock* /*clock*/) {
  if (IsWasapiName(name)) return OpenWasapiPlayback(name, frameSamples);
  LogNotHere("playback", name);
  return nullptr;
}

}  // namespace audiolink
