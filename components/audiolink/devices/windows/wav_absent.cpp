// devices/wav_file.h where libsndfile is not built (Windows, for now):
// every WAV file is refused, and the log says why.
#include "devices/audio_device.h"
#include "devices/wav_file.h"
#include "log.h"

namespace audiolink {
namespace {

void LogNotHere(const std::string& path) {
  if (!DeviceNotesMuted()) Log("WAV file '%s': WAV files are not in this build", path.c_str());
}

}  // namespace

std::unique_ptr<WavSource> OpenWavSource(const std::string& path) {
  LogNotHere(path);
  return nullptr;
}

std::unique_ptr<WavSink> OpenWavSink(const std::string& path) {
  LogNotHere(path);
  return nullptr;
}

}  // namespace audiolink
