// The devices that need more of the system than a clock: the sound
// system's (ALSA and the sound server on Linux) and raw pipes. "null" and
// "file:" are the same everywhere (audio_device.cpp); the rest goes here,
// with one implementation per system, chosen by the build:
// devices/linux/system_devices.cpp, devices/windows/system_devices.cpp
// (WASAPI's endpoints).
//
// Threads, ownership, valid names: as OpenCapture and OpenPlayback
// (audio_device.h), which call these for any name but "null" and "file:".
#pragma once

#include <cstdint>
#include <string>

#include "clock.h"
#include "devices/audio_device.h"

namespace audiolink {

// The name device index n >= 0 of a direction stands for; empty when there
// is none.
std::string SystemDeviceName(int32_t index, bool capture);

// Null when name cannot be opened here (the caller logs the failed start).
CaptureDevice* OpenSystemCapture(const std::string& name, int frameSamples, Clock* clock);
PlaybackDevice* OpenSystemPlayback(const std::string& name, int frameSamples, Clock* clock);

}  // namespace audiolink
