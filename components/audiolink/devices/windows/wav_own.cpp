// Windows' side of devices/wav_file.h: our own WAV reader and writer
// (devices/wav_own.h), as libsndfile has no Windows build here.
#include "devices/wav_own.h"
#include "devices/wav_file.h"

namespace audiolink {

std::unique_ptr<WavSource> OpenWavSource(const std::string& path) {
  return OpenOwnWavSource(path);
}

std::unique_ptr<WavSink> OpenWavSink(const std::string& path) {
  return OpenOwnWavSink(path);
}

}  // namespace audiolink
