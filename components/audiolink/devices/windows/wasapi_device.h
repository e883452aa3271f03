// The system's sound devices on Windows, through WASAPI in shared mode,
// event-driven, at 48 kHz mono 16-bit for the link (the endpoint's mix
// format converted to and from it, devices/wasapi_format.h, which also
// says which names are ours).
//
// Threads: every WASAPI call of a device is made on a thread the device
// starts for itself, in the multithreaded apartment; the caller's thread
// (an apartment of its own, maybe single-threaded) and the direction's
// thread only pass samples through a small buffer and commands through
// flags and an event. So no interface crosses an apartment, and the caller
// may be in any. Lifecycle and ownership as OpenCapture/OpenPlayback
// (audio_device.h): the device returned is the caller's; deleting it stops
// its thread (within one bounded wait) and releases everything on it.
//
// A device that fails (gone: AUDCLNT_E_DEVICE_INVALIDATED; or any other
// call that fails) makes Read and WaitReady return negative from then on,
// as a lost ALSA or sound server device does, so that the direction
// reopens it by its name (device_watch.h).
#pragma once

#include <cstdint>
#include <string>

#include "devices/audio_device.h"

namespace audiolink {

// Null when the name is not a WASAPI device's or it cannot be opened;
// why is logged (the step and its HRESULT) unless the device notes are
// muted on the calling thread.
CaptureDevice* OpenWasapiCapture(const std::string& name, int frameSamples);
PlaybackDevice* OpenWasapiPlayback(const std::string& name, int frameSamples);

// The name index n >= 0 of a direction stands for: the n-th active
// endpoint, in the order of their ids; empty when there is none (or the
// endpoints cannot be listed, logged).
std::string WasapiDeviceName(int32_t index, bool capture);

}  // namespace audiolink
