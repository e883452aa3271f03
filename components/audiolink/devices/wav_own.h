// Our own WAV files (devices/wav_riff.h on platform/regular_file.h and
// platform/file_at.h), for where libsndfile is not built: the Windows
// build's devices/wav_file.h (devices/windows/wav_own.cpp). The Linux build
// compiles it only for its tests, which judge it against libsndfile.
//
// Reading: the header's first kWavHeaderBound bytes are judged once at the
// open; any accepted encoding comes out as 16-bit, as libsndfile gives it
// (float times 32767, clipped). Frames are those the file held at the open.
// Writing: 48 kHz mono 16-bit PCM; after every write the header's sizes say
// what is there, so the file is whole while it grows and after a crash. A
// write that fails, or would take the file past what a RIFF header can
// say (4 GiB, some 12 hours), drops its samples: they are counted, the
// first failure is logged, and the count is logged at the close.
//
// Lifecycle and threads as devices/wav_file.h: opened on the caller's
// thread, used by one direction's thread. A refused open is logged with
// why, unless the thread's device notes are muted (devices/audio_device.h).
#pragma once

#include <memory>
#include <string>

#include "devices/wav_file.h"

namespace audiolink {

std::unique_ptr<WavSource> OpenOwnWavSource(const std::string& path);
std::unique_ptr<WavSink> OpenOwnWavSink(const std::string& path);

}  // namespace audiolink
