// Linux's side of devices/system_devices.h: raw pipes, the sound server's
// sinks and sources ("pulse", "pulse:NAME"), and ALSA for any other name.
#include "devices/system_devices.h"

#include "devices/raw_device.h"

namespace audiolink {
namespace {

bool IsRaw(const std::string& name) {
  return name.rfind("raw:", 0) == 0;
}

}  // namespace

std::string SystemDeviceName(int32_t index, bool capture) {
  return AlsaDeviceName(index, capture);
}

CaptureDevice* OpenSystemCapture(const std::string& name, int frameSamples, Clock* clock) {
  if (IsRaw(name)) return OpenRawCapture(name.substr(4), frameSamples, clock);
  if (IsPulseName(name)) return OpenPulseCapture(name, frameSamples);
  return OpenAlsaCapture(name, frameSamples);
}

PlaybackDevice* OpenSystemPlayback(const std::string& name, int frameSamples, Clock* clock) {
  if (IsRaw(name)) return OpenRawPlayback(name.substr(4), frameSamples, clock);
  if (IsPulseName(name)) return OpenPulsePlayback(name, frameSamples);
  return OpenAlsaPlayback(name, frameSamples);
}

}  // namespace audiolink
