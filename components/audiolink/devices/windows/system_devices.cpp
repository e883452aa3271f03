// Windows' side of devices/system_devices.h, for now: no sound system's
// devices (WASAPI is not written yet) and no raw pipes (not yet behind the
// platform folder), so only "null" and "file:" open. No index names a
// device; any other name is refused and says why.
#include "devices/system_devices.h"

#include "log.h"

namespace audiolink {
namespace {

void LogNotHere(const char* kind, const std::string& name) {
  if (DeviceNotesMuted()) return;
  Log("%s '%s': this build has no sound devices or raw pipes, only 'null' and 'file:'", kind,
      name.c_str());
}

}  // namespace

std::string SystemDeviceName(int32_t /*index*/, bool /*capture*/) {
  return std::string();
}

CaptureDevice* OpenSystemCapture(const std::string& name, int /*frameSamples*/, Clock* /*clock*/) {
  LogNotHere("capture", name);
  return nullptr;
}

PlaybackDevice* OpenSystemPlayback(const std::string& name, int /*frameSamples*/,
                                   Clock* /*clock*/) {
  LogNotHere("playback", name);
  return nullptr;
}

}  // namespace audiolink
