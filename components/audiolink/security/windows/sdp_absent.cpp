// security/sdp.h in the Windows build, until the SDP file's replacement
// (security/sdp.cpp: mkostemp, rename) sits behind the platform folder: no
// SDP file is written there. A link given AUDIOLINK_SDP logs that the file
// cannot be written, and why, as it does on Linux when a write fails.
#include <cerrno>

#include "security/sdp.h"

namespace audiolink {

std::string FormatSdp(const SdpStream& /*stream*/) {
  return std::string();
}

bool WriteSdpFile(const char* /*path*/, const std::string& /*text*/) {
  errno = ENOSYS;
  return false;
}

}  // namespace audiolink
