#include "platform/file_replace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace audiolink {
namespace {

ReplaceResult Failed(ReplaceStep step, int code) {
  ReplaceResult result;
  result.failed = step;
  result.code = code;
  return result;
}

// Writes all of data, retrying an interrupted write; 0, or the errno value
// of the failure.
int WriteAll(int fd, const char* data, size_t size) {
  size_t written = 0;
  while (written < size) {
    const ssize_t got = write(fd, data + written, size - written);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    // Nothing taken and no error: no room, as a full disk would say.
    if (got == 0) return ENOSPC;
    written += static_cast<size_t>(got);
  }
  return 0;
}

}  // namespace

ReplaceResult ReplaceFilePrivately(const char* path, const void* data, size_t size) {
  std::string temporary = std::string(path) + ".XXXXXX";
  // mkostemp makes a new file of mode 0600, never an existing one.
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return Failed(ReplaceStep::kCreate, errno);
  ReplaceResult result;
  const int writeError = WriteAll(fd, static_cast<const char*>(data), size);
  if (writeError != 0) result = Failed(ReplaceStep::kWrite, writeError);
  if (close(fd) != 0 && result.ok()) result = Failed(ReplaceStep::kClose, errno);
  if (result.ok() && std::rename(temporary.c_str(), path) != 0) {
    result = Failed(ReplaceStep::kRename, errno);
  }
  if (!result.ok()) unlink(temporary.c_str());
  return result;
}

}  // namespace audiolink
